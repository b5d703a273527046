/*
 * Supplies the face privacy tests with pictures, detectors, measurements and the host process. A
 * Picture owns its plane bytes while its frame holds raw pointers into them, so both constructors
 * that take another Picture point the frame at their own buffers again. Pictures come from a
 * computed pattern, from the host's raw output, or from a photograph decoded to I420 and placed on
 * a grey canvas; the comparison and luma functions then judge what the plugin did to them. Host
 * tests enter through runHostTests, which must store the program paths before any test calls
 * startHost.
 */
#include "FaceTestSupport.h"

#include "FacePrivacy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#if !defined(ZORV_SKIV_FACE_PHOTO_DIR) || !defined(ZORV_SKIV_FACE_MODEL)
#error "ZORV_SKIV_FACE_PHOTO_DIR and ZORV_SKIV_FACE_MODEL must name the tests' photographs and model"
#endif

namespace zorv::skiv::examples::face {

std::filesystem::path facePhotoDirectory() {
  return ZORV_SKIV_FACE_PHOTO_DIR;
}

std::filesystem::path faceModelPath() {
  return ZORV_SKIV_FACE_MODEL;
}

// Only the exact value "true" counts: CI=1 or an unset variable leaves the photographs optional.
bool photosRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

// Settings are read from the environment on each call, so a variable set by a test affects the
// detector chosen here. EXPECT_NE records the failure but does not end the test: the caller still
// receives null and has to check before using it.
std::unique_ptr<Detector> loadedDetector() {
  std::string error;
  std::string note;
  const Settings settings = Settings::fromEnvironment(error);
  std::unique_ptr<Detector> detector = chooseDetector(settings, note, error);
  EXPECT_NE(detector, nullptr) << error;
  return detector;
}

// The model path is the one compiled in, so the environment has no say here, unlike in the other
// two loaders.
std::unique_ptr<Detector> blazeFaceDetector() {
  std::string error;
  std::unique_ptr<Detector> detector = loadBlazeFaceDetector(faceModelPath().string(), error);
  EXPECT_NE(detector, nullptr) << error;
  return detector;
}

std::unique_ptr<Detector> cascadeDetector() {
  std::string error;
  std::string note;
  std::unique_ptr<Detector> detector =
      loadCascadeDetector(Settings::fromEnvironment(error).cascadePath, error);
  EXPECT_NE(detector, nullptr) << error;
  return detector;
}

Picture::Picture(int32_t width, int32_t height, int32_t padding) {
  frame.width = width;
  frame.height = height;
  frame.writable = 1;
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    // Padding widens the stride only, so a row's visible pixels come first and its padding bytes
    // follow.
    frame.strides[plane] = planeWidth(width, plane) + padding;
    // The whole buffer gets the padding byte first and the pattern then overwrites the visible
    // part, so a stray write past a row's end shows up in a comparison.
    bytes[plane].assign(static_cast<std::size_t>(frame.strides[plane]) * planeHeight(height, plane),
                        kPaddingByte);
    // The pointer stays valid only while this vector keeps its buffer; resizing bytes later would
    // leave the frame dangling.
    frame.planes[plane] = bytes[plane].data();
    for (int32_t y = 0; y < planeHeight(height, plane); ++y) {
      for (int32_t x = 0; x < planeWidth(width, plane); ++x) {
        set(plane, x, y, static_cast<uint8_t>((x * 29 + y * 83 + (x * y) % 17 + plane * 40) % 240 + 8));
      }
    }
  }
}

// Copying the frame also copies pointers into the other picture's buffers; without the loop,
// writing to the copy would change the original.
Picture::Picture(const Picture& other) : frame(other.frame) {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    bytes[plane] = other.bytes[plane];
    frame.planes[plane] = bytes[plane].data();
  }
}

// Being noexcept lets a growing std::vector<Picture> move its elements instead of copying every
// plane.
Picture::Picture(Picture&& other) noexcept : frame(other.frame) {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    bytes[plane] = std::move(other.bytes[plane]);
    frame.planes[plane] = bytes[plane].data();
  }
}

std::string Picture::changedOutside(const Picture& before, const std::vector<PixelRect> (&allowed)[3]) const {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    for (int32_t y = 0; y < planeHeight(frame.height, plane); ++y) {
      // Runs to the stride, not the width, so changed padding is reported too. Both pictures need
      // the same size and padding.
      for (int32_t x = 0; x < frame.strides[plane]; ++x) {
        bool inside = false;
        for (const PixelRect& rect : allowed[plane]) {
          inside = inside || rect.contains(x, y);
        }
        if (!inside && at(plane, x, y) != before.at(plane, x, y)) {
          return "plane " + std::to_string(plane) + " at (" + std::to_string(x) + "," + std::to_string(y) +
                 ")";
        }
      }
    }
  }
  return "";
}

bool Picture::sameAs(const Picture& other) const {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    if (bytes[plane] != other.bytes[plane]) {
      return false;
    }
  }
  return true;
}

// Splits the file into tightly packed frames: a 512x512 frame takes 262,144 + 2 * 65,536 = 393,216
// bytes. A file cut short sets error and still returns the whole frames before the cut. A file
// that is empty or cannot be opened gives no frames and leaves error alone, so callers check the
// count as well.
std::vector<Picture> readRawFrames(const std::filesystem::path& path, int32_t width, int32_t height,
                                   std::string& error) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Picture> frames;
  std::size_t at = 0;
  while (at < bytes.size()) {
    Picture picture(width, height, 0);
    for (auto& plane : picture.bytes) {
      if (at + plane.size() > bytes.size()) {
        error = path.string() + " ends inside a frame";
        return frames;
      }
      std::memcpy(plane.data(), bytes.data() + at, plane.size());
      at += plane.size();
    }
    frames.push_back(std::move(picture));
  }
  return frames;
}

double lumaVariance(const Picture& picture, PixelRect rect) {
  double sum = 0;
  double squares = 0;
  for (int32_t y = rect.y; y < rect.y + rect.height; ++y) {
    for (int32_t x = rect.x; x < rect.x + rect.width; ++x) {
      const double value = picture.at(kZorvRTCPlaneY, x, y);
      sum += value;
      squares += value * value;
    }
  }
  const double count = static_cast<double>(rect.width) * rect.height;
  // Mean of the squares minus the square of the mean: values 10 and 20 give 250 - 225 = 25. An
  // empty rect would divide zero by zero.
  return squares / count - (sum / count) * (sum / count);
}

// Mean squared step to the right and lower neighbours. With 10 and 13 in the top row and 14 below
// the 10, a 2x2 rect gives (9 + 16) / 2 = 12.5. The last row and column serve only as neighbours,
// so a rect one pixel wide or high has no steps and yields 0.
double lumaDetail(const Picture& picture, PixelRect rect) {
  double squares = 0;
  long steps = 0;
  for (int32_t y = rect.y; y + 1 < rect.y + rect.height; ++y) {
    for (int32_t x = rect.x; x + 1 < rect.x + rect.width; ++x) {
      const int value = picture.at(kZorvRTCPlaneY, x, y);
      const int across = picture.at(kZorvRTCPlaneY, x + 1, y) - value;
      const int down = picture.at(kZorvRTCPlaneY, x, y + 1) - value;
      squares += across * across + down * down;
      steps += 2;
    }
  }
  return steps > 0 ? squares / static_cast<double>(steps) : 0;
}

bool blurredWith(const Picture& processed, const Picture& original, const std::vector<Box>& boxes) {
  // Works on a copy and compares whole buffers, so processed must match byte for byte and have the
  // same padding as original.
  Picture expected(original);
  for (const Box& box : boxes) {
    blurFace(expected.frame, box);
  }
  return expected.sameAs(processed);
}

// Compares every byte, padding included, with video black (luma 16, chroma 128), so it suits
// pictures without padding, such as those from readRawFrames.
bool hidden(const Picture& picture) {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    for (uint8_t value : picture.bytes[plane]) {
      if (value != (plane == kZorvRTCPlaneY ? 16 : 128)) {
        return false;
      }
    }
  }
  return true;
}

Photo loadPhoto(const std::filesystem::path& path, double scale, int turn) {
  Photo photo;
  cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR);
  if (bgr.empty()) {
    return photo;
  }
  if (scale != 1) {
    cv::Mat scaled;
    cv::resize(bgr, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    bgr = scaled;
  }
  if (turn != 0) {
    cv::Mat turned;
    // Only the sign of turn matters: any positive value is one quarter turn clockwise, any
    // negative one a quarter turn back.
    cv::rotate(bgr, turned, turn > 0 ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
    bgr = turned;
  }
  // I420 halves the chroma in both directions, so an odd last column or row is cut off: 301x201
  // becomes 300x200.
  cv::Mat even = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1)).clone();
  cv::Mat yuv;
  cv::cvtColor(even, yuv, cv::COLOR_BGR2YUV_I420);
  photo.width = even.cols;
  photo.height = even.rows;
  photo.i420.assign(yuv.datastart, yuv.dataend);
  return photo;
}

Picture placed(const Photo& photo, int32_t width, int32_t height, int32_t left, int32_t top) {
  Picture picture(width, height, 0);
  const uint8_t* source = photo.i420.data();
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    const int32_t pw = planeWidth(photo.width, plane);
    const int32_t ph = planeHeight(photo.height, plane);
    const int32_t shift = plane == kZorvRTCPlaneY ? 0 : 1;
    for (int32_t y = 0; y < planeHeight(height, plane); ++y) {
      for (int32_t x = 0; x < planeWidth(width, plane); ++x) {
        // Chroma offsets are halved: with left = 200 the photograph starts at column 200 in luma
        // and 100 in chroma. Even offsets keep the planes aligned. Parts beyond the canvas are
        // dropped, and uncovered pixels become 128 in each plane, a mid grey.
        const int32_t sx = x - (left >> shift);
        const int32_t sy = y - (top >> shift);
        const bool inside = sx >= 0 && sy >= 0 && sx < pw && sy < ph;
        picture.set(plane, x, y, inside ? source[static_cast<std::size_t>(sy) * pw + sx] : 128);
      }
    }
    source += static_cast<std::size_t>(pw) * ph;
  }
  return picture;
}

HostUnderTestFiles& hostUnderTestFiles() {
  static HostUnderTestFiles files;
  return files;
}

std::unique_ptr<zorv::skiv::test::Process> startHost(const std::filesystem::path& directory,
                                                     const std::string& name,
                                                     const std::vector<std::string>& arguments) {
  const std::string log = (directory / "log" / "").string();  // the library wants the separator at the end
  std::filesystem::create_directories(log);
  std::vector<std::string> all = {"--library", hostUnderTestFiles().library, "--log-dir", log};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return std::make_unique<zorv::skiv::test::Process>(
      hostUnderTestFiles().host, all,
      zorv::skiv::test::ProcessOutput{directory, name, {"ZORV_SKIV_TEST_LOG_DIR=" + log}});
}

int runHostTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own options from argv, so exactly the program name and
  // three paths must remain.
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s HOST_PROGRAM FACE_PRIVACY_MODULE TEST_LIBRARY [gtest options]\n",
                 argv[0]);
    return 2;
  }
  // "none": this build has no such host, and its tests skip.
  hostUnderTestFiles() = {std::strcmp(argv[1], "none") == 0 ? "" : argv[1], argv[2], argv[3]};
  return RUN_ALL_TESTS();
}

}  // namespace zorv::skiv::examples::face
