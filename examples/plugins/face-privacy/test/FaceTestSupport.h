// What the face privacy tests share: I420 pictures with padded rows, the raw frames a host writes, and
// the photographs, where the fetch scripts put them and what a test does when they are missing. The
// photographs are decoded with OpenCV inside FaceTestSupport.cpp, so that only it compiles OpenCV.
#ifndef ZORV_SKIV_EXAMPLES_FACETESTSUPPORT_H
#define ZORV_SKIV_EXAMPLES_FACETESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "FaceDetector.h"
#include "FaceImage.h"
#include "support/Process.h"

namespace zorv::skiv::examples::face {

// The folders of the photographs and of the model, given to the build.
std::filesystem::path facePhotoDirectory();
std::filesystem::path faceModelPath();

// CI runs every test: there a missing photograph or model fails the test instead of skipping it.
bool photosRequired();

// The detector the plugin chooses by default, as the settings of the environment say: BlazeFace
// where the tests' model is, the cascade where it is not. Fails the test when it cannot be loaded.
std::unique_ptr<Detector> loadedDetector();
// BlazeFace from the tests' model, or the cascade; null, with a failure of the test, when it cannot be
// loaded. The test is skipped (or failed under CI) before this when the model is missing.
std::unique_ptr<Detector> blazeFaceDetector();
std::unique_ptr<Detector> cascadeDetector();

constexpr uint8_t kPaddingByte = 0xA5;

// The astronaut's face in astronaut.png's own pixels, as seen by eye: from the brows to the chin.
constexpr Box kAstronautFace{172, 74, 104, 104};

// Where a box of a photograph's pixels lies once loadPhoto(path, scale) has scaled the photograph.
inline Box scaled(Box box, double scale) {
  return {static_cast<int32_t>(box.x * scale), static_cast<int32_t>(box.y * scale),
          static_cast<int32_t>(box.width * scale), static_cast<int32_t>(box.height * scale)};
}

// An I420 frame with its own row padding, filled with a known byte, and pixels of a pattern with
// detail everywhere.
struct Picture {
  Picture(int32_t width, int32_t height, int32_t padding);
  Picture(const Picture& other);
  Picture(Picture&& other) noexcept;
  Picture& operator=(const Picture&) = delete;

  uint8_t at(int plane, int32_t x, int32_t y) const {
    return bytes[plane][static_cast<std::size_t>(y) * frame.strides[plane] + x];
  }
  void set(int plane, int32_t x, int32_t y, uint8_t value) {
    bytes[plane][static_cast<std::size_t>(y) * frame.strides[plane] + x] = value;
  }
  // The first byte of any plane, padding included, outside allowed (per plane) that differs from
  // before; empty when there is none.
  std::string changedOutside(const Picture& before, const std::vector<PixelRect> (&allowed)[3]) const;
  bool sameAs(const Picture& other) const;

  ZorvRTCVideoFrame frame{};
  std::vector<uint8_t> bytes[kZorvRTCPlaneCount];
};

// Reads the raw I420 frames of a width x height stream, as the hosts write them: plane after plane,
// without padding. A file that ends inside a frame is reported in error.
std::vector<Picture> readRawFrames(const std::filesystem::path& path, int32_t width, int32_t height,
                                   std::string& error);

// Variance of the luma over a rectangle.
double lumaVariance(const Picture& picture, PixelRect rect);

// Detail of the luma over a rectangle: the mean square of the steps between neighbouring pixels, across
// and down. A blur takes it near 0, and a codec adds little to it.
double lumaDetail(const Picture& picture, PixelRect rect);

// Whether processed is original with exactly these boxes blurred.
bool blurredWith(const Picture& processed, const Picture& original, const std::vector<Box>& boxes);

// Whether the whole picture is black, as the plugin hides a frame.
bool hidden(const Picture& picture);

// A photograph as an I420 picture, from its PNG or JPEG; even sizes. It may be scaled first, then
// turned by 90 degrees (turn 1 clockwise, -1 counter-clockwise). Empty when it cannot be read.
struct Photo {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> i420;  // planes one after the other, without padding
};
Photo loadPhoto(const std::filesystem::path& path, double scale = 1, int turn = 0);

// The photograph pasted into a grey picture of width x height with its corner at (left, top), which
// may lie outside the picture.
Picture placed(const Photo& photo, int32_t width, int32_t height, int32_t left, int32_t top);

// The program, the module and the library's test copy that a test of a host runs, from the command line.
struct HostUnderTestFiles {
  std::string host;
  std::string module;
  std::string library;
};
HostUnderTestFiles& hostUnderTestFiles();

// The host started with arguments after those that have it load the library's test copy and log into
// directory's "log/"; its output goes to <name>.out and <name>.err in directory.
std::unique_ptr<zorv::skiv::test::Process> startHost(const std::filesystem::path& directory,
                                                     const std::string& name,
                                                     const std::vector<std::string>& arguments);

// The main of a test of a host: HOST_PROGRAM FACE_PRIVACY_MODULE TEST_LIBRARY [gtest options];
// HOST_PROGRAM is "none" where the build has no such host.
int runHostTests(int argc, char** argv);

}  // namespace zorv::skiv::examples::face

// Ends the test when the file at path is missing: skipped with the reason, or failed under CI.
#define ZORV_SKIV_REQUIRE_FILE(path)                                                                   \
  do {                                                                                                 \
    if (!std::filesystem::exists(path)) {                                                              \
      if (::zorv::skiv::examples::face::photosRequired()) {                                            \
        FAIL() << (path) << " is missing: run examples/plugins/face-privacy/test/fetch-photos.sh and " \
               << "examples/plugins/face-privacy/fetch-model.sh first";                                \
      }                                                                                                \
      GTEST_SKIP() << (path) << " is missing: examples/plugins/face-privacy/test/fetch-photos.sh and " \
                   << "examples/plugins/face-privacy/fetch-model.sh put it there";                     \
    }                                                                                                  \
  } while (false)

// Ends the test, skipped, where the build has no host for it.
#define ZORV_SKIV_REQUIRE_HOST()                                                      \
  do {                                                                                \
    if (::zorv::skiv::examples::face::hostUnderTestFiles().host.empty()) {            \
      GTEST_SKIP() << "the host of this test is not built here (it needs GStreamer)"; \
    }                                                                                 \
  } while (false)

#endif  // ZORV_SKIV_EXAMPLES_FACETESTSUPPORT_H
