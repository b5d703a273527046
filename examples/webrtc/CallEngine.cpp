#include "CallEngine.h"

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <utility>

#include "CallFiles.h"
#include "CaptureStream.h"
#include "GStreamerSupport.h"
#include "HostProcess.h"
#include "MainLoop.h"
#include "PeerLink.h"
#include "Snapshots.h"

namespace zorv::skiv::examples {
namespace {

constexpr char kGate[] = "zorv_gate";
constexpr char kCaptureTap[] = "zorv_capture_tap";
constexpr char kCaptureFilter[] = "zorv_capture_filter";
constexpr char kSentTap[] = "zorv_sent_tap";
constexpr char kSend[] = "zorv_send";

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

}  // namespace

// The capture pipeline and its tap, and a link for each remote participant.
struct CallEngine::Impl final {
  Impl(CallSettings callSettings, Events callEvents)
      : settings(std::move(callSettings)),
        events(std::move(callEvents)),
        snapshots(settings.snapshotDirectory, settings.snapshotEvery),
        capture(settings, context(), [this] {
          onMainLoop([this] {
            if (!stopped) {
              events.captureDone();
            }
          });
        }) {}

  ~Impl() {
    stop();
    if (pipeline != nullptr) {
      gst_bus_remove_watch(GST_ELEMENT_BUS(pipeline));
      gst_object_unref(pipeline);
    }
    peers.clear();  // each closes its raw file
  }

  // SOURCE ! pace ! valve (closed until the call starts) ! videoconvert ! I420 tap ! zorvskivfilter !
  // sent tap ! tee. The pace holds each buffer until the clock reaches its time: a source that is not
  // live (a file, a still image) would otherwise run as fast as it can decode, and a live one is on
  // time already.
  bool build(std::string& error) {
    if (!loadFilterElement(error) || !snapshotsPossible(settings.snapshotDirectory, error)) {
      return false;
    }
    if (!capture.openRawOutput(error)) {
      return false;
    }
    pipeline =
        parsePipeline(settings.capture + " ! identity sync=true ! valve name=" + kGate +
                          " drop=true ! videoconvert ! capsfilter name=" + kCaptureTap +
                          " caps=video/x-raw,format=I420 ! zorvskivfilter name=" + kCaptureFilter +
                          " ! identity name=" + kSentTap + " ! tee name=" + kSend + " allow-not-linked=true",
                      "capture pipeline", error);
    if (pipeline == nullptr) {
      return false;
    }
    if (!hasSource(pipeline)) {
      error = "capture pipeline: \"" + settings.capture + "\" has no source element, such as videotestsrc";
      return false;
    }
    tee = gst_bin_get_by_name(GST_BIN(pipeline), kSend);
    gate = gst_bin_get_by_name(GST_BIN(pipeline), kGate);
    GstElement* filter = gst_bin_get_by_name(GST_BIN(pipeline), kCaptureFilter);
    if (filter != nullptr) {
      handPlugins(filter, settings.plugins);
      gst_object_unref(filter);
    }
    onStreamingThreads(pipeline, noteFrameThread);  // the records written there are this participant's
    if (!capture.attach(pipeline, kCaptureTap, kSentTap) || filter == nullptr || tee == nullptr ||
        gate == nullptr) {
      error = "the capture pipeline lost the engine's own elements; do not name an element zorv_*";
      return false;
    }
    gst_object_unref(tee);  // the pipeline holds them
    gst_object_unref(gate);
    gst_bus_add_watch(GST_ELEMENT_BUS(pipeline), onBusMessage, this);
    return true;
  }

  bool play(std::string& error) {
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE) {
      return true;
    }
    // A failed state change carries no reason of its own, so the first error waiting on the bus is
    // taken for the text. A general message stands in when there is none.
    GstMessage* message = gst_bus_pop_filtered(GST_ELEMENT_BUS(pipeline), GST_MESSAGE_ERROR);
    error = message != nullptr ? "pipeline: " + describeBusError(message) : "capture pipeline: cannot start";
    if (message != nullptr) {
      gst_message_unref(message);
    }
    return false;
  }

  // After stop, errors are dropped but warnings are still printed. Returning G_SOURCE_CONTINUE
  // keeps the watch installed for the next message.
  static gboolean onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    Impl& engine = *static_cast<Impl*>(data);
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !engine.stopped) {
      engine.events.failed("pipeline: " + describeBusError(message));
    } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
      printBusWarning(message);
    }
    return G_SOURCE_CONTINUE;
  }

  // Main thread: the link's events reach the host on the main loop, and not once the engine stopped.
  void addPeer(int id, bool offerer) {
    if (peers.count(id) != 0) {
      return;  // its webrtcbin holds the link: a second one would free it under it
    }
    PeerLink::Events linkEvents;
    linkEvents.signal = [this, id](SignalMessage message) {
      onMainLoop([this, id, message = std::move(message)] {
        if (!stopped) {
          events.signal(id, message);
        }
      });
    };
    linkEvents.connected = [this, id] {
      onMainLoop([this, id] {
        // The lookup cannot fail, since peers leave the map only in the destructor. The connected
        // flag lets the host hear of each peer once, even if the link reports it again.
        PeerLink& link = *peers.at(id);
        if (!stopped && !link.connected) {
          link.connected = true;
          events.connected(id);
        }
      });
    };
    linkEvents.failed = [this](const std::string& message) {
      onMainLoop([this, message] {
        if (!stopped) {
          events.failed(message);
        }
      });
    };
    // raw stays null when no directory is set, and also when the file cannot be opened.
    std::FILE* raw =
        settings.rawDirectory.empty()
            ? nullptr
            : std::fopen(
                  rawName(settings.rawDirectory, settings.participant, "from" + std::to_string(id)).c_str(),
                  "wb");
    auto link = std::make_unique<PeerLink>(id, offerer, std::move(linkEvents), context(), raw);
    // The reference is taken before link is moved from. build comes last so that the peer is
    // already in the map when its callbacks look it up.
    PeerLink& added = *link;
    peers[id] = std::move(link);
    order.push_back(id);
    added.build(pipeline, tee, settings);
  }

  // What its own stream and every remote one share.
  StreamContext context() {
    return StreamContext{settings.participant, settings.plugins, snapshots, rawWarned};
  }

  // May be called again, as the destructor does: the second call finds stopped set and does
  // nothing.
  void stop() {
    if (pipeline != nullptr && !stopped) {
      stopped = true;  // what the streaming threads posted and is still queued is dropped
      gst_element_set_state(pipeline, GST_STATE_NULL);
    }
  }

  CallSettings settings;
  Events events;
  GstElement* pipeline = nullptr;
  GstElement* tee = nullptr;                       // owned by the pipeline
  GstElement* gate = nullptr;                      // owned by the pipeline
  std::map<int, std::unique_ptr<PeerLink>> peers;  // changed on the main thread only; a link never moves
  std::vector<int> order;                          // peers in the order they were added
  bool stopped = false;                            // main thread only

  // snapshots and rawWarned are declared before capture because its constructor receives a context
  // that refers to them, and members are built in the order of declaration. They are also
  // destroyed after it. settings comes first for the same reason.
  Snapshots snapshots;
  std::atomic<bool> rawWarned{false};  // for every stream's raw file; see warnOnce
  CaptureStream capture;
};

CallEngine::CallEngine(CallSettings settings, Events events)
    : impl(std::make_unique<Impl>(std::move(settings), std::move(events))) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
CallEngine::~CallEngine() = default;

// Stops at the first element that is not installed, so error names one at a time.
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

bool CallEngine::play(std::string& error) {
  return impl->play(error);
}

// Needs a successful build, which sets gate. Until this call the valve drops every buffer, so
// nothing reaches the tap or the peers.
void CallEngine::startCapture() {
  g_object_set(impl->gate, "drop", FALSE, nullptr);
}

void CallEngine::addPeer(int peer, bool offerer) {
  impl->addPeer(peer, offerer);
}

bool CallEngine::hasPeer(int peer) const {
  return impl->peers.count(peer) != 0;
}

// The peer must have been added, which hasPeer tells: at() throws for an unknown id.
bool CallEngine::onSignal(int peer, const SignalMessage& message, std::string& error) {
  return impl->peers.at(peer)->onSignal(message, error);
}

void CallEngine::stop() {
  impl->stop();
}

long CallEngine::capturedFrames() const {
  return impl->capture.frames();
}

// Sums the remote streams only; the own stream is counted by capturedFrames.
long CallEngine::renderedFrames() const {
  long frames = 0;
  for (const auto& [id, link] : impl->peers) {
    frames += link->stream().frames();
  }
  return frames;
}

long CallEngine::snapshots() const {
  return impl->snapshots.written();
}

std::vector<StreamStats> CallEngine::streams() const {
  std::vector<StreamStats> list;
  // Goes by order and not by the map, which sorts by id: peers added as 3 and then 1 are listed as
  // 3, 1.
  for (const int id : impl->order) {
    const PeerLink& link = *impl->peers.at(id);
    list.push_back(link.stream().stats(link.addedUs));
  }
  return list;
}

}  // namespace zorv::skiv::examples
