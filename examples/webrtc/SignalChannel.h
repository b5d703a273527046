// The signalling transport on the main loop: line connections over TCP on 127.0.0.1 or a Unix socket,
// and the hub that relays a call's messages between its participants.
#ifndef ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALCHANNEL_H
#define ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALCHANNEL_H

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "SignalProtocol.h"

namespace zorv::skiv::examples {

// "127.0.0.1:PORT" or "unix:PATH" as a socket address; null, with a one-line reason in error, for
// anything else: signalling stays on this machine.
GSocketAddress* parseSignalAddress(const std::string& text, std::string& error);
// An address as parseSignalAddress takes it.
std::string describeSignalAddress(GSocketAddress* address);
// "64 KiB", "1 MiB": a bound as the hub's messages name it.
std::string byteSize(std::size_t bytes);

// One end of the hub's call: a connection that carries lines, or a browser's WebSocket. Main thread only.
class SignalEnd {
 public:
  virtual ~SignalEnd() = default;
  // Queues one message; false once the end failed or closed.
  virtual bool send(const SignalMessage& message) = 0;
  // Closes at once; no callback runs after it.
  virtual void shutdown() = 0;
  // The longest message that it takes from now on; longer ones end it as a fault.
  virtual void limitMessages(std::size_t bytes) = 0;
};

// One connection that carries lines, on the main loop without ever blocking it. A line is at most
// kMaxLineBytes; what waits to be written is at most kMaxQueuedBytes, and must move within
// drainSeconds (kDrainSeconds unless the owner says): an end that sends longer lines or does not read
// is a fault of the link. Main thread only; the callbacks run on the main loop.
class SignalLink final : public SignalEnd {
 public:
  static constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
  static constexpr std::size_t kMaxQueuedBytes = std::size_t{4} << 20;
  static constexpr unsigned kDrainSeconds = 10;

  using LineHandler = std::function<void(const std::string& line)>;
  // How a link ended: the other end closed it, broke the protocol (a line past the bound), or did not
  // read what it was sent.
  enum class End { kClosed, kBrokeProtocol, kNotDrained };
  // fault is empty for kClosed, else what the other end did ("sent a line longer than 1 MiB").
  using CloseHandler = std::function<void(End how, const std::string& fault)>;

  // Takes a reference to connection and starts reading.
  SignalLink(GSocketConnection* connection, LineHandler onLine, CloseHandler onClose,
             unsigned drainSeconds = kDrainSeconds);
  ~SignalLink() override;  // closes the connection; no callback runs after it
  SignalLink(const SignalLink&) = delete;
  SignalLink& operator=(const SignalLink&) = delete;

  // Queues one message as a line and writes what the socket takes now. False once the link failed or
  // closed; a queue that grows past its bound fails the link, reported on the next turn of the loop.
  bool send(const SignalMessage& message) override;
  // Closes the connection at once; no callback runs after it.
  void shutdown() override;
  // Lines longer than bytes (at most kMaxLineBytes) break the protocol from now on.
  void limitMessages(std::size_t bytes) override {
    lineBound = bytes < kMaxLineBytes ? bytes : kMaxLineBytes;
  }

  // Connects to address within timeoutSeconds; null with a one-line reason in error.
  static std::unique_ptr<SignalLink> connect(GSocketAddress* address, unsigned timeoutSeconds,
                                             LineHandler onLine, CloseHandler onClose, std::string& error);

 private:
  static gboolean onReadable(GSocket*, GIOCondition, gpointer data);
  static gboolean onWritable(GSocket*, GIOCondition, gpointer data);
  static gboolean onNotDrained(gpointer data);
  static gboolean onFault(gpointer data);
  void readSome();
  void flush();
  void fail(End how, const std::string& fault);
  static void removeSource(guint& source);

  GSocketConnection* connection;
  GSocket* socket;  // the connection's
  LineHandler lineHandler;
  CloseHandler closeHandler;
  std::size_t lineBound = kMaxLineBytes;
  unsigned drainBound;   // seconds that what waits may go without moving
  std::string received;  // after the last full line
  std::string queued;    // not yet written
  guint readSource = 0;
  guint writeSource = 0;  // while queued waits for the socket
  guint drainTimer = 0;   // while queued waits: fails the link when nothing moved for drainBound s
  guint faultSource = 0;  // a fault found inside send, reported from the loop
  std::string pendingFault;
  bool closed = false;
};

// Accepts connections on one listening socket, on the main loop. When accept fails for want of
// descriptors it pauses for a second instead of spinning on the socket, and says so once a pause.
class SignalListener {
 public:
  using Accepted = std::function<void(GSocketConnection* connection)>;
  explicit SignalListener(Accepted onAccepted) : accepted(std::move(onAccepted)) {}
  ~SignalListener();
  SignalListener(const SignalListener&) = delete;
  SignalListener& operator=(const SignalListener&) = delete;

  // Listens at address; false, with a one-line reason in error, when it cannot (a port in use).
  bool listen(GSocketAddress* address, std::string& error);
  std::string address() const { return bound; }  // as parseSignalAddress takes it

 private:
  static gboolean onReadable(GSocket*, GIOCondition, gpointer data);
  static gboolean onResume(gpointer data);
  void acceptAll();
  void watch();

  Accepted accepted;
  GSocket* socket = nullptr;
  guint readSource = 0;
  guint resumeTimer = 0;  // while accepting pauses
  std::string bound;
  std::string unixPath;  // removed again by the destructor
};

// How long the hub waits for what it cannot hurry: a connection to join, and an end to read what it
// was sent. A test of the bounds sets short ones.
struct HubTimeouts {
  unsigned joinSeconds = 10;
  unsigned drainSeconds = SignalLink::kDrainSeconds;
};

// Relays the messages of one call. Numbers participants from 1, the lowest number free, lets at most
// kMaxParticipants in, and tells everyone to start once expected are in the call (later ones at once).
// One who leaves before the start, and before anyone exchanged a message with it, is forgotten, and its
// number is free again; a number that others heard of is not given again. A participant that breaks the
// protocol is said so and dropped.
//
// What has not joined is bounded: at most kMaxWaiting connections (a new one pushes out the oldest),
// each for the join timeout and kBytesBeforeJoin. A bound that is hit is said in one line, not once per
// connection. Main thread only.
class SignalHub {
 public:
  static constexpr int kMaxParticipants = 4;
  static constexpr std::size_t kMaxWaiting = 16;
  static constexpr std::size_t kBytesBeforeJoin = std::size_t{64} << 10;

  explicit SignalHub(int expectedCount, HubTimeouts timeouts = {});
  ~SignalHub();
  SignalHub(const SignalHub&) = delete;
  SignalHub& operator=(const SignalHub&) = delete;

  // Listens for line connections at address; false, with a one-line reason in error, when it cannot.
  bool listen(GSocketAddress* address, std::string& error);
  std::string address() const { return lines.address(); }  // as --join takes it
  int inCall() const { return static_cast<int>(numberOf.size()); }
  // How long an end of another transport may leave what it was sent unread.
  unsigned drainSeconds() const { return timeouts.drainSeconds; }

  // For another transport, such as the browsers': a connection that has not joined, which close ends
  // when it waits too long or the oldest must make room. Its key, for attach and gone.
  int admit(std::function<void()> close);
  // The connection of key ended before it became an end of the hub.
  void gone(int key);
  // The end that speaks for the connection of key, with the handlers it calls; who names it on the
  // hub's lines ("a browser").
  SignalLink::LineHandler lineHandler(int key);
  SignalLink::CloseHandler closeHandler(int key);
  void attach(int key, std::unique_ptr<SignalEnd> end, const std::string& who);

 private:
  struct Member {
    std::unique_ptr<SignalEnd> end;
    std::string who;  // "a connection", "a browser"
    bool saidBye = false;
    bool inStart = false;      // counted by a start that it or the others were sent
    int64_t lastReportUs = 0;  // monotonic: when its last report was printed
  };
  struct Waiting {
    int64_t sinceUs = 0;          // monotonic
    std::function<void()> close;  // ends the connection
  };
  // One bound that many may hit: said at once, then at most every kNoticeSeconds with a count.
  struct Notice {
    int64_t lastUs = 0;
    long unsaid = 0;
  };

  void onLine(int key, const std::string& line);
  void join(int key, Member& member);
  void route(int key, int from, const SignalMessage& message);
  void onClose(int key, SignalLink::End how, const std::string& fault);
  void drop(int key, bool clean);
  void broadcast(const SignalMessage& message, int except);
  std::string name(int key) const;  // "participant 2", "a connection", "participant 3 (a browser)"
  int freeNumber() const;
  void note(Notice& notice, const std::string& text);
  void sweep();
  static gboolean onSweep(gpointer data);

  int expected;
  HubTimeouts timeouts;
  bool started = false;
  int nextKey = 1;
  std::map<int, Member> members;          // by connection key
  std::map<int, int> numberOf;            // connection key to participant number, once joined
  std::set<int> heardOf;                  // numbers that another participant exchanged messages with
  std::map<int, std::set<int>> talkedTo;  // by participant number: who it exchanged messages with
  std::map<int, Waiting> waiting;         // by connection key, until it joins
  Notice crowded;                         // the oldest waiting connection made room
  Notice slow;                            // a connection did not join in time
  Notice faulty;                          // a connection broke the protocol before joining
  guint sweepTimer = 0;
  SignalListener lines;
};
}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALCHANNEL_H
