#include "GStreamerEngine.h"

#include <gst/app/app.h>
#include <gst/gst.h>

#include <memory>
#include <string>
#include <utility>

#include "FrameSender.h"
#include "GStreamerSupport.h"
#include "HostProcess.h"
#include "PipelineRunner.h"

namespace zorv::skiv::examples {
namespace {

// Elements of the pipelines that the engine finds by name.
constexpr char kCaptureFilter[] = "zorv_capture_filter";
constexpr char kRenderFilter[] = "zorv_render_filter";
constexpr char kSender[] = "zorv_send";
constexpr char kReceiver[] = "zorv_receive";

// The render side's jitter buffer when it shows the sent stream: a synchronising sink shows each frame
// this long after its capture time.
constexpr gint64 kNetworkLatency = 100 * GST_MSECOND;
// The most of the sent stream that waits for a render side that falls behind; older frames are dropped
// beyond it, as a congested network would, so that memory and latency stay bounded.
constexpr guint64 kNetworkQueue = GST_SECOND;

// The frames that an element has passed, to its plugins or untouched.
long framesThrough(GstElement* filter) {
  guint64 handed = 0;
  guint64 passed = 0;
  if (filter != nullptr) {
    g_object_get(filter, "frames", &handed, "passed", &passed, nullptr);
  }
  return static_cast<long>(handed + passed);
}

}  // namespace

// The two pipelines, their elements, and the sender between them.
struct GStreamerEngine::Impl final {
  explicit Impl(EngineSettings engineSettings)
      : settings(std::move(engineSettings)),
        sender(settings.rawOutput, settings.snapshotDirectory, settings.snapshotEvery) {}

  ~Impl() {
    stopPipelines();
    runner.reset();  // its bus watches go before the pipelines
    for (GstElement* element : {captureFilter, renderFilter, capture, render}) {
      if (element != nullptr) {
        gst_object_unref(element);
      }
    }
    if (clock != nullptr) {
      gst_object_unref(clock);
    }
  }

  bool build(std::string& error) {
    if (!loadFilterElement(error) || !snapshotsPossible(settings.snapshotDirectory, error) ||
        !sender.openRawOutput(error) || !buildCapture(error) || !buildRender(error)) {
      return false;
    }
    captureFilter = gst_bin_get_by_name(GST_BIN(capture), kCaptureFilter);
    renderFilter = gst_bin_get_by_name(GST_BIN(render), kRenderFilter);
    if (captureFilter == nullptr || renderFilter == nullptr) {
      error = "the pipelines lost the engine's own elements; do not name an element zorv_*";
      return false;
    }
    for (GstElement* filter : {captureFilter, renderFilter}) {
      handPlugins(filter, settings.plugins);
    }
    for (GstElement* pipeline : {capture, render}) {
      onStreamingThreads(pipeline, noteFrameThread);  // the records written there are this host's
    }
    // Out of NULL: the elements make the manager and register the plugins, or say why they cannot.
    return connectSender(error) && getReady(capture, error) && getReady(render, error);
  }

  // SOURCE ! videoconvert ! I420 [! identity] ! zorvskivfilter ! sender. With --frames N, identity ends
  // the stream after N frames: it ends it in place of the next one.
  bool buildCapture(std::string& error) {
    const std::string limit =
        settings.frames > 0 ? " ! identity eos-after=" + std::to_string(settings.frames + 1) : std::string();
    capture = parsePipeline(settings.capture + " ! videoconvert ! video/x-raw,format=I420" + limit +
                                " ! zorvskivfilter name=" + kCaptureFilter + " ! appsink name=" + kSender +
                                " sync=true",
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
  // videoconvert ! I420 ! zorvskivfilter path=render ! SINK.
  bool buildRender(std::string& error) {
    const std::string renderSource =
        showsSentStream() ? std::string("appsrc name=") + kReceiver +
                                " is-live=true format=time min-latency=" + std::to_string(kNetworkLatency) +
                                " max-time=" + std::to_string(kNetworkQueue) +
                                " max-bytes=0 leaky-type=downstream" + " ! jpegenc ! jpegdec"
                          : settings.render;
    render = parsePipeline(renderSource + " ! videoconvert ! video/x-raw,format=I420 ! zorvskivfilter name=" +
                               kRenderFilter + " path=render ! " + settings.sink,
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

  Outcome run(std::string& message) {
    // One clock and one base time for both pipelines, so that running times, and the capture and
    // render times the handlers see, mean the same on both sides.
    clock = gst_system_clock_obtain();
    const GstClockTime baseTime = gst_clock_get_time(clock);
    for (GstElement* pipeline : {capture, render}) {
      gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
      gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
      gst_element_set_base_time(pipeline, baseTime);
    }
    runner = std::make_unique<PipelineRunner>(
        settings, capture, render, sender.sendsToReceiver(),
        PipelineRunner::FrameCounts{[this] { return framesThrough(captureFilter); },
                                    [this] { return framesThrough(renderFilter); }});
    return runner->run([this](bool enable) { g_object_set(captureFilter, "enabled", enable, nullptr); },
                       stopAsked, message);
  }

  void stopPipelines() {
    // The counts first: the elements keep them until they start again.
    captured = framesThrough(captureFilter);
    rendered = framesThrough(renderFilter);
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
  GstElement* captureFilter = nullptr;
  GstElement* renderFilter = nullptr;
  FrameSender sender;
  GstClock* clock = nullptr;
  std::function<bool()> stopAsked;         // main thread only
  std::unique_ptr<PipelineRunner> runner;  // main thread only, from run()
  long captured = 0;                       // main thread only, once stopped
  long rendered = 0;
};

GStreamerEngine::GStreamerEngine(EngineSettings settings)
    : impl(std::make_unique<Impl>(std::move(settings))) {}

GStreamerEngine::~GStreamerEngine() = default;

bool GStreamerEngine::build(std::string& error) {
  return impl->build(error);
}

GStreamerEngine::Outcome GStreamerEngine::run(std::string& message) {
  return impl->run(message);
}

void GStreamerEngine::stopWhen(std::function<bool()> asked) {
  impl->stopAsked = std::move(asked);
}

void GStreamerEngine::stop() {
  impl->stopPipelines();
}

long GStreamerEngine::capturedFrames() const {
  return impl->captured;
}

long GStreamerEngine::renderedFrames() const {
  return impl->rendered;
}

long GStreamerEngine::snapshots() const {
  return impl->sender.snapshots();
}

long GStreamerEngine::toggles() const {
  return impl->runner != nullptr ? impl->runner->toggles() : 0;
}

double GStreamerEngine::seconds() const {
  return impl->runner != nullptr ? impl->runner->seconds() : 0;
}

}  // namespace zorv::skiv::examples
