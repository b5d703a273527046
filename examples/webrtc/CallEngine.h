// The call participant's engine: one GStreamer pipeline that captures, sends VP8 over one webrtcbin per
// remote participant, and renders what each of them sends, handing every frame to the library through
// zorvskivfilter elements.
//
// Capture: SOURCE ! valve (closed until the call starts) ! videoconvert ! I420 tap ! zorvskivfilter !
// sent tap ! tee. At the tap the participant's number and the frame stamp are drawn in, then the
// element runs the capture path.
// Send, per remote participant: tee ! leaky queue ! vp8enc ! rtpvp8pay ! webrtcbin.
// Render, per remote stream: webrtcbin ! queue ! rtpvp8depay ! vp8dec ! videoconvert ! I420 tap !
// zorvskivfilter path=render ! fakesink, on a streaming thread of its own (the queue's). At the tap the
// stamp is read back and attached as the frame's capture time, which the render path gets as its
// presentation time.
#ifndef ZORV_SKIV_EXAMPLES_WEBRTC_CALLENGINE_H
#define ZORV_SKIV_EXAMPLES_WEBRTC_CALLENGINE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "GStreamerSupport.h"
#include "SignalProtocol.h"

namespace zorv::skiv::examples {

struct CallSettings {
  // A moving zone plate: detail everywhere, so that the mask shows.
  std::string capture =
      "videotestsrc is-live=true pattern=zone-plate kx2=40 ky2=40 kt=2 ! "
      "video/x-raw,width=320,height=240,framerate=30/1";
  int participant = 0;            // this one's number, from the hub
  long frames = 0;                // captured frames after which the call ends for this one; 0: no limit
  std::string snapshotDirectory;  // empty: no snapshots
  long snapshotEvery = 30;
  std::string rawDirectory;  // empty: no raw frames
  long bitrateKbps = 1500;
  long jitterMs = 50;  // how long the jitter buffer holds back a frame
  // The only addresses that ICE gathers candidates on; empty means 127.0.0.1. A call between machines
  // gives each participant its own.
  std::vector<std::string> iceAddresses;
  bool iceTcp = false;    // TCP candidates besides UDP
  FilterPlugins plugins;  // what the zorvskivfilter elements register
};

// What one remote participant's stream delivered, as the render path saw it.
struct StreamStats {
  int peer = 0;
  long frames = 0;
  long unstamped = 0;  // frames whose stamp did not survive; their latency is not counted
  double seconds = 0;  // from the first frame to the last
  double meanLatencyMs = 0;
  double worstLatencyMs = 0;
  int64_t lastFrameUs = 0;  // monotonic; 0 before the first frame
  int64_t addedUs = 0;      // monotonic: when the link to the peer was made
};

class CallEngine final {
 public:
  // What the engine tells the host, always on the main loop.
  struct Events {
    std::function<void(int peer, const SignalMessage& message)> signal;  // to send to that peer
    std::function<void(int peer)> connected;                             // its ICE and DTLS are up
    std::function<void()> captureDone;                                   // --frames reached
    std::function<void(const std::string& message)> failed;              // a pipeline error
  };

  CallEngine(CallSettings settings, Events events);
  ~CallEngine();  // stops the pipeline if it still runs
  CallEngine(const CallEngine&) = delete;
  CallEngine& operator=(const CallEngine&) = delete;

  // Whether GStreamer has every element a call needs; else a one-line message naming the package.
  static bool checkElements(std::string& error);

  // Builds the capture pipeline. False, with a one-line message, when the description does not parse,
  // or has no source.
  bool build(std::string& error);

  // Main thread. Plays the pipeline with the capture closed. False with a message when it cannot.
  bool play(std::string& error);
  // Opens the capture: from now on frames pass the capture path and go out.
  void startCapture();
  // Adds the link to a remote participant; the offerer sends the offer.
  void addPeer(int peer, bool offerer);
  bool hasPeer(int peer) const;
  // A message of type offer, answer or candidate from that peer. False, with the reason, when its
  // session description does not parse.
  bool onSignal(int peer, const SignalMessage& message, std::string& error);

  // Stops the pipeline: when it returns, no streaming thread runs and no frame is in flight.
  void stop();

  long capturedFrames() const;
  long renderedFrames() const;  // all remote streams
  long snapshots() const;
  std::vector<StreamStats> streams() const;  // one per remote participant, in the order they were added

 private:
  struct Impl;
  std::unique_ptr<Impl> impl;
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_WEBRTC_CALLENGINE_H
