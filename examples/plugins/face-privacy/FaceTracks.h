// The faces the worker follows from detection to detection: each found box is matched with the face
// it continues, which gives the face's motion; a face that is not found again stays for a few
// detections, so that a face found only in a tile stays covered until that tile comes round again.
#ifndef ZORV_SKIV_EXAMPLES_FACETRACKS_H
#define ZORV_SKIV_EXAMPLES_FACETRACKS_H

#include <cstdint>
#include <vector>

#include "FaceImage.h"

namespace zorv::skiv::examples::face {

struct Track {
  Box box;       // where the face was last found
  float vx = 0;  // its motion then, in pixels per second
  float vy = 0;
  int64_t seenNs = 0;  // when the frame it was last found in was captured, steady clock
  int missed = 0;      // detections since then that did not find it
};

// Where a track's face is at nowNs, as far as its motion tells, and grown with its age on each side:
// by kSpeedChange pixels a second, so that a face that starts to move, stops or turns, by up to that
// speed, stays covered; and by kGrowthPercentPerSecond of its size a second, for a face that comes
// closer.
constexpr int32_t kSpeedChange = 600;
constexpr int32_t kGrowthPercentPerSecond = 100;
Box predicted(const Track& track, int64_t nowNs);

class FaceTracks {
 public:
  // The faces found in a frame captured at capturedNs. A face not found again is dropped after
  // keepFor detections that missed it.
  void update(const std::vector<Box>& found, int64_t capturedNs, int keepFor);
  const std::vector<Track>& tracks() const { return current; }

 private:
  std::vector<Track> current;
};

}  // namespace zorv::skiv::examples::face

#endif  // ZORV_SKIV_EXAMPLES_FACETRACKS_H
