#include "SignalChannel.h"

#include <gio/gunixsocketaddress.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace zorv::skiv::examples {
namespace {

constexpr char kUnixPrefix[] = "unix:";
constexpr char kLoopback[] = "127.0.0.1";

// Links dropped from inside one of their own callbacks, freed on the next turn of the main loop.
std::vector<std::unique_ptr<SignalLink>> droppedLinks;  // main thread only

gboolean freeDroppedLinks(gpointer) {
  droppedLinks.clear();
  return G_SOURCE_REMOVE;
}

void dropLater(std::unique_ptr<SignalLink> link) {
  if (droppedLinks.empty()) {
    g_idle_add(freeDroppedLinks, nullptr);
  }
  droppedLinks.push_back(std::move(link));
}

std::string describe(GSocketAddress* address) {
  if (G_IS_UNIX_SOCKET_ADDRESS(address)) {
    return std::string(kUnixPrefix) + g_unix_socket_address_get_path(G_UNIX_SOCKET_ADDRESS(address));
  }
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
  return std::string(kLoopback) + ":" + std::to_string(port);
}

}  // namespace

GSocketAddress* parseSignalAddress(const std::string& text, std::string& error) {
  if (text.rfind(kUnixPrefix, 0) == 0 && text.size() > sizeof kUnixPrefix - 1) {
    return g_unix_socket_address_new(text.c_str() + sizeof kUnixPrefix - 1);
  }
  const std::string host = std::string(kLoopback) + ":";
  char* end = nullptr;
  const long port = text.rfind(host, 0) == 0 ? std::strtol(text.c_str() + host.size(), &end, 10) : -1;
  if (end == nullptr || end == text.c_str() + host.size() || *end != '\0' || port < 0 || port > 65535) {
    error = "a signalling address is 127.0.0.1:PORT or unix:PATH, not '" + text + "'";
    return nullptr;
  }
  return g_inet_socket_address_new_from_string(kLoopback, static_cast<guint>(port));
}

SignalLink::SignalLink(GSocketConnection* socketConnection, LineHandler onLine, CloseHandler onClose)
    : connection(G_SOCKET_CONNECTION(g_object_ref(socketConnection))),
      input(g_data_input_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(connection)))),
      cancellable(g_cancellable_new()),
      lineHandler(std::move(onLine)),
      closeHandler(std::move(onClose)) {
  g_data_input_stream_set_newline_type(input, G_DATA_STREAM_NEWLINE_TYPE_LF);
  g_object_set_data(G_OBJECT(input), "zorv-link", this);  // how a finished read finds its link
  readNext();
}

SignalLink::~SignalLink() {
  g_cancellable_cancel(cancellable);  // the pending read ends with G_IO_ERROR_CANCELLED, and is ignored
  g_socket_close(g_socket_connection_get_socket(connection), nullptr);  // at once: the other end sees it
  g_object_unref(input);
  g_object_unref(connection);
  g_object_unref(cancellable);
}

void SignalLink::readNext() {
  // The read holds a reference to the cancellable, so that it knows it was cancelled after the link went.
  g_data_input_stream_read_line_async(input, G_PRIORITY_DEFAULT, cancellable, onRead,
                                      g_object_ref(cancellable));
}

void SignalLink::onRead(GObject* source, GAsyncResult* result, gpointer data) {
  GCancellable* readCancellable = G_CANCELLABLE(data);
  GError* error = nullptr;
  gsize length = 0;
  char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &error);
  const bool cancelled = g_cancellable_is_cancelled(readCancellable);
  g_object_unref(readCancellable);
  if (cancelled) {
    g_free(line);
    g_clear_error(&error);
    return;  // the link is gone
  }
  auto* link = static_cast<SignalLink*>(g_object_get_data(source, "zorv-link"));
  if (line == nullptr) {
    g_clear_error(&error);
    link->closeHandler();  // may drop the link: nothing of it is touched after this
    return;
  }
  const std::string text(line, length);
  g_free(line);
  link->readNext();  // before the handler, which may drop the link and so cancel this read
  link->lineHandler(text);
}

bool SignalLink::send(const SignalMessage& message) {
  const std::string line = message.encode() + "\n";
  GOutputStream* output = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  return g_output_stream_write_all(output, line.data(), line.size(), nullptr, nullptr, nullptr) != FALSE;
}

std::unique_ptr<SignalLink> SignalLink::connect(GSocketAddress* address, unsigned timeoutSeconds,
                                                LineHandler onLine, CloseHandler onClose,
                                                std::string& error) {
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, timeoutSeconds);
  GError* connectError = nullptr;
  GSocketConnection* connection =
      g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &connectError);
  g_object_unref(client);
  if (connection == nullptr) {
    error = "signalling: cannot connect to " + describe(address) + ": " +
            (connectError != nullptr ? connectError->message : "no reason given");
    g_clear_error(&connectError);
    return nullptr;
  }
  // The timeout bounds the connect only: a call may go quiet on its signalling for as long as it lasts.
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 0);
  auto link = std::make_unique<SignalLink>(connection, std::move(onLine), std::move(onClose));
  g_object_unref(connection);
  return link;
}

// ----- Hub -----------------------------------------------------------------------------------------

SignalHub::~SignalHub() {
  members.clear();
  if (service != nullptr) {
    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
    g_object_unref(service);
  }
  if (!unixPath.empty()) {
    std::remove(unixPath.c_str());
  }
}

bool SignalHub::listen(GSocketAddress* address, std::string& error) {
  service = g_socket_service_new();
  GSocketAddress* effective = nullptr;
  GError* listenError = nullptr;
  if (!g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                     G_SOCKET_PROTOCOL_DEFAULT, nullptr, &effective, &listenError)) {
    error = "signalling: cannot listen on " + describe(address) + ": " +
            (listenError != nullptr ? listenError->message : "no reason given");
    g_clear_error(&listenError);
    return false;
  }
  bound = describe(effective);
  if (G_IS_UNIX_SOCKET_ADDRESS(effective)) {
    unixPath = g_unix_socket_address_get_path(G_UNIX_SOCKET_ADDRESS(effective));
  }
  g_object_unref(effective);
  g_signal_connect(service, "incoming", G_CALLBACK(onIncoming), this);
  g_socket_service_start(service);
  return true;
}

gboolean SignalHub::onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
  static_cast<SignalHub*>(data)->accept(connection);
  return TRUE;
}

void SignalHub::accept(GSocketConnection* connection) {
  const int key = nextKey++;
  auto link = std::make_unique<SignalLink>(
      connection, [this, key](const std::string& line) { onLine(key, line); },
      [this, key] { drop(key, members[key].saidBye); });
  members[key].link = std::move(link);
}

void SignalHub::onLine(int key, const std::string& line) {
  Member& member = members[key];
  SignalMessage message;
  std::string error;
  const auto number = numberOf.find(key);
  const std::string who =
      number != numberOf.end() ? "participant " + std::to_string(number->second) : "a connection";
  const std::string type = SignalMessage::decode(line, message, error) ? message.type() : std::string();
  if (type == "join" && number == numberOf.end()) {
    if (numberOf.size() >= kMaxParticipants) {
      member.link->send(SignalMessage("full"));
      drop(key, false);
      return;
    }
    const int id = nextId++;
    std::string peers;
    for (const auto& [otherKey, otherId] : numberOf) {
      peers += (peers.empty() ? "" : ",") + std::to_string(otherId);
    }
    numberOf[key] = id;
    member.link->send(SignalMessage("welcome").set("id", int64_t{id}).set("peers", peers));
    if (started) {
      member.link->send(SignalMessage("start").set("participants", static_cast<int64_t>(numberOf.size())));
    } else if (joined() >= expected) {
      started = true;
      broadcast(SignalMessage("start").set("participants", int64_t{joined()}), 0);
    }
    return;
  }
  const bool routed = type == "offer" || type == "answer" || type == "candidate";
  if (number != numberOf.end() && routed && message.number("to") > 0) {
    SignalMessage forwarded(type);
    forwarded.set("from", int64_t{number->second});
    if (type == "candidate") {
      forwarded.set("mline", message.number("mline")).set("candidate", message.text("candidate"));
    } else {
      forwarded.set("sdp", message.text("sdp"));
    }
    for (auto& [otherKey, otherId] : numberOf) {
      if (otherId == message.number("to")) {
        members[otherKey].link->send(forwarded);
      }
    }
    return;
  }
  if (number != numberOf.end() && type == "bye") {
    member.saidBye = true;
    return;
  }
  std::fprintf(stderr, "signalling hub: %s sent a line that is not the protocol (%s); dropping it\n",
               who.c_str(), error.empty() ? ("\"" + type + "\" out of place").c_str() : error.c_str());
  drop(key, false);
}

void SignalHub::drop(int key, bool clean) {
  const auto found = members.find(key);
  if (found == members.end()) {
    return;
  }
  dropLater(std::move(found->second.link));
  members.erase(found);
  const auto number = numberOf.find(key);
  if (number != numberOf.end()) {
    const int id = number->second;
    numberOf.erase(number);
    broadcast(SignalMessage("left").set("id", int64_t{id}).set("clean", clean), 0);
  }
}

void SignalHub::broadcast(const SignalMessage& message, int except) {
  for (auto& [key, id] : numberOf) {
    if (key != except) {
      members[key].link->send(message);
    }
  }
}

}  // namespace zorv::skiv::examples
