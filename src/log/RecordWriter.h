// The library's own record path: every record of the library is written with the entry of its call
// site, which holds its tag, file, line and message. LibraryRecord.h holds the macros that make the
// entries; nothing else calls these.
#ifndef ZORV_SKIV_SRC_LOG_RECORDWRITER_H
#define ZORV_SKIV_SRC_LOG_RECORDWRITER_H

#include "log/CallSiteEntry.h"

namespace zorv {
namespace skiv {

// Writes the record of site, whose message holds no value, as PluginLog writes it. Any thread; only
// std::bad_alloc can leave it.
void writeRecord(const CallSiteEntry& site);

// Writes the record of site, whose message is a printf format, with the values that it consumes.
void writeFormattedRecord(const CallSiteEntry* site, ...);

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_LOG_RECORDWRITER_H
