// Faces that move: a portrait crosses a 1280 x 720 frame at 30 frames a second, at three speeds, and
// every frame after the first detection counts the face's pixels that no blurred area covers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "FacePrivacy.h"
#include "FaceTestSupport.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::examples;
using namespace zorv::skiv::examples::face;

constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 720;
constexpr auto kInterval = std::chrono::microseconds(33333);
// The astronaut's face in the photograph at three quarters of its size: about 78 pixels.
constexpr double kScale = 0.75;
const Box kFaceInPhoto = scaled(kAstronautFace, kScale);

// The face's pixels in the frame that none of the areas covers.
long uncovered(Box face, const std::vector<Box>& applied) {
  long count = 0;
  for (int32_t y = std::max(0, face.y); y < std::min(kHeight, face.y + face.height); ++y) {
    for (int32_t x = std::max(0, face.x); x < std::min(kWidth, face.x + face.width); ++x) {
      const bool covered = std::any_of(applied.begin(), applied.end(), [x, y](const Box& box) {
        return coveredArea(box, kWidth, kHeight, kZorvRTCPlaneY).contains(x, y);
      });
      count += covered ? 0 : 1;
    }
  }
  return count;
}

struct Crossing {
  long worst = 0;    // uncovered face pixels in the worst frame after the first detection
  long frames = 0;   // frames after the first detection
  double ageMs = 0;  // the plugin's worst box age
};

// The portrait stands at the left edge until the first detection has finished, then crosses to the
// right edge at speed pixels a second, one frame each interval.
Crossing cross(const Photo& photo, int32_t speed) {
  const int32_t step = speed / 30;
  FacePrivacy plugin(loadedDetector(), Settings{});
  Crossing result;
  auto next = std::chrono::steady_clock::now();
  const Picture still = placed(photo, kWidth, kHeight, 0, 120);
  for (int i = 0; i < 300; ++i) {  // 10 seconds at most
    Picture frame(still);
    plugin.onCaptureFrame(&frame.frame);
    next += kInterval;
    std::this_thread::sleep_until(next);
    if (!hidden(frame)) {
      break;
    }
  }
  for (int32_t left = step; left + photo.width <= kWidth; left += step) {
    Picture frame = placed(photo, kWidth, kHeight, left, 120);
    std::vector<Box> applied;
    plugin.processFrame(frame.frame, &applied);
    const Box face{kFaceInPhoto.x + left, kFaceInPhoto.y + 120, kFaceInPhoto.width, kFaceInPhoto.height};
    result.worst = std::max(result.worst, uncovered(face, applied));
    ++result.frames;
    next += kInterval;
    std::this_thread::sleep_until(next);
  }
  result.ageMs = plugin.statistics().worstBoxAgeMs;
  return result;
}

TEST(MovingFaceTest, NoFacePixelShowsAfterTheFirstDetectionUpTo600PixelsASecond) {
  const std::filesystem::path path = facePhotoDirectory() / "astronaut.png";
  ZORV_SKIV_REQUIRE_FILE(path);
  ZORV_SKIV_REQUIRE_FILE(faceModelPath());
  const Photo photo = loadPhoto(path, kScale);
  ASSERT_GT(photo.width, 0);
  const long face = static_cast<long>(kFaceInPhoto.width) * kFaceInPhoto.height;
  for (const int32_t speed : {600, 1200, 2700}) {
    const Crossing result = cross(photo, speed);
    std::printf(
        "%d px/s: worst frame %ld of %ld face pixels uncovered (%.0f%%), %ld frames, worst box age %.0f ms\n",
        speed, result.worst, face, 100.0 * static_cast<double>(result.worst) / static_cast<double>(face),
        result.frames, result.ageMs);
    if (speed <= 600) {
      EXPECT_EQ(result.worst, 0) << speed << " px/s";
    }
  }
}

TEST(SmallFaceTest, A32PixelFaceIn720pIsCoveredInEveryFrameFromTheFirstSweepOn) {
  const std::filesystem::path path = facePhotoDirectory() / "astronaut.png";
  ZORV_SKIV_REQUIRE_FILE(path);
  ZORV_SKIV_REQUIRE_FILE(faceModelPath());
  constexpr double kSmall = 32.0 / 104;
  const Photo photo = loadPhoto(path, kSmall);
  ASSERT_GT(photo.width, 0);
  const Picture still = placed(photo, kWidth, kHeight, 900, 480);
  const Box inPhoto = scaled(kAstronautFace, kSmall);
  const Box face{900 + inPhoto.x, 480 + inPhoto.y, 32, 32};
  FacePrivacy plugin(loadedDetector(), Settings{});
  int hiddenFrames = 0;
  int shown = 0;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < 150 && shown < 30; ++i) {  // 5 seconds at most
    Picture frame(still);
    std::vector<Box> applied;
    plugin.processFrame(frame.frame, &applied);
    if (hidden(frame)) {
      ++hiddenFrames;
    } else {
      ++shown;
      EXPECT_EQ(uncovered(face, applied), 0) << "frame " << i;
    }
    next += kInterval;
    std::this_thread::sleep_until(next);
  }
  std::printf("the first sweep took %d frames; then %d frames, each with the face covered\n", hiddenFrames,
              shown);
  EXPECT_EQ(shown, 30);
}

}  // namespace
