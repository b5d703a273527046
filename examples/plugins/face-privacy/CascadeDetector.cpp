// The fallback detector: OpenCV's frontal face cascade on the luma, at most 320 pixels on its longer
// side, with the cascade's 24-pixel window: faces from about 96 pixels at 720p.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "FaceDetector.h"

namespace zorv::skiv::examples::face {
namespace {

// The longer side of the luma that the cascade sees, at most, in pixels.
constexpr int32_t kCascadeSide = 320;
// The cascade's own window is 24 x 24; it looks for faces from that size up.
constexpr int kMinFaceSide = 24;
// Overlapping hits a face needs: 4 finds the portrait of the tests in every position and nothing else;
// 3 also took part of its shoulder for a face. The luma goes in as it is: equalising its histogram
// first made the portrait's face come and go as it moved.
constexpr int kMinNeighbours = 4;

class CascadeDetector final : public Detector {
 public:
  explicit CascadeDetector(std::string pathLoaded) : path(std::move(pathLoaded)) {}

  bool load(std::string& error) {
    try {
      if (classifier.load(path) && !classifier.empty()) {
        return true;
      }
      error = "cannot load the face cascade '" + path + "' (Debian: apt-get install opencv-data)";
    } catch (const std::exception& exception) {
      error = "cannot load the face cascade '" + path + "': " + exception.what();
    }
    return false;
  }

  std::string description() const override { return "Haar cascade " + path; }
  int roundsPerSweep(int32_t, int32_t) const override { return 1; }

  std::vector<Box> find(const FrameCopy& copy, uint64_t, const std::vector<Box>&) override {
    std::vector<Box> boxes;
    const cv::Mat luma(copy.height, copy.width, CV_8UC1, const_cast<uint8_t*>(copy.luma()));
    const int32_t shrink = std::max(1, (std::max(copy.width, copy.height) + kCascadeSide - 1) / kCascadeSide);
    cv::Mat small;
    cv::resize(luma, small, cv::Size(copy.width / shrink, copy.height / shrink), 0, 0, cv::INTER_AREA);
    if (small.cols < kMinFaceSide || small.rows < kMinFaceSide) {
      return boxes;  // no face fits
    }
    std::vector<cv::Rect> found;
    classifier.detectMultiScale(small, found, 1.1, kMinNeighbours, 0, cv::Size(kMinFaceSide, kMinFaceSide));
    const int32_t scale = shrink * copy.factor;
    for (const cv::Rect& rect : found) {
      if (boxes.size() < static_cast<std::size_t>(kMaxBoxes)) {
        boxes.push_back({rect.x * scale, rect.y * scale, rect.width * scale, rect.height * scale});
      }
    }
    return boxes;
  }

 private:
  const std::string path;
  cv::CascadeClassifier classifier;
};

}  // namespace

std::unique_ptr<Detector> loadCascadeDetector(const std::string& path, std::string& error) {
  std::error_code missing;
  if (!std::filesystem::is_regular_file(path, missing)) {
    // Said here: OpenCV would also print its own line on stderr, which is the host's.
    error = "no face cascade at '" + path + "' (Debian: apt-get install opencv-data)";
    return nullptr;
  }
  auto detector = std::make_unique<CascadeDetector>(path);
  if (!detector->load(error)) {
    return nullptr;
  }
  return detector;
}

double overlapOfSmaller(Box a, Box b) {
  const int64_t x0 = std::max(a.x, b.x);
  const int64_t y0 = std::max(a.y, b.y);
  const int64_t x1 =
      std::min<int64_t>(static_cast<int64_t>(a.x) + a.width, static_cast<int64_t>(b.x) + b.width);
  const int64_t y1 =
      std::min<int64_t>(static_cast<int64_t>(a.y) + a.height, static_cast<int64_t>(b.y) + b.height);
  const int64_t smaller =
      std::min(static_cast<int64_t>(a.width) * a.height, static_cast<int64_t>(b.width) * b.height);
  if (x1 <= x0 || y1 <= y0 || smaller <= 0) {
    return 0;
  }
  return static_cast<double>((x1 - x0) * (y1 - y0)) / static_cast<double>(smaller);
}

std::vector<Box> Detector::detect(const FrameCopy& copy, uint64_t round, const std::vector<Box>& near) {
  try {
    return find(copy, round, near);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    return {};  // an OpenCV error: this detection finds nothing, the next one tries again
  }
}

std::vector<Box> Detector::detectInFrame(const ZorvRTCVideoFrame& frame) {
  std::vector<Box> boxes;
  FrameCopy copy;
  if (!copyFrame(frame, copy)) {
    return boxes;
  }
  const int rounds = roundsPerSweep(frame.width, frame.height);
  for (int round = 0; round < rounds; ++round) {
    for (const Box& box : detect(copy, static_cast<uint64_t>(round), {})) {
      const bool seen = std::any_of(boxes.begin(), boxes.end(),
                                    [&box](const Box& kept) { return overlapOfSmaller(kept, box) > 0.5; });
      if (!seen) {
        boxes.push_back(box);
      }
    }
  }
  return boxes;
}

}  // namespace zorv::skiv::examples::face
