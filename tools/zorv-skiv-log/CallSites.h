// The call-site table: every record call of the library, read from the entries that its record calls
// leave in the library's call-site section, so that a record's file and line say which operation
// wrote it. The build dumps the section of its own library's objects into the tool; --library reads
// it from a library file of another build.
#ifndef ZORV_SKIV_TOOLS_LOG_CALLSITES_H
#define ZORV_SKIV_TOOLS_LOG_CALLSITES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {
namespace skiv {
namespace logtool {

// What a record means: an operation's entry, its normal exit, or any other message, named by its text.
enum class RecordKind { Enter, Exit, Failure };

// One record call.
struct CallSite {
  std::string file;       // base name, as records show it
  std::int32_t line;      // the call's line, as its records carry it
  std::string operation;  // qualified by its class: "ZorvRTCAvPluginContainer::addPlugin"
  RecordKind kind;
  std::string tag;
  std::string message;  // the literal without its trailing white space, as the file shows it
  bool formatted;       // message is a printf format: only the text before its first '%' is fixed
};

// An entry of the call-site section as the compiler wrote it.
struct CallSiteText {
  const char* file;  // as __FILE__ gave it
  std::int32_t line;
  const char* operation;  // the function that made the entry, as __PRETTY_FUNCTION__ gave it
  const char* tag;
  const char* message;  // the literal, trailing line feed and all
};

// The operation that a compiler's name of a function stands for: without return type, parameters,
// template arguments and the library's namespaces, as in "ZorvRTCAvPluginContainer::addPlugin".
std::string operationOf(std::string_view function);

// The call site that an entry describes.
CallSite callSiteOf(const CallSiteText& entry);

// Sorts sites by file and line and keeps each call once: a call that the linker kept twice is one.
void arrangeCallSites(std::vector<CallSite>& sites);

// The call sites of the library that this tool was built with, arranged.
const std::vector<CallSite>& builtCallSites();

// The dump of the library's section that the build made (CallSitesBuilt.cpp, generated).
extern const CallSiteText kBuiltCallSiteTexts[];
extern const std::size_t kBuiltCallSiteTextCount;

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_CALLSITES_H
