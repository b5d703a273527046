#include "PeerLink.h"

#define GST_USE_UNSTABLE_API  // the WebRTC library's API is marked unstable in GStreamer 1.22
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <cstdio>
#include <string>
#include <utility>

namespace zorv::skiv::examples {
namespace {

// Must equal the payload in kRtpCaps: with another number the payloader's output would not fit the
// filter behind it.
constexpr int kPayloadType = 96;
constexpr char kRtpCaps[] = "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96";

// ICE gathers on the given addresses only (libnice then lists no interface of its own, and takes
// loopback, which it skips otherwise), asks no router to open a port (UPnP), and offers TCP only when
// asked: a call on this machine sends nothing beyond loopback. False, with the reason, when webrtcbin's
// agent is not libnice's or an address is not one.
bool keepIceWhereTold(GstElement* webrtc, const CallSettings& settings, std::string& error) {
  GObject* ice = nullptr;
  g_object_get(webrtc, "ice-agent", &ice, nullptr);
  NiceAgent* agent = nullptr;
  if (ice != nullptr && g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent") != nullptr) {
    g_object_get(ice, "agent", &agent, nullptr);
  }
  if (agent == nullptr) {
    if (ice != nullptr) {
      g_object_unref(ice);
    }
    error = "webrtcbin's ICE agent is not libnice's: its addresses cannot be kept to --ice-address";
    return false;
  }
  g_object_set(agent, "upnp", FALSE, nullptr);
  g_object_set(ice, "ice-tcp", settings.iceTcp ? TRUE : FALSE, nullptr);
  const std::vector<std::string> loopback = {"127.0.0.1"};
  bool added = true;
  for (const std::string& text : settings.iceAddresses.empty() ? loopback : settings.iceAddresses) {
    NiceAddress address;
    nice_address_init(&address);
    if (!nice_address_set_from_string(&address, text.c_str()) ||
        !nice_agent_add_local_address(agent, &address)) {
      error = "ICE cannot gather on '" + text + "'";
      added = false;
      break;
    }
  }
  g_object_unref(agent);
  g_object_unref(ice);
  return added;
}

// The payload type that the first media of an offer gives VP8; 0 when it gives VP8 none.
int offeredVp8(const GstSDPMessage* sdp) {
  const GstSDPMedia* media = gst_sdp_message_get_media(sdp, 0);
  for (guint i = 0; media != nullptr && i < gst_sdp_media_attributes_len(media); ++i) {
    const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, i);
    int payloadType = 0;
    char encoding[16] = {};
    if (g_strcmp0(attribute->key, "rtpmap") == 0 && attribute->value != nullptr &&
        std::sscanf(attribute->value, "%d %15[^/]", &payloadType, encoding) == 2 &&
        g_ascii_strcasecmp(encoding, "VP8") == 0 && payloadType >= 96 && payloadType <= 127) {
      return payloadType;
    }
  }
  return 0;
}

}  // namespace

// raw passes on to the remote stream, which closes it in its destructor.
PeerLink::PeerLink(int remoteId, bool offerer, Events linkEvents, StreamContext context, std::FILE* raw)
    : addedUs(g_get_monotonic_time()),
      peer(remoteId),
      offers(offerer),
      events(std::move(linkEvents)),
      remote(remoteId, context, raw) {}

void PeerLink::build(GstElement* into, GstElement* tee, const CallSettings& settings) {
  pipeline = into;
  GstElement* queue = gst_element_factory_make("queue", nullptr);
  g_object_set(queue, "leaky", 2 /* downstream */, "max-size-buffers", 3u, "max-size-bytes", 0u,
               "max-size-time", guint64{0}, nullptr);
  GstElement* encoder = gst_element_factory_make("vp8enc", nullptr);
  g_object_set(encoder, "deadline", gint64{1}, "target-bitrate",
               static_cast<gint>(settings.bitrateKbps * 1000), "keyframe-max-dist", 30, "cpu-used", 4,
               nullptr);
  payloader = gst_element_factory_make("rtpvp8pay", nullptr);
  g_object_set(payloader, "pt", kPayloadType, nullptr);
  GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
  rtpFilter = filter;
  GstCaps* rtpCaps = gst_caps_from_string(kRtpCaps);
  g_object_set(filter, "caps", rtpCaps, nullptr);
  webrtc = gst_element_factory_make("webrtcbin", nullptr);
  g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency",
               static_cast<guint>(settings.jitterMs), nullptr);
  if (std::string error; !keepIceWhereTold(webrtc, settings, error)) {
    events.failed(error);
  }
  gst_bin_add_many(GST_BIN(pipeline), queue, encoder, payloader, filter, webrtc, nullptr);
  gst_element_link_many(queue, encoder, payloader, filter, nullptr);

  g_signal_connect(webrtc, "on-negotiation-needed", G_CALLBACK(onNegotiationNeeded), this);
  g_signal_connect(webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), this);
  g_signal_connect(webrtc, "notify::connection-state", G_CALLBACK(onConnectionState), this);
  g_signal_connect(webrtc, "pad-added", G_CALLBACK(onPadAdded), this);

  GstPad* sink = gst_element_request_pad_simple(webrtc, "sink_%u");
  GstPad* source = gst_element_get_static_pad(filter, "src");
  gst_pad_link(source, sink);
  gst_object_unref(source);
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  g_object_get(sink, "transceiver", &transceiver, nullptr);
  if (transceiver != nullptr) {
    g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences",
                 rtpCaps, nullptr);
    gst_object_unref(transceiver);
  }
  gst_object_unref(sink);
  gst_caps_unref(rtpCaps);

  // Playing before the tee feeds it: a frame pushed into a queue that is not yet playing would come
  // back as flushing, and stop the capture for good.
  for (GstElement* element : {webrtc, filter, payloader, encoder, queue}) {
    gst_element_sync_state_with_parent(element);
  }
  GstPad* branch = gst_element_request_pad_simple(tee, "src_%u");
  GstPad* queueSink = gst_element_get_static_pad(queue, "sink");
  gst_pad_link(branch, queueSink);
  gst_object_unref(queueSink);
  gst_object_unref(branch);  // the tee keeps its request pad until the pipeline goes
}

// Streaming or main thread: the offerer offers once its transceiver is there.
void PeerLink::onNegotiationNeeded(GstElement*, gpointer data) {
  PeerLink& link = *static_cast<PeerLink*>(data);
  // The answering side's negotiation starts with the peer's offer, in onRemoteOfferSet().
  if (!link.offers) {
    return;
  }
  GstPromise* promise = gst_promise_new_with_change_func(onDescriptionCreated, &link, nullptr);
  g_signal_emit_by_name(link.webrtc, "create-offer", nullptr, promise);
}

// webrtcbin's thread: an offer or answer was made; it becomes the local description and goes out.
void PeerLink::onDescriptionCreated(GstPromise* promise, gpointer data) {
  PeerLink& link = *static_cast<PeerLink*>(data);
  // Names both the field in webrtcbin's reply and the type of the message that goes out.
  const char* kind = link.offers ? "offer" : "answer";
  GstWebRTCSessionDescription* description = nullptr;
  // Stays null when the promise was not answered or the reply has no such field; both end in
  // events.failed.
  if (gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED) {
    gst_structure_get(gst_promise_get_reply(promise), kind, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description,
                      nullptr);
  }
  // The description is a copy of its own, so it outlives the reply freed here and must be freed
  // separately.
  gst_promise_unref(promise);
  if (description == nullptr) {
    link.events.failed(std::string("webrtcbin made no ") + kind + " for participant " +
                       std::to_string(link.peer));
    return;
  }
  g_signal_emit_by_name(link.webrtc, "set-local-description", description, nullptr);
  gchar* text = gst_sdp_message_as_text(description->sdp);
  SignalMessage message(kind);
  message.set("sdp", std::string(text));
  g_free(text);
  gst_webrtc_session_description_free(description);
  link.events.signal(std::move(message));
}

// Sends each local candidate as soon as it is found; the media line goes along because the peer's
// add-ice-candidate needs both.
void PeerLink::onIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
  PeerLink& link = *static_cast<PeerLink*>(data);
  SignalMessage message("candidate");
  message.set("mline", static_cast<int64_t>(mline)).set("candidate", std::string(candidate));
  link.events.signal(std::move(message));
}

// The notification carries no value, so the state is read back from the property. Other states are
// not reported: a connection that breaks later shows in the stream's missing frames.
void PeerLink::onConnectionState(GstElement* webrtc, GParamSpec*, gpointer data) {
  GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
  g_object_get(webrtc, "connection-state", &state, nullptr);
  if (state == GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED) {
    static_cast<PeerLink*>(data)->events.connected();
  }
}

bool PeerLink::onSignal(const SignalMessage& message, std::string& error) {
  const std::string type = message.type();
  if (type == "candidate") {
    g_signal_emit_by_name(webrtc, "add-ice-candidate", static_cast<guint>(message.number("mline")),
                          message.text("candidate").c_str());
    return true;
  }
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new_from_text(message.text("sdp").c_str(), &sdp);
  if (sdp == nullptr || gst_sdp_message_medias_len(sdp) == 0) {
    if (sdp != nullptr) {
      gst_sdp_message_free(sdp);
    }
    error = "the " + type + " of participant " + std::to_string(peer) + " is not a session description";
    return false;
  }
  const bool offer = type == "offer";
  if (offer && offeredVp8(sdp) != 0) {
    usePayloadType(offeredVp8(sdp));
  }
  GstWebRTCSessionDescription* description =
      gst_webrtc_session_description_new(offer ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
  GstPromise* promise = offer ? gst_promise_new_with_change_func(onRemoteOfferSet, this, nullptr) : nullptr;
  g_signal_emit_by_name(webrtc, "set-remote-description", description, promise);
  gst_webrtc_session_description_free(description);
  return true;
}

// An answer keeps the offer's payload type, and webrtcbin does not rewrite what its payloader makes:
// before any frame goes out, the send branch makes packets of the offer's number.
void PeerLink::usePayloadType(int payloadType) {
  if (payloadType == kPayloadType) {
    return;
  }
  const std::string caps = "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" +
                           std::to_string(payloadType);
  GstCaps* rtpCaps = gst_caps_from_string(caps.c_str());
  g_object_set(payloader, "pt", static_cast<guint>(payloadType), nullptr);
  g_object_set(rtpFilter, "caps", rtpCaps, nullptr);
  GstPad* sink = gst_element_get_static_pad(webrtc, "sink_0");
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  if (sink != nullptr) {
    g_object_get(sink, "transceiver", &transceiver, nullptr);
    gst_object_unref(sink);
  }
  if (transceiver != nullptr) {
    g_object_set(transceiver, "codec-preferences", rtpCaps, nullptr);
    gst_object_unref(transceiver);
  }
  gst_caps_unref(rtpCaps);
}

void PeerLink::onRemoteOfferSet(GstPromise* promise, gpointer data) {
  PeerLink& link = *static_cast<PeerLink*>(data);
  gst_promise_unref(promise);
  GstPromise* answer = gst_promise_new_with_change_func(onDescriptionCreated, &link, nullptr);
  g_signal_emit_by_name(link.webrtc, "create-answer", nullptr, answer);
}

// A remote stream arrived: it gets its own render branch, started on its own streaming thread.
void PeerLink::onPadAdded(GstElement*, GstPad* pad, gpointer data) {
  PeerLink& link = *static_cast<PeerLink*>(data);
  // The signal also fires for the sink pad that build() requests; only source pads carry received
  // media.
  if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC) {
    link.remote.addBranch(link.pipeline, pad);
  }
}

}  // namespace zorv::skiv::examples
