/*
 * Turns the finished counts into the full text summary, part by part in a fixed order, and writes
 * it to a stream. Nothing is counted here: the helpers read the same const TallyCounts, and a part
 * without records says so in one line instead of an empty table. Lists are cut to a bound, and
 * what was left out is given as a number, so that the totals still add up. File names, tags and
 * messages taken from the log go through printable() before they are written.
 */
#include "SummaryRender.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "LineSource.h"
#include "PrintableText.h"
#include "SummaryText.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

using Path = TallyCounts::Path;
using PathStats = TallyCounts::PathStats;
using OperationStats = TallyCounts::OperationStats;

// The rest is told as enableCalls less this number, so the tally has to keep at least this many
// switches for the list and the remainder to add up.
constexpr std::size_t kSwitchesShown = 6;

// Unknown leaves the switch and shares the last return with any value outside the enumerators. The
// message of a Refused outcome is text from the log, hence printable().
std::string describeOutcome(const PluginRegistration& registration) {
  switch (registration.outcome) {
    case PluginOutcome::Registered:
      return "registered";
    case PluginOutcome::Duplicate:
      return "refused: the name is already registered";
    case PluginOutcome::NullFactory:
      return "refused: the factory returned null";
    case PluginOutcome::Refused:
      return "refused: " + printable(registration.message);
    case PluginOutcome::Unknown:
      break;
  }
  return "no outcome recorded";
}

// Each note appears only when its counter is above zero, so a log within the bounds gets none of
// them.
void renderUncounted(std::ostream& out, const TallyCounts& c) {
  if (c.overlong > 0) {
    out << format("  note: %s longer than %zu bytes left unread: no whole record is that long to hold\n",
                  plural(c.overlong, "line").c_str(), LineSource::kMaxLine);
  }
  if (c.callsGivenUp > 0) {
    out << format(
        "  note: %s given up at their thread's last record: more than %zu threads had open "
        "calls at once (or more than %zu calls were open), beyond what is kept\n",
        plural(c.callsGivenUp, "open call").c_str(), Timeline::kThreadsKept, Timeline::kOpenCallsKept);
  }
  if (c.failuresBeyondBound > 0) {
    out << format("  note: %s beyond the first %zu kinds are counted per operation only, with no warning\n",
                  plural(c.failuresBeyondBound, "failure").c_str(), TallyCounts::kFailureLimit);
  }
  // The limit is in seconds; the division by 86400 gives whole days and rounds down.
  if (c.framesBeyondChart > 0) {
    out << format("  note: %s more than %zu days after the first record are left out of the chart\n",
                  plural(c.framesBeyondChart, "frame").c_str(), TallyCounts::kChartSecondsLimit / 86400);
  }
}

// The files, the threads, and notes on what the counts could not hold or had to guess.
void renderHeader(std::ostream& out, const TallyCounts& c) {
  out << "zorv-skiv-log summary\n";
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    out << "  " << describeFile(c, i) << '\n';
  }
  // A full thread set can't tell how many more threads there were, so its size is then only a
  // lower bound.
  out << format("  %s%s\n", plural(c.allThreads.size(), "thread").c_str(),
                c.allThreads.full() ? " or more" : "");
  if (c.otherBuild > 0) {
    out << format(
        "  note: %s of the library match no call site of this build, the first at %s (%s): "
        "the log comes from another build, and their operations are guessed\n",
        plural(c.otherBuild, "record").c_str(), c.where(c.firstOtherBuildAt).c_str(),
        printable(c.firstOtherBuildSite).c_str());
  }
  // The first step is described and the others only counted: three steps end in ", and 2 times
  // more". The temporary strings behind c_str() live until the whole statement ends, so the
  // pointers hold while format() reads them.
  if (c.clockSteps > 0) {
    out << format(
        "  note: the clock was set back by %s at %s%s (a daylight saving change, or the clock set by "
        "hand): the durations count across it\n",
        describeStep(c.firstStep).c_str(), c.where(c.firstStepAt).c_str(),
        c.clockSteps > 1 ? format(", and %s more", plural(c.clockSteps - 1, "time").c_str()).c_str() : "");
  }
  renderUncounted(out, c);
  // Overlong lines are not in this sum; they have their own note above.
  if (c.torn + c.invalid > 0) {
    out << format("  note: %llu torn and %llu other lines are no whole record, the first at %s (see check)\n",
                  static_cast<unsigned long long>(c.torn), static_cast<unsigned long long>(c.invalid),
                  c.where(c.firstBadLine).c_str());
  }
}

void renderOperations(std::ostream& out, const TallyCounts& c) {
  if (c.operations.empty()) {
    out << "\nOperations: no record of the library\n";
    return;
  }
  std::vector<std::pair<const Operation*, const OperationStats*>> rows;
  // Nine is the least width, which keeps the header's padding of width - 8 positive. The header
  // word takes 10 columns and the padding 1, together 11, as do a row's two spaces and its name of
  // 9.
  std::size_t width = 9;
  // The rows point into c.operations, which stays unchanged while they are in use.
  for (const auto& entry : c.operations) {
    rows.emplace_back(entry.first, &entry.second);
    width = std::max(width, entry.first->name.size());
  }
  // Sorted by the order in which the operations first wrote, which the container's own order need
  // not follow.
  std::sort(rows.begin(), rows.end(),
            [](const auto& a, const auto& b) { return a.second->order < b.second->order; });
  out << format("\nOperations%*s %7s %7s %7s  threads\n", static_cast<int>(width - 8), "", "calls", "failed",
                "max ms");
  // A dash under "max ms" means that no call had both its entry and its exit in the log; a 0 means
  // that calls were timed and none took a whole millisecond.
  for (const auto& row : rows) {
    const OperationStats& stats = *row.second;
    out << format("  %-*s %7llu %7s %7s  %s\n", static_cast<int>(width), row.first->name.c_str(),
                  static_cast<unsigned long long>(stats.calls),
                  stats.failures > 0 ? std::to_string(stats.failures).c_str() : "-",
                  stats.timed > 0 ? std::to_string(stats.maxTime).c_str() : "-",
                  stats.threads.describe(3).c_str());
  }
  // Only frame calls add to disabled, so pathOf() gets a role that belongs to a path.
  for (const auto& row : rows) {
    if (row.second->disabled > 0) {
      out << format("  %s: %s found the %s path disabled, which is no failure (see Frame paths)\n",
                    row.first->name.c_str(), plural(row.second->disabled, "call").c_str(),
                    pathName(pathOf(row.first->role)));
    }
  }
}

void renderPlugins(std::ostream& out, const TallyCounts& c) {
  if (c.addPluginCalls == 0) {
    out << "\nPlugins: no addPlugin call\n";
    return;
  }
  // Refused sums three outcomes. A call of Unknown outcome is in neither number, so 5 calls may
  // read as 3 registered and 1 refused.
  out << format(
      "\nPlugins (%s: %llu registered, %llu refused)\n", plural(c.addPluginCalls, "addPlugin call").c_str(),
      static_cast<unsigned long long>(c.outcomes[static_cast<std::size_t>(PluginOutcome::Registered)]),
      static_cast<unsigned long long>(c.outcomes[static_cast<std::size_t>(PluginOutcome::Duplicate)] +
                                      c.outcomes[static_cast<std::size_t>(PluginOutcome::NullFactory)] +
                                      c.outcomes[static_cast<std::size_t>(PluginOutcome::Refused)]));
  constexpr std::size_t kShown = 20;
  for (std::size_t i = 0; i < c.registrations.size() && i < kShown; ++i) {
    const PluginRegistration& registration = c.registrations[i];
    out << format("  #%-3llu %s  %-10s %s\n", static_cast<unsigned long long>(registration.number),
                  formatTime(registration.time).c_str(), c.where(registration.at).c_str(),
                  describeOutcome(registration).c_str());
  }
  // Counted from the calls, not from the list, which may hold fewer: 27 calls end in "... and 7
  // more".
  if (c.addPluginCalls > kShown) {
    out << format("  ... and %llu more\n", static_cast<unsigned long long>(c.addPluginCalls - kShown));
  }
}

// Two tables over the same two paths: first the frames that entered, passed or found the path
// disabled, then the calls that switched the path or set its plugins.
void renderPaths(std::ostream& out, const TallyCounts& c) {
  out << format("\nFrame paths %9s %9s %15s  threads\n", "entered", "passed", "while disabled");
  for (const Path which : {TallyCounts::kCapture, TallyCounts::kRender}) {
    const PathStats& path = c.paths[which];
    out << format("  %-9s %9llu %9llu %15llu  %s\n", pathName(which),
                  static_cast<unsigned long long>(path.entered), static_cast<unsigned long long>(path.passed),
                  static_cast<unsigned long long>(path.disabled), path.threads.describe(3).c_str());
  }
  out << "  switched (on or off as the next frame found the path, ? when no frame followed):\n";
  for (const Path which : {TallyCounts::kCapture, TallyCounts::kRender}) {
    const PathStats& path = c.paths[which];
    std::string text =
        format("  %-9s %s %s", pathName(which), enableName(which), plural(path.enableCalls, "call").c_str());
    // A switch keeps the value -1, shown as "?", until a later frame tells how it found the path.
    for (std::size_t i = 0; i < path.switches.size() && i < kSwitchesShown; ++i) {
      const PathStats::Switch& s = path.switches[i];
      text += format("%s %s at %s (%s)", i == 0 ? ":" : ",",
                     s.value == 1   ? "on"
                     : s.value == 0 ? "off"
                                    : "?",
                     formatTime(s.time).c_str(), c.where(s.at).c_str());
    }
    // With 9 calls, six are listed and "... 3 more" follows.
    if (path.enableCalls > kSwitchesShown) {
      text += format(", ... %llu more", static_cast<unsigned long long>(path.enableCalls - kSwitchesShown));
    }
    out << text << format("; %s %s\n", pluginsName(which), plural(path.setPluginCalls, "call").c_str());
  }
}

void renderOthers(std::ostream& out, const TallyCounts& c) {
  if (c.tags.empty()) {
    out << "\nOther modules: no record of another tag\n";
    return;
  }
  out << "\nOther modules (records by tag)\n";
  for (const auto& tag : c.tags) {
    out << format("  %-24s %9llu   first at %s\n",
                  tag.first.empty() ? "(empty tag)" : printable(tag.first).c_str(),
                  static_cast<unsigned long long>(tag.second.count), c.where(tag.second.firstAt).c_str());
  }
  // Records whose tags came after the tag table was full; they are counted together, without their
  // names.
  if (c.otherTagRecords > 0) {
    out << format("  (more tags) %21llu\n", static_cast<unsigned long long>(c.otherTagRecords));
  }
}

}  // namespace

// The index must be below the number of files; it isn't checked. A file without records returns
// early, since its times were never set. The end shown is the time as logged, while the duration
// uses the time that counts across clock steps, so after a step back the two shown times need not
// differ by the duration.
std::string describeFile(const TallyCounts& c, std::size_t i) {
  if (c.fileRecords[i] == 0) {
    return format("%s: no records", printable(c.files[i]).c_str());
  }
  return format("%s: %s, %s to %s (%s)", printable(c.files[i]).c_str(),
                plural(c.fileRecords[i], "record").c_str(), formatDateTime(c.fileFirst[i]).c_str(),
                formatTime(c.fileLastShown[i]).c_str(),
                formatDuration(c.fileLast[i] - c.fileFirst[i]).c_str());
}

void renderSummary(std::ostream& out, const TallyCounts& c, const std::vector<Warning>& list) {
  renderHeader(out, c);
  renderOperations(out, c);
  renderPlugins(out, c);
  renderPaths(out, c);
  renderChart(out, c);
  renderOthers(out, c);
  if (list.empty()) {
    out << "\nWarnings: none\n";
    return;
  }
  // The heading counts the warnings that were dropped at the bound too: 12 in the list and 3
  // dropped give "Warnings (15)", and the last line tells of the 3.
  out << format("\nWarnings (%llu)\n", static_cast<unsigned long long>(list.size() + c.foundBeyondBound));
  for (const Warning& warning : list) {
    out << format("  %s  %-10s %s\n", formatTime(warning.time).c_str(), c.where(warning.at).c_str(),
                  warning.text.c_str());
  }
  if (c.foundBeyondBound > 0) {
    out << format("  ... and %llu more found while reading, of the kinds above\n",
                  static_cast<unsigned long long>(c.foundBeyondBound));
  }
}
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
