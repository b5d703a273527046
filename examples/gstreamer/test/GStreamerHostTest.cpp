// Runs the GStreamer host as a user does, over a deterministic test pattern, and compares what it wrote
// with what the same pipeline writes without plugins.
#include <gst/app/app.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "FrameImage.h"
#include "GStreamerHostTest.h"
#include "SamplePlugins.h"
#include "support/LogFiles.h"
#include "support/RawFrames.h"
#include "support/TextMatch.h"

namespace zorv::skiv::examples::gsttest {
namespace {

using test::readFile;

// One I420 frame of the raw output.
struct Frame {
  std::vector<uint8_t> planes[kZorvRTCPlaneCount];
  uint8_t at(int plane, int32_t x, int32_t y) const {
    return planes[plane][static_cast<std::size_t>(y * planeWidth(kWidth, plane) + x)];
  }
};

std::vector<Frame> readFrames(const fs::path& path) {
  std::vector<Frame> frames;
  for (const std::vector<uint8_t>& raw : test::readRawFrames(path.string(), kWidth, kHeight)) {
    Frame frame;
    auto at = raw.begin();
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      const auto size = static_cast<std::ptrdiff_t>(planeWidth(kWidth, plane) * planeHeight(kHeight, plane));
      frame.planes[plane].assign(at, at + size);
      at += size;
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The pixels of plane p that a plugin may change in a frame of the test's size.
PixelRect maskArea(int plane) {
  return pixelatedArea(privacyMaskRect(kWidth, kHeight), kWidth, kHeight, plane);
}
bool mayChange(int plane, int32_t x, int32_t y) {
  return maskArea(plane).contains(x, y) ||
         (plane == kZorvRTCPlaneY && overlayRect(kWidth, kHeight).contains(x, y));
}

bool sameFrame(const Frame& a, const Frame& b) {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    if (a.planes[plane] != b.planes[plane]) {
      return false;
    }
  }
  return true;
}

// The host with every sample plugin and the capture path switched off and on, and the same pipeline
// without plugins; each runs once for the whole suite.
class ProcessedStreamTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    directory = fs::temp_directory_path() / ("zorv_skiv_gstreamer_test." + std::to_string(getpid()));
    fs::create_directories(directory / "reference");
    fs::create_directories(directory / "processed");
    const std::vector<std::string> common = {"--capture", kPattern, "--frames", std::to_string(kFrames)};
    std::vector<std::string> arguments = common;
    arguments.insert(arguments.end(),
                     {"--plugins", "none", "--raw-out", (directory / "reference.yuv").string()});
    reference = runHost(arguments, directory / "reference");
    arguments = common;
    arguments.insert(arguments.end(),
                     {"--toggle-every", "0.1", "--raw-out", (directory / "processed.yuv").string(),
                      "--snapshot-dir", (directory / "snapshots").string(), "--snapshot-every", "20"});
    processed = runHost(arguments, directory / "processed");
    referenceFrames = readFrames(directory / "reference.yuv");
    processedFrames = readFrames(directory / "processed.yuv");
  }
  static void TearDownTestSuite() { fs::remove_all(directory); }

  void SetUp() override {
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_EQ(processed.status, 0) << processed.err;
    ASSERT_EQ(referenceFrames.size(), static_cast<std::size_t>(kFrames)) << reference.out;
    ASSERT_EQ(processedFrames.size(), static_cast<std::size_t>(kFrames)) << processed.out;
  }

  // Frames that the capture handlers saw: any that differs from the reference.
  static std::vector<std::size_t> touchedFrames() {
    std::vector<std::size_t> touched;
    for (std::size_t i = 0; i < processedFrames.size(); ++i) {
      if (!sameFrame(processedFrames[i], referenceFrames[i])) {
        touched.push_back(i);
      }
    }
    return touched;
  }

  static fs::path directory;
  static HostRun reference;
  static HostRun processed;
  static std::vector<Frame> referenceFrames;
  static std::vector<Frame> processedFrames;
};
fs::path ProcessedStreamTest::directory;
HostRun ProcessedStreamTest::reference;
HostRun ProcessedStreamTest::processed;
std::vector<Frame> ProcessedStreamTest::referenceFrames;
std::vector<Frame> ProcessedStreamTest::processedFrames;

TEST_F(ProcessedStreamTest, EveryPixelOutsideTheMaskAndTheOverlayIsUnchanged) {
  for (std::size_t i = 0; i < processedFrames.size(); ++i) {
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      for (int32_t y = 0; y < planeHeight(kHeight, plane); ++y) {
        for (int32_t x = 0; x < planeWidth(kWidth, plane); ++x) {
          if (!mayChange(plane, x, y)) {
            ASSERT_EQ(processedFrames[i].at(plane, x, y), referenceFrames[i].at(plane, x, y))
                << "frame " << i + 1 << ", plane " << plane << " at (" << x << "," << y << ")";
          }
        }
      }
    }
  }
}

TEST_F(ProcessedStreamTest, TheMaskedRectangleIsPixelatedInEveryFrameTheHandlersSaw) {
  const int32_t lumaBlock = privacyMaskBlock(kWidth);
  ASSERT_TRUE(clipToFrame(overlayRect(kWidth, kHeight), kWidth, kHeight).y +
                  overlayRect(kWidth, kHeight).height <=
              maskArea(kZorvRTCPlaneY).y)
      << "the test expects the overlay above the mask";
  for (std::size_t i : touchedFrames()) {
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      const PixelRect area = maskArea(plane);
      const int32_t block = plane == kZorvRTCPlaneY ? lumaBlock : lumaBlock / 2;
      bool changed = false;
      for (int32_t y = area.y; y < area.y + area.height; ++y) {
        for (int32_t x = area.x; x < area.x + area.width; ++x) {
          const int32_t cornerX = area.x + (x - area.x) / block * block;
          const int32_t cornerY = area.y + (y - area.y) / block * block;
          ASSERT_EQ(processedFrames[i].at(plane, x, y), processedFrames[i].at(plane, cornerX, cornerY))
              << "frame " << i + 1 << ", plane " << plane << ": (" << x << "," << y
              << ") differs from its block";
          changed = changed || processedFrames[i].at(plane, x, y) != referenceFrames[i].at(plane, x, y);
        }
      }
      // The pattern is grey, so only luma is sure to change; chroma must still be blocks.
      EXPECT_TRUE(changed || plane != kZorvRTCPlaneY) << "frame " << i + 1 << ": the mask changed nothing";
    }
  }
}

TEST_F(ProcessedStreamTest, FramesPassedWhileTheCapturePathWasOffAreUntouched) {
  const std::vector<std::size_t> touched = touchedFrames();
  // Every other frame equals its reference exactly (sameFrame); there must be some of each kind.
  EXPECT_GT(touched.size(), 0u);
  EXPECT_LT(touched.size(), static_cast<std::size_t>(kFrames)) << "the capture path was never off";
  EXPECT_TRUE(test::search(processed.out, "capture path switched ([1-9][0-9]*) times")) << processed.out;
  for (const char* plugin : {"privacy mask", "overlay", "frame counter", "luma meter"}) {
    EXPECT_EQ(summaryCount(processed.out, plugin), static_cast<long>(touched.size()))
        << plugin << " saw another number of frames than were changed:\n"
        << processed.out;
  }
}

TEST_F(ProcessedStreamTest, EveryFramePassesBothPathsAndEveryRenderHandler) {
  for (const HostRun* run : {&reference, &processed}) {
    EXPECT_EQ(summaryCount(run->out, "capture"), kFrames) << run->out;
    EXPECT_EQ(summaryCount(run->out, "render"), kFrames) << run->out;
  }
  EXPECT_EQ(summaryCount(processed.out, "render latency probe"), kFrames) << processed.out;
  EXPECT_EQ(summaryCount(processed.out, "render frame counter"), kFrames) << processed.out;
  EXPECT_TRUE(test::search(processed.out, ": [1-9][0-9]* records of this run")) << processed.out;
}

// The luma plane of a PNG, decoded and converted back to I420 by GStreamer.
std::vector<uint8_t> decodeLuma(const fs::path& png, int32_t& width, int32_t& height) {
  GError* error = nullptr;
  const std::string description = "filesrc location=\"" + png.string() +
                                  "\" ! pngdec ! videoconvert ! video/x-raw,format=I420 ! appsink name=out";
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  std::vector<uint8_t> luma;
  if (pipeline == nullptr) {
    ADD_FAILURE() << (error != nullptr ? error->message : "cannot decode");
    g_clear_error(&error);
    return luma;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "out");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
  GstVideoInfo info;
  GstVideoFrame video;
  if (sample != nullptr && gst_video_info_from_caps(&info, gst_sample_get_caps(sample)) &&
      gst_video_frame_map(&video, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
    width = GST_VIDEO_FRAME_WIDTH(&video);
    height = GST_VIDEO_FRAME_HEIGHT(&video);
    for (int32_t y = 0; y < height; ++y) {
      const auto* row = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0)) +
                        y * GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0);
      luma.insert(luma.end(), row, row + width);
    }
    gst_video_frame_unmap(&video);
  }
  if (sample != nullptr) {
    gst_sample_unref(sample);
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  return luma;
}

TEST_F(ProcessedStreamTest, SnapshotsShowTheProcessedFrames) {
  // A PNG is RGB: luma comes back about two steps off on average (a neighbouring frame is off by more
  // than ten), and the mask must show.
  for (long number : {20L, 40L, 60L}) {
    char name[32];
    std::snprintf(name, sizeof name, "capture_%06ld.png", number);
    int32_t width = 0;
    int32_t height = 0;
    const std::vector<uint8_t> luma = decodeLuma(directory / "snapshots" / name, width, height);
    ASSERT_EQ(width, kWidth) << name;
    ASSERT_EQ(height, kHeight) << name;
    const Frame& shown = processedFrames[static_cast<std::size_t>(number - 1)];
    const Frame& original = referenceFrames[static_cast<std::size_t>(number - 1)];
    const PixelRect mask = maskArea(kZorvRTCPlaneY);
    double offProcessed = 0;
    double offOriginal = 0;
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const int value = luma[static_cast<std::size_t>(y * kWidth + x)];
        const double fromProcessed = std::abs(value - shown.at(kZorvRTCPlaneY, x, y));
        offProcessed += fromProcessed;
        EXPECT_LE(fromProcessed, 8) << name << " at (" << x << "," << y << ")";
        if (mask.contains(x, y)) {
          offOriginal += std::abs(value - original.at(kZorvRTCPlaneY, x, y));
        }
      }
    }
    EXPECT_LT(offProcessed / (kWidth * kHeight), 4.0) << name << " is not the frame it is named after";
    if (!sameFrame(shown, original)) {
      EXPECT_GT(offOriginal / (mask.width * mask.height), 4.0) << name << " does not show the mask";
    }
  }
}

// One row per case: what the user passes, and what the one line on stderr must say.
}  // namespace
}  // namespace zorv::skiv::examples::gsttest
