// The record macros of the plugin unit's sources: the library's own (log/LibraryRecord.h), and one for
// teardown.
#ifndef ZORV_SKIV_SRC_PLUGIN_PLUGINRECORD_H
#define ZORV_SKIV_SRC_PLUGIN_PLUGINRECORD_H

#include <new>

#include "log/LibraryRecord.h"

// Teardown must not throw: a record that cannot be allocated while destroying is dropped instead.
#define ZORV_SKIV_TEARDOWN_RECORD(text) \
  do {                                  \
    try {                               \
      ZORV_SKIV_RECORD(text);           \
    } catch (const std::bad_alloc&) {   \
    }                                   \
  } while (false)

#endif  // ZORV_SKIV_SRC_PLUGIN_PLUGINRECORD_H
