#include "GStreamerEngine.h"

#include <gst/app/app.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>

#include "GStreamerSupport.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples {
namespace {

// Elements of the pipelines that the engine finds by name.
constexpr char kCaptureTap[] = "zorv_capture_tap";
constexpr char kSender[] = "zorv_send";
constexpr char kReceiver[] = "zorv_receive";
constexpr char kRenderTap[] = "zorv_render_tap";
constexpr char kFrameLimit[] = "zorv-frame-limit";  // the message that asks the main thread to stop

constexpr guint kDrainSeconds = 5;  // how long the pipelines may take to drain after the stop
// The render side's jitter buffer when it shows the sent stream: a synchronising sink shows each frame
// this long after its capture time.
constexpr gint64 kNetworkLatency = 100 * GST_MSECOND;
// The most of the sent stream that waits for a render side that falls behind; older frames are dropped
// beyond it, as a congested network would, so that memory and latency stay bounded.
constexpr guint64 kNetworkQueue = GST_SECOND;
constexpr guint kStopPollMilliseconds = 20;  // how late a stop request may be noticed

std::string frameFileName(const std::string& directory, long number) {
  char name[32];
  std::snprintf(name, sizeof name, "capture_%06ld.png", number);
  return directory + "/" + name;
}

}  // namespace

struct GStreamerEngine::Impl final : ObservedFrameSource {
  // Where one path's frames leave GStreamer for the observer: the source pad of an I420 capsfilter.
  struct Tap {
    Impl* engine = nullptr;
    bool capture = true;
    std::atomic<long> frames{0};  // relaxed: a count, read by the main thread once the pipelines stopped
    GstVideoInfo info{};          // streaming thread only, from the caps event
    bool haveInfo = false;
    GstSegment segment{};  // streaming thread only, from the segment event
  };

  explicit Impl(EngineSettings engineSettings) : settings(std::move(engineSettings)) {
    captureTap.engine = this;
    renderTap.engine = this;
    renderTap.capture = false;
    gst_segment_init(&captureTap.segment, GST_FORMAT_TIME);
    gst_segment_init(&renderTap.segment, GST_FORMAT_TIME);
  }

  ~Impl() override {
    stopPipelines();
    for (GstElement* pipeline : {capture, render}) {
      if (pipeline != nullptr && watching) {
        gst_bus_remove_watch(GST_ELEMENT_BUS(pipeline));
      }
      if (pipeline != nullptr) {
        gst_object_unref(pipeline);
      }
    }
    if (receiver != nullptr) {
      gst_object_unref(receiver);
    }
    gst_caps_replace(&receiverCaps, nullptr);
    if (clock != nullptr) {
      gst_object_unref(clock);
    }
    if (loop != nullptr) {
      g_main_loop_unref(loop);
    }
    if (raw != nullptr) {
      std::fclose(raw);
    }
  }

  bool build(std::string& error) {
    if (!snapshotsPossible(settings.snapshotDirectory, error)) {
      return false;
    }
    if (!settings.rawOutput.empty()) {
      raw = std::fopen(settings.rawOutput.c_str(), "wb");
      if (raw == nullptr) {
        error = "--raw-out: cannot create " + settings.rawOutput;
        return false;
      }
    }
    const bool standIn = settings.render.empty();
    capture = parsePipeline(settings.capture + " ! videoconvert ! capsfilter name=" + kCaptureTap +
                                " caps=video/x-raw,format=I420 ! appsink name=" + kSender + " sync=true",
                            "capture pipeline", error);
    if (capture == nullptr) {
      return false;
    }
    if (!hasSource(capture)) {
      error = "capture pipeline: \"" + settings.capture + "\" has no source element, such as videotestsrc";
      return false;
    }
    const std::string renderSource =
        standIn ? std::string("appsrc name=") + kReceiver +
                      " is-live=true format=time min-latency=" + std::to_string(kNetworkLatency) +
                      " max-time=" + std::to_string(kNetworkQueue) + " max-bytes=0 leaky-type=downstream" +
                      " ! jpegenc ! jpegdec"
                : settings.render;
    render = parsePipeline(renderSource + " ! videoconvert ! capsfilter name=" + kRenderTap +
                               " caps=video/x-raw,format=I420 ! " + settings.sink,
                           "render pipeline", error);
    if (render == nullptr) {
      return false;
    }
    if (!standIn && !hasSource(render)) {
      error = "render pipeline: \"" + settings.render + "\" has no source element, such as videotestsrc";
      return false;
    }
    if (!addTap(capture, kCaptureTap, captureTap) || !addTap(render, kRenderTap, renderTap)) {
      error = "the pipelines lost the engine's own elements; do not name an element zorv_*";
      return false;
    }
    GstElement* sender = gst_bin_get_by_name(GST_BIN(capture), kSender);
    if (sender == nullptr) {
      error = "the capture pipeline lost its sender; do not name an element zorv_*";
      return false;
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.eos = onSenderEos;
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sender), &callbacks, this, nullptr);
    gst_object_unref(sender);
    if (standIn) {
      GstElement* element = gst_bin_get_by_name(GST_BIN(render), kReceiver);
      receiver = element != nullptr ? GST_APP_SRC(element) : nullptr;
      if (receiver == nullptr) {
        error = "the render pipeline lost its receiver; do not name an element zorv_*";
        return false;
      }
    }
    return true;
  }

  bool addTap(GstElement* pipeline, const char* name, Tap& tap) {
    GstElement* element = gst_bin_get_by_name(GST_BIN(pipeline), name);
    if (element == nullptr) {
      return false;
    }
    GstPad* pad = gst_element_get_static_pad(element, "src");
    gst_pad_add_probe(
        pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        onTap, &tap, nullptr);
    gst_object_unref(pad);
    gst_object_unref(element);
    return true;
  }

  // ----- Streaming threads ------------------------------------------------------------------------

  static GstPadProbeReturn onTap(GstPad*, GstPadProbeInfo* info, gpointer data) {
    Tap& tap = *static_cast<Tap*>(data);
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
      return tap.engine->deliver(tap, info);
    }
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      tap.haveInfo = gst_video_info_from_caps(&tap.info, caps) != FALSE;
    } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      gst_segment_copy_into(segment, &tap.segment);
    }
    return GST_PAD_PROBE_OK;
  }

  // Hands one buffer to its path, mapped writable when GStreamer allows, else read-only.
  GstPadProbeReturn deliver(Tap& tap, GstPadProbeInfo* info) {
    if (tap.capture && settings.frames > 0 && tap.frames.load(std::memory_order_relaxed) >= settings.frames) {
      return GST_PAD_PROBE_DROP;  // past the limit: no handler sees it, so nothing downstream does
    }
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    std::optional<MappedFrame> mapped;
    if (tap.haveInfo) {
      mapped.emplace(tap.info, buffer);
    }
    if (mapped && mapped->mapped()) {
      ZorvRTCVideoFrame& frame = mapped->picture();
      const GstClockTime now = gst_clock_get_time(clock);
      const guint64 runningTime =
          gst_segment_to_running_time(&tap.segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
      frame.presentationTimeUs = static_cast<int64_t>(
          (GST_CLOCK_TIME_IS_VALID(runningTime) ? baseTime + runningTime : now) / GST_USECOND);
      if (observer != nullptr && tap.capture) {
        observer->onCaptureVideoFrame(&frame);
      } else if (observer != nullptr) {
        int64_t renderTimeUs = static_cast<int64_t>(now / GST_USECOND);
        observer->onRenderVideoFrame(&frame, &renderTimeUs);
      }
    } else {
      unmapped.fetch_add(1, std::memory_order_relaxed);
    }
    const long passed = tap.frames.fetch_add(1, std::memory_order_relaxed) + 1;
    if (tap.capture && passed == settings.frames) {
      // The bus carries the request to the main thread, and drops it if the run is over.
      gst_element_post_message(
          capture, gst_message_new_application(GST_OBJECT(capture), gst_structure_new_empty(kFrameLimit)));
    }
    return GST_PAD_PROBE_OK;
  }

  // The sender: what the capture path produced, on its way out.
  static GstFlowReturn onSample(GstAppSink* sink, gpointer data) {
    Impl& engine = *static_cast<Impl*>(data);
    GstSample* sample = gst_app_sink_pull_sample(sink);
    if (sample == nullptr) {
      return GST_FLOW_EOS;
    }
    const long number = engine.sent.fetch_add(1, std::memory_order_relaxed) + 1;
    if (engine.raw != nullptr) {
      engine.writeRaw(sample);
    }
    if (!engine.settings.snapshotDirectory.empty() && number % engine.settings.snapshotEvery == 0) {
      engine.writeSnapshot(sample, number);
    }
    if (engine.receiver != nullptr) {
      engine.send(sample);
    }
    gst_sample_unref(sample);
    return GST_FLOW_OK;
  }

  static void onSenderEos(GstAppSink*, gpointer data) {
    Impl& engine = *static_cast<Impl*>(data);
    if (engine.receiver != nullptr) {
      gst_app_src_end_of_stream(engine.receiver);
    }
  }

  // Sends a frame to the render side, stamped with its capture running time, which is the render
  // side's running time too: both pipelines share one clock and one base time.
  void send(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    if (caps != nullptr && (receiverCaps == nullptr || !gst_caps_is_equal(caps, receiverCaps))) {
      gst_caps_replace(&receiverCaps, caps);
      gst_app_src_set_caps(receiver, caps);
    }
    GstBuffer* buffer = gst_buffer_copy(gst_sample_get_buffer(sample));  // shares the pixels
    GST_BUFFER_PTS(buffer) =
        gst_segment_to_running_time(gst_sample_get_segment(sample), GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    gst_app_src_push_buffer(receiver, buffer);
  }

  // Appends the frame as raw I420.
  void writeRaw(GstSample* sample) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
      warnOnce(rawWarned, "--raw-out: a frame could not be read; it is missing from the file");
      return;
    }
    MappedFrame mapped(info, gst_sample_get_buffer(sample));
    if (!mapped.mapped()) {
      warnOnce(rawWarned, "--raw-out: a frame could not be read; it is missing from the file");
    } else if (!writeI420(mapped.picture(), raw)) {
      warnOnce(rawWarned, "--raw-out: cannot write to the file; frames are missing from it");
    }
  }

  void writeSnapshot(GstSample* sample, long number) {
    std::string error;
    if (writePng(gst_sample_get_buffer(sample), gst_sample_get_caps(sample),
                 frameFileName(settings.snapshotDirectory, number), error)) {
      snapshots.fetch_add(1, std::memory_order_relaxed);
    } else {
      warnOnce(snapshotWarned, "--snapshot-dir: " + error);
    }
  }

  // ----- Main thread -------------------------------------------------------------------------------

  Outcome run(const std::function<void(bool)>& switchCapture, std::string& message) {
    toggle = switchCapture;
    loop = g_main_loop_new(nullptr, FALSE);
    gst_bus_add_watch(GST_ELEMENT_BUS(capture), onBusMessage, this);
    gst_bus_add_watch(GST_ELEMENT_BUS(render), onBusMessage, this);
    watching = true;
    // One clock and one base time for both pipelines, so that running times, and the capture and
    // render times the handlers see, mean the same on both sides.
    clock = gst_system_clock_obtain();
    baseTime = gst_clock_get_time(clock);
    for (GstElement* pipeline : {capture, render}) {
      gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
      gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
      gst_element_set_base_time(pipeline, baseTime);
    }
    startUs = g_get_monotonic_time();
    if (!play(render, "render") || !play(capture, "capture")) {
      endUs = g_get_monotonic_time();
      message = failure;
      return Outcome::kStartFailed;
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

  bool play(GstElement* pipeline, const char* role) {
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

  void recordError(GstMessage* message) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    const bool fromCapture = gst_object_has_as_ancestor(GST_MESSAGE_SRC(message), GST_OBJECT(capture));
    // The sent stream's render side starts with the first captured frame.
    const Tap& tap = fromCapture || receiver != nullptr ? captureTap : renderTap;
    failure = std::string(fromCapture ? "capture" : "render") +
              " pipeline: " + GST_MESSAGE_SRC_NAME(message) + ": " +
              (error != nullptr ? error->message : "unknown error");
    outcome =
        tap.frames.load(std::memory_order_relaxed) == 0 ? Outcome::kStartFailed : Outcome::kFailedMidRun;
    g_clear_error(&error);
  }

  static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    Impl& engine = *static_cast<Impl*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
      case GST_MESSAGE_ERROR:
        if (engine.failure.empty()) {
          engine.recordError(message);
        }
        g_main_loop_quit(engine.loop);
        break;
      case GST_MESSAGE_WARNING: {
        GError* warning = nullptr;
        gst_message_parse_warning(message, &warning, nullptr);
        std::fprintf(stderr, "warning from %s: %s\n", GST_MESSAGE_SRC_NAME(message),
                     warning != nullptr ? warning->message : "");
        g_clear_error(&warning);
        break;
      }
      case GST_MESSAGE_APPLICATION:
        if (gst_message_has_name(message, kFrameLimit)) {
          engine.requestStop();
        }
        break;
      case GST_MESSAGE_EOS:
        engine.onEndOfStream(GST_MESSAGE_SRC(message) == GST_OBJECT(engine.capture));
        break;
      case GST_MESSAGE_STATE_CHANGED:
        if (GST_MESSAGE_SRC(message) == GST_OBJECT(engine.capture)) {
          engine.endWhenPlaying(engine.capture, engine.captureEos);
        } else if (GST_MESSAGE_SRC(message) == GST_OBJECT(engine.render)) {
          engine.endWhenPlaying(engine.render, engine.renderEos);
        }
        break;
      default:
        break;
    }
    return G_SOURCE_CONTINUE;
  }

  void onEndOfStream(bool ofCapture) {
    (ofCapture ? captureEnded : renderEnded) = true;
    if (ofCapture) {
      startDraining();
      if (receiver == nullptr && !renderEnded) {
        renderEos.wanted = true;  // a render source of its own ends with capture
        endWhenPlaying(render, renderEos);
      }
    }
    if (captureEnded && renderEnded) {
      g_main_loop_quit(loop);
    }
  }

  // Ends the capture stream; the render side then drains what was sent and ends too.
  void requestStop() {
    if (!stopRequested) {
      stopRequested = true;
      captureEos.wanted = true;
      endWhenPlaying(capture, captureEos);
      startDraining();
    }
  }

  // The end of stream that the main thread is to send into one pipeline.
  struct PendingEos {
    bool wanted = false;
    bool sent = false;
  };

  // Sends the wanted end of stream once the pipeline plays, at once if it does already, else at the
  // state change that completes. Sent while the pipeline is still on its way to PLAYING, it deadlocks:
  // the source waits for its streaming thread, which waits in a sink for the preroll to end, which
  // waits for the state change that the send holds up.
  void endWhenPlaying(GstElement* pipeline, PendingEos& eos) {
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

  void startDraining() {
    if (drainTimer == 0) {
      drainTimer = g_timeout_add_seconds(kDrainSeconds, onDrainTimeout, this);
    }
  }

  static gboolean onDurationOver(gpointer data) {
    static_cast<Impl*>(data)->requestStop();
    return G_SOURCE_CONTINUE;  // removed by run()
  }

  static gboolean onToggle(gpointer data) {
    Impl& engine = *static_cast<Impl*>(data);
    engine.captureOn = !engine.captureOn;
    ++engine.toggles;
    engine.toggle(engine.captureOn);
    return G_SOURCE_CONTINUE;
  }

  static gboolean onStopPoll(gpointer data) {
    Impl& engine = *static_cast<Impl*>(data);
    if (engine.stopAsked()) {
      engine.outcome = Outcome::kInterrupted;
      g_main_loop_quit(engine.loop);
    }
    return G_SOURCE_CONTINUE;  // removed by run()
  }

  static gboolean onDrainTimeout(gpointer data) {
    Impl& engine = *static_cast<Impl*>(data);
    std::fprintf(stderr, "the pipelines did not drain within %u s; stopping them\n", kDrainSeconds);
    engine.drainTimer = 0;
    g_main_loop_quit(engine.loop);
    return G_SOURCE_REMOVE;
  }

  void stopPipelines() {
    // Capture first, so that nothing is sent to a render pipeline that is stopping.
    for (GstElement* pipeline : {capture, render}) {
      if (pipeline != nullptr) {
        gst_element_set_state(pipeline, GST_STATE_NULL);
      }
    }
  }

  EngineSettings settings;
  GstElement* capture = nullptr;
  GstElement* render = nullptr;
  GstAppSrc* receiver = nullptr;    // the render side's entry for the sent stream, or null
  GstCaps* receiverCaps = nullptr;  // capture streaming thread only
  Tap captureTap;
  Tap renderTap;
  GstClock* clock = nullptr;
  GstClockTime baseTime = 0;
  std::FILE* raw = nullptr;  // capture streaming thread only, once playing

  // Relaxed counts and flags: each stands alone, and the main thread reads them after the pipelines stopped.
  std::atomic<long> sent{0};
  std::atomic<long> snapshots{0};
  std::atomic<long> unmapped{0};
  std::atomic<bool> rawWarned{false};
  std::atomic<bool> snapshotWarned{false};

  // Main thread only.
  GMainLoop* loop = nullptr;
  bool watching = false;
  std::function<void(bool)> toggle;
  std::function<bool()> stopAsked;
  bool captureOn = true;
  long toggles = 0;
  bool stopRequested = false;
  PendingEos captureEos;
  PendingEos renderEos;
  bool captureEnded = false;
  bool renderEnded = false;
  guint drainTimer = 0;
  Outcome outcome = Outcome::kFinished;
  std::string failure;
  gint64 startUs = 0;
  gint64 endUs = 0;
};

GStreamerEngine::GStreamerEngine(EngineSettings settings)
    : impl(std::make_unique<Impl>(std::move(settings))) {}

GStreamerEngine::~GStreamerEngine() = default;

bool GStreamerEngine::build(std::string& error) {
  return impl->build(error);
}

IZorvRTCFrameSource* GStreamerEngine::getFrameSource() {
  return impl.get();
}

GStreamerEngine::Outcome GStreamerEngine::run(const std::function<void(bool)>& switchCapture,
                                              std::string& message) {
  return impl->run(switchCapture, message);
}

void GStreamerEngine::stopWhen(std::function<bool()> asked) {
  impl->stopAsked = std::move(asked);
}

void GStreamerEngine::stop() {
  impl->stopPipelines();
}

long GStreamerEngine::capturedFrames() const {
  return impl->captureTap.frames.load(std::memory_order_relaxed);
}

long GStreamerEngine::renderedFrames() const {
  return impl->renderTap.frames.load(std::memory_order_relaxed);
}

long GStreamerEngine::snapshots() const {
  return impl->snapshots.load(std::memory_order_relaxed);
}

long GStreamerEngine::unmappedFrames() const {
  return impl->unmapped.load(std::memory_order_relaxed);
}

long GStreamerEngine::toggles() const {
  return impl->toggles;
}

double GStreamerEngine::seconds() const {
  return static_cast<double>(impl->endUs - impl->startUs) / 1e6;
}

}  // namespace zorv::skiv::examples
