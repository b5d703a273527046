// Compiled as C++11 with every warning: the public headers must stand alone in an old host codebase.
#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/IZorvRTCAvPluginContainer.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/IZorvRTCEngine.h"
#include "zorv_skiv/IZorvRTCVideoFrameObserver.h"
#include "zorv_skiv/PluginLog.h"
#include "zorv_skiv/ZorvSkivExport.h"
