// A plugin module with at most one fault, which the module's own file names (ModuleFault.h): what hosts
// and zorv-skiv-inspect must recognise and name.
#include <cstdint>
#include <new>
#include <stdexcept>

#include "ModuleFault.h"
#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/ZorvRTCPluginModule.h"

using namespace zorv::skiv;

namespace {

enum Fault {
  kSound,
  kWrongCast,           // queryInterface answers the capture id with the plugin's own pointer
  kSharedHandler,       // the capture handler's pointer answers for the render handler too
  kNullDeclaration,     // getZorvRtcPluginModule returns null
  kOtherVersion,        // the module declares a version of the convention that hosts do not know
  kNoName,              // the declared name is empty
  kNoFactory,           // the declared factory is null
  kFactoryMakesNone,    // the factory returns null
  kEntryThrows,         // getZorvRtcPluginModule throws
  kFactoryThrows,       // the factory throws a std::runtime_error
  kFactoryOutOfMemory,  // the factory throws std::bad_alloc
  kQueryThrows,         // queryInterface throws something that is no std::exception
  kQueryOutOfMemory,    // queryInterface throws std::bad_alloc
  kOwnPluginLog,  // the module carries a PluginLog of its own (OwnPluginLog.cpp), as a second copy of the
                  // library would
  kControlName,   // a sound plugin whose declared name holds control bytes
};
const test::NamedFault<Fault> kFaults[] = {
    {"wrong cast", kWrongCast},
    {"shared handler", kSharedHandler},
    {"null declaration", kNullDeclaration},
    {"other version", kOtherVersion},
    {"no name", kNoName},
    {"no factory", kNoFactory},
    {"factory makes none", kFactoryMakesNone},
    {"entry throws", kEntryThrows},
    {"factory throws", kFactoryThrows},
    {"factory out of memory", kFactoryOutOfMemory},
    {"query throws", kQueryThrows},
    {"query out of memory", kQueryOutOfMemory},
    {"own plugin log", kOwnPluginLog},
    {"control name", kControlName},
};
const Fault kFault = test::moduleFault(kFaults);

class Plugin final : public IZorvRTCAvPlugin,
                     public IZorvRTCCaptureFrameHandler,
                     public IZorvRTCRenderFrameHandler {
 public:
  void* queryInterface(uint32_t identifier) override {
    if (kFault == kQueryThrows) {
      throw 7;
    }
    if (kFault == kQueryOutOfMemory) {
      throw std::bad_alloc();
    }
    if (identifier == kCaptureFrameHandlerId) {
      if (kFault == kWrongCast) {
        return this;  // the mistake: converts the plugin's pointer, not the handler's
      }
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    }
    if (identifier == kRenderFrameHandlerId) {
      if (kFault == kSharedHandler) {
        return static_cast<IZorvRTCCaptureFrameHandler*>(this);
      }
      return static_cast<IZorvRTCRenderFrameHandler*>(this);
    }
    return nullptr;
  }
  void onCaptureFrame(void*) override {}
  void onRenderFrame(void*, void*) override {}
};

IZorvRTCAvPlugin* makePlugin() {
  if (kFault == kFactoryThrows) {
    throw std::runtime_error("no camera");
  }
  if (kFault == kFactoryOutOfMemory) {
    throw std::bad_alloc();
  }
  return kFault == kFactoryMakesNone ? nullptr : new Plugin();
}

const ZorvRTCPluginModule kDeclaration = {
    kFault == kOtherVersion ? kPluginModuleVersion + 1 : kPluginModuleVersion,
    kFault == kNoName ? "" : (kFault == kControlName ? "control\x1b[2J\x07\nname" : kZorvSkivModuleFault),
    kFault == kNoFactory ? nullptr : &makePlugin};

const ZorvRTCPluginModule* declaration() {
  if (kFault == kEntryThrows) {
    throw 42;
  }
  return kFault == kNullDeclaration ? nullptr : &kDeclaration;
}

}  // namespace

extern "C" ZORV_SKIV_PLUGIN_MODULE_API const ZorvRTCPluginModule* getZorvRtcPluginModule() {
  return declaration();
}
