/* Compiled as C99: modules written in C write into the same log. */
#include "zorv_skiv/PluginLog.h"
