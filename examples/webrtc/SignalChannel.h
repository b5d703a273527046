// The signalling transport on the main loop: line connections over TCP on 127.0.0.1 or a Unix socket,
// and the hub that relays a call's messages between its participants.
#ifndef ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALCHANNEL_H
#define ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALCHANNEL_H

#include <gio/gio.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "SignalProtocol.h"

namespace zorv::skiv::examples {

// "127.0.0.1:PORT" or "unix:PATH" as a socket address; null, with a one-line reason in error, for
// anything else: signalling stays on this machine.
GSocketAddress* parseSignalAddress(const std::string& text, std::string& error);

// One connection that carries lines, on the main loop without ever blocking it. A line is at most
// kMaxLineBytes; what waits to be written is at most kMaxQueuedBytes, and must move within
// kDrainSeconds: an end that sends longer lines or does not read is a fault of the link. Main thread
// only; the callbacks run on the main loop.
class SignalLink {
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
  SignalLink(GSocketConnection* connection, LineHandler onLine, CloseHandler onClose);
  ~SignalLink();  // closes the connection; no callback runs after it
  SignalLink(const SignalLink&) = delete;
  SignalLink& operator=(const SignalLink&) = delete;

  // Queues one message as a line and writes what the socket takes now. False once the link failed or
  // closed; a queue that grows past its bound fails the link, reported on the next turn of the loop.
  bool send(const SignalMessage& message);
  // Closes the connection at once; no callback runs after it.
  void shutdown();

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
  std::string received;  // after the last full line
  std::string queued;    // not yet written
  guint readSource = 0;
  guint writeSource = 0;  // while queued waits for the socket
  guint drainTimer = 0;   // while queued waits: fails the link when nothing moved for kDrainSeconds
  guint faultSource = 0;  // a fault found inside send, reported from the loop
  std::string pendingFault;
  bool closed = false;
};

// Relays the messages of one call. Numbers participants from 1 in the order they join, lets at most
// kMaxParticipants in, and tells everyone to start once expected have joined (later ones at once).
// A participant that breaks the protocol is said so and dropped. Main thread only.
class SignalHub {
 public:
  static constexpr int kMaxParticipants = 4;

  explicit SignalHub(int expectedCount) : expected(expectedCount) {}
  ~SignalHub();

  // Listens at address; false, with a one-line reason in error, when it cannot (a port in use).
  bool listen(GSocketAddress* address, std::string& error);
  std::string address() const { return bound; }  // as --join takes it
  int joined() const { return nextId - 1; }      // ever

 private:
  struct Member {
    std::unique_ptr<SignalLink> link;
    bool saidBye = false;
  };

  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data);
  void accept(GSocketConnection* connection);
  void onLine(int key, const std::string& line);
  void onClose(int key, SignalLink::End how, const std::string& fault);
  void drop(int key, bool clean);
  void broadcast(const SignalMessage& message, int except);

  int expected;
  bool started = false;
  int nextId = 1;
  int nextKey = 1;
  std::map<int, Member> members;  // by connection key
  std::map<int, int> numberOf;    // connection key to participant number, once joined
  GSocketService* service = nullptr;
  std::string bound;
  std::string unixPath;  // removed again by the destructor
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALCHANNEL_H
