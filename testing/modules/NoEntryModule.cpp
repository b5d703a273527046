// A module without the entry: it still exports a function, so that it is a sound shared object
// otherwise.
#include "zorv_skiv/ZorvRTCPluginModule.h"

extern "C" ZORV_SKIV_PLUGIN_MODULE_API int getSomethingElse() {
  return 0;
}
