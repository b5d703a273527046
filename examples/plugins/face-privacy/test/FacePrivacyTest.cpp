// The face privacy plugin in process: its image work on padded frames of odd sizes, what it does before
// its first detection, and, on a real portrait, that the blur follows a moving face.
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

// How old the boxes applied to a frame may be, from the capture of the frame they were found in. The
// plugin's docs give what was measured; this leaves room for a machine that runs other tests beside.
constexpr double kStatedBoxAgeMs = 200;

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
struct DownscaleCase {
  int32_t width;
  int32_t height;
  int32_t factor;  // downscaleFactor's answer
};
const DownscaleCase kDownscaleCases[] = {
    {1, 1, 1}, {320, 200, 1}, {321, 200, 2}, {640, 360, 2}, {1280, 720, 4}, {3840, 2160, 12}, {5, 3000, 10},
};

TEST(DownscaleTest, AveragesFactorSquaresIntoACopyNoLongerThanTheDetectorsSide) {
  for (const DownscaleCase& row : kDownscaleCases) {
    Picture picture(row.width, row.height, 3);
    ASSERT_EQ(downscaleFactor(row.width, row.height), row.factor) << row.width << "x" << row.height;
    std::vector<uint8_t> copy;
    int32_t width = 0;
    int32_t height = 0;
    downscaleLuma(picture.frame, row.factor, copy, width, height);
    EXPECT_LE(std::max(width, height), kDetectionSide);
    EXPECT_EQ(width, std::max(1, row.width / row.factor));
    EXPECT_EQ(height, std::max(1, row.height / row.factor));
    ASSERT_EQ(copy.size(), static_cast<std::size_t>(width) * height);
    // One square in the middle, against its mean worked out here.
    const int32_t cx = width / 2;
    const int32_t cy = height / 2;
    const int32_t across = std::min(row.factor, row.width);
    const int32_t down = std::min(row.factor, row.height);
    unsigned sum = 0;
    for (int32_t y = 0; y < down; ++y) {
      for (int32_t x = 0; x < across; ++x) {
        sum += picture.at(kZorvRTCPlaneY, cx * row.factor + x, cy * row.factor + y);
      }
    }
    const unsigned count = static_cast<unsigned>(across * down);
    EXPECT_EQ(copy[static_cast<std::size_t>(cy) * width + cx], (sum + count / 2) / count)
        << row.width << "x" << row.height;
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
}

INSTANTIATE_TEST_SUITE_P(Cases, SettingTest, ::testing::ValuesIn(kSettingCases),
                         [](const ::testing::TestParamInfo<SettingCase>& param) {
                           return std::string(param.param.tag);
                         });

std::unique_ptr<Detector> loadedDetector() {
  std::string error;
  auto detector = std::make_unique<Detector>();
  const Settings settings = Settings::fromEnvironment(error);
  EXPECT_TRUE(detector->load(settings.cascadePath, error)) << error;
  return detector;
}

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

TEST(FacePrivacyPluginTest, HidesTheFramesBeforeItsFirstDetectionAndPassesAFacelessOneAfter) {
  Settings settings;
  FacePrivacy plugin(loadedDetector(), settings);
  Picture first(96, 64, 4);
  const Picture original(first);
  plugin.onCaptureFrame(&first.frame);
  // The first frame cannot have been looked at yet: it is black, unless the worker was quicker than
  // this thread, in which case it is unchanged (the pattern has no face).
  const bool hidden = first.at(kZorvRTCPlaneY, 50, 30) == 16 && first.at(kZorvRTCPlaneU, 20, 10) == 128;
  EXPECT_TRUE(hidden || first.sameAs(original));
  ASSERT_TRUE(waitForDetections(plugin, 1));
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

// The portrait slides right across a wider picture, 6 pixels a frame: at 30 frames a second, a head
// that crosses the picture in about two seconds. The frames and what the detector finds in each, run
// here, are made once for the suite.
class MovingFaceTest : public ::testing::Test {
 protected:
  static constexpr int32_t kWidth = 960;
  static constexpr int32_t kHeight = 540;
  static constexpr int32_t kStep = 6;
  static constexpr int kFrames = 70;

  static void SetUpTestSuite() {
    const Photo photo = loadPhoto(facePhotoDirectory() / "astronaut.png");
    if (photo.width == 0) {
      return;
    }
    Detector detector;
    std::string error;
    if (!detector.load(Settings::fromEnvironment(error).cascadePath, error)) {
      return;
    }
    for (int i = 0; i < kFrames; ++i) {
      originals.push_back(placed(photo, kWidth, kHeight, i * kStep, 14));
      found.push_back(detector.detectInFrame(originals.back().frame));
    }
  }
  static void TearDownTestSuite() {
    originals.clear();
    found.clear();
  }
  void SetUp() override {
    ZORV_SKIV_REQUIRE_PHOTO(facePhotoDirectory() / "astronaut.png");
    ASSERT_EQ(originals.size(), static_cast<std::size_t>(kFrames))
        << "the portrait or the cascade did not load";
    int withFace = 0;
    for (const auto& boxes : found) {
      withFace += boxes.empty() ? 0 : 1;
    }
    ASSERT_EQ(withFace, kFrames) << "the detector should find the astronaut in every frame";
  }

  // The newest frame up to last whose boxes processed was blurred with, exactly; none when there is none.
  static std::optional<std::size_t> boxesOf(const Picture& processed, std::size_t frame, std::size_t last) {
    for (std::size_t j = last + 1; j-- > 0;) {
      if (blurredWith(processed, originals[frame], found[j])) {
        return j;
      }
    }
    return std::nullopt;
  }

  static std::vector<Picture> originals;
  static std::vector<std::vector<Box>> found;
};
std::vector<Picture> MovingFaceTest::originals;
std::vector<std::vector<Box>> MovingFaceTest::found;

TEST_F(MovingFaceTest, TheBlurFollowsTheFaceWithinTheStatedAge) {
  constexpr auto kInterval = std::chrono::microseconds(33333);
  // The frames at their pace, as a camera delivers them.
  FacePrivacy plugin(loadedDetector(), Settings{});
  std::vector<Picture> processed;
  std::vector<std::chrono::steady_clock::time_point> handed;
  auto next = std::chrono::steady_clock::now();
  for (int i = 0; i < kFrames; ++i) {
    processed.push_back(originals[static_cast<std::size_t>(i)]);
    handed.push_back(std::chrono::steady_clock::now());
    plugin.onCaptureFrame(&processed.back().frame);
    next += kInterval;
    std::this_thread::sleep_until(next);
  }

  // Each frame is black until the first detection, then blurred with the boxes of one earlier frame,
  // exactly: the newest frame whose boxes match is the one the boxes came from.
  std::size_t first = 0;
  while (first < processed.size() && hidden(processed[first])) {
    ++first;
  }
  ASSERT_LT(first, 10u) << "the first detection took more than 10 frames";
  double worstMs = 0;
  for (std::size_t i = first; i < processed.size(); ++i) {
    const std::optional<std::size_t> source = boxesOf(processed[i], i, i);
    ASSERT_TRUE(source.has_value()) << "frame " << i
                                    << " is not blurred with the boxes of any frame up to it";
    const double ageMs = std::chrono::duration<double, std::milli>(handed[i] - handed[*source]).count();
    worstMs = std::max(worstMs, ageMs);
    EXPECT_LE(ageMs, kStatedBoxAgeMs) << "frame " << i << " got the boxes of frame " << *source;
  }
  const Statistics figures = plugin.statistics();
  std::printf(
      "worst box age: %.1f ms here, %.1f ms (%llu frames) by the plugin; detection mean %.1f ms, worst %.1f "
      "ms\n",
      worstMs, figures.worstBoxAgeMs, static_cast<unsigned long long>(figures.worstBoxAgeFrames),
      figures.meanDetectionMs, figures.worstDetectionMs);
  EXPECT_LE(figures.worstBoxAgeMs, kStatedBoxAgeMs);
}

}  // namespace

TEST_F(MovingFaceTest, TwoFrameThreadsAtOnceEachGetTheWholeBoxesOfOneDetection) {
  // Two engine threads hand frames at once, alternately from the moving portrait, each at 30 a
  // second. A frame thread that read the boxes while the worker wrote them would blur a mix of two
  // detections, which matches no frame's.
  FacePrivacy plugin(loadedDetector(), Settings{});
  std::vector<Picture> processed(originals);
  auto feed = [&](std::size_t offset) {
    auto next = std::chrono::steady_clock::now();
    for (std::size_t i = offset; i < processed.size(); i += 2) {
      plugin.onCaptureFrame(&processed[i].frame);
      next += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(next);
    }
  };
  std::thread other(feed, 1);
  feed(0);
  other.join();
  std::size_t blurred = 0;
  for (std::size_t i = 0; i < processed.size(); ++i) {
    if (!hidden(processed[i])) {
      EXPECT_TRUE(boxesOf(processed[i], i, found.size() - 1).has_value())
          << "frame " << i << " is not blurred with the boxes of any one frame";
      ++blurred;
    }
  }
  EXPECT_GT(blurred, processed.size() / 2);
}

namespace {

TEST(FrameSizeTest, BoxesFoundInAFrameOfAnotherSizeAreScaledToTheFrame) {
  const fs::path path = facePhotoDirectory() / "astronaut.png";
  ZORV_SKIV_REQUIRE_PHOTO(path);
  const Photo photo = loadPhoto(path);
  ASSERT_GT(photo.width, 0) << path;
  const Picture large = placed(photo, 1024, 576, 200, 30);
  Detector detector;
  std::string error;
  ASSERT_TRUE(detector.load(Settings::fromEnvironment(error).cascadePath, error)) << error;
  const std::vector<Box> found = detector.detectInFrame(large.frame);
  ASSERT_EQ(found.size(), 1u);

  FacePrivacy plugin(loadedDetector(), Settings{});
  Picture first(large);
  plugin.onCaptureFrame(&first.frame);
  ASSERT_TRUE(waitForDetections(plugin, 1));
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
  const Box box = found[0];
  const std::vector<Box> halved = {{box.x / 2, box.y / 2, box.width / 2, box.height / 2}};
  Picture processed(small);
  plugin.onCaptureFrame(&processed.frame);
  EXPECT_TRUE(blurredWith(processed, small, halved) ||
              blurredWith(processed, small, detector.detectInFrame(small.frame)))
      << "the face of the large frame was not blurred at its place in the small one";
}

}  // namespace
