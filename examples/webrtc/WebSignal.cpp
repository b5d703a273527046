#include "WebSignal.h"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstring>
#include <utility>

#include "SlicedStream.h"

namespace zorv::skiv::examples {
namespace {

constexpr unsigned kDrainCheckMs = 500;
constexpr gsize kSliceBytes = 64 << 10;  // what libsoup reads of a connection before the loop turns

std::string remoteOf(GSocketAddress* address) {
  if (address == nullptr || !G_IS_INET_SOCKET_ADDRESS(address)) {
    return {};
  }
  gchar* host = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(address)));
  const std::string text = std::string(host) + ":" +
                           std::to_string(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address)));
  g_free(host);
  return text;
}

// A browser's WebSocket as an end of the hub. What waits to be sent is what the hub handed to the
// socket less what the browser's TCP has acknowledged: libsoup queues the rest out of sight. libsoup
// also answers each ping with a pong of its own, which the hub never hands it: so the socket's own
// queue is watched for the whole life of the end, and while nothing of it moves, what the browser
// sends counts as waiting too, since each ping of it leaves a pong behind.
class WebSocketEnd final : public SignalEnd {
 public:
  WebSocketEnd(SoupWebsocketConnection* webSocket, GSocket* tcp, SignalLink::LineHandler onLine,
               SignalLink::CloseHandler onClose, unsigned drainSeconds)
      : socket(SOUP_WEBSOCKET_CONNECTION(g_object_ref(webSocket))),
        transport(G_SOCKET(g_object_ref(tcp))),
        lineHandler(std::move(onLine)),
        closeHandler(std::move(onClose)),
        drainBound(drainSeconds),
        ackedAtStart(acked()) {
    g_signal_connect(socket, "message", G_CALLBACK(onMessage), this);
    g_signal_connect(socket, "error", G_CALLBACK(onError), this);
    g_signal_connect(socket, "closed", G_CALLBACK(onClosed), this);
    lastAcked = ackedAtDrain = ackedAtStart;
    lastMoveUs = g_get_monotonic_time();
    receivedAtDrain = tcpState().tcpi_bytes_received;
    drainTimer = g_timeout_add(kDrainCheckMs, onDrainCheck, this);
  }
  ~WebSocketEnd() override {
    shutdown();
    g_object_unref(socket);
    g_object_unref(transport);
  }

  bool send(const SignalMessage& message) override {
    if (closed || faultSource != 0) {
      return false;
    }
    const std::string text = message.encode();
    if (waitingBytes() + text.size() > SignalLink::kMaxQueuedBytes) {
      pendingFault = "does not read: more than " + byteSize(SignalLink::kMaxQueuedBytes) + " wait for it";
      faultSource = g_idle_add(onFault, this);
      return false;
    }
    soup_websocket_connection_send_text(socket, text.c_str());
    handed += text.size();
    return true;
  }

  void shutdown() override {
    for (guint* source : {&drainTimer, &faultSource}) {
      if (*source != 0) {
        g_source_remove(*source);
        *source = 0;
      }
    }
    if (!closed) {
      closed = true;
      g_signal_handlers_disconnect_by_data(socket, this);
      g_socket_close(transport, nullptr);  // at once: libsoup's closing handshake would wait for the peer
    }
  }

  void limitMessages(std::size_t bytes) override {
    soup_websocket_connection_set_max_incoming_payload_size(socket, bytes);
  }

 private:
  tcp_info tcpState() const {
    tcp_info info{};
    socklen_t length = sizeof info;
    const int fd = g_socket_get_fd(transport);
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) {
      info = tcp_info{};
    }
    return info;
  }
  uint64_t acked() const { return tcpState().tcpi_bytes_acked; }
  // Bytes in the kernel's send queue that the browser has not acknowledged.
  int kernelQueued() const {
    int bytes = 0;
    const int fd = g_socket_get_fd(transport);
    return fd >= 0 && ioctl(fd, SIOCOUTQ, &bytes) == 0 ? bytes : 0;
  }
  // Framing and the handshake make the acknowledged count run ahead, never behind: this is at most
  // what really waits.
  uint64_t waitingBytes() const {
    const uint64_t through = acked() - ackedAtStart;
    return handed > through ? handed - through : 0;
  }

  void fail(SignalLink::End how, const std::string& what) {
    shutdown();
    closeHandler(how, what);  // may drop the end: nothing of it is touched after this
  }

  static void onMessage(SoupWebsocketConnection*, gint kind, GBytes* bytes, gpointer data) {
    auto& end = *static_cast<WebSocketEnd*>(data);
    if (kind != SOUP_WEBSOCKET_DATA_TEXT) {
      end.fail(SignalLink::End::kBrokeProtocol, "sent a binary message");
      return;
    }
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const std::string message(text != nullptr ? text : "", size);
    if (message.find('\n') != std::string::npos) {
      end.fail(SignalLink::End::kBrokeProtocol, "sent a message of more than one line");
      return;
    }
    end.lineHandler(message);  // may drop the end
  }

  static void onError(SoupWebsocketConnection*, GError* error, gpointer data) {
    auto& end = *static_cast<WebSocketEnd*>(data);
    end.fault = std::string("broke the WebSocket protocol (") + error->message + ")";
  }

  static void onClosed(SoupWebsocketConnection*, gpointer data) {
    auto& end = *static_cast<WebSocketEnd*>(data);
    const std::string what = end.fault;
    end.fail(what.empty() ? SignalLink::End::kClosed : SignalLink::End::kBrokeProtocol, what);
  }

  // Runs as long as the end. The socket is drained when neither the kernel nor libsoup holds anything
  // for the browser. Since it last was, each byte the browser sent may have left a pong behind: what
  // it sent less what it acknowledged bounds what waits, whatever it is. And while something waits,
  // what it acknowledges must move.
  static gboolean onDrainCheck(gpointer data) {
    auto& end = *static_cast<WebSocketEnd*>(data);
    const tcp_info info = end.tcpState();
    const int64_t nowUs = g_get_monotonic_time();
    const bool drained = end.kernelQueued() == 0 && end.waitingBytes() == 0;
    if (drained) {
      end.receivedAtDrain = info.tcpi_bytes_received;
      end.ackedAtDrain = info.tcpi_bytes_acked;
    }
    if (drained || info.tcpi_bytes_acked != end.lastAcked) {
      end.lastAcked = info.tcpi_bytes_acked;
      end.lastMoveUs = nowUs;
    }
    const uint64_t sent = info.tcpi_bytes_received - end.receivedAtDrain;
    const uint64_t taken = info.tcpi_bytes_acked - end.ackedAtDrain;
    std::string what;
    if (sent > taken && sent - taken > SignalLink::kMaxQueuedBytes) {
      what = "does not read: it sent " + byteSize(SignalLink::kMaxQueuedBytes) +
             " more than it took in, and the answers wait for it";
    } else if (nowUs - end.lastMoveUs > int64_t{end.drainBound} * G_USEC_PER_SEC) {
      what = "does not read: nothing it was sent moved for " + std::to_string(end.drainBound) + " s";
    } else {
      return G_SOURCE_CONTINUE;
    }
    end.drainTimer = 0;
    end.fail(SignalLink::End::kNotDrained, what);
    return G_SOURCE_REMOVE;
  }

  static gboolean onFault(gpointer data) {
    auto& end = *static_cast<WebSocketEnd*>(data);
    end.faultSource = 0;
    end.fail(SignalLink::End::kNotDrained, end.pendingFault);
    return G_SOURCE_REMOVE;
  }

  SoupWebsocketConnection* socket;
  GSocket* transport;  // the TCP connection under it
  SignalLink::LineHandler lineHandler;
  SignalLink::CloseHandler closeHandler;
  unsigned drainBound;  // seconds that what waits may go without moving
  uint64_t ackedAtStart;
  uint64_t handed = 0;           // bytes of messages handed to libsoup
  uint64_t lastAcked = 0;        // what the browser had acknowledged when it last moved
  int64_t lastMoveUs = 0;        // and when that was
  uint64_t receivedAtDrain = 0;  // what the hub had received from it when nothing last waited
  uint64_t ackedAtDrain = 0;     // and what it had acknowledged then
  guint drainTimer = 0;          // for the end's life: fails it when nothing moves or too much waits
  guint faultSource = 0;
  std::string pendingFault;
  std::string fault;  // what libsoup said before it closed
  bool closed = false;
};

}  // namespace

// A TCP connection of the page's, from accept until libsoup lets it go.
struct WebSignal::Connection {
  WebSignal* owner;
  GIOStream* stream;  // libsoup's, over the TCP connection: a weak reference tells when it goes
  GSocket* socket;    // owned
  std::string remote;
  int key;
};

WebSignal::WebSignal(SignalHub& signalHub)
    : hub(signalHub), listener([this](GSocketConnection* connection) { accept(connection); }) {}

WebSignal::~WebSignal() {
  for (auto& [remote, connection] : connections) {
    g_object_weak_unref(G_OBJECT(connection->stream), onGone, connection.get());
    g_object_unref(connection->socket);
  }
  if (server != nullptr) {
    soup_server_disconnect(server);
    g_object_unref(server);
  }
}

bool WebSignal::listen(GSocketAddress* address, std::string& error) {
  if (!G_IS_INET_SOCKET_ADDRESS(address)) {
    error = "--web: the page is served on 127.0.0.1:PORT only";
    return false;
  }
  if (!listener.listen(address, error)) {
    return false;
  }
  host = listener.address();
  origin = "http://" + host;
  server = soup_server_new("server-header", "zorv-skiv-call-hub", nullptr);
  // libsoup keeps the early handler of each path apart: "/signal" needs its own.
  soup_server_add_early_handler(server, nullptr, onEarly, this, nullptr);
  soup_server_add_early_handler(server, "/signal", onEarly, this, nullptr);
  soup_server_add_handler(server, "/", onPage, this, nullptr);
  soup_server_add_websocket_handler(server, "/signal", origin.c_str(), nullptr, onSocket, this, nullptr);
  // Compressed messages would hide from the count of what waits to be sent how much has gone.
  soup_server_remove_websocket_extension(server, SOUP_TYPE_WEBSOCKET_EXTENSION_DEFLATE);
  return true;
}

void WebSignal::accept(GSocketConnection* tcp) {
  GSocket* socket = G_SOCKET(g_object_ref(g_socket_connection_get_socket(tcp)));
  GIOStream* stream = slicedStream(tcp, kSliceBytes);
  GSocketAddress* remote = g_socket_get_remote_address(socket, nullptr);
  GSocketAddress* local = g_socket_get_local_address(socket, nullptr);
  const std::string name = remoteOf(remote);
  auto owned = std::make_unique<Connection>(Connection{this, stream, socket, name, 0});
  Connection& connection = *owned;
  connection.key = hub.admit([socket] { g_socket_close(socket, nullptr); });
  // Known before libsoup sees it: it may read the request, and upgrade it, before it returns.
  const auto stale = connections.find(name);
  if (stale != connections.end()) {  // a connection from the same port that libsoup still holds
    g_object_weak_unref(G_OBJECT(stale->second->stream), onGone, stale->second.get());
    hub.gone(stale->second->key);
    g_object_unref(stale->second->socket);
    connections.erase(stale);
  }
  connections[name] = std::move(owned);
  g_object_weak_ref(G_OBJECT(stream), onGone, &connection);
  GError* error = nullptr;
  if (remote == nullptr || local == nullptr ||
      !soup_server_accept_iostream(server, stream, local, remote, &error)) {
    g_clear_error(&error);
    g_socket_close(socket, nullptr);
  }
  g_object_unref(stream);  // libsoup holds it while it serves the connection; else the weak reference goes
  for (GSocketAddress* address : {remote, local}) {
    if (address != nullptr) {
      g_object_unref(address);
    }
  }
}

void WebSignal::onGone(gpointer data, GObject*) {
  auto* connection = static_cast<Connection*>(data);
  WebSignal& web = *connection->owner;
  web.hub.gone(connection->key);
  g_object_unref(connection->socket);
  web.connections.erase(connection->remote);  // frees connection
}

// Before a request's body is read: only GET, only for this host. A status alone would not keep libsoup
// from reading a body, in memory and without a bound: a request with one loses its connection.
void WebSignal::onEarly(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*,
                        gpointer data) {
  auto& web = *static_cast<WebSignal*>(data);
  SoupMessageHeaders* headers = soup_server_message_get_request_headers(message);
  const char* host = soup_message_headers_get_one(headers, "Host");
  const SoupEncoding body = soup_message_headers_get_encoding(headers);
  if (body != SOUP_ENCODING_NONE &&
      !(body == SOUP_ENCODING_CONTENT_LENGTH && soup_message_headers_get_content_length(headers) == 0)) {
    // libsoup was handed a stream, not the socket: the socket is the one its connection was taken on.
    const auto found = web.connections.find(remoteOf(soup_server_message_get_remote_address(message)));
    if (found != web.connections.end()) {
      g_socket_close(found->second->socket, nullptr);
    }
    return;
  }
  if (std::strcmp(soup_server_message_get_method(message), "GET") != 0) {
    soup_server_message_set_status(message, SOUP_STATUS_METHOD_NOT_ALLOWED, nullptr);
  } else if (host == nullptr || web.host != host) {
    soup_server_message_set_status(message, SOUP_STATUS_MISDIRECTED_REQUEST, nullptr);
  }
  // Each page request is answered and the connection ends: a kept-alive connection never joins.
  if (std::strcmp(path, "/signal") != 0) {
    soup_message_headers_replace(soup_server_message_get_response_headers(message), "Connection", "close");
  }
}

void WebSignal::onPage(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer) {
  if (soup_server_message_get_status(message) != 0) {
    return;
  }
  const WebFile* file = nullptr;
  for (std::size_t i = 0; i < kWebFileCount; ++i) {
    file = std::strcmp(kWebFiles[i].path, path) == 0 ? &kWebFiles[i] : file;
  }
  if (file == nullptr) {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
    return;
  }
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Content-Security-Policy",
                               "default-src 'self'; connect-src 'self'; img-src 'self' data: blob:");
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(message, file->type, SOUP_MEMORY_STATIC,
                                   reinterpret_cast<const char*>(file->data), file->size);
}

// The upgrade succeeded, so its Origin is the page's own: the connection becomes an end of the hub.
void WebSignal::onSocket(SoupServer*, SoupServerMessage* message, const char*,
                         SoupWebsocketConnection* socket, gpointer data) {
  auto& web = *static_cast<WebSignal*>(data);
  const auto found = web.connections.find(remoteOf(soup_server_message_get_remote_address(message)));
  if (found == web.connections.end()) {
    soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_POLICY_VIOLATION, nullptr);
    return;
  }
  const int key = found->second->key;
  auto end = std::make_unique<WebSocketEnd>(socket, found->second->socket, web.hub.lineHandler(key),
                                            web.hub.closeHandler(key), web.hub.drainSeconds());
  end->limitMessages(SignalHub::kBytesBeforeJoin);
  web.hub.attach(key, std::move(end), "a browser");
}

}  // namespace zorv::skiv::examples
