#include "Check.h"

#include <unordered_map>
#include <utility>

#include "LineSource.h"
#include "LogRecord.h"
#include "Text.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

constexpr std::uint64_t kProblemsShown = 200;
// The last time of this many threads is kept; beyond, the memory starts afresh, so that a log of
// countless short-lived threads stays in bounds, at the price of a backwards step going unseen.
constexpr std::size_t kThreadsKept = 65536;

}  // namespace

CheckResult checkFile(const std::string& path, std::ostream& out) {
  CheckResult result;
  LineSource source;
  if (!source.open(path, result.error)) {
    return result;
  }
  result.readable = true;
  const std::string name = printable(path);
  std::uint64_t shown = 0;
  auto report = [&](std::uint64_t line, const std::string& text) {
    if (shown++ < kProblemsShown) {
      out << name << ':' << line << ": " << text << '\n';
    }
  };
  std::unordered_map<std::int32_t, std::pair<Millis, std::uint64_t>> lastByThread;
  LineSource::Line line;
  Record record;
  while (source.next(line)) {
    ++result.lines;
    if (line.overlong) {
      ++result.invalid;
      report(line.number, format("not a record: the line is longer than %zu bytes", LineSource::kMaxLine));
      continue;
    }
    ParsedLine parsed = parseLine(line.text, record);
    if (!line.terminated) {
      ++result.torn;
      report(line.number, "torn record: the file ends inside it, without a line feed");
      continue;
    }
    if (parsed.status == LineStatus::Torn) {
      ++result.torn;
      report(line.number,
             format("torn record: it stops at byte %zu, where the format wants %s%s", parsed.column + 1,
                    parsed.problem,
                    parsed.recovered != std::string_view::npos
                        ? format("; a whole record follows from byte %zu", parsed.recovered + 1).c_str()
                        : ""));
    } else if (parsed.status == LineStatus::Invalid) {
      ++result.invalid;
      report(line.number,
             format("not a record: at byte %zu the format wants %s%s", parsed.column + 1, parsed.problem,
                    parsed.recovered != std::string_view::npos
                        ? format("; a whole record follows from byte %zu", parsed.recovered + 1).c_str()
                        : ""));
    }
    if (parsed.status != LineStatus::Record && parsed.recovered == std::string_view::npos) {
      continue;
    }
    ++result.records;
    const auto previous = lastByThread.find(record.thread);
    if (previous != lastByThread.end() && record.time < previous->second.first) {
      ++result.backwards;
      report(line.number, format("time runs backwards on thread %d: %s after %s on line %llu", record.thread,
                                 formatTime(record.time).c_str(), formatTime(previous->second.first).c_str(),
                                 static_cast<unsigned long long>(previous->second.second)));
    }
    if (lastByThread.size() >= kThreadsKept && previous == lastByThread.end()) {
      lastByThread.clear();
    }
    lastByThread[record.thread] = std::make_pair(record.time, line.number);
  }
  if (shown > kProblemsShown) {
    out << name << ": " << shown - kProblemsShown << " more problems not shown\n";
  }
  if (result.clean()) {
    out << format("%s: clean, %llu records\n", name.c_str(), static_cast<unsigned long long>(result.records));
  } else {
    out << format(
        "%s: %llu lines, %llu records; %llu torn, %llu not records, %llu backwards in time\n", name.c_str(),
        static_cast<unsigned long long>(result.lines), static_cast<unsigned long long>(result.records),
        static_cast<unsigned long long>(result.torn), static_cast<unsigned long long>(result.invalid),
        static_cast<unsigned long long>(result.backwards));
  }
  return result;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
