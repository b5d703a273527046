// What the face privacy tests share: I420 pictures with padded rows, the raw frames a host writes, and
// the photographs, where fetch-photos.sh puts them and what a test does when they are missing.
#ifndef ZORV_SKIV_EXAMPLES_FACETESTSUPPORT_H
#define ZORV_SKIV_EXAMPLES_FACETESTSUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "FacePrivacy.h"

namespace zorv::skiv::examples::face {

// The folder of the photographs, given to the build (ZORV_SKIV_FACE_PHOTO_DIR).
inline std::filesystem::path facePhotoDirectory() {
  return ZORV_SKIV_FACE_PHOTO_DIR;
}

// CI runs every test: there a missing photograph fails the test instead of skipping it.
inline bool photosRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

constexpr uint8_t kPaddingByte = 0xA5;

// An I420 frame with its own row padding, filled with a known byte, and pixels of a pattern with
// detail everywhere.
struct Picture {
  Picture(int32_t width, int32_t height, int32_t padding) {
    frame.width = width;
    frame.height = height;
    frame.writable = 1;
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      frame.strides[plane] = planeWidth(width, plane) + padding;
      bytes[plane].assign(static_cast<std::size_t>(frame.strides[plane]) * planeHeight(height, plane),
                          kPaddingByte);
      frame.planes[plane] = bytes[plane].data();
      for (int32_t y = 0; y < planeHeight(height, plane); ++y) {
        for (int32_t x = 0; x < planeWidth(width, plane); ++x) {
          set(plane, x, y, static_cast<uint8_t>((x * 29 + y * 83 + (x * y) % 17 + plane * 40) % 240 + 8));
        }
      }
    }
  }
  Picture(const Picture& other) : frame(other.frame) {
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      bytes[plane] = other.bytes[plane];
      frame.planes[plane] = bytes[plane].data();
    }
  }
  Picture& operator=(const Picture&) = delete;

  uint8_t at(int plane, int32_t x, int32_t y) const {
    return bytes[plane][static_cast<std::size_t>(y) * frame.strides[plane] + x];
  }
  void set(int plane, int32_t x, int32_t y, uint8_t value) {
    bytes[plane][static_cast<std::size_t>(y) * frame.strides[plane] + x] = value;
  }
  // The first byte of any plane, padding included, outside allowed (per plane) that differs from
  // before; empty when there is none.
  std::string changedOutside(const Picture& before, const std::vector<PixelRect> (&allowed)[3]) const {
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      for (int32_t y = 0; y < planeHeight(frame.height, plane); ++y) {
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

  bool sameAs(const Picture& other) const {
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      if (bytes[plane] != other.bytes[plane]) {
        return false;
      }
    }
    return true;
  }

  ZorvRTCVideoFrame frame{};
  std::vector<uint8_t> bytes[kZorvRTCPlaneCount];
};

// Reads the raw I420 frames of a width x height stream, as the hosts write them: plane after plane,
// without padding. A file that ends inside a frame is reported in error.
inline std::vector<Picture> readRawFrames(const std::filesystem::path& path, int32_t width, int32_t height,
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

// Variance of the luma over a rectangle.
inline double lumaVariance(const Picture& picture, PixelRect rect) {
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
  return squares / count - (sum / count) * (sum / count);
}

// Detail of the luma over a rectangle: the mean square of the steps between neighbouring pixels, across
// and down. A blur takes it near 0, and a codec adds little to it.
inline double lumaDetail(const Picture& picture, PixelRect rect) {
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

// Whether processed is original with exactly these boxes blurred.
inline bool blurredWith(const Picture& processed, const Picture& original, const std::vector<Box>& boxes) {
  Picture expected(original);
  for (const Box& box : boxes) {
    blurFace(expected.frame, box);
  }
  return expected.sameAs(processed);
}

// Whether the whole picture is black, as the plugin hides a frame.
inline bool hidden(const Picture& picture) {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    for (uint8_t value : picture.bytes[plane]) {
      if (value != (plane == kZorvRTCPlaneY ? 16 : 128)) {
        return false;
      }
    }
  }
  return true;
}

// A photograph as an I420 picture, from its PNG; even sizes.
struct Photo {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> i420;  // planes one after the other, without padding
};
inline Photo loadPhoto(const std::filesystem::path& path) {
  Photo photo;
  const cv::Mat bgr = cv::imread(path.string(), cv::IMREAD_COLOR);
  if (bgr.empty()) {
    return photo;
  }
  cv::Mat even = bgr(cv::Rect(0, 0, bgr.cols & ~1, bgr.rows & ~1));
  cv::Mat yuv;
  cv::cvtColor(even, yuv, cv::COLOR_BGR2YUV_I420);
  photo.width = even.cols;
  photo.height = even.rows;
  photo.i420.assign(yuv.datastart, yuv.dataend);
  return photo;
}

// The photograph pasted into a grey picture of width x height with its corner at (left, top).
inline Picture placed(const Photo& photo, int32_t width, int32_t height, int32_t left, int32_t top) {
  Picture picture(width, height, 0);
  const uint8_t* source = photo.i420.data();
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    const int32_t pw = planeWidth(photo.width, plane);
    const int32_t ph = planeHeight(photo.height, plane);
    const int32_t shift = plane == kZorvRTCPlaneY ? 0 : 1;
    for (int32_t y = 0; y < planeHeight(height, plane); ++y) {
      for (int32_t x = 0; x < planeWidth(width, plane); ++x) {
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

// The program and the module that a test of a host runs, from the command line.
struct HostUnderTestFiles {
  std::string host;
  std::string module;
};
inline HostUnderTestFiles& hostUnderTestFiles() {
  static HostUnderTestFiles files;
  return files;
}

// The main of a test of a host: HOST_PROGRAM FACE_PRIVACY_MODULE [gtest options].
inline int runHostTests(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST_PROGRAM FACE_PRIVACY_MODULE [gtest options]\n", argv[0]);
    return 2;
  }
  hostUnderTestFiles() = {argv[1], argv[2]};
  return RUN_ALL_TESTS();
}

}  // namespace zorv::skiv::examples::face

// Ends the test when the photograph at path is missing: skipped with the reason, or failed under CI.
#define ZORV_SKIV_REQUIRE_PHOTO(path)                                                                    \
  do {                                                                                                   \
    if (!std::filesystem::exists(path)) {                                                                \
      if (::zorv::skiv::examples::face::photosRequired()) {                                              \
        FAIL() << (path) << " is missing: run examples/plugins/face-privacy/test/fetch-photos.sh first"; \
      }                                                                                                  \
      GTEST_SKIP() << (path)                                                                             \
                   << " is missing: examples/plugins/face-privacy/test/fetch-photos.sh puts it there";   \
    }                                                                                                    \
  } while (false)

#endif  // ZORV_SKIV_EXAMPLES_FACETESTSUPPORT_H
