#include "PipelineRunner.h"

#include <cstdio>

#include "GStreamerSupport.h"

namespace zorv::skiv::examples {
namespace {

constexpr guint kDrainSeconds = 5;           // how long the pipelines may take to drain after the stop
constexpr guint kStopPollMilliseconds = 20;  // how late a stop request may be noticed

}  // namespace

PipelineRunner::PipelineRunner(const EngineSettings& engineSettings, GstElement* capturePipeline,
                               GstElement* renderPipeline, bool sentStream, FrameCounts counts)
    : settings(engineSettings),
      capture(capturePipeline),
      render(renderPipeline),
      showsSentStream(sentStream),
      frames(counts) {}

PipelineRunner::~PipelineRunner() {
  if (watching) {
    gst_bus_remove_watch(GST_ELEMENT_BUS(capture));
    gst_bus_remove_watch(GST_ELEMENT_BUS(render));
  }
  if (loop != nullptr) {
    g_main_loop_unref(loop);
  }
}

GStreamerEngine::Outcome PipelineRunner::run(const std::function<void(bool)>& switchCapture,
                                             const std::function<bool()>& asked, std::string& message) {
  toggle = switchCapture;
  stopAsked = asked;
  loop = g_main_loop_new(nullptr, FALSE);
  gst_bus_add_watch(GST_ELEMENT_BUS(capture), onBusMessage, this);
  gst_bus_add_watch(GST_ELEMENT_BUS(render), onBusMessage, this);
  watching = true;
  startUs = g_get_monotonic_time();
  if (!play(render, "render") || !play(capture, "capture")) {
    endUs = g_get_monotonic_time();
    message = failure;
    return GStreamerEngine::Outcome::kStartFailed;
  }
  guint timers[3] = {0, 0, 0};
  if (settings.duration > 0) {
    timers[0] = g_timeout_add(static_cast<guint>(settings.duration * 1000), onDurationOver, this);
  }
  if (settings.toggleEvery > 0) {
    timers[1] = g_timeout_add(static_cast<guint>(settings.toggleEvery * 1000), onToggle, this);
  }
  if (stopAsked) {
    timers[2] = g_timeout_add(kStopPollMilliseconds, onStopPoll, this);
  }
  g_main_loop_run(loop);
  endUs = g_get_monotonic_time();
  for (guint timer : timers) {
    if (timer != 0) {
      g_source_remove(timer);
    }
  }
  if (drainTimer != 0) {
    g_source_remove(drainTimer);
  }
  message = failure;
  return outcome;
}

bool PipelineRunner::play(GstElement* pipeline, const char* role) {
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
    return true;
  }
  GstMessage* error = gst_bus_pop_filtered(GST_ELEMENT_BUS(pipeline), GST_MESSAGE_ERROR);
  if (error != nullptr) {
    recordError(error);
    gst_message_unref(error);
  } else {
    failure = std::string(role) + " pipeline: cannot start";
  }
  return false;
}

void PipelineRunner::recordError(GstMessage* message) {
  const bool fromCapture = gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(capture));
  // The sent stream's render side starts with the first captured frame.
  const long passed = fromCapture || showsSentStream ? frames.captured() : frames.rendered();
  failure = std::string(fromCapture ? "capture" : "render") + " pipeline: " + describeBusError(message);
  outcome = passed == 0 ? GStreamerEngine::Outcome::kStartFailed : GStreamerEngine::Outcome::kFailedMidRun;
}

gboolean PipelineRunner::onBusMessage(GstBus*, GstMessage* message, gpointer data) {
  PipelineRunner& runner = *static_cast<PipelineRunner*>(data);
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
      if (runner.failure.empty()) {
        runner.recordError(message);
      }
      g_main_loop_quit(runner.loop);
      break;
    case GST_MESSAGE_WARNING:
      printBusWarning(message);
      break;
    case GST_MESSAGE_EOS:
      runner.onEndOfStream(GST_MESSAGE_SRC(message) == GST_OBJECT(runner.capture));
      break;
    case GST_MESSAGE_STATE_CHANGED:
      if (GST_MESSAGE_SRC(message) == GST_OBJECT(runner.capture)) {
        runner.endWhenPlaying(runner.capture, runner.captureEos);
      } else if (GST_MESSAGE_SRC(message) == GST_OBJECT(runner.render)) {
        runner.endWhenPlaying(runner.render, runner.renderEos);
      }
      break;
    default:
      break;
  }
  return G_SOURCE_CONTINUE;
}

void PipelineRunner::onEndOfStream(bool ofCapture) {
  (ofCapture ? captureEnded : renderEnded) = true;
  if (ofCapture) {
    startDraining();
    if (!showsSentStream && !renderEnded) {
      renderEos.wanted = true;  // a render source of its own ends with capture
      endWhenPlaying(render, renderEos);
    }
  }
  if (captureEnded && renderEnded) {
    g_main_loop_quit(loop);
  }
}

// Ends the capture stream; the render side then drains what was sent and ends too.
void PipelineRunner::requestStop() {
  if (!stopRequested) {
    stopRequested = true;
    captureEos.wanted = true;
    endWhenPlaying(capture, captureEos);
    startDraining();
  }
}

// Sends the wanted end of stream once the pipeline plays, at once if it does already, else at the state
// change that completes. Sent while the pipeline is still on its way to PLAYING, it deadlocks: the
// source waits for its streaming thread, which waits in a sink for the preroll to end, which waits for
// the state change that the send holds up.
void PipelineRunner::endWhenPlaying(GstElement* pipeline, PendingEos& eos) {
  GstState state = GST_STATE_VOID_PENDING;
  GstState pending = GST_STATE_VOID_PENDING;
  if (!eos.wanted || eos.sent) {
    return;
  }
  gst_element_get_state(pipeline, &state, &pending, 0);
  if (state == GST_STATE_PLAYING && pending == GST_STATE_VOID_PENDING) {
    eos.sent = true;
    gst_element_send_event(pipeline, gst_event_new_eos());
  }
}

void PipelineRunner::startDraining() {
  if (drainTimer == 0) {
    drainTimer = g_timeout_add_seconds(kDrainSeconds, onDrainTimeout, this);
  }
}

gboolean PipelineRunner::onDurationOver(gpointer data) {
  static_cast<PipelineRunner*>(data)->requestStop();
  return G_SOURCE_CONTINUE;  // removed by run()
}

gboolean PipelineRunner::onToggle(gpointer data) {
  PipelineRunner& runner = *static_cast<PipelineRunner*>(data);
  runner.captureOn = !runner.captureOn;
  ++runner.toggleCount;
  runner.toggle(runner.captureOn);
  return G_SOURCE_CONTINUE;
}

gboolean PipelineRunner::onStopPoll(gpointer data) {
  PipelineRunner& runner = *static_cast<PipelineRunner*>(data);
  if (runner.stopAsked()) {
    runner.outcome = GStreamerEngine::Outcome::kInterrupted;
    g_main_loop_quit(runner.loop);
  }
  return G_SOURCE_CONTINUE;  // removed by run()
}

gboolean PipelineRunner::onDrainTimeout(gpointer data) {
  PipelineRunner& runner = *static_cast<PipelineRunner*>(data);
  std::fprintf(stderr, "the pipelines did not drain within %u s; stopping them\n", kDrainSeconds);
  runner.drainTimer = 0;
  g_main_loop_quit(runner.loop);
  return G_SOURCE_REMOVE;
}

}  // namespace zorv::skiv::examples
