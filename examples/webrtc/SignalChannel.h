// The signalling transport on the main loop: line connections over TCP on 127.0.0.1 or a Unix socket,
// and the hub that relays a call's messages between its participants.
#ifndef ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALCHANNEL_H
#define ZORV_SKIV_EXAMPLES_WEBRTC_SIGNALCHANNEL_H

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "SignalProtocol.h"

namespace zorv::skiv::examples {

// "127.0.0.1:PORT" or "unix:PATH" as a socket address; null, with a one-line reason in error, for
// anything else: signalling stays on this machine.
GSocketAddress* parseSignalAddress(const std::string& text, std::string& error);

// One connection that carries lines. Main thread only; the callbacks run on the main loop.
class SignalLink {
 public:
  using LineHandler = std::function<void(const std::string& line)>;
  using CloseHandler = std::function<void()>;

  // Takes a reference to connection and starts reading.
  SignalLink(GSocketConnection* connection, LineHandler onLine, CloseHandler onClose);
  ~SignalLink();  // closes the connection; no callback runs after it
  SignalLink(const SignalLink&) = delete;
  SignalLink& operator=(const SignalLink&) = delete;

  // Writes one message as a line. False once the other end is gone.
  bool send(const SignalMessage& message);

  // Connects to address within timeoutSeconds; null with a one-line reason in error.
  static std::unique_ptr<SignalLink> connect(GSocketAddress* address, unsigned timeoutSeconds,
                                             LineHandler onLine, CloseHandler onClose, std::string& error);

 private:
  static void onRead(GObject* source, GAsyncResult* result, gpointer data);
  void readNext();

  GSocketConnection* connection;
  GDataInputStream* input;
  GCancellable* cancellable;
  LineHandler lineHandler;
  CloseHandler closeHandler;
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
