/*
 * Streams trace JSON piece by piece as the timeline's callbacks arrive. The constructor opens the
 * event array, each callback appends complete events, and finish closes it, so the output parses
 * only after finish. Times share one origin, taken from the first record read, so recordRead has
 * to come before the timed events of the other callbacks. Nothing written is revisited, which is
 * why a call appears only once it has ended.
 */
#include "TraceWriter.h"

#include <algorithm>

#include "PrintableText.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

constexpr std::size_t kNameLimit = 200;  // an instant's name is its message, cut to this many bytes
// Threads named in the current file, up to this many; naming one again beyond is harmless.
constexpr std::size_t kNamedThreadsKept = 65536;

}  // namespace

// Keeps a reference to stream, which must outlive the writer; fileNames is indexed by the file
// number that the callbacks pass.
TraceWriter::TraceWriter(std::ostream& stream, std::vector<std::string> fileNames)
    : out(stream), files(std::move(fileNames)) {
  out << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
}

void TraceWriter::startEvent() {
  // The comma goes before every event but the first, so finish needs no trailing one removed.
  out << (anyEvent ? ",\n" : "\n");
  anyEvent = true;
}

void TraceWriter::writeString(std::string_view text) {
  scratch.clear();
  tooltext::appendJsonString(scratch, text);
  out << scratch;
}

// Continues an object whose name and category are already written, and leaves it open for the
// caller. Milliseconds become the format's microseconds: with origin 5000, a time of 5250 gives ts
// 250000.
void TraceWriter::writeCommon(const char* phase, Millis time, std::uint32_t file, std::int32_t thread) {
  out << ",\"ph\":\"" << phase << "\",\"ts\":" << (time - origin) * 1000 << ",\"pid\":" << file + 1
      << ",\"tid\":" << thread;
}

void TraceWriter::fileStarted(std::uint32_t file) {
  // Thread names belong to a process, so a thread number seen again in the next file must be named
  // under its new pid.
  namedThreads.clear();
  startEvent();
  out << "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" << file + 1 << ",\"args\":{\"name\":";
  writeString(file < files.size() ? files[file] : std::string("log"));
  out << "}}";
}

void TraceWriter::recordRead(const Record& record, const Classification& what, Position at) {
  if (!anyRecord) {
    anyRecord = true;
    origin = record.time;
  }
  if (namedThreads.size() >= kNamedThreadsKept) {
    namedThreads.clear();
  }
  // The insertion succeeds only for a thread not yet in the set, so its name goes out before its
  // first event here.
  if (namedThreads.insert(record.thread).second) {
    startEvent();
    out << "{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":" << at.file + 1 << ",\"tid\":" << record.thread
        << ",\"args\":{\"name\":\"thread " << record.thread << "\"}}";
  }
  if (what.origin == Origin::OtherModule) {
    startEvent();
    out << "{\"name\":";
    writeString(record.message.substr(0, kNameLimit));
    out << ",\"cat\":";
    writeString(record.tag);
    writeCommon("i", record.time, at.file, record.thread);
    out << ",\"s\":\"t\",\"args\":{\"source\":";
    writeString(std::string(record.file) + ":" + std::to_string(record.line));
    out << ",\"line\":" << at.line << "}}";
  }
}

void TraceWriter::messageRead(const Message& message) {
  const Role role = message.operation->role;
  // A failure on a frame operation is labelled as a disabled path, not as a failure.
  const bool disabled = message.failure && (role == Role::CaptureFrame || role == Role::RenderFrame);
  startEvent();
  out << "{\"name\":";
  writeString(message.text.substr(0, kNameLimit));
  out << ",\"cat\":\"" << (disabled ? "disabled path" : message.failure ? "failure" : "message") << '"';
  writeCommon("i", message.time, message.at.file, message.thread);
  out << ",\"s\":\"t\",\"args\":{\"operation\":";
  writeString(message.operation->name);
  out << ",\"line\":" << message.at.line << "}}";
}

void TraceWriter::callEnded(const Call& call) {
  if (!call.entered) {
    return;  // no Enter, so no start to draw from; its failure is an instant already
  }
  ++sliceCount;
  startEvent();
  out << "{\"name\":";
  writeString(call.operation->name);
  out << ",\"cat\":\"operation\"";
  writeCommon("X", call.begin, call.enterAt.file, call.thread);
  // A call across a clock set back would end before it began: it is drawn with no length.
  out << ",\"dur\":" << std::max<Millis>(0, call.end - call.begin) * 1000
      << ",\"args\":{\"enter line\":" << call.enterAt.line << ",\"end line\":" << call.endAt.line
      << ",\"ended\":";
  // The "ended" key is already out, so each case must write exactly one string, or the JSON
  // breaks.
  switch (call.how) {
    case CallEnd::Exit:
      writeString("exit");
      break;
    case CallEnd::Failure:
      writeString((call.operation->role == Role::CaptureFrame || call.operation->role == Role::RenderFrame
                       ? "path disabled: "
                       : "failure: ") +
                  std::string(call.failure));
      break;
    case CallEnd::Instant:
      writeString("enter only");
      break;
    case CallEnd::Unclosed:
    case CallEnd::FileEnded:
    case CallEnd::GivenUp:
    case CallEnd::ExitOnly:
      writeString("no exit record");
      break;
  }
  out << "}}";
}

void TraceWriter::finish() {
  out << "\n]}\n";
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
