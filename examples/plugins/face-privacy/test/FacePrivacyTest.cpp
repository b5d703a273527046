// The face privacy plugin in process: its image work on padded frames of odd sizes, its settings, what
// it does before its first detection, and its worker's lifecycle.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FacePrivacy.h"
#include "FaceTestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace zorv::skiv;
using namespace zorv::skiv::examples;
using namespace zorv::skiv::examples::face;

// The covered areas of boxes in each plane of a width x height frame.
void coveredAreas(const std::vector<Box>& boxes, int32_t width, int32_t height,
                  std::vector<PixelRect> (&areas)[3]) {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    areas[plane].clear();
    for (const Box& box : boxes) {
      areas[plane].push_back(coveredArea(box, width, height, plane));
    }
  }
}

// One row per frame shape and box: the blur stays inside the box's covered area, off the padding.
struct BlurCase {
  const char* tag;
  int32_t width;
  int32_t height;
  int32_t padding;
  Box box;
};
const BlurCase kBlurCases[] = {
    {"inside", 64, 48, 5, {20, 10, 20, 20}},
    {"odd_frame_odd_box", 37, 23, 3, {7, 5, 11, 9}},
    {"over_the_right_and_bottom_edges", 41, 27, 1, {30, 18, 20, 20}},
    {"over_the_left_and_top_edges", 40, 30, 7, {-10, -6, 20, 20}},
    {"larger_than_the_frame", 17, 9, 15, {-50, -50, 200, 200}},
    {"one_pixel_frame", 1, 1, 0, {0, 0, 1, 1}},
    {"one_row", 33, 1, 2, {4, 0, 9, 1}},
    {"outside_the_frame", 32, 32, 4, {40, 40, 10, 10}},
    {"empty_box", 32, 32, 4, {10, 10, 0, 8}},
};

class BlurTest : public ::testing::TestWithParam<BlurCase> {};

TEST_P(BlurTest, ChangesOnlyTheCoveredAreaOfEachPlane) {
  const BlurCase& row = GetParam();
  Picture picture(row.width, row.height, row.padding);
  const Picture before(picture);
  blurFace(picture.frame, row.box);
  std::vector<PixelRect> areas[3];
  coveredAreas({row.box}, row.width, row.height, areas);
  EXPECT_EQ(picture.changedOutside(before, areas), "");
  const PixelRect luma = areas[kZorvRTCPlaneY][0];
  if (luma.width >= 4 && luma.height >= 4) {
    int changed = 0;
    for (int32_t y = luma.y; y < luma.y + luma.height; ++y) {
      for (int32_t x = luma.x; x < luma.x + luma.width; ++x) {
        changed += picture.at(kZorvRTCPlaneY, x, y) != before.at(kZorvRTCPlaneY, x, y) ? 1 : 0;
      }
    }
    EXPECT_GT(changed, luma.width * luma.height / 2) << "the blur left most of the area as it was";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BlurTest, ::testing::ValuesIn(kBlurCases),
                         [](const ::testing::TestParamInfo<BlurCase>& param) {
                           return std::string(param.param.tag);
                         });

TEST(BlurDetailTest, LeavesAPatternWithDetailEverywhereAlmostFlat) {
  Picture picture(160, 120, 8);
  const Box box{40, 30, 60, 60};
  const PixelRect area = coveredArea(box, 160, 120, kZorvRTCPlaneY);
  const double before = lumaVariance(picture, area);
  blurFace(picture.frame, box);
  EXPECT_LT(lumaVariance(picture, area), before / 20) << "variance before: " << before;
}

TEST(HideTest, PaintsEveryPixelOfEveryPlaneBlackAndNoPadding) {
  for (const auto& [width, height] : {std::pair<int32_t, int32_t>{1, 1}, {17, 9}, {64, 3}}) {
    Picture picture(width, height, 5);
    hideFrame(picture.frame);
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      for (int32_t y = 0; y < planeHeight(height, plane); ++y) {
        for (int32_t x = 0; x < picture.frame.strides[plane]; ++x) {
          const uint8_t expected = x >= planeWidth(width, plane) ? kPaddingByte : plane == 0 ? 16 : 128;
          ASSERT_EQ(picture.at(plane, x, y), expected)
              << width << "x" << height << " plane " << plane << " (" << x << "," << y << ")";
        }
      }
    }
  }
}

// One row per frame shape: the copy the detector sees has the expected size and the squares' means.
struct CopyCase {
  int32_t width;
  int32_t height;
  int32_t factor;  // copyFactor's answer
  bool made;       // whether a copy is made at all
};
const CopyCase kCopyCases[] = {
    {1, 1, 1, false},      {3, 1, 1, false},      {2, 2, 1, true},
    {17, 9, 1, true},      {640, 360, 1, true},   {1920, 1080, 1, true},
    {1920, 1200, 2, true}, {3840, 2160, 2, true}, {5, 3000, 2, true},
};

TEST(CopyTest, AveragesFactorSquaresOfEveryPlaneIntoACopyWithinTheCopysBounds) {
  for (const CopyCase& row : kCopyCases) {
    Picture picture(row.width, row.height, 3);
    ASSERT_EQ(copyFactor(row.width, row.height), row.factor) << row.width << "x" << row.height;
    FrameCopy copy;
    ASSERT_EQ(copyFrame(picture.frame, copy), row.made) << row.width << "x" << row.height;
    if (!row.made) {
      EXPECT_TRUE(copy.i420.empty());
      continue;
    }
    EXPECT_LE(std::max(copy.width, copy.height), kCopySide);
    EXPECT_LE(static_cast<int64_t>(copy.width) * copy.height, kCopyPixels);
    EXPECT_EQ(copy.width, (row.width / row.factor) & ~1);
    EXPECT_EQ(copy.height, (row.height / row.factor) & ~1);
    ASSERT_EQ(copy.i420.size(), static_cast<std::size_t>(copy.width) * copy.height * 3 / 2);
    // One square in the middle of each plane, against its mean worked out here.
    std::size_t offset = 0;
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      const int32_t width = plane == 0 ? copy.width : copy.width / 2;
      const int32_t height = plane == 0 ? copy.height : copy.height / 2;
      const int32_t cx = width / 2;
      const int32_t cy = height / 2;
      unsigned sum = 0;
      for (int32_t y = 0; y < row.factor; ++y) {
        for (int32_t x = 0; x < row.factor; ++x) {
          sum += picture.at(plane, cx * row.factor + x, cy * row.factor + y);
        }
      }
      const unsigned count = static_cast<unsigned>(row.factor * row.factor);
      EXPECT_EQ(copy.i420[offset + static_cast<std::size_t>(cy) * width + cx], (sum + count / 2) / count)
          << row.width << "x" << row.height << " plane " << plane;
      offset += static_cast<std::size_t>(width) * height;
    }
  }
}

// One row per value of the setting: what the plugin does before its first detection.
struct SettingCase {
  const char* tag;
  const char* value;  // null: not set
  UntilFirstDetection expected;
  bool complains;
};
const SettingCase kSettingCases[] = {
    {"unset_hides", nullptr, UntilFirstDetection::kHide, false},
    {"hide", "hide", UntilFirstDetection::kHide, false},
    {"pass", "pass", UntilFirstDetection::kPass, false},
    {"unknown_value_hides_and_says_so", "blur", UntilFirstDetection::kHide, true},
};

class SettingTest : public ::testing::TestWithParam<SettingCase> {};

TEST_P(SettingTest, ReadsWhatToDoBeforeTheFirstDetection) {
  if (GetParam().value == nullptr) {
    unsetenv("ZORV_SKIV_FACE_PRIVACY_UNTIL_FIRST");
  } else {
    setenv("ZORV_SKIV_FACE_PRIVACY_UNTIL_FIRST", GetParam().value, 1);
  }
  std::string error;
  const Settings settings = Settings::fromEnvironment(error);
  unsetenv("ZORV_SKIV_FACE_PRIVACY_UNTIL_FIRST");
  EXPECT_EQ(settings.untilFirst, GetParam().expected);
  EXPECT_EQ(!error.empty(), GetParam().complains) << error;
  EXPECT_FALSE(settings.cascadePath.empty());
  EXPECT_FALSE(settings.modelPath.empty());
  EXPECT_FALSE(settings.modelChosen);
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& param) {
                           return std::string(param.param.tag);
                         });

// Waits until the plugin has finished count detections, for at most timeout.
bool waitForDetections(const FacePrivacy& plugin, uint64_t count,
                       std::chrono::seconds timeout = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (plugin.statistics().detections < count) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Hands copies of picture to the plugin until its detector has looked at every part of it once.
bool feedUntilSwept(FacePrivacy& plugin, const Picture& picture) {
  const int rounds = loadedDetector()->roundsPerSweep(picture.frame.width, picture.frame.height);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (plugin.statistics().detections < static_cast<uint64_t>(rounds)) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    Picture copy(picture);
    plugin.onCaptureFrame(&copy.frame);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST(FacePrivacyPluginTest, HidesTheFramesBeforeItsFirstSweepAndPassesAFacelessOneAfter) {
  Settings settings;
  FacePrivacy plugin(loadedDetector(), settings);
  Picture first(96, 64, 4);
  const Picture original(first);
  plugin.onCaptureFrame(&first.frame);
  // The first frame cannot have been looked at yet: it is black, unless the worker was quicker than
  // this thread, in which case it is unchanged (the pattern has no face).
  const bool hidden = first.at(kZorvRTCPlaneY, 50, 30) == 16 && first.at(kZorvRTCPlaneU, 20, 10) == 128;
  EXPECT_TRUE(hidden || first.sameAs(original));
  ASSERT_TRUE(feedUntilSwept(plugin, original));
  Picture later(original);
  plugin.onCaptureFrame(&later.frame);
  EXPECT_TRUE(later.sameAs(original));
}

TEST(FacePrivacyPluginTest, PassesFramesBeforeItsFirstDetectionWhenSetTo) {
  Settings settings;
  settings.untilFirst = UntilFirstDetection::kPass;
  FacePrivacy plugin(loadedDetector(), settings);
  Picture picture(33, 17, 3);
  const Picture original(picture);
  plugin.onCaptureFrame(&picture.frame);
  EXPECT_TRUE(picture.sameAs(original));
}

TEST(FacePrivacyPluginTest, NeverWritesAFrameThatIsNotWritable) {
  FacePrivacy plugin(loadedDetector(), Settings{});
  for (const auto& [width, height] : {std::pair<int32_t, int32_t>{1, 1}, {2, 2}, {17, 9}, {640, 360}}) {
    Picture picture(width, height, 3);
    picture.frame.writable = 0;
    const Picture original(picture);
    plugin.onCaptureFrame(&picture.frame);
    EXPECT_TRUE(picture.sameAs(original)) << width << "x" << height;
  }
  EXPECT_TRUE(waitForDetections(plugin, 1)) << "a frame that is not writable is still looked at";
}

TEST(FacePrivacyPluginTest, DeletingItStopsTheWorkerAtOnceWhileItIsBusy) {
  auto plugin = std::make_unique<FacePrivacy>(loadedDetector(), Settings{});
  Picture picture(1280, 720, 0);
  for (int i = 0; i < 20; ++i) {
    plugin->onCaptureFrame(&picture.frame);
  }
  const auto started = std::chrono::steady_clock::now();
  plugin.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

TEST(FrameSizeTest, BoxesFoundInAFrameOfAnotherSizeAreScaledToTheFrame) {
  const fs::path path = facePhotoDirectory() / "astronaut.png";
  ZORV_SKIV_REQUIRE_FILE(path);
  const Photo photo = loadPhoto(path);
  ASSERT_GT(photo.width, 0) << path;
  const Picture large = placed(photo, 1024, 576, 200, 30);
  const std::unique_ptr<Detector> detector = loadedDetector();
  ASSERT_NE(detector, nullptr);
  const std::vector<Box> found = detector->detectInFrame(large.frame);
  ASSERT_EQ(found.size(), 1u);

  FacePrivacy plugin(loadedDetector(), Settings{});
  ASSERT_TRUE(feedUntilSwept(plugin, large));
  // The same picture at half the size: the boxes of the large frame, halved, until the worker has
  // looked at the small one; then its own.
  Picture small(512, 288, 0);
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    for (int32_t y = 0; y < planeHeight(288, plane); ++y) {
      for (int32_t x = 0; x < planeWidth(512, plane); ++x) {
        small.set(plane, x, y, large.at(plane, 2 * x, 2 * y));
      }
    }
  }
  Picture processed(small);
  std::vector<Box> applied;
  plugin.processFrame(processed.frame, &applied);
  // The face's place in the small frame: the large frame's, halved; or the small frame's own, once the
  // worker has looked at it.
  const Box box = found[0];
  const Box halved{box.x / 2, box.y / 2, box.width / 2, box.height / 2};
  ASSERT_FALSE(applied.empty());
  EXPECT_GT(overlapOfSmaller(applied[0], halved), 0.8)
      << "the face of the large frame was not blurred at its place in the small one";
  EXPECT_LE(applied[0].width, 512) << "a box of the large frame was not scaled down";
}

}  // namespace
