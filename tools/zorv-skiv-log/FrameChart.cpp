/*
 * Draws the capture and render frame counts as rows of text bars over time. Seconds are grouped so
 * that the chart keeps to kChartRows rows. A first pass works out all rows and the largest mean of
 * each path, and a second prints them, because no bar can be scaled before that maximum is known.
 * Each path has its own scale, so bar lengths compare within a column, not across the two.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "PrintableText.h"
#include "SummaryRender.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

constexpr std::size_t kChartRows = 30;
constexpr int kBarWidth = 24;

std::string bar(double value, double scale) {
  // Rounds to the nearest mark: 7 on a scale of 30 is 5.6, drawn as 6. A scale of 0, a path
  // without frames, gives an empty bar instead of a division by zero.
  const int width = scale > 0 ? static_cast<int>(value / scale * kBarWidth + 0.5) : 0;
  return std::string(static_cast<std::size_t>(std::min(width, kBarWidth)), '#');
}

}  // namespace

void renderChart(std::ostream& out, const TallyCounts& c) {
  const std::vector<std::uint32_t>& capture = c.paths[TallyCounts::kCapture].perSecond;
  const std::vector<std::uint32_t>& render = c.paths[TallyCounts::kRender].perSecond;
  if (capture.empty() && render.empty()) {
    out << "\nFrames per second: no frame arrived\n";
    return;
  }
  const std::size_t seconds = std::min<std::size_t>(
      TallyCounts::kChartSecondsLimit, static_cast<std::size_t>((c.lastTime - c.chartStart) / 1000) + 1);
  // Rounded up, so the rows never exceed the limit: 30 seconds give groups of 1, 31 give groups of
  // 2 and 16 rows.
  const std::size_t group = (seconds + kChartRows - 1) / kChartRows;
  struct Row {
    std::size_t first;
    double mean[2];
    std::uint32_t least[2];
  };
  std::vector<Row> rows;
  double scale[2] = {0, 0};
  for (std::size_t first = 0; first < seconds; first += group) {
    Row row{first, {0, 0}, {0, 0}};
    for (int p = 0; p < 2; ++p) {
      const std::vector<std::uint32_t>& counts = p == 0 ? capture : render;
      std::uint64_t sum = 0;
      std::uint32_t least = UINT32_MAX;
      // The last group may be shorter, so the mean below divides by the seconds it really holds.
      const std::size_t last = std::min(seconds, first + group);
      for (std::size_t s = first; s < last; ++s) {
        const std::uint32_t count = s < counts.size() ? counts[s] : 0;
        sum += count;
        least = std::min(least, count);
      }
      row.mean[p] = static_cast<double>(sum) / static_cast<double>(last - first);
      row.least[p] = least;
      scale[p] = std::max(scale[p], row.mean[p]);
    }
    rows.push_back(row);
  }
  out << format("\nFrames per second%s   %-*s   %s\n",
                group > 1 ? format(" (a row is %zu s: mean, and the slowest second)", group).c_str() : "",
                kBarWidth + 6, "capture", "render");
  for (const Row& row : rows) {
    std::string line = "  " + formatTime(c.chartStart + static_cast<Millis>(row.first) * 1000).substr(0, 8);
    for (int p = 0; p < 2; ++p) {
      const std::string value =
          group > 1 ? format("%.0f/%u", row.mean[p], row.least[p]) : format("%.0f", row.mean[p]);
      line += format("  %9s %-*s", value.c_str(), kBarWidth, bar(row.mean[p], scale[p]).c_str());
    }
    // Removes the padding that follows the render bar.
    while (!line.empty() && line.back() == ' ') {
      line.pop_back();
    }
    out << line << '\n';
  }
}
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
