// The call-site section: each record macro leaves a static entry of its call site in a section of the
// library, so that zorv-skiv-log names the operation behind a record's file and line from what the
// compiler saw. The entries are data only: nothing reads them while the library runs.
#ifndef ZORV_SKIV_SRC_LOG_CALLSITEENTRY_H
#define ZORV_SKIV_SRC_LOG_CALLSITEENTRY_H

#include <cstdint>

namespace zorv {
namespace skiv {

// Changes whenever CallSiteEntry changes, so that a reader refuses entries it would misread.
constexpr std::uint32_t kCallSiteLayout = 1;

// One record call. zorv-skiv-log --library reads these from a library file at the offsets they have
// on a 64-bit target: four pointers, then line at 32 and layout at 36, 48 bytes in all. Sized to a
// multiple of 16, the alignment that mingw gives each object's group, so that the entries of all objects
// follow each other without gaps.
struct alignas(16) CallSiteEntry {
  const char* file;      // __FILE__ of the call
  const char* function;  // the enclosing function, as __PRETTY_FUNCTION__ writes it
  const char* tag;       // the tag the record is written with
  const char* message;   // the message literal, or the format before its values
  std::int32_t line;     // __LINE__ of the call: what the record carries
  std::uint32_t layout;  // kCallSiteLayout; 0 in the markers that bound the section on Windows
};

// The entries that the linked objects hold, in link order.
struct CallSiteEntries {
  const CallSiteEntry* begin;
  const CallSiteEntry* end;
};
CallSiteEntries callSiteEntries();

}  // namespace skiv
}  // namespace zorv

// ELF linkers define __start_/__stop_ symbols around a section whose name is an identifier. On Windows,
// mingw's ld sorts the ".rdata$..." groups by name: the entries sit between the markers of groups
// "a" and "z" (CallSiteEntry.cpp). Aligned to 16 each: gcc would align a 48-byte object to 32, leaving
// gaps between the entries. gcc leaves a static of a template or inline function out of a named section,
// so record calls stay in plain functions of a .cpp file.
#if defined(_WIN32)
#define ZORV_SKIV_CALL_SITE_SECTION(group) \
  __attribute__((used, aligned(16), section(".rdata$zorv_skiv_call_sites_" group)))
#else
#define ZORV_SKIV_CALL_SITE_SECTION(group) __attribute__((used, aligned(16), section("zorv_skiv_call_sites")))
#endif

#define ZORV_SKIV_CALL_SITE_FORMAT(format, ...) format

// Places the entry of the record call that expands it: tag, then the call's arguments, whose first
// must be a string literal. Constant data, so it costs the call nothing.
#define ZORV_SKIV_CALL_SITE(tag, ...)                                                             \
  static const ::zorv::skiv::CallSiteEntry zorvSkivCallSite ZORV_SKIV_CALL_SITE_SECTION("m") = {  \
      __FILE__, __PRETTY_FUNCTION__,          tag, ZORV_SKIV_CALL_SITE_FORMAT(__VA_ARGS__, 0) "", \
      __LINE__, ::zorv::skiv::kCallSiteLayout}

// The one PluginLog call under src/: writes a record with tag and the call's arguments, whose first is
// the message literal, and leaves the call's entry in the call-site section. Each unit names its tag in
// a record macro of its own, built on this one.
#define ZORV_SKIV_TAGGED_RECORD(tag, ...)            \
  do {                                               \
    ZORV_SKIV_CALL_SITE(tag, __VA_ARGS__);           \
    PluginLog(tag, __FILE__, __LINE__, __VA_ARGS__); \
  } while (false)

#endif  // ZORV_SKIV_SRC_LOG_CALLSITEENTRY_H
