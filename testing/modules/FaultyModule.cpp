// A plugin module with at most one fault, chosen at build time by ZORV_SKIV_MODULE_FAULT (or by
// ZORV_SKIV_MODULE_WITHOUT_ENTRY): what hosts and zorv-skiv-inspect must recognise and name.
#include <cstdint>
#include <new>
#include <stdexcept>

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
  kOwnPluginLog,        // the module carries a PluginLog of its own, as a second copy of the library would
  kControlName,         // a sound plugin whose declared name holds control bytes
};
constexpr Fault kFault = ZORV_SKIV_MODULE_FAULT;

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
    kFault == kNoName ? "" : (kFault == kControlName ? "control\x1b[2J\x07\nname" : ZORV_SKIV_MODULE_NAME),
    kFault == kNoFactory ? nullptr : &makePlugin};

const ZorvRTCPluginModule* declaration() {
  if (kFault == kEntryThrows) {
    throw 42;
  }
  return kFault == kNullDeclaration ? nullptr : &kDeclaration;
}

}  // namespace

#if defined(ZORV_SKIV_MODULE_OWN_PLUGIN_LOG)
// What a module that linked the library in statically, or loaded a copy of its own, resolves PluginLog to.
extern "C" ZORV_SKIV_PLUGIN_MODULE_API void PluginLog(const char*, const char*, int32_t, const char*, ...) {}
#endif

// A module without the entry still exports a function, so that it is a sound shared object otherwise.
#if defined(ZORV_SKIV_MODULE_WITHOUT_ENTRY)
extern "C" ZORV_SKIV_PLUGIN_MODULE_API const ZorvRTCPluginModule* getSomethingElse() {
  return declaration();
}
#else
extern "C" ZORV_SKIV_PLUGIN_MODULE_API const ZorvRTCPluginModule* getZorvRtcPluginModule() {
  return declaration();
}
#endif
