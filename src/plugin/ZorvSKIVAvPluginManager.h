// The plugin management unit: the registry of plugins, the video frame observer and the manager, each
// declared in a header of its own.
#ifndef ZORV_SKIV_SRC_PLUGIN_ZORVSKIVAVPLUGINMANAGER_H
#define ZORV_SKIV_SRC_PLUGIN_ZORVSKIVAVPLUGINMANAGER_H

#include "plugin/ZorvRTCAvPluginContainer.h"
#include "plugin/ZorvRTCAvPluginManagerImp.h"
#include "plugin/ZorvRTCPluginVideoFrameObserver.h"

#endif  // ZORV_SKIV_SRC_PLUGIN_ZORVSKIVAVPLUGINMANAGER_H
