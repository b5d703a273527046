// One of the sample plugins as a plugin module, chosen at build time by its key in
// ZORV_SKIV_SAMPLE_PLUGIN, so that zorv-skiv-inspect can check it as a host would load it.
#include <string>

#include "SamplePlugins.h"
#include "zorv_skiv/ZorvRTCPluginModule.h"

using namespace zorv::skiv;

extern "C" ZORV_SKIV_PLUGIN_MODULE_API const ZorvRTCPluginModule* getZorvRtcPluginModule() {
  static const examples::SamplePlugin* const sample = examples::findSamplePlugin(ZORV_SKIV_SAMPLE_PLUGIN);
  static const ZorvRTCPluginModule module = {kPluginModuleVersion, sample->name, sample->factory};
  return &module;
}
