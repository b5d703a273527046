// The record macros of the plugin unit's sources.
#ifndef ZORV_SKIV_SRC_PLUGIN_PLUGINRECORD_H
#define ZORV_SKIV_SRC_PLUGIN_PLUGINRECORD_H

#include <new>

#include "zorv_skiv/PluginLog.h"

// The library writes its records only through these macros, one call per line. Each is named
// ZORV_SKIV_..._RECORD, takes the message first and ends in ZORV_SKIV_RECORD, the one PluginLog call
// under src/: zorv-skiv-log generates its call-site table from these calls alone, and the build refuses
// any other use of PluginLog there. Every record carries the unit's tag and its own call site. The
// texts, typos and trailing line feeds included, are read by zorv-skiv-log and by people
// (docs/lifecycle.md lists them): they must never change.
// A message with printf-style values takes them after its format.
#define ZORV_SKIV_RECORD(...) PluginLog("rtc plugin log", __FILE__, __LINE__, __VA_ARGS__)
// Teardown must not throw: a record that cannot be allocated while destroying is dropped instead.
#define ZORV_SKIV_TEARDOWN_RECORD(text) \
  do {                                  \
    try {                               \
      ZORV_SKIV_RECORD(text);           \
    } catch (const std::bad_alloc&) {   \
    }                                   \
  } while (false)

#endif  // ZORV_SKIV_SRC_PLUGIN_PLUGINRECORD_H
