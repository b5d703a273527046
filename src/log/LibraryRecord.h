// The record macros of the library's sources. Each record call makes the static entry of its call
// site and hands it to the record path, which takes tag, file, line and message from it: a record
// without an entry does not compile. In the sources that include this header, PluginLog itself is no
// longer a name, so that no record can bypass its entry.
#ifndef ZORV_SKIV_SRC_LOG_LIBRARYRECORD_H
#define ZORV_SKIV_SRC_LOG_LIBRARYRECORD_H

#include <cstddef>

#include "log/CallSiteEntry.h"
#include "log/RecordWriter.h"
#include "zorv_skiv/PluginLog.h"

#if defined(__GNUC__)
#pragma GCC poison PluginLog
#endif

namespace zorv {
namespace skiv {

// The tag of the library's own records.
inline constexpr char kLibraryTag[] = "rtc plugin log";

// Checks a record's format against its values at compile time; never called.
inline void checkRecordFormat(const char* /*format*/, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
inline void checkRecordFormat(const char*, ...) {}

// A record without values, and one whose message takes values.
template <std::size_t Size>
inline void writeRecordOf(const CallSiteEntry& site, const char (&/*message*/)[Size]) {
  writeRecord(site);
}
template <std::size_t Size, typename... Values>
inline void writeRecordOf(const CallSiteEntry& site, const char (&/*format*/)[Size], Values... values) {
  writeFormattedRecord(&site, values...);
}

}  // namespace skiv
}  // namespace zorv

// Writes a record with tag and the call's arguments, whose first must be the message literal and the
// rest the values of its conversions. The entry stays in the call-site section, whence zorv-skiv-log
// reads its call-site table. The texts, typos and trailing line feeds included, are read by
// zorv-skiv-log and by people (docs/lifecycle.md lists them): they must never change.
#define ZORV_SKIV_TAGGED_RECORD(tag, ...)                                            \
  do {                                                                               \
    static const ::zorv::skiv::CallSiteEntry zorvSkivCallSite ZORV_SKIV_CALL_SITES = \
        ZORV_SKIV_CALL_SITE_ENTRY(tag, ZORV_SKIV_RECORD_MESSAGE(__VA_ARGS__, 0));    \
    if (false) {                                                                     \
      ::zorv::skiv::checkRecordFormat(__VA_ARGS__);                                  \
    }                                                                                \
    ::zorv::skiv::writeRecordOf(zorvSkivCallSite, __VA_ARGS__);                      \
  } while (false)
#define ZORV_SKIV_RECORD_MESSAGE(message, ...) message

// A record of the library, with its tag.
#define ZORV_SKIV_RECORD(...) ZORV_SKIV_TAGGED_RECORD(::zorv::skiv::kLibraryTag, __VA_ARGS__)

// The entry of a record with the library's tag that a helper writes for the function that makes it:
// the initialiser of one member of an object of entries, which lies in the call-site section.
#define ZORV_SKIV_RECORD_SITE(message) ZORV_SKIV_CALL_SITE_ENTRY(::zorv::skiv::kLibraryTag, message)

#endif  // ZORV_SKIV_SRC_LOG_LIBRARYRECORD_H
