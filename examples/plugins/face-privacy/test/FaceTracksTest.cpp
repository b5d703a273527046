// The faces the worker follows: their motion from one detection to the next, where the frame threads
// put them, and how long a face that is not found again stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "FaceTracks.h"

namespace {

using namespace zorv::skiv::examples::face;

constexpr int64_t kFrameNs = 33'333'333;

TEST(FaceTracksTest, AFaceFoundTwiceGetsItsMotionAndIsPutWhereItMovesAndGrownWithItsAge) {
  FaceTracks tracks;
  tracks.update({{100, 200, 60, 60}}, 0, 3);
  ASSERT_EQ(tracks.tracks().size(), 1u);
  EXPECT_EQ(tracks.tracks()[0].vx, 0);
  tracks.update({{120, 190, 60, 60}}, kFrameNs, 3);  // 20 px right and 10 up in a frame
  ASSERT_EQ(tracks.tracks().size(), 1u);
  const Track& track = tracks.tracks()[0];
  EXPECT_NEAR(track.vx, 600, 1);
  EXPECT_NEAR(track.vy, -300, 1);
  // One frame later: moved on by the same step, and grown on each side by a frame's worth of a
  // change of speed and of the face's own growth.
  const Box at = predicted(track, 2 * kFrameNs);
  const double grow = (60 * kGrowthPercentPerSecond / 100.0 + kSpeedChange) / 30;
  EXPECT_NEAR(at.x + at.width / 2.0, 150 + 20, 1.5);
  EXPECT_NEAR(at.y + at.height / 2.0, 220 - 10, 1.5);
  EXPECT_NEAR(at.width, 60 + 2 * grow, 2);
  // No older than its detection: the box found.
  const Box now = predicted(track, kFrameNs);
  EXPECT_EQ(now.x, 120);
  EXPECT_EQ(now.width, 60);
}

TEST(FaceTracksTest, AFaceNotFoundAgainStaysForKeepForDetectionsThenGoes) {
  FaceTracks tracks;
  tracks.update({{100, 100, 40, 40}, {600, 300, 40, 40}}, 0, 2);
  ASSERT_EQ(tracks.tracks().size(), 2u) << "two faces far apart are two tracks";
  for (int missed = 1; missed <= 3; ++missed) {
    tracks.update({{600, 300, 40, 40}}, missed * kFrameNs, 2);
    EXPECT_EQ(tracks.tracks().size(), missed <= 2 ? 2u : 1u) << missed << " detections missed it";
  }
  EXPECT_EQ(tracks.tracks()[0].box.x, 600);
}

TEST(FaceTracksTest, ATrackLeftOnAFaceFoundNowIsThatFaceAndGoes) {
  FaceTracks tracks;
  tracks.update({{100, 100, 80, 80}}, 0, 5);
  // The face found twice at once, one box a little off the other: the second starts a track that the
  // next detection finds no more, while the first continues.
  tracks.update({{102, 100, 80, 80}, {110, 108, 70, 70}}, kFrameNs, 5);
  tracks.update({{104, 100, 80, 80}}, 2 * kFrameNs, 5);
  EXPECT_EQ(tracks.tracks().size(), 1u);
}

}  // namespace
