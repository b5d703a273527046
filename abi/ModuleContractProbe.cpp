// Carries the module declaration and the frame description into an ABI dump: a module and a host, or a
// host and its plugins, exchange them without any function of the library in between. The ABI check
// builds this next to the library and compares its dump with module_contracts.abi. Never shipped.
#include "zorv_skiv/ZorvRTCPluginModule.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

// Takes the module entry's type and the frame, and reads a field of each declaration, so that the debug
// information holds both in full.
extern "C" __attribute__((visibility("default"))) int zorvSkivModuleContractProbe(
    zorv::skiv::PluginModuleEntry entry, const zorv::skiv::ZorvRTCVideoFrame* frame) {
  return static_cast<int>(entry()->version) + frame->width;
}
