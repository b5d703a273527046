// The record macros of the plugin unit's sources.
#ifndef ZORV_SKIV_SRC_PLUGIN_PLUGINRECORD_H
#define ZORV_SKIV_SRC_PLUGIN_PLUGINRECORD_H

#include <new>

#include "log/CallSiteEntry.h"
#include "zorv_skiv/PluginLog.h"

// The library writes its records only through these macros. Each is named ZORV_SKIV_..._RECORD, takes
// the message literal first and ends in ZORV_SKIV_TAGGED_RECORD, the one PluginLog call under src/, which
// also leaves the call's entry in the call-site section: zorv-skiv-log reads its call-site table from
// there, and the build refuses any other use of PluginLog under src/. Every record carries the unit's tag and
// its own call site. The texts, typos and trailing line feeds included, are read by zorv-skiv-log and by
// people (docs/lifecycle.md lists them): they must never change.
// A message with printf-style values takes them after its format.
#define ZORV_SKIV_RECORD(...) ZORV_SKIV_TAGGED_RECORD("rtc plugin log", __VA_ARGS__)
// Teardown must not throw: a record that cannot be allocated while destroying is dropped instead.
#define ZORV_SKIV_TEARDOWN_RECORD(text) \
  do {                                  \
    try {                               \
      ZORV_SKIV_RECORD(text);           \
    } catch (const std::bad_alloc&) {   \
    }                                   \
  } while (false)

#endif  // ZORV_SKIV_SRC_PLUGIN_PLUGINRECORD_H
