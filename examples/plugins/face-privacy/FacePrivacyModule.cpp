// The face privacy plugin as a plugin module: its one export declares the plugin's name and factory.
#include "FacePrivacy.h"
#include "zorv_skiv/ZorvRTCPluginModule.h"

using namespace zorv::skiv;

extern "C" ZORV_SKIV_PLUGIN_MODULE_API const ZorvRTCPluginModule* getZorvRtcPluginModule() {
  static const ZorvRTCPluginModule module = {kPluginModuleVersion, examples::face::kFacePrivacyName,
                                             &examples::face::makeFacePrivacy};
  return &module;
}
