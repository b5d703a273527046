// The GStreamer host's main thread during a run: it plays the capture and the render pipeline on one
// clock, watches both buses, ends the capture stream when the run is to stop (--frames, --duration or
// a request), lets the render side drain, and switches the capture path at each toggle.
#ifndef ZORV_SKIV_EXAMPLES_PIPELINERUNNER_H
#define ZORV_SKIV_EXAMPLES_PIPELINERUNNER_H

#include <gst/gst.h>

#include <functional>
#include <string>

#include "GStreamerEngine.h"

namespace zorv::skiv::examples {

class PipelineRunner {
 public:
  // How many frames each pipeline has passed so far, which tells a failure to start from one mid-run.
  struct FrameCounts {
    std::function<long()> captured;
    std::function<long()> rendered;
  };

  // sentStream: the render pipeline shows what the capture pipeline sends, and so starts with it.
  PipelineRunner(const EngineSettings& settings, GstElement* capture, GstElement* render, bool sentStream,
                 FrameCounts frames);
  ~PipelineRunner();  // before the pipelines go
  PipelineRunner(const PipelineRunner&) = delete;
  PipelineRunner& operator=(const PipelineRunner&) = delete;

  // The pipelines must share the clock: see GStreamerEngine::run.
  GStreamerEngine::Outcome run(const std::function<void(bool)>& switchCapture,
                               const std::function<bool()>& stopAsked, std::string& message);

  long toggles() const { return toggleCount; }
  double seconds() const { return static_cast<double>(endUs - startUs) / 1e6; }

 private:
  // The end of stream that the main thread is to send into one pipeline.
  struct PendingEos {
    bool wanted = false;
    bool sent = false;
  };

  bool play(GstElement* pipeline, const char* role);
  void recordError(GstMessage* message);
  void onEndOfStream(bool ofCapture);
  void requestStop();
  void endWhenPlaying(GstElement* pipeline, PendingEos& eos);
  void startDraining();
  static gboolean onBusMessage(GstBus* bus, GstMessage* message, gpointer data);
  static gboolean onDurationOver(gpointer data);
  static gboolean onToggle(gpointer data);
  static gboolean onStopPoll(gpointer data);
  static gboolean onDrainTimeout(gpointer data);

  const EngineSettings& settings;
  GstElement* capture;
  GstElement* render;
  bool showsSentStream;
  FrameCounts frames;

  // Main thread only.
  GMainLoop* loop = nullptr;
  bool watching = false;
  std::function<void(bool)> toggle;
  std::function<bool()> stopAsked;
  bool captureOn = true;
  long toggleCount = 0;
  bool stopRequested = false;
  PendingEos captureEos;
  PendingEos renderEos;
  bool captureEnded = false;
  bool renderEnded = false;
  guint drainTimer = 0;
  GStreamerEngine::Outcome outcome = GStreamerEngine::Outcome::kFinished;
  std::string failure;
  gint64 startUs = 0;
  gint64 endUs = 0;
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_PIPELINERUNNER_H
