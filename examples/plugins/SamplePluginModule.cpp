// One of the sample plugins as a plugin module, chosen at build time by its key, which a one-line file
// of each module defines, so that zorv-skiv-inspect can check it as a host would load it.
#include <string>

#include "SamplePlugins.h"
#include "zorv_skiv/ZorvRTCPluginModule.h"

using namespace zorv::skiv;

extern const char kZorvSkivSamplePlugin[];  // the module's key

extern "C" ZORV_SKIV_PLUGIN_MODULE_API const ZorvRTCPluginModule* getZorvRtcPluginModule() {
  static const examples::SamplePlugin* const sample = examples::findSamplePlugin(kZorvSkivSamplePlugin);
  static const ZorvRTCPluginModule module = {kPluginModuleVersion, sample->name, sample->factory};
  return &module;
}
