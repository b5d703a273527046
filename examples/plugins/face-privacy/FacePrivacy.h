// Face privacy: a capture plugin that blurs every face it finds, in place, before the frame is sent.
// A worker thread of the plugin detects faces on a copy of the frame, with BlazeFace where its model is
// present and OpenCV's Haar cascade where it is not; the frame threads never wait for it and blur each
// frame with the most recent faces, moved by their measured motion and grown with their age.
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

#include "FaceDetector.h"
#include "FaceImage.h"
#include "FaceTracks.h"
#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples::face {

// What the plugin does with frames that arrive before the first detection has finished: before the
// detector has looked at every part of a frame once, which takes several detections where it looks
// at small faces tile by tile.
enum class UntilFirstDetection {
  kHide,  // paints the whole frame black: nothing leaks while the detector starts (the default)
  kPass,  // leaves the frames as they are
};

// The plugin's settings. A plugin module's factory takes no arguments, so they come from the
// environment: ZORV_SKIV_FACE_PRIVACY_MODEL (the BlazeFace model; default the one fetch-model.sh put
// beside the build), ZORV_SKIV_FACE_PRIVACY_CASCADE (the cascade used where no model is; default the
// frontal face cascade of OpenCV's data) and ZORV_SKIV_FACE_PRIVACY_UNTIL_FIRST (hide or pass).
struct Settings {
  std::string modelPath;
  bool modelChosen = false;  // set in the environment: then it must load
  std::string cascadePath;
  UntilFirstDetection untilFirst = UntilFirstDetection::kHide;
  // The settings of the environment; a value that is not understood is reported in error and the
  // default is kept.
  static Settings fromEnvironment(std::string& error);
};

// The detector that the settings choose: BlazeFace when the model is chosen or present at its default
// place, the cascade when it is absent there. Null, with the reason in error, when the chosen one cannot
// be loaded; note says why the cascade runs, when it does.
std::unique_ptr<Detector> chooseDetector(const Settings& settings, std::string& note, std::string& error);

// What the plugin measured, for its summary and the tests.
struct Statistics {
  uint64_t frames = 0;         // capture calls
  uint64_t detections = 0;     // detections finished
  double meanDetectionMs = 0;  // detector time per detection, on the worker
  double worstDetectionMs = 0;
  double worstBoxAgeMs =
      0;  // from the capture of the frame a face was last found in to a frame it was applied to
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
  // onCaptureFrame's work on one frame; applied, when given, gets the boxes the frame was blurred with
  // (before their margin), for the tests.
  void processFrame(const ZorvRTCVideoFrame& frame, std::vector<Box>* applied);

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
    FrameCopy pixels;
    bool valid = false;
    Origin origin;
  };
  // One published face: where it was, its motion, and when.
  enum Field { kX, kY, kWidth, kHeight, kVx, kVy, kFields };
  // The latest faces as the frame threads read them, without a lock: a sequence counter that is odd
  // while the worker writes, and fields that are atomics so that a torn read is only discarded.
  struct PublishedBoxes {
    std::atomic<uint64_t> sequence{0};
    std::atomic<int32_t> count{-1};  // -1 until the first sweep of detections has finished
    std::atomic<int32_t> frameWidth{0};
    std::atomic<int32_t> frameHeight{0};
    std::atomic<uint64_t> frameNumber{0};
    std::atomic<int32_t> fields[kMaxBoxes][kFields];  // the motion in pixels per second
    std::atomic<int64_t> seenNs[kMaxBoxes];
  };
  struct BoxSnapshot {
    int32_t count = -1;
    int32_t frameWidth = 0;
    int32_t frameHeight = 0;
    uint64_t frameNumber = 0;
    Track tracks[kMaxBoxes];
  };

  void submit(const ZorvRTCVideoFrame& frame, uint64_t frameNumber, int64_t nowNs);
  BoxSnapshot readBoxes() const;
  // swept: whether the detector has looked at every part of a frame; until then count stays -1.
  void publish(const Origin& source, const std::vector<Track>& tracks, bool swept);
  void noteAge(int64_t ageNs, uint64_t ageFrames);
  void run();

  std::unique_ptr<Detector> detector;  // the worker's alone while it runs
  const UntilFirstDetection untilFirst;

  Copy copies[3];
  // The copy the frame threads fill next; only the thread that holds `producing` touches it.
  int back = 0;
  // The copy handed over last, with kFresh set until the worker takes it. acq_rel on both sides: the
  // exchange publishes the pixels written into the copy and takes over the other side's.
  std::atomic<int> middle{1};
  static constexpr int kFresh = 4;
  int front = 2;        // the worker's
  FaceTracks tracks;    // the worker's
  uint64_t rounds = 0;  // the worker's: detections so far, which the detector's passes take turns by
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

// The factory of the plugin module: reads the settings, loads the detector and starts the worker, and
// records which detector runs. Null when the detector cannot be loaded, with the reason in a log
// record and on stderr, the host's own output.
IZorvRTCAvPlugin* makeFacePrivacy();

// The name the module declares.
constexpr const char* kFacePrivacyName = "face privacy";

}  // namespace zorv::skiv::examples::face

#endif  // ZORV_SKIV_EXAMPLES_FACEPRIVACY_H
