// Face privacy: a capture plugin that blurs every face it finds, in place, before the frame is sent.
// A worker thread of the plugin detects faces with an OpenCV cascade on a downscaled copy of the luma;
// the frame threads never wait for it and blur each frame with the most recent boxes.
#ifndef ZORV_SKIV_EXAMPLES_FACEPRIVACY_H
#define ZORV_SKIV_EXAMPLES_FACEPRIVACY_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FrameImage.h"
#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples::face {

// The longer side of the copy that the detector sees, at most, in pixels.
constexpr int32_t kDetectionSide = 320;
// The margin added on each side of a face box, in percent of the box's width and height: the cascade's
// box ends at the brows and the lips, and the face moves on while the next detection runs.
constexpr int32_t kMarginPercent = 30;
// The blur: the covered area is averaged in cells, kBlurCells along its longer side, and the cell means
// are interpolated between their centres.
constexpr int32_t kBlurCells = 6;
// At most this many boxes per detection; a crowd beyond it is covered as one box around all of them.
constexpr int kMaxBoxes = 16;

// What the plugin does with frames that arrive before the first detection has finished.
enum class UntilFirstDetection {
  kHide,  // paints the whole frame black: nothing leaks while the detector starts (the default)
  kPass,  // leaves the frames as they are
};

// The plugin's settings. A plugin module's factory takes no arguments, so they come from the
// environment: ZORV_SKIV_FACE_PRIVACY_UNTIL_FIRST (hide or pass) and ZORV_SKIV_FACE_PRIVACY_CASCADE
// (the cascade file; default the frontal face cascade of OpenCV's data).
struct Settings {
  std::string cascadePath;
  UntilFirstDetection untilFirst = UntilFirstDetection::kHide;
  // The settings of the environment; a value that is not understood is reported in error and the
  // default is kept.
  static Settings fromEnvironment(std::string& error);
};

// A face box in the luma pixels of the frame it was found in.
using Box = PixelRect;

// The factor by which the detector's copy is smaller than a width x height frame, 1 or more.
int32_t downscaleFactor(int32_t width, int32_t height);

// Copies the luma plane averaged over factor x factor squares into copy, row after row; the copy is
// width / factor x height / factor pixels (at least 1 x 1), the last partial squares left out.
void downscaleLuma(const ZorvRTCVideoFrame& frame, int32_t factor, std::vector<uint8_t>& copy,
                   int32_t& copyWidth, int32_t& copyHeight);

// The face box with its margin, clipped to the frame.
Box withMargin(Box face, int32_t width, int32_t height);

// The pixels of plane p that blurFace changes for a face box: the box with its margin grown to even
// corners, at half size in the chroma planes, clipped to the plane.
PixelRect coveredArea(Box face, int32_t width, int32_t height, int plane);

// Blurs coveredArea of each plane in place, so that the face cannot be recognised.
void blurFace(const ZorvRTCVideoFrame& frame, Box face);

// Paints the whole frame black, in all three planes.
void hideFrame(const ZorvRTCVideoFrame& frame);

// The cascade detector, on one thread at a time.
class Detector {
 public:
  Detector();
  ~Detector();
  Detector(const Detector&) = delete;
  Detector& operator=(const Detector&) = delete;

  // Loads the cascade; false, with the reason in error, when it cannot.
  bool load(const std::string& path, std::string& error);
  // The faces in a copy made by downscaleLuma with factor, in the luma pixels of the frame, at most
  // kMaxBoxes. Never throws: a failure of the detector finds nothing.
  std::vector<Box> detect(const uint8_t* copy, int32_t copyWidth, int32_t copyHeight, int32_t factor);
  // The faces of a frame: downscaleLuma, then detect, as the plugin's worker does.
  std::vector<Box> detectInFrame(const ZorvRTCVideoFrame& frame);

 private:
  struct Cascade;
  std::unique_ptr<Cascade> cascade;
};

// What the plugin measured, for its summary and the tests.
struct Statistics {
  uint64_t frames = 0;         // capture calls
  uint64_t detections = 0;     // detections finished
  double meanDetectionMs = 0;  // detector time per detection, on the worker
  double worstDetectionMs = 0;
  double worstBoxAgeMs = 0;  // from the capture of the frame a box was found in to a frame it was applied to
  uint64_t worstBoxAgeFrames = 0;
};

// The plugin: its capture handler copies and blurs, its worker detects.
class FacePrivacy final : public IZorvRTCAvPlugin, public IZorvRTCCaptureFrameHandler {
 public:
  // Host thread: starts the worker. Throws only std::bad_alloc and std::system_error.
  FacePrivacy(std::unique_ptr<Detector> detector, const Settings& settings);
  // Host thread, after the last frame call: stops and joins the worker, then logs the statistics.
  ~FacePrivacy() override;

  void* queryInterface(uint32_t identifier) override;
  // Engine threads, several at once; never waits for the worker and keeps no pointer into the frame.
  void onCaptureFrame(void* frame) override;

  // Any thread; the detection figures are final once the worker has stopped.
  Statistics statistics() const;

 private:
  // The frame a copy was made from.
  struct Origin {
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    int64_t capturedNs = 0;  // steady clock, when the frame thread made the copy
    uint64_t frameNumber = 0;
  };
  // The detector's copy of one frame. Three of them rotate between the frame threads and the worker.
  struct Copy {
    std::vector<uint8_t> luma;
    int32_t width = 0;  // of the copy
    int32_t height = 0;
    int32_t factor = 1;
    Origin origin;
  };
  // The latest boxes as the frame threads read them, without a lock: a sequence counter that is odd
  // while the worker writes, and fields that are atomics so that a torn read is only discarded.
  struct PublishedBoxes {
    std::atomic<uint64_t> sequence{0};
    std::atomic<int32_t> count{-1};  // -1 until the first detection has finished
    std::atomic<int32_t> frameWidth{0};
    std::atomic<int32_t> frameHeight{0};
    std::atomic<int64_t> capturedNs{0};
    std::atomic<uint64_t> frameNumber{0};
    std::atomic<int32_t> corners[kMaxBoxes][4];
  };
  struct BoxSnapshot {
    int32_t count = -1;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    int64_t capturedNs = 0;
    uint64_t frameNumber = 0;
    Box boxes[kMaxBoxes];
  };

  void submit(const ZorvRTCVideoFrame& frame, uint64_t frameNumber, int64_t nowNs);
  BoxSnapshot readBoxes() const;
  void publish(const Origin& source, const std::vector<Box>& boxes);
  void noteAge(int64_t ageNs, uint64_t ageFrames);
  void run();

  // The last boxes found, kept over one detection that finds none; the worker's alone.
  struct Held {
    std::vector<Box> boxes;
    Origin source;
    bool kept = false;
  };

  std::unique_ptr<Detector> detector;  // the worker's alone while it runs
  const UntilFirstDetection untilFirst;

  Copy copies[3];
  // The copy the frame threads fill next; only the thread that holds `producing` touches it.
  int back = 0;
  // The copy handed over last, with kFresh set until the worker takes it. acq_rel on both sides: the
  // exchange publishes the pixels written into the copy and takes over the other side's.
  std::atomic<int> middle{1};
  static constexpr int kFresh = 4;
  int front = 2;  // the worker's
  Held held;
  // Held by the one frame thread that makes a copy; another frame thread at the same time skips the
  // copy instead of waiting. acquire/release: hands `back` and its copy from one frame thread to the next.
  std::atomic_flag producing = ATOMIC_FLAG_INIT;

  PublishedBoxes published;

  std::mutex wakeMutex;  // guards `stopping` for the worker's wait
  std::condition_variable wake;
  bool stopping = false;

  // relaxed: counters and maxima for the summary, read after the last frame call.
  std::atomic<uint64_t> frames{0};
  std::atomic<int64_t> worstAgeNs{0};
  std::atomic<uint64_t> worstAgeFrames{0};
  // Written by the worker only; read by others once it has been joined, or as a rough figure.
  std::atomic<uint64_t> detections{0};
  std::atomic<int64_t> detectionNsTotal{0};
  std::atomic<int64_t> detectionNsWorst{0};

  std::thread worker;  // last: starts once everything above is made
};

// The factory of the plugin module: reads the settings, loads the cascade and starts the worker; null,
// with a log record that says why, when the cascade cannot be loaded.
IZorvRTCAvPlugin* makeFacePrivacy();

// The name the module declares.
constexpr const char* kFacePrivacyName = "face privacy";

}  // namespace zorv::skiv::examples::face

#endif  // ZORV_SKIV_EXAMPLES_FACEPRIVACY_H
