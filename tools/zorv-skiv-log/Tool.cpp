/*
 * Runs the command line: runTool() passes the arguments to runCommand(), which checks them, picks
 * a call-site table and hands over to one function per command. For summary and trace, a
 * LineSource gives lines, readLines() parses and classifies them, and a Timeline turns the records
 * into calls for its listener, a Summary or a Tee that feeds a TraceWriter as well. The check and
 * sites commands go without a Timeline here. Each command returns the exit status, which starts as
 * kDone and is replaced when something goes wrong, so a run can print its result and still end as
 * bad input.
 */
#include "Tool.h"

#include <memory>
#include <thread>

#include "CallSites.h"
#include "Check.h"
#include "Classifier.h"
#include "LibraryCallSites.h"
#include "LineSource.h"
#include "OutputFile.h"
#include "PrintableText.h"
#include "Summary.h"
#include "TraceWriter.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// The smallest terminal: a follow view of this many lines neither scrolls nor wraps in it.
constexpr std::size_t kScreenLines = 23;
constexpr std::size_t kScreenColumns = 80;

// runCommand() compares the arguments with the same command and option names, spelled out again
// there, so the two must be changed together.
constexpr const char* kHelp =
    "usage: zorv-skiv-log COMMAND [OPTIONS] FILE...\n"
    "\n"
    "Reads the plugin manager's log files (rtc_plugin_*.log) and tells what the run did.\n"
    "Several FILEs are read in order, as one run. A FILE - is stdin; a FIFO, like stdin, is read\n"
    "once, to its end.\n"
    "\n"
    "commands:\n"
    "  summary FILE...        operations with their threads, each plugin's registration, both\n"
    "                         frame paths with a frames-per-second chart, other modules' records,\n"
    "                         and warnings that name the likely mistake, with time and line\n"
    "  summary --follow FILE  the same for a file still being written, updated every second (a\n"
    "                         screen's worth on a terminal), until release closes the log\n"
    "  trace FILE... -o OUT   a trace for a Chrome/Perfetto trace viewer (JSON): a track per thread,\n"
    "                         a slice per operation, failures as instant events; OUT - is stdout.\n"
    "                         A regular OUT is replaced whole, with the mode of the most restrictive\n"
    "                         input; a FIFO, a device, /dev/stdout or a link is written in place;\n"
    "                         another user's link where others may write is refused\n"
    "  check FILE...          validates every line against the record format: torn records, lines\n"
    "                         that are no record, time running backwards within a thread, and\n"
    "                         tags the format cannot express; a clock set back is a note\n"
    "  sites                  the call-site table of this build: file:line, operation, record\n"
    "\n"
    "options:\n"
    "  --library FILE         for summary, trace and sites: take the call-site table from FILE, the\n"
    "                         library (ELF) of the build that wrote the log, instead of this build's\n"
    "\n"
    "exit status: 0 done (check: every file clean), 1 check found a problem, 2 bad usage, a file\n"
    "that is missing, unreadable, empty, binary, or from another build (summarised anyway), a\n"
    "--library FILE that is no such library, an output that is one of the inputs, or output that\n"
    "could not be written\n";

// Returns the status as well as writing the message, so that a caller can end with it in one
// return statement or one branch of a ?: expression.
int usageError(std::ostream& err, const std::string& what) {
  err << "zorv-skiv-log: " << what << "; see --help\n";
  return kBadInput;
}

// Feeds every line that source holds now to timeline. With holdPartial, a last line without its
// line feed waits for the writer.
void readLines(LineSource& source, std::uint32_t file, Classifier& classifier, Timeline& timeline,
               bool holdPartial = false) {
  LineSource::Line line;
  Record record;
  while (source.next(line, holdPartial)) {
    const Position at{file, line.number};
    // The order of the tests matters: an overlong line is never parsed, and a line without its
    // line feed is reported as Torn whatever parseLine() made of it, as its end may be lost.
    if (line.overlong) {
      timeline.reject(at, LineStatus::Overlong);
      continue;
    }
    ParsedLine parsed = parseLine(line.text, record);
    if (!line.terminated) {
      timeline.reject(at, LineStatus::Torn);
      continue;
    }
    if (parsed.status != LineStatus::Record) {
      timeline.reject(at, parsed.status);
      // A damaged line can still yield a record. Unless recovered is npos, the line is reported as
      // rejected and its record goes on to the timeline too, so one line may cause both callbacks.
      if (parsed.recovered == std::string_view::npos) {
        continue;
      }
    }
    timeline.add(record, classifier.classify(record), at);
  }
}

}  // namespace

// Reads the files one after another into the same timeline. One that cannot be opened sets status
// to kBadInput, but the others are still read; the result is false only if none could be opened.
// status is never set back, so the caller gives it its starting value.
bool readLogs(const std::vector<std::string>& files, Classifier& classifier, Timeline& timeline,
              std::ostream& err, int& status) {
  bool anyRead = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    LineSource source;
    std::string error;
    if (!source.open(files[i], error)) {
      err << "zorv-skiv-log: " << printable(error) << '\n';
      status = kBadInput;
      continue;
    }
    anyRead = true;
    // The index is the place in files, not a count of the opened ones: with a.log, a missing b.log
    // and c.log, the timeline sees files 0 and 2, so that a Position still leads to the right
    // name.
    timeline.startFile(static_cast<std::uint32_t>(i));
    readLines(source, static_cast<std::uint32_t>(i), classifier, timeline);
    timeline.endFile();
  }
  return anyRead;
}

namespace {

// Hands every event to two listeners, in turn.
class Tee final : public TimelineListener {
 public:
  // Only references are kept, so both listeners must outlive the Tee. The text views in a Call or
  // Message are valid during the callback, which here spans both forwarded calls.
  Tee(TimelineListener& a, TimelineListener& b) : first(a), second(b) {}
  void fileStarted(std::uint32_t file) override {
    first.fileStarted(file);
    second.fileStarted(file);
  }
  void recordRead(const Record& record, const Classification& what, Position at) override {
    first.recordRead(record, what, at);
    second.recordRead(record, what, at);
  }
  void callEnded(const Call& call) override {
    first.callEnded(call);
    second.callEnded(call);
  }
  void messageRead(const Message& message) override {
    first.messageRead(message);
    second.messageRead(message);
  }
  void lineRejected(Position at, LineStatus status) override {
    first.lineRejected(at, status);
    second.lineRejected(at, status);
  }
  void fileEnded(std::uint32_t file) override {
    first.fileEnded(file);
    second.fileEnded(file);
  }

 private:
  TimelineListener& first;
  TimelineListener& second;
};

// For one record the message reads "1 record ... matches ... (at", for three "3 records ... match
// ... (the first at". The status becomes kBadInput even though the summary or trace has been
// written.
void reportOtherBuild(const Summary& summary, std::ostream& err, int& status) {
  if (summary.otherBuildRecords() > 0) {
    const bool one = summary.otherBuildRecords() == 1;
    err << format(
        "zorv-skiv-log: %llu record%s of the library match%s no call site of this build (%s %s): "
        "the log comes from another build, and is summarised as far as it goes (--library names that "
        "build's library)\n",
        static_cast<unsigned long long>(summary.otherBuildRecords()), one ? "" : "s", one ? "es" : "",
        one ? "at" : "the first at", summary.where(summary.firstOtherBuildRecord()).c_str());
    status = kBadInput;
  }
}

int summarise(const std::vector<std::string>& files, const std::vector<CallSite>& table, std::ostream& out,
              std::ostream& err) {
  int status = kDone;
  Classifier classifier(table);
  // The timeline keeps a reference to its listener, so the summary is declared first and destroyed
  // last.
  Summary summary(files);
  Timeline timeline(summary);
  if (!readLogs(files, classifier, timeline, err, status)) {
    return kBadInput;
  }
  summary.render(out);
  reportOtherBuild(summary, err, status);
  return status;
}

int trace(const std::vector<std::string>& files, const std::string& output,
          const std::vector<CallSite>& table, std::ostream& out, std::ostream& err) {
  int status = kDone;
  OutputFile file;
  std::ostream* sink = &out;
  if (output != "-") {
    // Compared before the output is opened, since writing over a log that is still to be read
    // would destroy it.
    const std::string input = inputNamedBy(output, files);
    if (!input.empty()) {
      err << "zorv-skiv-log: the output " << output << " is the input " << input
          << "; write the trace to another file\n";
      return kBadInput;
    }
    std::string error;
    if (!file.open(output, files, error)) {
      err << "zorv-skiv-log: " << printable(error) << '\n';
      return kBadInput;
    }
    sink = &file.stream();
  }
  Classifier classifier(table);
  Summary summary(files);  // for the other-build report only
  TraceWriter writer(*sink, files);
  Tee both(writer, summary);
  Timeline timeline(both);
  const bool anyRead = readLogs(files, classifier, timeline, err, status);
  // The trace must be complete before commit() below, and also before the early return, because
  // stdout may already hold its beginning.
  writer.finish();
  if (!anyRead) {
    return kBadInput;  // a file that was there stays as it was; stdout holds an empty trace
  }
  if (output != "-") {
    std::string error;
    if (!file.commit(error)) {
      err << "zorv-skiv-log: " << printable(error) << '\n';
      return kBadInput;
    }
  }
  if (output != "-" && !file.alone()) {  // a FIFO or /dev/stdout gets the trace alone
    out << format("%s: %s on %s of %s; open it in a trace viewer such as ui.perfetto.dev\n", output.c_str(),
                  plural(writer.slices(), "slice").c_str(), plural(summary.threadCount(), "thread").c_str(),
                  plural(files.size(), "file").c_str());
  }
  reportOtherBuild(summary, err, status);
  return status;
}

int check(const std::vector<std::string>& files, std::ostream& out, std::ostream& err) {
  int status = kDone;
  for (const std::string& file : files) {
    const CheckResult result = checkFile(file, out);
    if (!result.readable) {
      err << "zorv-skiv-log: " << printable(result.error) << '\n';
      // Bad input outranks a problem found, whatever the order of the files: a faulty file and
      // then a missing one gives kBadInput, and so does the reverse, as kProblemsFound only ever
      // replaces kDone.
      status = kBadInput;
    } else if (!result.clean() && status == kDone) {
      status = kProblemsFound;
    }
  }
  return status;
}

// Failure leaves the switch for the return after it, so every path returns a value; with no
// default, a compiler can still warn about a kind that is added later.
const char* kindName(RecordKind kind) {
  switch (kind) {
    case RecordKind::Enter:
      return "enter";
    case RecordKind::Exit:
      return "exit";
    case RecordKind::Failure:
      break;
  }
  return "failure";
}

// A table read with --library is another file's text: shown as printable() shows a log's.
int sites(const std::vector<CallSite>& table, std::ostream& out) {
  for (const CallSite& site : table) {
    const std::string where = format("%s:%d", printable(site.file).c_str(), site.line);
    // The widths are minimums: "a.cpp:7" is padded to 32 columns, while a longer place is printed
    // whole and pushes the rest of its row to the right.
    std::string line =
        format("%-32s %-8s %s", where.c_str(), kindName(site.kind), printable(site.operation).c_str());
    if (site.kind == RecordKind::Failure) {
      line += format("  \"%s\"", printable(site.message).c_str());
    }
    out << line << '\n';
  }
  return kDone;
}

}  // namespace

// Each round reads what the file has gained and shows the summary so far. The loop ends when
// release has closed the log, the name no longer stands for a regular file, the output fails or
// keepGoing() says no.
int followSummary(const std::string& path, std::ostream& out, std::ostream& err, const FollowOptions& follow,
                  const std::vector<CallSite>& table) {
  if (LineSource::namesStream(path)) {
    err << "zorv-skiv-log: --follow watches a file that is still being written; " << path
        << " is a stream (a FIFO, a device or stdin): read it without --follow\n";
    return kBadInput;
  }
  LineSource source;
  std::string error;
  if (!source.open(path, error, true)) {
    err << "zorv-skiv-log: " << printable(error) << '\n';
    return kBadInput;
  }
  // All that is learnt from one file, so that it can be dropped as a whole. Members are
  // initialised in the order of their declaration, and timeline refers to summary, so it must come
  // after it. For the same reason a State is not to be copied: the copy's timeline would report to
  // the old summary.
  struct State {
    State(const std::string& file, const std::vector<CallSite>& sites)
        : classifier(sites), summary({file}), timeline(summary) {
      summary.setStillWritten(true);
      timeline.startFile(0);
    }
    Classifier classifier;
    Summary summary;
    Timeline timeline;
  };
  auto state = std::make_unique<State>(path, table);
  for (int update = 0;; ++update) {
    // Tested before the restart in every round, so that a FIFO or directory at the name ends the
    // run before restartIfReplaced() is reached.
    if (!source.stillRegularFile()) {
      err << "zorv-skiv-log: following ends: " << printable(path)
          << " is no longer a regular file (a FIFO, a device or a directory stands at its name)\n";
      return kBadInput;
    }
    // Another file now stands at the name: counts, open calls and clock start afresh, or the two
    // runs would be added together.
    if (source.restartIfReplaced()) {
      state = std::make_unique<State>(path, table);
    }
    // A last line that is still being written stays in the source for a later round; without the
    // final true it would be rejected as Torn and its record lost. File 0 matches the startFile(0)
    // of State.
    readLines(source, 0, state->classifier, state->timeline, true);
    const bool closed = state->summary.closed();
    // On a cleared screen each update takes the place of the one before; otherwise they follow
    // each other, with an empty line between them from the second on.
    if (follow.clearScreen) {
      out << "\x1b[H\x1b[2J";
    } else if (update > 0) {
      out << '\n';
    }
    if (closed) {
      // release wrote its last record and closed the file: nothing of the library follows.
      state->timeline.endFile();
      // The timeline's endFile() has to come before render(), so that calls still open have been
      // reported to the summary when it is shown.
      state->summary.setStillWritten(false);
      state->summary.render(out);
      out << format("zorv-skiv-log: following ends: release closed the log at %s (%s)\n",
                    formatTime(state->summary.releaseTime()).c_str(),
                    state->summary.where(state->summary.releaseAt()).c_str());
      return kDone;
    }
    if (follow.clearScreen) {
      state->summary.renderCompact(out, kScreenLines, kScreenColumns);
    } else {
      state->summary.render(out);
    }
    // The flush makes this update visible before the sleep. update counts from 0, so keepGoing()
    // gets 0 after the first summary, and it is not asked once the flush has failed. A failed
    // stream stays failed, which is how runTool() still finds out.
    if (!out.flush() || !follow.keepGoing(update)) {
      break;  // runTool reports lost output
    }
    std::this_thread::sleep_for(follow.interval);
  }
  return kDone;
}

namespace {

int runCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
               const FollowOptions& follow) {
  // Help is looked for before anything else and wins wherever it stands: "trace a.log -o --help"
  // prints the help and writes no trace.
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      out << kHelp;
      return kDone;
    }
  }
  if (arguments.empty()) {
    return usageError(err, "no command given");
  }
  const std::string& command = arguments[0];
  std::vector<std::string> files;
  std::string output;
  std::string library;
  bool following = false;
  // Options are held against the command before its name is checked: "foo -o x" is answered with
  // "-o belongs to trace", and only "foo x" with "unknown command foo".
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-o" || argument == "--output") {
      if (command != "trace") {
        return usageError(err, argument + " belongs to trace");
      }
      if (i + 1 >= arguments.size()) {
        return usageError(err, argument + " needs a file name");
      }
      // The next argument is taken whatever it looks like, so "-o -" works, and ++i keeps it from
      // being read again as a log file. A later -o replaces an earlier one.
      output = arguments[++i];
    } else if (argument == "--library") {
      if (command != "summary" && command != "trace" && command != "sites") {
        return usageError(err, argument + " belongs to summary, trace and sites");
      }
      if (i + 1 >= arguments.size()) {
        return usageError(err, argument + " needs a library file");
      }
      library = arguments[++i];
    } else if (argument == "--follow" || argument == "-f") {
      if (command != "summary") {
        return usageError(err, argument + " belongs to summary");
      }
      following = true;
    } else if (argument.size() > 1 && argument[0] == '-') {
      // A lone "-" does not come here, because of the size test above; it is kept as a file name
      // and means stdin.
      return usageError(err, "unknown option " + argument);
    } else {
      files.push_back(argument);
    }
  }
  if (command != "summary" && command != "trace" && command != "check" && command != "sites") {
    return usageError(err, "unknown command " + command);
  }
  if (command == "sites" && !files.empty()) {
    return usageError(err, "sites takes no file");
  }
  if (command != "sites" && files.empty()) {
    return usageError(err, command + " needs at least one log file");
  }
  // Must live until the command has returned, since the table handed on by reference below may be
  // this one.
  std::vector<CallSite> libraryTable;
  if (!library.empty()) {
    std::string error;
    if (!readLibraryCallSites(library, libraryTable, error)) {
      err << "zorv-skiv-log: --library " << printable(error) << '\n';
      return kBadInput;
    }
  }
  const std::vector<CallSite>& table = library.empty() ? builtCallSites() : libraryTable;
  if (command == "sites") {
    return sites(table, out);
  }
  if (command == "summary") {
    if (following) {
      // Only one file can be followed, as followSummary() builds its Summary for a single path and
      // reads every record as file 0.
      return files.size() == 1 ? followSummary(files[0], out, err, follow, table)
                               : usageError(err, "--follow takes one file");
    }
    return summarise(files, table, out, err);
  }
  if (command == "trace") {
    // There is no default output: a trace on stdout has to be asked for with "-o -".
    return output.empty() ? usageError(err, "trace needs -o OUT") : trace(files, output, table, out, err);
  }
  return check(files, out, err);
}

}  // namespace

// Buffered output may fail only when it is flushed, so this is tested once here for every command;
// otherwise a full disk could end with kDone. The failure replaces the command's own status, even
// the kProblemsFound of check.
int runTool(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err,
            const FollowOptions& follow) {
  const int status = runCommand(arguments, out, err, follow);
  if (!out.flush()) {
    err << "zorv-skiv-log: writing the output failed (closed, or the disk full): what it says is lost\n";
    return kBadInput;
  }
  return status;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
