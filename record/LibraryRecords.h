// The library's own records that the readers of its log look for: its tag, and the texts with which it
// tells of a plugin that failed or whose call it refused. The log reader and the example hosts name them
// from here, so that both read the same texts.
#ifndef ZORV_SKIV_RECORD_LIBRARYRECORDS_H
#define ZORV_SKIV_RECORD_LIBRARYRECORDS_H

#include <string_view>

namespace zorv {
namespace skiv {
namespace logtool {

// The tag of every record that the library writes.
constexpr std::string_view kLibraryTag = "rtc plugin log";

// What the container writes in place of addPlugin's Exit record when it refuses a plugin.
constexpr std::string_view kNameTaken = "plugin name hase been exist";
constexpr std::string_view kFactoryMadeNothing = "pc.plugin == nullptr";
constexpr std::string_view kNullName = "plugin name == nullptr";
constexpr std::string_view kNullFactory = "plugin factory == nullptr";
constexpr std::string_view kContainerBusy = "container is busy: addPlugin refused";
// The start of the record that ends addPlugin when the factory threw: "plugin factory threw: <what>", or
// "plugin factory threw something other than a std::exception".
constexpr std::string_view kFactoryThrew = "plugin factory threw";
// The start of the record of a plugin whose queryInterface threw while set...Plugins collected the
// handlers, which passes it over: "queryInterface of plugin #2 for the capture path threw: <what>".
constexpr std::string_view kQueryThrew = "queryInterface of plugin #";

// A record that names a handler by its path and position, "capture handler #2 threw: ...", or
// "render handler #1 called release on the frame thread: refused": a handler that threw, or a call of
// one that the library refused.
bool isHandlerFault(std::string_view message);

// A record of a plugin whose queryInterface threw while the handlers were collected.
bool isQueryFault(std::string_view message);

// A handler fault, a plugin that addPlugin refused, or a factory or queryInterface that threw.
bool isPluginFault(std::string_view message);

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_RECORD_LIBRARYRECORDS_H
