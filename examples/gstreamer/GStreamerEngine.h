// The GStreamer host's engine: two pipelines whose zorvskivfilter elements hand every frame to the
// library's observer, through the one manager of the process that the elements make.
//
// Capture: SOURCE ! videoconvert ! I420 ! zorvskivfilter ! sender. The element hands each buffer,
// writable, to the capture path on the streaming thread; what the handlers changed goes on to the
// sender, which writes snapshots and raw frames and sends the stream to the render side.
// Render: what was sent, through jpegenc ! jpegdec as the network (or a SOURCE of its own)
// ! videoconvert ! I420 ! zorvskivfilter path=render ! SINK.
#ifndef ZORV_SKIV_EXAMPLES_GSTREAMER_GSTREAMERENGINE_H
#define ZORV_SKIV_EXAMPLES_GSTREAMER_GSTREAMERENGINE_H

#include <functional>
#include <memory>
#include <string>

#include "GStreamerSupport.h"

namespace zorv::skiv::examples {

struct EngineSettings {
  std::string capture = "videotestsrc is-live=true pattern=ball";
  std::string render;  // empty: the sent stream
  std::string sink = "fakesink";
  long frames = 0;                // stop after this many captured frames; 0: no limit
  double duration = 0;            // stop after this many seconds; 0: no limit
  double toggleEvery = 0;         // switch the capture path off and on this often; 0: never
  std::string snapshotDirectory;  // empty: no snapshots
  long snapshotEvery = 30;
  std::string rawOutput;  // empty: no raw frames
  FilterPlugins plugins;  // what the elements register with the manager
};

class GStreamerEngine final {
 public:
  enum class Outcome { kFinished, kStartFailed, kFailedMidRun, kInterrupted };

  explicit GStreamerEngine(EngineSettings settings);
  ~GStreamerEngine();  // stops the pipelines if they still run, and frees them
  GStreamerEngine(const GStreamerEngine&) = delete;
  GStreamerEngine& operator=(const GStreamerEngine&) = delete;

  // Builds both pipelines and readies them, so that the elements make the manager and register the
  // plugins. False, with a one-line message, when a description does not parse, names an element that
  // is not installed, or has no source, or when an element refuses a plugin.
  bool build(std::string& error);

  // Plays both pipelines until the capture stream has ended (--frames, --duration or its own end) and
  // the render side has drained, or until an error; each toggle switches the capture element. On an
  // error, message says which pipeline and element failed, and how.
  Outcome run(std::string& message);

  // Asked on the main thread while run() runs, every few milliseconds: once it answers true, run()
  // ends at once, without draining, with kInterrupted. Call before run().
  void stopWhen(std::function<bool()> asked);

  // Stops both pipelines; when it returns, no streaming thread runs, no frame is in flight, and the
  // elements have released the manager.
  void stop();

  long capturedFrames() const;  // frames that passed the capture element
  long renderedFrames() const;  // frames that passed the render element
  long snapshots() const;
  long toggles() const;
  double seconds() const;  // from play to the end of the run

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_GSTREAMER_GSTREAMERENGINE_H
