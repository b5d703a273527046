// The call-site section: every record call of the library is made with a static entry of its call
// site, which the record path reads its tag, file, line and message from, and which stays in a section
// of the library, so that zorv-skiv-log names the operation behind a record's file and line from what
// the compiler saw.
#ifndef ZORV_SKIV_SRC_LOG_CALLSITEENTRY_H
#define ZORV_SKIV_SRC_LOG_CALLSITEENTRY_H

#include <cstddef>
#include <cstdint>

namespace zorv {
namespace skiv {

// Changes whenever CallSiteEntry changes, so that a reader refuses entries it would misread.
constexpr std::uint32_t kCallSiteLayout = 2;

// A length of an entry that the record path finds at run time: a text too long to note, or a message
// that holds a conversion.
constexpr std::uint16_t kCallSiteUnknown = 0xFFFF;

// Where the base name of path starts: after its last slash or backslash.
constexpr std::size_t callSiteBaseStart(const char* path) {
  std::size_t start = 0;
  for (std::size_t at = 0; path[at] != '\0'; ++at) {
    if (path[at] == '/' || path[at] == '\\') {
      start = at + 1;
    }
  }
  return start;
}

constexpr std::size_t callSiteLength(const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') {
    ++length;
  }
  return length;
}

// A length noted in an entry, kCallSiteUnknown for one that does not fit.
constexpr std::uint16_t callSiteNoted(std::size_t length) {
  return length < kCallSiteUnknown ? static_cast<std::uint16_t>(length) : kCallSiteUnknown;
}

// The length of a message without its trailing whitespace (isspace() of the default locale), or
// kCallSiteUnknown when it holds a '%', which only formatting resolves.
constexpr std::uint16_t callSiteMessageLength(const char* message) {
  std::size_t length = callSiteLength(message);
  for (std::size_t at = 0; at < length; ++at) {
    if (message[at] == '%') {
      return kCallSiteUnknown;
    }
  }
  while (length > 0 &&
         (message[length - 1] == ' ' || (message[length - 1] >= '\t' && message[length - 1] <= '\r'))) {
    --length;
  }
  return callSiteNoted(length);
}

// One record call. zorv-skiv-log --library reads these from a library file at the offsets they have
// on a 64-bit target: four pointers, then line at 32 and layout at 36, then the lengths that the record
// path takes from it, 48 bytes in all. Sized to a multiple of 16, the alignment that mingw gives each
// object's group, so that the entries of all objects follow each other without gaps.
struct alignas(16) CallSiteEntry {
  const char* file;       // __FILE__ of the call
  const char* operation;  // the function that made the entry, as __PRETTY_FUNCTION__ writes it: the
                          // operation that the record belongs to, also when a helper writes it
  const char* tag;        // the tag the record is written with
  const char* message;    // the message literal, or the format before its values
  std::int32_t line;      // __LINE__ of the entry: what the record carries
  std::uint32_t layout;   // kCallSiteLayout; 0 in the markers that bound the section on Windows
  // What the record path would otherwise find in the texts on every record; kCallSiteUnknown where it
  // has to, and then it takes the way of PluginLog.
  std::uint16_t baseStart;      // where the base name of file starts
  std::uint16_t baseLength;     // of the base name
  std::uint16_t tagLength;      // of tag
  std::uint16_t messageLength;  // of message without its trailing whitespace; unknown when formatted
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
// so entries stay in plain functions of a .cpp file. An object made only of entries, as a helper's
// several call sites are, lies in the section as that many entries.
#if defined(_WIN32)
#define ZORV_SKIV_CALL_SITE_SECTION(group) \
  __attribute__((used, aligned(16), section(".rdata$zorv_skiv_call_sites_" group)))
#else
#define ZORV_SKIV_CALL_SITE_SECTION(group) __attribute__((used, aligned(16), section("zorv_skiv_call_sites")))
#endif

// The entries of the call sites in the library's sources, between the Windows markers.
#define ZORV_SKIV_CALL_SITES ZORV_SKIV_CALL_SITE_SECTION("m")

// The initialiser of the entry of a record with tag and message, a string literal, at the line where it
// stands and in the function that it stands in. Constant data, so it costs the call nothing.
#define ZORV_SKIV_CALL_SITE_ENTRY(tag, message)                                              \
  {                                                                                          \
    __FILE__, __PRETTY_FUNCTION__, tag, message "", __LINE__, ::zorv::skiv::kCallSiteLayout, \
        ::zorv::skiv::callSiteNoted(::zorv::skiv::callSiteBaseStart(__FILE__)),              \
        ::zorv::skiv::callSiteNoted(::zorv::skiv::callSiteLength(__FILE__) -                 \
                                    ::zorv::skiv::callSiteBaseStart(__FILE__)),              \
        ::zorv::skiv::callSiteNoted(::zorv::skiv::callSiteLength(tag)),                      \
        ::zorv::skiv::callSiteMessageLength(message "")                                      \
  }

#endif  // ZORV_SKIV_SRC_LOG_CALLSITEENTRY_H
