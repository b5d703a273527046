// One remote participant of a call: the webrtcbin that carries both directions, the send branch from
// the capture tee into it (leaky queue ! vp8enc ! rtpvp8pay ! webrtcbin), the offer or answer and the
// candidates that negotiate it, and the stream it renders.
#ifndef ZORV_SKIV_EXAMPLES_PEERLINK_H
#define ZORV_SKIV_EXAMPLES_PEERLINK_H

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <string>

#include "CallEngine.h"
#include "RemoteStream.h"
#include "SignalProtocol.h"

namespace zorv::skiv::examples {

class PeerLink {
 public:
  // What the link tells its engine, from webrtcbin's threads or the main thread.
  struct Events {
    std::function<void(SignalMessage message)> signal;  // to send to the peer
    std::function<void()> connected;                    // ICE and DTLS are up
    std::function<void(const std::string& message)> failed;
  };

  // offerer: this side makes the offer. raw: see RemoteStream.
  PeerLink(int peer, bool offerer, Events events, StreamContext context, std::FILE* raw);
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  // Main thread, once, with the pipeline playing: adds the send branch and the webrtcbin to pipeline
  // and feeds them from tee.
  void build(GstElement* pipeline, GstElement* tee, const CallSettings& settings);
  // Main thread. A message of type offer, answer or candidate from the peer. False, with the reason,
  // when its session description does not parse.
  bool onSignal(const SignalMessage& message, std::string& error);

  int id() const { return peer; }
  RemoteStream& stream() { return remote; }
  const RemoteStream& stream() const { return remote; }

  bool connected = false;  // main thread only
  int64_t addedUs = 0;     // monotonic, when the link was made

 private:
  static void onNegotiationNeeded(GstElement* webrtc, gpointer data);
  static void onDescriptionCreated(GstPromise* promise, gpointer data);
  static void onIceCandidate(GstElement* webrtc, guint mline, gchar* candidate, gpointer data);
  static void onConnectionState(GstElement* webrtc, GParamSpec* property, gpointer data);
  static void onRemoteOfferSet(GstPromise* promise, gpointer data);
  static void onPadAdded(GstElement* webrtc, GstPad* pad, gpointer data);
  void usePayloadType(int payloadType);

  int peer;
  bool offers;
  Events events;
  RemoteStream remote;
  GstElement* pipeline = nullptr;   // owned by the pipeline
  GstElement* webrtc = nullptr;     // owned by the pipeline
  GstElement* payloader = nullptr;  // owned by the pipeline
  GstElement* rtpFilter = nullptr;  // owned by the pipeline
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_PEERLINK_H
