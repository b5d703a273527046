// Words for what a child process found: the verdict on how it ended, frame shapes and spots, and the
// JSON pieces of --json.
#ifndef ZORV_SKIV_TOOLS_INSPECT_REPORT_H
#define ZORV_SKIV_TOOLS_INSPECT_REPORT_H

#include <string>

#include "ChildProcess.h"
#include "FrameArena.h"
#include "ToolText.h"

namespace zorv {
namespace skiv {
namespace inspect {

// The tools' shared text helpers, as the reports use them.
using tooltext::escapeForTerminal;
using tooltext::format;
using tooltext::jsonString;

// "1 byte", "2 bytes".
std::string byteCount(int64_t count);

// "a 17×9 frame with stride 32", and ", which is not writable" for a read-only one.
std::string describeShape(FrameShape shape, bool writable);

// How a child that did not finish its work ended, or that its report was written by the module, in one
// sentence without the module's path, or
// empty when it finished. handler is who ran in the stage kCall ("capture handler"); shape, when not
// empty, says which frame it was given. seconds is the child's time limit.
std::string describeEnd(const ChildOutcome& outcome, const std::string& handler, const std::string& shape,
                        double seconds);

// A JSON member "key": value, with a comma in front unless first.
std::string jsonMember(const char* key, const std::string& value, bool first = false);

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_INSPECT_REPORT_H
