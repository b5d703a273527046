/*
 * Condenses the counts and warnings into one screen of text. Everything is first gathered as lines
 * in a fixed order, from the files down to the warnings, and only the last step applies the height
 * and width limits and writes. On a short screen the earlier sections therefore win, while the
 * warnings watch the remaining room themselves so that they can end in a note of how many were
 * left out.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "PrintableText.h"
#include "SummaryRender.h"
#include "SummaryText.h"

namespace zorv {
namespace skiv {
namespace logtool {

using Path = TallyCounts::Path;
using PathStats = TallyCounts::PathStats;

void renderCompactSummary(std::ostream& out, const TallyCounts& c, const std::vector<Warning>& list,
                          std::size_t lines, std::size_t columns) {
  std::vector<std::string> screen;
  screen.push_back("zorv-skiv-log summary, following the log (the whole summary when it closes)");
  for (std::size_t i = 0; i < c.files.size(); ++i) {
    screen.push_back("  " + describeFile(c, i));
  }
  std::string notes = plural(c.allThreads.size(), "thread");
  if (c.torn + c.invalid > 0) {
    notes +=
        format("; %s no whole record",
               c.torn + c.invalid == 1 ? "1 line is" : (plural(c.torn + c.invalid, "line") + " are").c_str());
  }
  if (c.otherBuild > 0) {
    notes += "; a log of another build";
  }
  screen.push_back("  " + notes);
  std::uint64_t calls = 0;
  std::uint64_t failed = 0;
  for (const auto& entry : c.operations) {
    calls += entry.second.calls;
    failed += entry.second.failures;
  }
  screen.push_back(format("Operations: %s of %s, %llu failed", plural(calls, "call").c_str(),
                          plural(c.operations.size(), "operation").c_str(),
                          static_cast<unsigned long long>(failed)));
  screen.push_back(format(
      "Plugins: %s, %llu registered", plural(c.addPluginCalls, "addPlugin call").c_str(),
      static_cast<unsigned long long>(c.outcomes[static_cast<std::size_t>(PluginOutcome::Registered)])));
  screen.push_back(format("Frame paths %9s %9s %15s  now", "entered", "passed", "while disabled"));
  for (const Path which : {TallyCounts::kCapture, TallyCounts::kRender}) {
    const PathStats& path = c.paths[which];
    // A state other than 1 or 0 means that the path was switched and no frame has shown the result
    // yet.
    screen.push_back(format(
        "  %-9s %9llu %9llu %15llu  %s", pathName(which), static_cast<unsigned long long>(path.entered),
        static_cast<unsigned long long>(path.passed), static_cast<unsigned long long>(path.disabled),
        path.state == 1   ? "on"
        : path.state == 0 ? "off"
                          : "switched, no frame since"));
  }
  // Counts the started second too: 2500 ms from the chart's start make 3 seconds, numbered 0 to 2.
  const std::size_t seconds = static_cast<std::size_t>((c.lastTime - c.chartStart) / 1000) + 1;
  if (c.paths[TallyCounts::kCapture].perSecond.empty() && c.paths[TallyCounts::kRender].perSecond.empty()) {
    screen.push_back("Frames per second: no frame arrived");
  } else {
    constexpr std::size_t kSecondsShown = 4;
    screen.push_back(format("Frames per second, the last seconds %9s %9s", "capture", "render"));
    // Starts four seconds before the end, or at 0 for a shorter log: of 10 seconds, 6 to 9 are
    // shown.
    for (std::size_t second = seconds > kSecondsShown ? seconds - kSecondsShown : 0; second < seconds;
         ++second) {
      const auto count = [&](Path which) {
        const std::vector<std::uint32_t>& counts = c.paths[which].perSecond;
        // The counts may end before the log's last second; a second without an entry had no frame
        // counted and shows as 0.
        return second < counts.size() ? counts[second] : 0u;
      };
      screen.push_back(
          format("  %-33s %9u %9u",
                 formatTime(c.chartStart + static_cast<Millis>(second) * 1000).substr(0, 8).c_str(),
                 count(TallyCounts::kCapture), count(TallyCounts::kRender)));
    }
  }
  // Includes warnings that were counted but not kept in list, so the heading can exceed what can
  // be printed.
  const std::uint64_t total = list.size() + c.foundBeyondBound;
  screen.push_back(total == 0 ? std::string("Warnings: none")
                              : format("Warnings (%llu)", static_cast<unsigned long long>(total)));
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Keeps the last line for the note: with 24 lines, the note becomes the 24th once 23 are
    // filled. The final warning of the list is exempt, as it takes no more room than the note
    // would.
    if (screen.size() + 1 >= lines && i + 1 < list.size()) {
      screen.push_back(format("  ... and %llu more", static_cast<unsigned long long>(total - i)));
      break;
    }
    screen.push_back(format("  %s  %s", formatTime(list[i].time).c_str(), list[i].text.c_str()));
  }
  // Cuts a screen whose fixed sections alone are too tall; the minimum keeps resize from padding a
  // short one with empty lines.
  screen.resize(std::min(screen.size(), lines));
  for (std::string& line : screen) {
    if (line.size() > columns) {
      // Leaves room for the dots: at 80 columns the text is cut at byte 77. Width is counted in
      // bytes, so a line with multi-byte characters may look shorter than the limit.
      std::size_t cut = columns - 3;
      while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0u) == 0x80u) {
        --cut;  // not inside a UTF-8 sequence
      }
      line = line.substr(0, cut) + "...";
    }
    out << line << '\n';
  }
}
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
