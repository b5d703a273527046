// The hub's door for browsers: HTTP on 127.0.0.1 only, with the call's page at "/" and its signalling
// at "/signal", a WebSocket that carries the hub's messages as JSON text, one message a frame, under
// the line protocol's bounds. A socket whose Origin is not the page's own is refused, and so is a
// request for another host name; a request with a body loses its connection before the body is read.
// Main thread only.
#ifndef ZORV_SKIV_EXAMPLES_WEBRTC_WEBSIGNAL_H
#define ZORV_SKIV_EXAMPLES_WEBRTC_WEBSIGNAL_H

#include <libsoup/soup.h>

#include <map>
#include <memory>
#include <string>

#include "SignalChannel.h"

namespace zorv::skiv::examples {

// One file of the page, built into the program.
struct WebFile {
  const char* path;  // as requested: "/", "/call.js"
  const char* type;  // its Content-Type
  const unsigned char* data;
  std::size_t size;
};
extern const WebFile kWebFiles[];
extern const std::size_t kWebFileCount;

class WebSignal {
 public:
  explicit WebSignal(SignalHub& hub);
  ~WebSignal();
  WebSignal(const WebSignal&) = delete;
  WebSignal& operator=(const WebSignal&) = delete;

  // Listens at address, which must be 127.0.0.1:PORT; false, with a one-line reason in error.
  bool listen(GSocketAddress* address, std::string& error);
  std::string url() const { return origin + "/"; }  // the page

 private:
  struct Connection;
  void accept(GSocketConnection* tcp);
  static void onGone(gpointer data, GObject* finalized);
  static void onEarly(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data);
  static void onPage(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data);
  static void onSocket(SoupServer*, SoupServerMessage* message, const char* path,
                       SoupWebsocketConnection* socket, gpointer data);

  SignalHub& hub;
  SoupServer* server = nullptr;
  SignalListener listener;
  std::string origin;                                              // "http://127.0.0.1:PORT"
  std::string host;                                                // "127.0.0.1:PORT"
  std::map<std::string, std::unique_ptr<Connection>> connections;  // by the client's address, until it goes
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_WEBRTC_WEBSIGNAL_H
