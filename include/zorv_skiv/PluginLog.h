/// \file
/// The process-wide plugin log: one file, opened on request, that any module of the process may write
/// timestamped one-line records into. Implemented by the zorv_skiv_plugin_manager library.
///
/// Records look like
/// \verbatim
///   [YYYY-MM-DD hh:mm:ss.mmm|tag|base name:line|thread] message
/// \endverbatim
/// and go to `<log directory>/rtc_plugin_YYYYMMDDhhmmss.log`, named after the second of the open.
/// The library never creates the log directory; while no file is open, records are dropped silently.
/// This header compiles as C (C99 or later) and as C++.
#ifndef ZORV_SKIV_PLUGINLOG_H
#define ZORV_SKIV_PLUGINLOG_H

#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#include "zorv_skiv/ZorvSkivExport.h"

#ifdef __cplusplus
extern "C" {
#endif

/// Opens a new log file for the current second unless one is open already.
/// Returns true only when this call opened a file. Any thread, any time.
/// Called by any module of the process; the manager's factory calls it on every call.
ZORV_SKIV_API bool PluginOpenLog(void);

/// Builds one record from tag, the base name of file, line and the printf-style format with its values,
/// and appends it to the open file in one write. A null tag or file is printed as "NULL"; a null format
/// gives an empty message. Trailing whitespace of the message is dropped. Any thread, any time.
/// Called by any module of the process, frame handlers included; returns nothing and reports no
/// failure. Only std::bad_alloc can leave it.
ZORV_SKIV_API void PluginLog(const char* tag, const char* file, int32_t line, const char* format, ...)
    ZORV_SKIV_PRINTF_FORMAT(4, 5);

/// Closes the open log file, for every writer in the process. Records are dropped until the next open.
/// Called by any module on any thread, any time; the manager's release calls it last. Returns nothing.
ZORV_SKIV_API void PluginCloseLog(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // ZORV_SKIV_PLUGINLOG_H
