#include "FacePrivacy.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

#include "zorv_skiv/PluginLog.h"

#ifndef ZORV_SKIV_FACE_CASCADE
#error "ZORV_SKIV_FACE_CASCADE must name the default cascade file"
#endif

namespace zorv::skiv::examples::face {
namespace {

constexpr const char* kTag = "face privacy";
// The worker waits this long for a frame at most, so that a wake-up lost in the race between its test
// and its wait (the frame threads notify without the mutex) costs no more.
constexpr std::chrono::milliseconds kIdleWait{10};
// The cascade's own window is 24 x 24; the detector's copy looks for faces from that size up.
constexpr int kMinFaceSide = 24;
// Overlapping hits a face needs: 4 finds the portrait of the tests in every position and nothing else;
// 3 also took part of its shoulder for a face. The luma goes in as it is: equalising its histogram
// first made the portrait's face come and go as it moved.
constexpr int kMinNeighbours = 4;

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint8_t* rowOf(const ZorvRTCVideoFrame& frame, int plane, int32_t y) {
  return frame.planes[plane] + static_cast<std::ptrdiff_t>(y) * frame.strides[plane];
}

// Blurs area of one plane: the means of cells x cells rectangles, interpolated bilinearly between the
// cells' centres, so that the area keeps its colour and light but no feature.
void blurArea(const ZorvRTCVideoFrame& frame, int plane, PixelRect area) {
  if (area.empty()) {
    return;
  }
  const int32_t side = std::max(area.width, area.height);
  const int32_t cellSide = std::max<int32_t>(1, (side + kBlurCells - 1) / kBlurCells);
  const int32_t columns = std::min<int32_t>(kBlurCells, (area.width + cellSide - 1) / cellSide);
  const int32_t rows = std::min<int32_t>(kBlurCells, (area.height + cellSide - 1) / cellSide);
  // The cell means.
  float means[kBlurCells][kBlurCells];
  for (int32_t cy = 0; cy < rows; ++cy) {
    const int32_t y0 = cy * cellSide;
    const int32_t y1 = std::min(area.height, y0 + cellSide);
    for (int32_t cx = 0; cx < columns; ++cx) {
      const int32_t x0 = cx * cellSide;
      const int32_t x1 = std::min(area.width, x0 + cellSide);
      uint64_t sum = 0;
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* pixels = rowOf(frame, plane, area.y + y) + area.x;
        for (int32_t x = x0; x < x1; ++x) {
          sum += pixels[x];
        }
      }
      means[cy][cx] = static_cast<float>(sum) / static_cast<float>((y1 - y0) * (x1 - x0));
    }
  }
  // A pixel at p sits at (p + 0.5) / cellSide - 0.5 in cells, counted from the first cell's centre:
  // it takes the two cells around it in proportion, and the outer cell beyond the outer centres.
  const float step = 1.0f / static_cast<float>(cellSide);
  const auto cellsAt = [step](int32_t pixel) { return (static_cast<float>(pixel) + 0.5f) * step - 0.5f; };
  for (int32_t y = 0; y < area.height; ++y) {
    const float down = std::clamp(cellsAt(y), 0.0f, static_cast<float>(rows - 1));
    const int32_t cy = std::min(static_cast<int32_t>(down), rows - 1);
    const int32_t cy1 = std::min(cy + 1, rows - 1);
    const float wy = down - static_cast<float>(cy);
    float line[kBlurCells];  // the cell means of this row, between the two cell rows around it
    for (int32_t cx = 0; cx < columns; ++cx) {
      line[cx] = means[cy][cx] + (means[cy1][cx] - means[cy][cx]) * wy;
    }
    uint8_t* pixels = rowOf(frame, plane, area.y + y) + area.x;
    for (int32_t x = 0; x < area.width; ++x) {
      const float across = std::clamp(cellsAt(x), 0.0f, static_cast<float>(columns - 1));
      const int32_t cx = std::min(static_cast<int32_t>(across), columns - 1);
      const int32_t cx1 = std::min(cx + 1, columns - 1);
      const float value = line[cx] + (line[cx1] - line[cx]) * (across - static_cast<float>(cx));
      pixels[x] = static_cast<uint8_t>(value + 0.5f);
    }
  }
}

}  // namespace

Settings Settings::fromEnvironment(std::string& error) {
  Settings settings;
  settings.cascadePath = ZORV_SKIV_FACE_CASCADE;
  if (const char* path = std::getenv("ZORV_SKIV_FACE_PRIVACY_CASCADE"); path != nullptr && *path != '\0') {
    settings.cascadePath = path;
  }
  if (const char* until = std::getenv("ZORV_SKIV_FACE_PRIVACY_UNTIL_FIRST"); until != nullptr) {
    if (std::strcmp(until, "pass") == 0) {
      settings.untilFirst = UntilFirstDetection::kPass;
    } else if (std::strcmp(until, "hide") != 0) {
      error = std::string("ZORV_SKIV_FACE_PRIVACY_UNTIL_FIRST is '") + until +
              "', not hide or pass: frames are hidden until the first detection";
    }
  }
  return settings;
}

int32_t downscaleFactor(int32_t width, int32_t height) {
  const int32_t side = std::max(width, height);
  return std::max<int32_t>(1, (side + kDetectionSide - 1) / kDetectionSide);
}

void downscaleLuma(const ZorvRTCVideoFrame& frame, int32_t factor, std::vector<uint8_t>& copy,
                   int32_t& copyWidth, int32_t& copyHeight) {
  copyWidth = std::max<int32_t>(1, frame.width / factor);
  copyHeight = std::max<int32_t>(1, frame.height / factor);
  // A side shorter than the factor is averaged over what it has.
  const int32_t across = std::min(factor, frame.width);
  const int32_t down = std::min(factor, frame.height);
  const uint32_t count = static_cast<uint32_t>(across) * static_cast<uint32_t>(down);
  copy.resize(static_cast<std::size_t>(copyWidth) * static_cast<std::size_t>(copyHeight));
  // Rows are read front to back and summed into a strip of columns on the stack, so that the frame
  // thread reads each luma byte once, in order, and allocates nothing.
  constexpr int32_t kStrip = 256;
  uint32_t sums[kStrip];
  for (int32_t cy = 0; cy < copyHeight; ++cy) {
    uint8_t* out = copy.data() + static_cast<std::size_t>(cy) * static_cast<std::size_t>(copyWidth);
    for (int32_t first = 0; first < copyWidth; first += kStrip) {
      const int32_t columns = std::min(kStrip, copyWidth - first);
      std::fill(sums, sums + columns, 0u);
      for (int32_t dy = 0; dy < down; ++dy) {
        const uint8_t* pixels =
            rowOf(frame, kZorvRTCPlaneY, cy * factor + dy) + static_cast<std::ptrdiff_t>(first) * factor;
        for (int32_t cx = 0; cx < columns; ++cx) {
          const uint8_t* square = pixels + static_cast<std::ptrdiff_t>(cx) * factor;
          uint32_t sum = 0;
          for (int32_t dx = 0; dx < across; ++dx) {
            sum += square[dx];
          }
          sums[cx] += sum;
        }
      }
      for (int32_t cx = 0; cx < columns; ++cx) {
        out[first + cx] = static_cast<uint8_t>((sums[cx] + count / 2) / count);
      }
    }
  }
}

Box withMargin(Box face, int32_t width, int32_t height) {
  const int64_t dx = static_cast<int64_t>(face.width) * kMarginPercent / 100;
  const int64_t dy = static_cast<int64_t>(face.height) * kMarginPercent / 100;
  const int64_t x0 = std::max<int64_t>(0, face.x - dx);
  const int64_t y0 = std::max<int64_t>(0, face.y - dy);
  const int64_t x1 = std::min<int64_t>(width, static_cast<int64_t>(face.x) + face.width + dx);
  const int64_t y1 = std::min<int64_t>(height, static_cast<int64_t>(face.y) + face.height + dy);
  if (x1 <= x0 || y1 <= y0) {
    return {};
  }
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

PixelRect coveredArea(Box face, int32_t width, int32_t height, int plane) {
  const Box covered = withMargin(face, width, height);
  return covered.empty() ? PixelRect{} : pixelatedArea(covered, width, height, plane);
}

void blurFace(const ZorvRTCVideoFrame& frame, Box face) {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    blurArea(frame, plane, coveredArea(face, frame.width, frame.height, plane));
  }
}

void hideFrame(const ZorvRTCVideoFrame& frame) {
  constexpr uint8_t kBlack[kZorvRTCPlaneCount] = {16, 128, 128};
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    const int32_t columns = planeWidth(frame.width, plane);
    for (int32_t y = 0; y < planeHeight(frame.height, plane); ++y) {
      std::memset(rowOf(frame, plane, y), kBlack[plane], static_cast<std::size_t>(columns));
    }
  }
}

struct Detector::Cascade {
  cv::CascadeClassifier classifier;
};

Detector::Detector() : cascade(new Cascade()) {}
Detector::~Detector() = default;

bool Detector::load(const std::string& path, std::string& error) {
  std::error_code missing;
  if (!std::filesystem::is_regular_file(path, missing)) {
    // Said here: OpenCV would also print its own line on stderr, which is the host's.
    error = "no face cascade at '" + path + "' (Debian: apt-get install opencv-data)";
    return false;
  }
  try {
    if (cascade->classifier.load(path) && !cascade->classifier.empty()) {
      return true;
    }
    error = "cannot load the face cascade '" + path + "' (Debian: apt-get install opencv-data)";
  } catch (const std::exception& exception) {
    error = "cannot load the face cascade '" + path + "': " + exception.what();
  }
  return false;
}

std::vector<Box> Detector::detect(const uint8_t* copy, int32_t copyWidth, int32_t copyHeight,
                                  int32_t factor) {
  std::vector<Box> boxes;
  if (copyWidth < kMinFaceSide || copyHeight < kMinFaceSide) {
    return boxes;  // no face fits
  }
  try {
    const cv::Mat luma(copyHeight, copyWidth, CV_8UC1, const_cast<uint8_t*>(copy));
    std::vector<cv::Rect> found;
    cascade->classifier.detectMultiScale(luma, found, 1.1, kMinNeighbours, 0,
                                         cv::Size(kMinFaceSide, kMinFaceSide));
    for (const cv::Rect& rect : found) {
      const Box box{rect.x * factor, rect.y * factor, rect.width * factor, rect.height * factor};
      if (boxes.size() < static_cast<std::size_t>(kMaxBoxes)) {
        boxes.push_back(box);
        continue;
      }
      // Past the limit the last box grows to cover the rest.
      Box& last = boxes.back();
      const int32_t x0 = std::min(last.x, box.x);
      const int32_t y0 = std::min(last.y, box.y);
      const int32_t x1 = std::max(last.x + last.width, box.x + box.width);
      const int32_t y1 = std::max(last.y + last.height, box.y + box.height);
      last = {x0, y0, x1 - x0, y1 - y0};
    }
  } catch (...) {
    boxes.clear();  // an OpenCV error or no memory: this detection finds nothing, the next one tries again
  }
  return boxes;
}

std::vector<Box> Detector::detectInFrame(const ZorvRTCVideoFrame& frame) {
  const int32_t factor = downscaleFactor(frame.width, frame.height);
  std::vector<uint8_t> copy;
  int32_t width = 0;
  int32_t height = 0;
  downscaleLuma(frame, factor, copy, width, height);
  return detect(copy.data(), width, height, factor);
}

FacePrivacy::FacePrivacy(std::unique_ptr<Detector> detectorToUse, const Settings& settings)
    : detector(std::move(detectorToUse)), untilFirst(settings.untilFirst) {
  // Room for the largest copy up front, so that the frame threads never allocate.
  for (Copy& copy : copies) {
    copy.luma.reserve(static_cast<std::size_t>(kDetectionSide) * kDetectionSide);
  }
  for (auto& box : published.corners) {
    for (auto& corner : box) {
      corner.store(0, std::memory_order_relaxed);  // relaxed: before the worker exists
    }
  }
  worker = std::thread(&FacePrivacy::run, this);
}

FacePrivacy::~FacePrivacy() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex);
    stopping = true;
  }
  wake.notify_one();
  worker.join();  // at most one detection of a copy of kDetectionSide pixels away
  const Statistics figures = statistics();
  PluginLog(kTag, __FILE__, __LINE__,
            "%llu frames, %llu detections, detection mean %.1f ms, worst %.1f ms; "
            "worst box age %.1f ms, %llu frames",
            static_cast<unsigned long long>(figures.frames),
            static_cast<unsigned long long>(figures.detections), figures.meanDetectionMs,
            figures.worstDetectionMs, figures.worstBoxAgeMs,
            static_cast<unsigned long long>(figures.worstBoxAgeFrames));
}

void* FacePrivacy::queryInterface(uint32_t identifier) {
  return identifier == kCaptureFrameHandlerId ? static_cast<IZorvRTCCaptureFrameHandler*>(this) : nullptr;
}

void FacePrivacy::onCaptureFrame(void* value) {
  const ZorvRTCVideoFrame* frame = static_cast<const ZorvRTCVideoFrame*>(value);
  if (frame == nullptr || frame->width <= 0 || frame->height <= 0) {
    return;  // not a picture
  }
  const uint64_t number = frames.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t now = steadyNowNs();
  submit(*frame, number, now);
  if (frame->writable == 0) {
    return;  // the detector still sees it; nothing may be changed
  }
  const BoxSnapshot snapshot = readBoxes();
  if (snapshot.count < 0) {
    if (untilFirst == UntilFirstDetection::kHide) {
      hideFrame(*frame);
    }
    return;
  }
  noteAge(now - snapshot.capturedNs, number > snapshot.frameNumber ? number - snapshot.frameNumber : 0);
  for (int32_t i = 0; i < snapshot.count; ++i) {
    Box box = snapshot.boxes[i];
    if (snapshot.frameWidth != frame->width || snapshot.frameHeight != frame->height) {
      // Found in a frame of another size: the same place, in proportion.
      const auto scale = [](int32_t at, int32_t to, int32_t from) {
        return static_cast<int32_t>(static_cast<int64_t>(at) * to / std::max(from, 1));
      };
      box = {scale(box.x, frame->width, snapshot.frameWidth),
             scale(box.y, frame->height, snapshot.frameHeight),
             scale(box.width, frame->width, snapshot.frameWidth),
             scale(box.height, frame->height, snapshot.frameHeight)};
    }
    blurFace(*frame, box);
  }
}

void FacePrivacy::submit(const ZorvRTCVideoFrame& frame, uint64_t frameNumber, int64_t nowNs) {
  if (producing.test_and_set(std::memory_order_acquire)) {
    return;  // another frame thread is making a copy this very moment: the detector gets that one
  }
  Copy& copy = copies[back];
  copy.factor = downscaleFactor(frame.width, frame.height);
  downscaleLuma(frame, copy.factor, copy.luma, copy.width, copy.height);
  copy.origin = {frame.width, frame.height, nowNs, frameNumber};
  back = middle.exchange(back | kFresh, std::memory_order_acq_rel) & ~kFresh;
  producing.clear(std::memory_order_release);
  wake.notify_one();
}

FacePrivacy::BoxSnapshot FacePrivacy::readBoxes() const {
  // The orders pair with publish(), without fences (ThreadSanitizer does not model them): a field
  // loaded with acquire that holds a value stored after the odd sequence makes the second read of the
  // sequence see that odd value or a later one, so an overlapping read is discarded.
  constexpr auto kAcquire = std::memory_order_acquire;
  BoxSnapshot snapshot;
  while (true) {
    // acquire: the fields read below are at least as new as the even sequence seen here.
    const uint64_t before = published.sequence.load(kAcquire);
    if ((before & 1u) != 0) {
      continue;  // the worker is writing a handful of integers
    }
    snapshot.count = published.count.load(kAcquire);
    snapshot.frameWidth = published.frameWidth.load(kAcquire);
    snapshot.frameHeight = published.frameHeight.load(kAcquire);
    snapshot.capturedNs = published.capturedNs.load(kAcquire);
    snapshot.frameNumber = published.frameNumber.load(kAcquire);
    for (int32_t i = 0; i < std::min(snapshot.count, kMaxBoxes); ++i) {
      const auto& corners = published.corners[i];
      snapshot.boxes[i] = {corners[0].load(kAcquire), corners[1].load(kAcquire), corners[2].load(kAcquire),
                           corners[3].load(kAcquire)};
    }
    // relaxed: the acquire loads above keep this read after them.
    if (published.sequence.load(std::memory_order_relaxed) == before) {
      return snapshot;
    }
  }
}

void FacePrivacy::publish(const Origin& source, const std::vector<Box>& boxes) {
  // release on every field: a frame thread that sees one of them sees the odd sequence stored first.
  constexpr auto kRelease = std::memory_order_release;
  const uint64_t sequence = published.sequence.load(std::memory_order_relaxed);  // the worker's own
  published.sequence.store(sequence + 1, std::memory_order_relaxed);  // ordered by the stores below
  published.frameWidth.store(source.frameWidth, kRelease);
  published.frameHeight.store(source.frameHeight, kRelease);
  published.capturedNs.store(source.capturedNs, kRelease);
  published.frameNumber.store(source.frameNumber, kRelease);
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    auto& corners = published.corners[i];
    corners[0].store(boxes[i].x, kRelease);
    corners[1].store(boxes[i].y, kRelease);
    corners[2].store(boxes[i].width, kRelease);
    corners[3].store(boxes[i].height, kRelease);
  }
  published.count.store(static_cast<int32_t>(boxes.size()), kRelease);
  // release: the even sequence publishes every field above.
  published.sequence.store(sequence + 2, kRelease);
}

void FacePrivacy::noteAge(int64_t ageNs, uint64_t ageFrames) {
  // relaxed: maxima for the summary; compare_exchange_weak retries only when another thread raised it.
  int64_t worst = worstAgeNs.load(std::memory_order_relaxed);
  while (ageNs > worst && !worstAgeNs.compare_exchange_weak(worst, ageNs, std::memory_order_relaxed)) {
  }
  uint64_t worstFrames = worstAgeFrames.load(std::memory_order_relaxed);
  while (ageFrames > worstFrames &&
         !worstAgeFrames.compare_exchange_weak(worstFrames, ageFrames, std::memory_order_relaxed)) {
  }
}

void FacePrivacy::run() {
  while (true) {
    {
      std::unique_lock<std::mutex> lock(wakeMutex);
      // relaxed in the test: the exchange below is what takes the copy over.
      wake.wait_for(lock, kIdleWait,
                    [this] { return stopping || (middle.load(std::memory_order_relaxed) & kFresh) != 0; });
      if (stopping) {
        return;
      }
    }
    if ((middle.load(std::memory_order_relaxed) & kFresh) == 0) {
      continue;  // woken by the timeout
    }
    front = middle.exchange(front, std::memory_order_acq_rel) & ~kFresh;
    const Copy& copy = copies[front];
    const int64_t started = steadyNowNs();
    const std::vector<Box> boxes = detector->detect(copy.luma.data(), copy.width, copy.height, copy.factor);
    const int64_t took = steadyNowNs() - started;
    try {
      if (!boxes.empty() || held.boxes.empty()) {
        held.boxes = boxes;
        held.source = copy.origin;
        held.kept = false;
      } else if (!held.kept) {
        held.kept = true;  // a face the detector missed once stays covered for one more detection
      } else {
        held.boxes.clear();
        held.source = copy.origin;
      }
    } catch (const std::bad_alloc&) {
      held.boxes.clear();  // no memory for the boxes: this detection publishes none, the next tries again
      held.source = copy.origin;
    }
    publish(held.source, held.boxes);
    // relaxed: figures for the summary, read after the join.
    detections.fetch_add(1, std::memory_order_relaxed);
    detectionNsTotal.fetch_add(took, std::memory_order_relaxed);
    if (took > detectionNsWorst.load(std::memory_order_relaxed)) {
      detectionNsWorst.store(took, std::memory_order_relaxed);
    }
  }
}

Statistics FacePrivacy::statistics() const {
  Statistics figures;
  // relaxed: counters and maxima, exact once the frame calls and the worker have ended.
  figures.frames = frames.load(std::memory_order_relaxed);
  figures.detections = detections.load(std::memory_order_relaxed);
  const double total = static_cast<double>(detectionNsTotal.load(std::memory_order_relaxed));
  figures.meanDetectionMs =
      figures.detections > 0 ? total / 1e6 / static_cast<double>(figures.detections) : 0;
  figures.worstDetectionMs = static_cast<double>(detectionNsWorst.load(std::memory_order_relaxed)) / 1e6;
  figures.worstBoxAgeMs = static_cast<double>(worstAgeNs.load(std::memory_order_relaxed)) / 1e6;
  figures.worstBoxAgeFrames = worstAgeFrames.load(std::memory_order_relaxed);
  return figures;
}

IZorvRTCAvPlugin* makeFacePrivacy() {
  try {
    std::string error;
    const Settings settings = Settings::fromEnvironment(error);
    if (!error.empty()) {
      PluginLog(kTag, __FILE__, __LINE__, "%s", error.c_str());
    }
    std::unique_ptr<Detector> detector(new Detector());
    if (!detector->load(settings.cascadePath, error)) {
      PluginLog(kTag, __FILE__, __LINE__, "%s", error.c_str());
      return nullptr;
    }
    return new FacePrivacy(std::move(detector), settings);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& exception) {
    PluginLog(kTag, __FILE__, __LINE__, "cannot start: %s", exception.what());  // no thread to be had
    return nullptr;
  }
}

}  // namespace zorv::skiv::examples::face
