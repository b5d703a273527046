#include "CallEngine.h"

#define GST_USE_UNSTABLE_API  // the WebRTC library's API is marked unstable in GStreamer 1.22
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "FrameImage.h"
#include "FrameStamp.h"
#include "GStreamerSupport.h"

namespace zorv::skiv::examples {
namespace {

constexpr char kGate[] = "zorv_gate";
constexpr char kCaptureTap[] = "zorv_capture_tap";
constexpr char kSend[] = "zorv_send";
constexpr char kRenderTap[] = "zorv_render_tap";
constexpr int kPayloadType = 96;
constexpr char kRtpCaps[] = "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96";

// The elements a call needs beyond the capture description, and where each comes from.
struct Needed {
  const char* element;
  const char* package;
};
constexpr Needed kNeeded[] = {
    {"webrtcbin", "gstreamer1.0-plugins-bad"},  {"nicesrc", "gstreamer1.0-nice"},
    {"vp8enc", "gstreamer1.0-plugins-good"},    {"vp8dec", "gstreamer1.0-plugins-good"},
    {"rtpvp8pay", "gstreamer1.0-plugins-good"}, {"valve", "gstreamer1.0-plugins-base"},
};

int64_t nowUs() {
  return g_get_monotonic_time();
}

// Work that the streaming threads hand to the main loop, run there in the order it came. Process-wide,
// so that a wake-up still queued when an engine goes finds it.
struct MainLoopQueue {
  std::mutex mutex;  // guards work: GLib's own locking of its sources is hidden from ThreadSanitizer
  std::deque<std::function<void()>> work;

  static gboolean drain(gpointer data) {
    auto& queue = *static_cast<MainLoopQueue*>(data);
    std::deque<std::function<void()>> taken;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      taken.swap(queue.work);
    }
    for (std::function<void()>& item : taken) {
      item();
    }
    return G_SOURCE_REMOVE;
  }
};

// Runs work on the main loop, always later: from a streaming thread, and from the main thread too.
void onMainLoop(std::function<void()> work) {
  static MainLoopQueue queue;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    wake = queue.work.empty();
    queue.work.push_back(std::move(work));
  }
  if (wake) {
    g_idle_add(MainLoopQueue::drain, &queue);
  }
}

std::string snapshotName(const std::string& directory, int participant, const std::string& stream,
                         uint32_t number) {
  char name[96];
  std::snprintf(name, sizeof name, "participant%d-%s-%06u.png", participant, stream.c_str(), number);
  return directory + "/" + name;
}

// The I420 picture of one tap: its caps, from the caps event, on its streaming thread only.
struct TapFormat {
  GstVideoInfo info{};
  GstCaps* caps = nullptr;

  ~TapFormat() { gst_caps_replace(&caps, nullptr); }
  bool known() const { return caps != nullptr; }
  void onEvent(GstEvent* event) {
    if (GST_EVENT_TYPE(event) != GST_EVENT_CAPS) {
      return;
    }
    GstCaps* newCaps = nullptr;
    gst_event_parse_caps(event, &newCaps);
    if (gst_video_info_from_caps(&info, newCaps)) {
      gst_caps_replace(&caps, newCaps);
    }
  }
};

}  // namespace

struct CallEngine::Impl final : ObservedFrameSource {
  // One remote participant: the webrtcbin that carries both directions, and the stream it renders.
  struct Peer {
    Impl* engine = nullptr;
    int id = 0;
    bool offerer = false;
    GstElement* webrtc = nullptr;
    std::vector<GstElement*> sendElements;
    bool connected = false;  // main thread only
    int64_t addedUs = 0;     // main thread only
    // The render side, on the stream's own streaming thread; the counts are read by the main thread.
    TapFormat format;
    std::FILE* raw = nullptr;
    std::atomic<long> frames{0};  // relaxed: counts, read alone
    std::atomic<long> unstamped{0};
    std::atomic<int64_t> firstUs{0};  // relaxed: a watchdog's reading, nothing is published with it
    std::atomic<int64_t> lastUs{0};
    std::atomic<int64_t> latencySumUs{0};
    std::atomic<int64_t> latencyWorstUs{0};
    std::atomic<int64_t> latencyCount{0};
  };

  Impl(CallSettings callSettings, Events callEvents)
      : settings(std::move(callSettings)), events(std::move(callEvents)) {}

  ~Impl() override {
    stop();
    for (auto& [id, peer] : peers) {
      if (peer->raw != nullptr) {
        std::fclose(peer->raw);
      }
    }
    if (pipeline != nullptr) {
      gst_bus_remove_watch(GST_ELEMENT_BUS(pipeline));
      gst_object_unref(pipeline);
    }
    if (sentRaw != nullptr) {
      std::fclose(sentRaw);
    }
  }

  bool build(std::string& error) {
    if (!snapshotsPossible(settings.snapshotDirectory, error)) {
      return false;
    }
    if (!settings.rawDirectory.empty()) {
      const std::string path = rawName("sent");
      sentRaw = std::fopen(path.c_str(), "wb");
      if (sentRaw == nullptr) {
        error = "--raw-dir: cannot create " + path;
        return false;
      }
    }
    pipeline =
        parsePipeline(settings.capture + " ! valve name=" + kGate +
                          " drop=true ! videoconvert ! capsfilter name=" + kCaptureTap +
                          " caps=video/x-raw,format=I420 ! tee name=" + kSend + " allow-not-linked=true",
                      "capture pipeline", error);
    if (pipeline == nullptr) {
      return false;
    }
    if (!hasSource(pipeline)) {
      error = "capture pipeline: \"" + settings.capture + "\" has no source element, such as videotestsrc";
      return false;
    }
    GstElement* tap = gst_bin_get_by_name(GST_BIN(pipeline), kCaptureTap);
    tee = gst_bin_get_by_name(GST_BIN(pipeline), kSend);
    gate = gst_bin_get_by_name(GST_BIN(pipeline), kGate);
    if (tap == nullptr || tee == nullptr || gate == nullptr) {
      if (tap != nullptr) {
        gst_object_unref(tap);
      }
      error = "the capture pipeline lost the engine's own elements; do not name an element zorv_*";
      return false;
    }
    addProbe(tap, onCaptureTap, this);
    gst_object_unref(tap);
    gst_object_unref(tee);  // the pipeline holds them
    gst_object_unref(gate);
    gst_bus_add_watch(GST_ELEMENT_BUS(pipeline), onBusMessage, this);
    return true;
  }

  std::string rawName(const std::string& stream) const {
    return settings.rawDirectory + "/participant" + std::to_string(settings.participant) + "-" + stream +
           ".i420";
  }

  static void addProbe(GstElement* element, GstPadProbeCallback callback, gpointer data) {
    GstPad* pad = gst_element_get_static_pad(element, "src");
    gst_pad_add_probe(
        pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
        callback, data, nullptr);
    gst_object_unref(pad);
  }

  bool play(std::string& error) {
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
      return true;
    }
    GstMessage* message = gst_bus_pop_filtered(GST_ELEMENT_BUS(pipeline), GST_MESSAGE_ERROR);
    error = message != nullptr ? describeError(message) : "capture pipeline: cannot start";
    if (message != nullptr) {
      gst_message_unref(message);
    }
    return false;
  }

  static std::string describeError(GstMessage* message) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    std::string text = std::string("pipeline: ") + GST_MESSAGE_SRC_NAME(message) + ": " +
                       (error != nullptr ? error->message : "unknown error");
    g_clear_error(&error);
    return text;
  }

  static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    Impl& engine = *static_cast<Impl*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !engine.stopped) {
      engine.events.failed(describeError(message));
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
      GError* warning = nullptr;
      gst_message_parse_warning(message, &warning, nullptr);
      std::fprintf(stderr, "warning from %s: %s\n", GST_MESSAGE_SRC_NAME(message),
                   warning != nullptr ? warning->message : "");
      g_clear_error(&warning);
    }
    return G_SOURCE_CONTINUE;
  }

  // ----- Peers, main thread ----------------------------------------------------------------------

  void addPeer(int id, bool offerer) {
    auto owned = std::make_unique<Peer>();
    Peer& peer = *owned;
    peer.engine = this;
    peer.id = id;
    peer.offerer = offerer;
    peer.addedUs = nowUs();
    if (!settings.rawDirectory.empty()) {
      peer.raw = std::fopen(rawName("from" + std::to_string(id)).c_str(), "wb");
    }
    peers[id] = std::move(owned);

    GstElement* queue = gst_element_factory_make("queue", nullptr);
    g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", 3u, "max-size-bytes", 0u,
                 "max-size-time", guint64{0}, nullptr);
    GstElement* encoder = gst_element_factory_make("vp8enc", nullptr);
    g_object_set(encoder, "deadline", gint64{1}, "target-bitrate",
                 static_cast<gint>(settings.bitrateKbps * 1000), "keyframe-max-dist", 30, "cpu-used", 4,
                 nullptr);
    GstElement* payloader = gst_element_factory_make("rtpvp8pay", nullptr);
    g_object_set(payloader, "pt", kPayloadType, nullptr);
    GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
    GstCaps* rtpCaps = gst_caps_from_string(kRtpCaps);
    g_object_set(filter, "caps", rtpCaps, nullptr);
    peer.webrtc = gst_element_factory_make("webrtcbin", nullptr);
    g_object_set(peer.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
                 static_cast<guint>(settings.jitterMs), nullptr);
    peer.sendElements = {queue, encoder, payloader, filter};
    gst_bin_add_many(GST_BIN(pipeline), queue, encoder, payloader, filter, peer.webrtc, nullptr);
    gst_element_link_many(queue, encoder, payloader, filter, nullptr);

    g_signal_connect(peer.webrtc, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), &peer);
    g_signal_connect(peer.webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), &peer);
    g_signal_connect(peer.webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), &peer);
    g_signal_connect(peer.webrtc, "pad-added", G_CALLBACK(onPadAdded), &peer);

    GstPad* sink = gst_element_request_pad_simple(peer.webrtc, "sink_%u");
    GstPad* source = gst_element_get_static_pad(filter, "src");
    gst_pad_link(source, sink);
    gst_object_unref(source);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver != nullptr) {
      g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV,
                   "codec-preferences", rtpCaps, nullptr);
      gst_object_unref(transceiver);
    }
    gst_object_unref(sink);
    gst_caps_unref(rtpCaps);

    // Playing before the tee feeds it: a frame pushed into a queue that is not yet playing would
    // come back as flushing, and stop the capture for good.
    for (GstElement* element : {peer.webrtc, filter, payloader, encoder, queue}) {
      gst_element_sync_state_with_parent(element);
    }
    GstPad* branch = gst_element_request_pad_simple(tee, "src_%u");
    GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
    gst_pad_link(branch, queueSink);
    gst_object_unref(queueSink);
    gst_object_unref(branch);  // the tee keeps its request pad until the pipeline goes
  }

  // Streaming or main thread: the offerer offers once its transceiver is there.
  static void onNegotiationNeeded(GstElement*, gpointer data) {
    Peer& peer = *static_cast<Peer*>(data);
    if (!peer.offerer) {
      return;
    }
    GstPromise* promise = gst_promise_new_with_change_func(onDescriptionCreated, &peer, nullptr);
    g_signal_emit_by_name(peer.webrtc, "create-offer", nullptr, promise);
  }

  // webrtcbin's thread: an offer or answer was made; it becomes the local description and goes out.
  static void onDescriptionCreated(GstPromise* promise, gpointer data) {
    Peer& peer = *static_cast<Peer*>(data);
    const char* kind = peer.offerer ? "offer" : "answer";
    GstWebRTCSessionDescription* description = nullptr;
    if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
      gst_structure_get(gst_promise_get_reply(promise), kind, GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                        &description, nullptr);
    }
    gst_promise_unref(promise);
    if (description == nullptr) {
      const int id = peer.id;
      Impl* engine = peer.engine;
      onMainLoop([engine, id, kind] {
        if (!engine->stopped) {
          engine->events.failed(std::string("webrtcbin made no ") + kind + " for participant " +
                                std::to_string(id));
        }
      });
      return;
    }
    g_signal_emit_by_name(peer.webrtc, "set-local-description", description, nullptr);
    gchar* text = gst_sdp_message_as_text(description->sdp);
    SignalMessage message(kind);
    message.set("sdp", std::string(text));
    g_free(text);
    gst_webrtc_session_description_free(description);
    peer.engine->toPeer(peer.id, std::move(message));
  }

  static void onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    Peer& peer = *static_cast<Peer*>(data);
    SignalMessage message("candidate");
    message.set("mline", static_cast<int64_t>(mline)).set("candidate", std::string(candidate));
    peer.engine->toPeer(peer.id, std::move(message));
  }

  void toPeer(int id, SignalMessage message) {
    onMainLoop([this, id, message = std::move(message)] {
      if (!stopped) {
        events.signal(id, message);
      }
    });
  }

  static void onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
    Peer& peer = *static_cast<Peer*>(data);
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
      Impl* engine = peer.engine;
      Peer* target = &peer;
      onMainLoop([engine, target] {
        if (!engine->stopped && !target->connected) {
          target->connected = true;
          engine->events.connected(target->id);
        }
      });
    }
  }

  bool onSignal(int id, const SignalMessage& message, std::string& error) {
    Peer& peer = *peers.at(id);
    const std::string type = message.type();
    if (type == "candidate") {
      g_signal_emit_by_name(peer.webrtc, "add-ice-candidate", static_cast<guint>(message.number("mline")),
                            message.text("candidate").c_str());
      return true;
    }
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new_from_text(message.text("sdp").c_str(), &sdp);
    if (sdp == nullptr || gst_sdp_message_medias_len(sdp) == 0) {
      if (sdp != nullptr) {
        gst_sdp_message_free(sdp);
      }
      error = "the " + type + " of participant " + std::to_string(id) + " is not a session description";
      return false;
    }
    const bool offer = type == "offer";
    GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
        offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
    GstPromise* promise =
        offer ? gst_promise_new_with_change_func(onRemoteOfferSet, &peer, nullptr) : nullptr;
    g_signal_emit_by_name(peer.webrtc, "set-remote-description", description, promise);
    gst_webrtc_session_description_free(description);
    return true;
  }

  static void onRemoteOfferSet(GstPromise* promise, gpointer data) {
    Peer& peer = *static_cast<Peer*>(data);
    gst_promise_unref(promise);
    GstPromise* answer = gst_promise_new_with_change_func(onDescriptionCreated, &peer, nullptr);
    g_signal_emit_by_name(peer.webrtc, "create-answer", nullptr, answer);
  }

  // ----- Streaming threads -----------------------------------------------------------------------

  // A remote stream arrived: it gets its own render branch, started on its own streaming thread.
  static void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
    Peer& peer = *static_cast<Peer*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) {
      return;
    }
    GError* error = nullptr;
    GstElement* branch = gst_parse_bin_from_description(
        (std::string("queue ! rtpvp8depay ! vp8dec ! videoconvert ! capsfilter name=") + kRenderTap +
         " caps=video/x-raw,format=I420 ! fakesink sync=false async=false")
            .c_str(),
        TRUE, &error);
    if (branch == nullptr) {
      g_clear_error(&error);
      return;
    }
    GstElement* tap = gst_bin_get_by_name(GST_BIN(branch), kRenderTap);
    addProbe(tap, onRenderTap, &peer);
    gst_object_unref(tap);
    gst_bin_add(GST_BIN(peer.engine->pipeline), branch);
    gst_element_sync_state_with_parent(branch);
    GstPad* sink = gst_element_get_static_pad(branch, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
  }

  static GstPadProbeReturn onCaptureTap(GstPad*, GstPadProbeInfo* info, gpointer data) {
    Impl& engine = *static_cast<Impl*>(data);
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) == 0) {
      engine.captureFormat.onEvent(GST_PAD_PROBE_INFO_EVENT(info));
      return GST_PAD_PROBE_OK;
    }
    if (!engine.captureFormat.known() ||
        (engine.settings.frames > 0 &&
         engine.captured.load(std::memory_order_relaxed) >= engine.settings.frames)) {
      return GST_PAD_PROBE_DROP;  // past the limit: no handler sees it, so no peer does
    }
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    const long number = engine.captured.load(std::memory_order_relaxed) + 1;
    {
      MappedFrame mapped(engine.captureFormat.info, buffer);
      if (!mapped.mapped()) {
        return GST_PAD_PROBE_DROP;
      }
      ZorvRTCVideoFrame& frame = mapped.picture();
      const FrameStamp stamp{static_cast<uint32_t>(number), nowUs()};
      if (frame.writable != 0) {
        engine.drawParticipant(frame);
        drawStamp(frame, stamp);
      }
      frame.presentationTimeUs = stamp.captureUs;
      if (engine.observer != nullptr) {
        engine.observer->onCaptureVideoFrame(&frame);
      }
      if (engine.sentRaw != nullptr && !writeI420(frame, engine.sentRaw)) {
        warnOnce(engine.rawWarned, "--raw-dir: cannot write the sent frames");
      }
    }
    if (!engine.settings.snapshotDirectory.empty() && number % engine.settings.snapshotEvery == 0) {
      engine.snapshot(buffer, engine.captureFormat.caps, "sent", static_cast<uint32_t>(number));
    }
    engine.captured.store(number, std::memory_order_relaxed);  // one streaming thread writes it
    if (number == engine.settings.frames) {
      onMainLoop([&engine] {
        if (!engine.stopped) {
          engine.events.captureDone();
        }
      });
    }
    return GST_PAD_PROBE_OK;
  }

  static GstPadProbeReturn onRenderTap(GstPad*, GstPadProbeInfo* info, gpointer data) {
    Peer& peer = *static_cast<Peer*>(data);
    Impl& engine = *peer.engine;
    if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) == 0) {
      peer.format.onEvent(GST_PAD_PROBE_INFO_EVENT(info));
      return GST_PAD_PROBE_OK;
    }
    if (!peer.format.known()) {
      return GST_PAD_PROBE_OK;
    }
    GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    FrameStamp stamp;
    bool stamped = false;
    {
      MappedFrame mapped(peer.format.info, buffer);
      if (!mapped.mapped()) {
        return GST_PAD_PROBE_OK;
      }
      ZorvRTCVideoFrame& frame = mapped.picture();
      int64_t renderUs = nowUs();
      stamped = readStamp(frame, stamp);
      frame.presentationTimeUs = stamped ? stamp.captureUs : renderUs;
      if (engine.observer != nullptr) {
        engine.observer->onRenderVideoFrame(&frame, &renderUs);
      }
      if (stamped) {
        const int64_t latency = renderUs - stamp.captureUs;
        peer.latencySumUs.fetch_add(latency, std::memory_order_relaxed);
        peer.latencyCount.fetch_add(1, std::memory_order_relaxed);
        if (latency > peer.latencyWorstUs.load(std::memory_order_relaxed)) {
          peer.latencyWorstUs.store(latency, std::memory_order_relaxed);  // this stream's thread only
        }
      } else {
        peer.unstamped.fetch_add(1, std::memory_order_relaxed);
      }
      if (peer.raw != nullptr && !writeI420(frame, peer.raw)) {
        warnOnce(engine.rawWarned, "--raw-dir: cannot write the received frames");
      }
      if (peer.firstUs.load(std::memory_order_relaxed) == 0) {
        peer.firstUs.store(renderUs, std::memory_order_relaxed);
      }
      peer.lastUs.store(renderUs, std::memory_order_relaxed);
      peer.frames.fetch_add(1, std::memory_order_relaxed);
    }
    if (stamped && !engine.settings.snapshotDirectory.empty() &&
        stamp.number % engine.settings.snapshotEvery == 0) {
      engine.snapshot(buffer, peer.format.caps, "from" + std::to_string(peer.id), stamp.number);
    }
    return GST_PAD_PROBE_OK;
  }

  void snapshot(GstBuffer* buffer, GstCaps* caps, const std::string& stream, uint32_t number) {
    std::string error;
    if (writePng(buffer, caps, snapshotName(settings.snapshotDirectory, settings.participant, stream, number),
                 error)) {
      snapshotCount.fetch_add(1, std::memory_order_relaxed);
    } else {
      warnOnce(snapshotWarned, "--snapshot-dir: " + error);
    }
  }

  // The participant's number, big, at the top right, where neither the overlay nor the mask goes.
  void drawParticipant(ZorvRTCVideoFrame& frame) const {
    const int32_t scale = std::max<int32_t>(1, frame.width / 80);
    const std::string text = "#" + std::to_string(settings.participant);
    const PixelRect box = textBox(0, 0, scale, static_cast<int32_t>(text.size()));
    drawText(frame, frame.width - box.width - 2 * scale, 2 * scale, scale, text.c_str());
  }

  // ----- Main thread -----------------------------------------------------------------------------

  void stop() {
    if (pipeline != nullptr && !stopped) {
      stopped = true;  // what the streaming threads posted and is still queued is dropped
      gst_element_set_state(pipeline, GST_STATE_NULL);
    }
  }

  CallSettings settings;
  Events events;
  GstElement* pipeline = nullptr;
  GstElement* tee = nullptr;                   // owned by the pipeline
  GstElement* gate = nullptr;                  // owned by the pipeline
  std::map<int, std::unique_ptr<Peer>> peers;  // changed on the main thread only; a Peer never moves
  std::vector<int> order;                      // peers in the order they were added
  bool stopped = false;                        // main thread only

  TapFormat captureFormat;       // capture streaming thread only
  std::FILE* sentRaw = nullptr;  // capture streaming thread only, once playing
  // Relaxed counts and flags: each stands alone; the main thread reads them alone too.
  std::atomic<long> captured{0};
  std::atomic<long> snapshotCount{0};
  std::atomic<bool> rawWarned{false};
  std::atomic<bool> snapshotWarned{false};
};

CallEngine::CallEngine(CallSettings settings, Events events)
    : impl(std::make_unique<Impl>(std::move(settings), std::move(events))) {}

CallEngine::~CallEngine() = default;

bool CallEngine::checkElements(std::string& error) {
  for (const Needed& needed : kNeeded) {
    if (!elementInstalled(needed.element, needed.package, error)) {
      return false;
    }
  }
  return true;
}

bool CallEngine::build(std::string& error) {
  return impl->build(error);
}

IZorvRTCFrameSource* CallEngine::getFrameSource() {
  return impl.get();
}

bool CallEngine::play(std::string& error) {
  return impl->play(error);
}

void CallEngine::startCapture() {
  g_object_set(impl->gate, "drop", FALSE, nullptr);
}

void CallEngine::addPeer(int peer, bool offerer) {
  impl->order.push_back(peer);
  impl->addPeer(peer, offerer);
}

bool CallEngine::hasPeer(int peer) const {
  return impl->peers.count(peer) != 0;
}

bool CallEngine::onSignal(int peer, const SignalMessage& message, std::string& error) {
  return impl->onSignal(peer, message, error);
}

void CallEngine::stop() {
  impl->stop();
}

long CallEngine::capturedFrames() const {
  return impl->captured.load(std::memory_order_relaxed);
}

long CallEngine::renderedFrames() const {
  long frames = 0;
  for (const auto& [id, peer] : impl->peers) {
    frames += peer->frames.load(std::memory_order_relaxed);
  }
  return frames;
}

long CallEngine::snapshots() const {
  return impl->snapshotCount.load(std::memory_order_relaxed);
}

std::vector<StreamStats> CallEngine::streams() const {
  std::vector<StreamStats> list;
  for (const int id : impl->order) {
    const Impl::Peer& peer = *impl->peers.at(id);
    StreamStats stats;
    stats.peer = id;
    stats.frames = peer.frames.load(std::memory_order_relaxed);
    stats.unstamped = peer.unstamped.load(std::memory_order_relaxed);
    stats.lastFrameUs = peer.lastUs.load(std::memory_order_relaxed);
    stats.addedUs = peer.addedUs;
    stats.seconds =
        stats.frames > 1
            ? static_cast<double>(stats.lastFrameUs - peer.firstUs.load(std::memory_order_relaxed)) / 1e6
            : 0;
    const int64_t count = peer.latencyCount.load(std::memory_order_relaxed);
    stats.meanLatencyMs = count > 0 ? static_cast<double>(peer.latencySumUs.load(std::memory_order_relaxed)) /
                                          static_cast<double>(count) / 1e3
                                    : 0;
    stats.worstLatencyMs = static_cast<double>(peer.latencyWorstUs.load(std::memory_order_relaxed)) / 1e3;
    list.push_back(stats);
  }
  return list;
}

}  // namespace zorv::skiv::examples
