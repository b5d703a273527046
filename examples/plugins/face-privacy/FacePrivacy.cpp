#include "FacePrivacy.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>

#include "zorv_skiv/PluginLog.h"

#if !defined(ZORV_SKIV_FACE_CASCADE) || !defined(ZORV_SKIV_FACE_MODEL)
#error "ZORV_SKIV_FACE_CASCADE and ZORV_SKIV_FACE_MODEL must name the default cascade and model files"
#endif

namespace zorv::skiv::examples::face {
namespace {

constexpr const char* kTag = "face privacy";
// The worker waits this long for a frame at most, so that a wake-up lost in the race between its test
// and its wait (the frame threads notify without the mutex) costs no more.
constexpr std::chrono::milliseconds kIdleWait{10};

int64_t steadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* nonEmpty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

Settings Settings::fromEnvironment(std::string& error) {
  Settings settings;
  settings.modelPath = ZORV_SKIV_FACE_MODEL;
  settings.cascadePath = ZORV_SKIV_FACE_CASCADE;
  if (const char* path = nonEmpty("ZORV_SKIV_FACE_PRIVACY_MODEL")) {
    settings.modelPath = path;
    settings.modelChosen = true;
  }
  if (const char* path = nonEmpty("ZORV_SKIV_FACE_PRIVACY_CASCADE")) {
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

std::unique_ptr<Detector> chooseDetector(const Settings& settings, std::string& note, std::string& error) {
  std::error_code failed;
  if (settings.modelChosen || std::filesystem::exists(settings.modelPath, failed)) {
    // A model that is there but wrong is refused rather than passed over: it was meant to run.
    std::unique_ptr<Detector> detector = loadBlazeFaceDetector(settings.modelPath, error);
    if (detector == nullptr && settings.modelChosen) {
      error += " (ZORV_SKIV_FACE_PRIVACY_MODEL)";
    }
    return detector;
  }
  note = "no BlazeFace model at '" + settings.modelPath +
         "' (examples/plugins/face-privacy/fetch-model.sh puts it there), so faces from about 96 pixels "
         "at 720p are found";
  return loadCascadeDetector(settings.cascadePath, error);
}

FacePrivacy::FacePrivacy(std::unique_ptr<Detector> detectorToUse, const Settings& settings)
    : detector(std::move(detectorToUse)), untilFirst(settings.untilFirst) {
  // Room for the largest copy up front, so that the frame threads never allocate.
  for (Copy& copy : copies) {
    copy.pixels.i420.reserve(static_cast<std::size_t>(kCopyPixels) * 3 / 2);
  }
  for (int i = 0; i < kMaxBoxes; ++i) {
    for (auto& field : published.fields[i]) {
      field.store(0, std::memory_order_relaxed);  // relaxed: before the worker exists
    }
    published.seenNs[i].store(0, std::memory_order_relaxed);
  }
  worker = std::thread(&FacePrivacy::run, this);
}

FacePrivacy::~FacePrivacy() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex);
    stopping = true;
  }
  wake.notify_one();
  worker.join();  // at most one detection away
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
  if (frame != nullptr) {
    processFrame(*frame, nullptr);
  }
}

void FacePrivacy::processFrame(const ZorvRTCVideoFrame& frame, std::vector<Box>* applied) {
  if (frame.width <= 0 || frame.height <= 0) {
    return;  // not a picture
  }
  const uint64_t number = frames.fetch_add(1, std::memory_order_relaxed) + 1;
  const int64_t now = steadyNowNs();
  submit(frame, number, now);
  if (frame.writable == 0) {
    return;  // the detector still sees it; nothing may be changed
  }
  const BoxSnapshot snapshot = readBoxes();
  if (snapshot.count < 0) {
    if (untilFirst == UntilFirstDetection::kHide) {
      hideFrame(frame);
    }
    return;
  }
  const bool sameSize = snapshot.frameWidth == frame.width && snapshot.frameHeight == frame.height;
  for (int32_t i = 0; i < snapshot.count; ++i) {
    const Track& track = snapshot.tracks[i];
    noteAge(now - track.seenNs, number > snapshot.frameNumber ? number - snapshot.frameNumber : 0);
    Box box = predicted(track, now);
    if (!sameSize) {
      // Found in a frame of another size: the same place, in proportion.
      const auto scale = [](int32_t at, int32_t to, int32_t from) {
        return static_cast<int32_t>(static_cast<int64_t>(at) * to / std::max(from, 1));
      };
      box = {scale(box.x, frame.width, snapshot.frameWidth), scale(box.y, frame.height, snapshot.frameHeight),
             scale(box.width, frame.width, snapshot.frameWidth),
             scale(box.height, frame.height, snapshot.frameHeight)};
    }
    blurFace(frame, box);
    if (applied != nullptr) {
      applied->push_back(box);
    }
  }
}

void FacePrivacy::submit(const ZorvRTCVideoFrame& frame, uint64_t frameNumber, int64_t nowNs) {
  if (producing.test_and_set(std::memory_order_acquire)) {
    return;  // another frame thread is making a copy this very moment: the detector gets that one
  }
  Copy& copy = copies[back];
  copy.valid = copyFrame(frame, copy.pixels);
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
    snapshot.frameNumber = published.frameNumber.load(kAcquire);
    for (int32_t i = 0; i < std::min(snapshot.count, kMaxBoxes); ++i) {
      const auto& fields = published.fields[i];
      Track& track = snapshot.tracks[i];
      track.box = {fields[kX].load(kAcquire), fields[kY].load(kAcquire), fields[kWidth].load(kAcquire),
                   fields[kHeight].load(kAcquire)};
      track.vx = static_cast<float>(fields[kVx].load(kAcquire));
      track.vy = static_cast<float>(fields[kVy].load(kAcquire));
      track.seenNs = published.seenNs[i].load(kAcquire);
    }
    // relaxed: the acquire loads above keep this read after them.
    if (published.sequence.load(std::memory_order_relaxed) == before) {
      return snapshot;
    }
  }
}

void FacePrivacy::publish(const Origin& source, const std::vector<Track>& faces, bool swept) {
  // release on every field: a frame thread that sees one of them sees the odd sequence stored first.
  constexpr auto kRelease = std::memory_order_release;
  const uint64_t sequence = published.sequence.load(std::memory_order_relaxed);  // the worker's own
  published.sequence.store(sequence + 1, std::memory_order_relaxed);  // ordered by the stores below
  published.frameWidth.store(source.frameWidth, kRelease);
  published.frameHeight.store(source.frameHeight, kRelease);
  published.frameNumber.store(source.frameNumber, kRelease);
  const std::size_t count = std::min(faces.size(), static_cast<std::size_t>(kMaxBoxes));
  for (std::size_t i = 0; i < count; ++i) {
    auto& fields = published.fields[i];
    const Track& face = faces[i];
    fields[kX].store(face.box.x, kRelease);
    fields[kY].store(face.box.y, kRelease);
    fields[kWidth].store(face.box.width, kRelease);
    fields[kHeight].store(face.box.height, kRelease);
    fields[kVx].store(static_cast<int32_t>(face.vx), kRelease);
    fields[kVy].store(static_cast<int32_t>(face.vy), kRelease);
    published.seenNs[i].store(face.seenNs, kRelease);
  }
  published.count.store(swept ? static_cast<int32_t>(count) : -1, kRelease);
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
    try {
      std::vector<Box> found;
      if (copy.valid) {
        // Where the faces are now, as their motion says, the most recently seen first.
        std::vector<Track> known = tracks.tracks();
        std::stable_sort(known.begin(), known.end(),
                         [](const Track& a, const Track& b) { return a.missed < b.missed; });
        std::vector<Box> near;
        for (const Track& track : known) {
          near.push_back(predicted(track, copy.origin.capturedNs));
        }
        found = detector->detect(copy.pixels, rounds, near);
      }
      // A face that one detection misses stays until every pass has had another look, and one more.
      const int keepFor = detector->roundsPerSweep(copy.origin.frameWidth, copy.origin.frameHeight) + 1;
      tracks.update(found, copy.origin.capturedNs, keepFor);
    } catch (const std::bad_alloc&) {
      tracks = FaceTracks();  // no memory for the faces: this detection publishes none, the next tries again
    }
    ++rounds;
    const int64_t took = steadyNowNs() - started;
    // Until the detector has looked at every part of a frame once, a small face may not have been seen:
    // the frames are treated as before the first detection.
    const bool swept = rounds >= static_cast<uint64_t>(detector->roundsPerSweep(copy.origin.frameWidth,
                                                                                copy.origin.frameHeight));
    publish(copy.origin, tracks.tracks(), swept);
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
  // What stops the plugin goes to stderr too: the host's own output says only that no plugin came.
  const auto refuse = [](const std::string& reason) {
    PluginLog(kTag, __FILE__, __LINE__, "%s", reason.c_str());
    std::fprintf(stderr, "face privacy: %s\n", reason.c_str());
  };
  try {
    std::string error;
    const Settings settings = Settings::fromEnvironment(error);
    if (!error.empty()) {
      PluginLog(kTag, __FILE__, __LINE__, "%s", error.c_str());
      std::fprintf(stderr, "face privacy: %s\n", error.c_str());
      error.clear();
    }
    std::string note;
    std::unique_ptr<Detector> detector = chooseDetector(settings, note, error);
    if (detector == nullptr) {
      refuse(error);
      return nullptr;
    }
    const std::string running = detector->description();
    PluginLog(kTag, __FILE__, __LINE__, "detector: %s%s%s", running.c_str(), note.empty() ? "" : "; ",
              note.c_str());
    return new FacePrivacy(std::move(detector), settings);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& exception) {
    refuse(std::string("cannot start: ") + exception.what());  // no thread to be had
    return nullptr;
  }
}

}  // namespace zorv::skiv::examples::face
