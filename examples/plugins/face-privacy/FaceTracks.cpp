#include "FaceTracks.h"

#include <algorithm>
#include <cmath>

#include "FaceDetector.h"

namespace zorv::skiv::examples::face {
namespace {

// Ages beyond this grow a box no further: such a face is dropped soon anyway.
constexpr double kLongestAgeSeconds = 1.0;
// A found box continues a track whose predicted centre is nearer than this many of its sides.
constexpr double kSameFaceDistance = 1.0;
// The weight of the newest measurement of a face's motion against what was known before.
constexpr float kNewMotion = 0.7f;
// Motion is kept within this many pixels a second, so that two copies made moments apart cannot give
// a speed that the published integers do not hold.
constexpr double kFastest = 100000;

double centreX(const Box& box) {
  return box.x + box.width / 2.0;
}
double centreY(const Box& box) {
  return box.y + box.height / 2.0;
}

}  // namespace

Box predicted(const Track& track, int64_t nowNs) {
  const double age = std::clamp(static_cast<double>(nowNs - track.seenNs) / 1e9, 0.0, kLongestAgeSeconds);
  const double dx = track.vx * age;
  const double dy = track.vy * age;
  const double growX = (track.box.width * kGrowthPercentPerSecond / 100.0 + kSpeedChange) * age;
  const double growY = (track.box.height * kGrowthPercentPerSecond / 100.0 + kSpeedChange) * age;
  const double x0 = track.box.x + dx - growX;
  const double y0 = track.box.y + dy - growY;
  return {static_cast<int32_t>(std::floor(x0)), static_cast<int32_t>(std::floor(y0)),
          static_cast<int32_t>(std::ceil(track.box.width + 2 * growX)),
          static_cast<int32_t>(std::ceil(track.box.height + 2 * growY))};
}

void FaceTracks::update(const std::vector<Box>& found, int64_t capturedNs, int keepFor) {
  std::vector<bool> continued(current.size(), false);
  std::vector<Track> next;
  next.reserve(current.size() + found.size());
  for (const Box& box : found) {
    // The nearest track not yet continued, where its own motion says it is now.
    int best = -1;
    double bestDistance = 0;
    for (std::size_t i = 0; i < current.size(); ++i) {
      if (continued[i]) {
        continue;
      }
      const Track& track = current[i];
      const double age = static_cast<double>(capturedNs - track.seenNs) / 1e9;
      const double dx = centreX(track.box) + track.vx * age - centreX(box);
      const double dy = centreY(track.box) + track.vy * age - centreY(box);
      const double distance = std::sqrt(dx * dx + dy * dy);
      const double side = std::max({track.box.width, track.box.height, box.width, box.height});
      if (distance < kSameFaceDistance * side && (best < 0 || distance < bestDistance)) {
        best = static_cast<int>(i);
        bestDistance = distance;
      }
    }
    Track track;
    track.box = box;
    track.seenNs = capturedNs;
    if (best >= 0) {
      continued[static_cast<std::size_t>(best)] = true;
      const Track& before = current[static_cast<std::size_t>(best)];
      const double seconds = static_cast<double>(capturedNs - before.seenNs) / 1e9;
      if (seconds > 0) {
        const float vx = static_cast<float>(
            std::clamp((centreX(box) - centreX(before.box)) / seconds, -kFastest, kFastest));
        const float vy = static_cast<float>(
            std::clamp((centreY(box) - centreY(before.box)) / seconds, -kFastest, kFastest));
        const bool measured = before.missed == 0 && (before.vx != 0 || before.vy != 0);
        track.vx = measured ? kNewMotion * vx + (1 - kNewMotion) * before.vx : vx;
        track.vy = measured ? kNewMotion * vy + (1 - kNewMotion) * before.vy : vy;
      } else {
        track.vx = before.vx;
        track.vy = before.vy;
      }
    }
    next.push_back(track);
  }
  for (std::size_t i = 0; i < current.size(); ++i) {
    // A track that is not continued but lies on a face found now was that face, found twice before.
    const Box now = predicted(current[i], capturedNs);
    const bool foundNow = std::any_of(next.begin(), next.end(), [&now](const Track& track) {
      return overlapOfSmaller(track.box, now) > 0.5;
    });
    if (!continued[i] && !foundNow && current[i].missed < keepFor) {
      next.push_back(current[i]);
      ++next.back().missed;
    }
  }
  current = std::move(next);
}

}  // namespace zorv::skiv::examples::face
