// What a module that linked the library in statically, or loaded a copy of its own, resolves PluginLog
// to: the part of the module "own plugin log" that no other module has.
#include <cstdint>

#include "zorv_skiv/ZorvRTCPluginModule.h"

extern "C" ZORV_SKIV_PLUGIN_MODULE_API void PluginLog(const char*, const char*, int32_t, const char*, ...) {}
