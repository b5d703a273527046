#include "Check.h"

#include "ClockSteps.h"
#include "LineSource.h"
#include "LogRecord.h"
#include "PrintableText.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

constexpr std::uint64_t kProblemsShown = 200;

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
  auto reportTorn = [&](std::uint64_t number, const ParsedLine& parsed) {
    ++result.torn;
    report(number, format("torn record: it stops at byte %zu, where the format wants %s%s", parsed.column + 1,
                          parsed.problem,
                          parsed.recovered != std::string_view::npos
                              ? format("; a whole record follows from byte %zu", parsed.recovered + 1).c_str()
                              : ""));
  };
  // A line that ends inside its tag waits for the next: when the two make one record, its tag held a
  // line feed, which the format cannot express.
  std::string held;
  ParsedLine heldParsed;
  std::uint64_t heldNumber = 0;
  ClockSteps clock;
  LineSource::Line line;
  Record record;
  while (source.next(line)) {
    ++result.lines;
    std::string joined;
    bool lineFeedInTag = false;
    ParsedLine parsed;
    if (!line.overlong) {
      parsed = parseLine(line.text, record);
    }
    if (heldNumber != 0) {
      if (!line.overlong && line.terminated && parsed.status == LineStatus::Invalid) {
        joined = held + '\n' + std::string(line.text);
        Record whole;
        const ParsedLine together = parseLine(joined, whole);
        if (together.status == LineStatus::Record) {
          parsed = together;
          record = whole;
          lineFeedInTag = true;
        }
      }
      if (!lineFeedInTag) {
        reportTorn(heldNumber, heldParsed);
      }
      heldNumber = 0;
    }
    if (line.overlong) {
      ++result.invalid;
      report(line.number, format("not a record: the line is longer than %zu bytes", LineSource::kMaxLine));
      continue;
    }
    if (!line.terminated) {
      ++result.torn;
      report(line.number, "torn record: the file ends inside it, without a line feed");
      continue;
    }
    if (parsed.status == LineStatus::Torn && parsed.endsInTag) {
      held.assign(line.text.data(), line.text.size());
      heldParsed = parsed;
      heldNumber = line.number;
      continue;
    }
    if (parsed.status == LineStatus::Torn) {
      reportTorn(line.number, parsed);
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
    if (lineFeedInTag) {
      ++result.inexpressible;
      report(line.number - 1,
             format("the tag holds a line feed, which the record format cannot express: this line and the "
                    "next are one record, with the tag \"%s\"",
                    printable(record.tag).c_str()));
    }
    if (parsed.tagInexpressible) {
      ++result.inexpressible;
      report(line.number, format("the tag holds '|', which the record format cannot tell from the tag's end: "
                                 "read as the tag \"%s\" and the file \"%s\"",
                                 printable(record.tag).c_str(), printable(record.file).c_str()));
    }
    const ClockSteps::Reading reading = clock.read(record.thread, record.time, line.number);
    if (reading.order == ClockSteps::Order::Backwards) {
      ++result.backwards;
      report(line.number, format("time runs backwards on thread %d: %s after %s on line %llu", record.thread,
                                 formatTime(record.time).c_str(), formatTime(reading.previous).c_str(),
                                 static_cast<unsigned long long>(reading.previousLine)));
    } else if (reading.order == ClockSteps::Order::SetForward) {
      report(line.number,
             format("note: the clock was set forward by %s (%s after %s on line %llu): a daylight saving "
                    "change, or the clock set by hand; no gap, and no fault",
                    describeStep(reading.step).c_str(), formatTime(record.time).c_str(),
                    formatTime(reading.previous).c_str(),
                    static_cast<unsigned long long>(reading.previousLine)));
    } else if (reading.order == ClockSteps::Order::ClockStep) {
      ++result.clockSteps;
      report(line.number,
             format("note: the clock was set back by %s on thread %d (%s after %s on line %llu): a daylight "
                    "saving change, or the clock set by hand; no fault",
                    describeStep(reading.step).c_str(), record.thread, formatTime(record.time).c_str(),
                    formatTime(reading.previous).c_str(),
                    static_cast<unsigned long long>(reading.previousLine)));
    }
  }
  if (heldNumber != 0) {
    reportTorn(heldNumber, heldParsed);
  }
  if (shown > kProblemsShown) {
    out << name << ": " << shown - kProblemsShown << " more problems not shown\n";
  }
  const std::string steps = result.clockSteps == 0 ? std::string()
                                                   : format("; the clock was set back %s (a note)",
                                                            plural(result.clockSteps, "time").c_str());
  if (result.clean()) {
    out << format("%s: clean, %s%s\n", name.c_str(), plural(result.records, "record").c_str(), steps.c_str());
  } else {
    out << format(
        "%s: %s, %s; %llu torn, %llu not records, %llu backwards in time, %llu tags the "
        "format cannot express%s\n",
        name.c_str(), plural(result.lines, "line").c_str(), plural(result.records, "record").c_str(),
        static_cast<unsigned long long>(result.torn), static_cast<unsigned long long>(result.invalid),
        static_cast<unsigned long long>(result.backwards),
        static_cast<unsigned long long>(result.inexpressible), steps.c_str());
  }
  return result;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
