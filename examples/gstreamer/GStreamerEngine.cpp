#include "GStreamerEngine.h"

#include <gst/app/app.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "FrameSender.h"
#include "FrameTap.h"
#include "GStreamerSupport.h"
#include "HostProcess.h"
#include "PipelineRunner.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples {
namespace {

// Elements of the pipelines that the engine finds by name.
constexpr char kCaptureTap[] = "zorv_capture_tap";
constexpr char kSender[] = "zorv_send";
constexpr char kReceiver[] = "zorv_receive";
constexpr char kRenderTap[] = "zorv_render_tap";

// The render side's jitter buffer when it shows the sent stream: a synchronising sink shows each frame
// this long after its capture time.
constexpr gint64 kNetworkLatency = 100 * GST_MSECOND;
// The most of the sent stream that waits for a render side that falls behind; older frames are dropped
// beyond it, as a congested network would, so that memory and latency stay bounded.
constexpr guint64 kNetworkQueue = GST_SECOND;

}  // namespace

// The two pipelines, the taps where their frames reach the observer, and the sender between them.
struct GStreamerEngine::Impl final : ObservedFrameSource {
  explicit Impl(EngineSettings engineSettings)
      : settings(std::move(engineSettings)),
        sender(settings.rawOutput, settings.snapshotDirectory, settings.snapshotEvery),
        captureTap([this](GstPadProbeInfo* info) { return deliver(true, info); }),
        renderTap([this](GstPadProbeInfo* info) { return deliver(false, info); }) {}

  ~Impl() override {
    stopPipelines();
    runner.reset();  // its bus watches go before the pipelines
    for (GstElement* pipeline : {capture, render}) {
      if (pipeline != nullptr) {
        gst_object_unref(pipeline);
      }
    }
    if (clock != nullptr) {
      gst_object_unref(clock);
    }
  }

  bool build(std::string& error) {
    if (!snapshotsPossible(settings.snapshotDirectory, error) || !sender.openRawOutput(error) ||
        !buildCapture(error) || !buildRender(error)) {
      return false;
    }
    if (!captureTap.attach(capture, kCaptureTap) || !renderTap.attach(render, kRenderTap)) {
      error = "the pipelines lost the engine's own elements; do not name an element zorv_*";
      return false;
    }
    return connectSender(error);
  }

  // SOURCE ! videoconvert ! I420 tap ! sender.
  bool buildCapture(std::string& error) {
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
    return true;
  }

  // The sent stream through jpegenc ! jpegdec as the network, or a SOURCE of its own; then
  // videoconvert ! I420 tap ! SINK.
  bool buildRender(std::string& error) {
    const std::string renderSource =
        showsSentStream() ? std::string("appsrc name=") + kReceiver +
                                " is-live=true format=time min-latency=" + std::to_string(kNetworkLatency) +
                                " max-time=" + std::to_string(kNetworkQueue) +
                                " max-bytes=0 leaky-type=downstream" + " ! jpegenc ! jpegdec"
                          : settings.render;
    render = parsePipeline(renderSource + " ! videoconvert ! capsfilter name=" + kRenderTap +
                               " caps=video/x-raw,format=I420 ! " + settings.sink,
                           "render pipeline", error);
    if (render == nullptr) {
      return false;
    }
    if (!showsSentStream() && !hasSource(render)) {
      error = "render pipeline: \"" + settings.render + "\" has no source element, such as videotestsrc";
      return false;
    }
    return true;
  }

  bool connectSender(std::string& error) {
    GstElement* sink = gst_bin_get_by_name(GST_BIN(capture), kSender);
    if (sink == nullptr) {
      error = "the capture pipeline lost its sender; do not name an element zorv_*";
      return false;
    }
    GstAppSrc* receiver = nullptr;
    if (showsSentStream()) {
      GstElement* element = gst_bin_get_by_name(GST_BIN(render), kReceiver);
      receiver = element != nullptr ? GST_APP_SRC(element) : nullptr;
      if (receiver == nullptr) {
        gst_object_unref(sink);
        error = "the render pipeline lost its receiver; do not name an element zorv_*";
        return false;
      }
    }
    sender.attach(GST_APP_SINK(sink), receiver);
    gst_object_unref(sink);
    return true;
  }

  bool showsSentStream() const { return settings.render.empty(); }

  // Streaming threads: hands one buffer to its path, mapped writable when GStreamer allows, else
  // read-only.
  GstPadProbeReturn deliver(bool ofCapture, GstPadProbeInfo* info) {
    const FrameTap& tap = ofCapture ? captureTap : renderTap;
    std::atomic<long>& passedFrames = ofCapture ? captured : rendered;
    if (ofCapture && settings.frames > 0 && passedFrames.load(std::memory_order_relaxed) >= settings.frames) {
      return GST_PAD_PROBE_DROP;  // past the limit: no handler sees it, so nothing downstream does
    }
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    std::optional<MappedFrame> mapped;
    if (tap.known()) {
      mapped.emplace(tap.info(), buffer);
    }
    if (mapped && mapped->mapped()) {
      ZorvRTCVideoFrame& frame = mapped->picture();
      const GstClockTime now = gst_clock_get_time(clock);
      const guint64 runningTime =
          gst_segment_to_running_time(&tap.segment(), GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
      frame.presentationTimeUs = static_cast<int64_t>(
          (GST_CLOCK_TIME_IS_VALID(runningTime) ? baseTime + runningTime : now) / GST_USECOND);
      noteFrameThread();  // its log records are this host's
      if (observer != nullptr && ofCapture) {
        observer->onCaptureVideoFrame(&frame);
      } else if (observer != nullptr) {
        int64_t renderTimeUs = static_cast<int64_t>(now / GST_USECOND);
        observer->onRenderVideoFrame(&frame, &renderTimeUs);
      }
    } else {
      unmapped.fetch_add(1, std::memory_order_relaxed);
    }
    const long passed = passedFrames.fetch_add(1, std::memory_order_relaxed) + 1;
    if (ofCapture && passed == settings.frames) {
      PipelineRunner::postStopRequest(capture);
    }
    return GST_PAD_PROBE_OK;
  }

  Outcome run(const std::function<void(bool)>& switchCapture, std::string& message) {
    // One clock and one base time for both pipelines, so that running times, and the capture and
    // render times the handlers see, mean the same on both sides.
    clock = gst_system_clock_obtain();
    baseTime = gst_clock_get_time(clock);
    for (GstElement* pipeline : {capture, render}) {
      gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
      gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
      gst_element_set_base_time(pipeline, baseTime);
    }
    runner = std::make_unique<PipelineRunner>(settings, capture, render, sender.sendsToReceiver(),
                                              PipelineRunner::FrameCounts{captured, rendered});
    return runner->run(switchCapture, stopAsked, message);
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
  FrameSender sender;
  FrameTap captureTap;
  FrameTap renderTap;
  GstClock* clock = nullptr;
  GstClockTime baseTime = 0;
  std::function<bool()> stopAsked;         // main thread only
  std::unique_ptr<PipelineRunner> runner;  // main thread only, from run()

  // Relaxed counts: each stands alone, and the main thread reads them after the pipelines stopped.
  std::atomic<long> captured{0};  // frames that passed the capture tap
  std::atomic<long> rendered{0};  // frames that passed the render tap
  std::atomic<long> unmapped{0};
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
  return impl->captured.load(std::memory_order_relaxed);
}

long GStreamerEngine::renderedFrames() const {
  return impl->rendered.load(std::memory_order_relaxed);
}

long GStreamerEngine::snapshots() const {
  return impl->sender.snapshots();
}

long GStreamerEngine::unmappedFrames() const {
  return impl->unmapped.load(std::memory_order_relaxed);
}

long GStreamerEngine::toggles() const {
  return impl->runner != nullptr ? impl->runner->toggles() : 0;
}

double GStreamerEngine::seconds() const {
  return impl->runner != nullptr ? impl->runner->seconds() : 0;
}

}  // namespace zorv::skiv::examples
