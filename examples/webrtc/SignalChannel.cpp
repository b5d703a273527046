/*
 * Carries signalling lines over non-blocking sockets driven by GLib's main loop, and relays them
 * between participants. Bytes that arrive are cut into lines in readSome and handed to the link's
 * line handler; in the hub that is onLine, which decodes the line, answers a join or forwards the
 * message through another link's send. Outgoing lines gather in a queue that flush empties, at
 * once or when the socket becomes writable again. Because a handler may drop the very link that is
 * calling it, the hub parks dropped links in droppedLinks and lets the loop free them later.
 */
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
  link->shutdown();
  // One idle callback frees the whole batch, so it is added only for the first link; the test has
  // to come before the push.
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
  // The size test refuses a bare "unix:", which then fails the port check below. sizeof counts the
  // terminating zero, hence the minus one: the path starts at index 5.
  if (text.rfind(kUnixPrefix, 0) == 0 && text.size() > sizeof kUnixPrefix - 1) {
    return g_unix_socket_address_new(text.c_str() + sizeof kUnixPrefix - 1);
  }
  const std::string host = std::string(kLoopback) + ":";
  char* end = nullptr;
  // Without the host prefix strtol is not called and end stays null, so the null test must come
  // before the ones that read through end. Port 0 passes: when listening, the system then picks a
  // free port.
  const long port = text.rfind(host, 0) == 0 ? std::strtol(text.c_str() + host.size(), &end, 10) : -1;
  if (end == nullptr || end == text.c_str() + host.size() || *end != '\0' || port < 0 || port > 65535) {
    error = "a signalling address is 127.0.0.1:PORT or unix:PATH, not '" + text + "'";
    return nullptr;
  }
  return g_inet_socket_address_new_from_string(kLoopback, static_cast<guint>(port));
}

SignalLink::SignalLink(GSocketConnection* socketConnection, LineHandler onLine, CloseHandler onClose)
    : connection(G_SOCKET_CONNECTION(g_object_ref(socketConnection))),
      socket(g_socket_connection_get_socket(connection)),
      lineHandler(std::move(onLine)),
      closeHandler(std::move(onClose)) {
  g_socket_set_blocking(socket, FALSE);  // reads and writes return at once; the loop polls for more
  // HUP and ERR wake the reader too, so that its receive call finds out that the connection ended.
  GSource* source =
      g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  // The source keeps a bare pointer to this link, so shutdown must remove it before the link is
  // freed. GLib calls the function with the three parameters of a socket source, whatever type the
  // cast shows.
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onReadable)), this,
                        nullptr);
  readSource = g_source_attach(source, nullptr);
  g_source_unref(source);
}

SignalLink::~SignalLink() {
  shutdown();
  g_object_unref(connection);
}

void SignalLink::removeSource(guint& source) {
  if (source != 0) {
    g_source_remove(source);
    source = 0;
  }
}

void SignalLink::shutdown() {
  // Sources go before the socket, so the loop cannot call into a closed link. A second call finds
  // every id 0 and closed set, and does nothing; the destructor relies on that after an earlier
  // shutdown.
  for (guint* source : {&readSource, &writeSource, &drainTimer, &faultSource}) {
    removeSource(*source);
  }
  if (!closed) {
    closed = true;
    g_socket_close(socket, nullptr);  // at once: the other end sees it
  }
}

gboolean SignalLink::onReadable(GSocket*, GIOCondition, gpointer data) {
  static_cast<SignalLink*>(data)->readSome();
  return G_SOURCE_CONTINUE;  // readSome removes the source when the link ends
}

// Takes at most one buffer per call; if more is waiting, the source fires again. A line may span
// several calls, its beginning waiting in received.
void SignalLink::readSome() {
  char buffer[64 * 1024];
  GError* error = nullptr;
  const gssize got = g_socket_receive(socket, buffer, sizeof buffer, nullptr, &error);
  if (got < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
    g_clear_error(&error);
    return;
  }
  g_clear_error(&error);
  if (got <= 0) {
    shutdown();
    closeHandler(End::kClosed, "");  // may drop the link: nothing of it is touched after this
    return;
  }
  received.append(buffer, static_cast<std::size_t>(got));
  std::size_t start = 0;
  for (std::size_t end = received.find('\n'); end != std::string::npos; end = received.find('\n', start)) {
    // Lines ahead of an overlong one are still handled; the overlong one stays in received for the
    // check after the loop.
    if (end - start > kMaxLineBytes) {
      break;
    }
    const std::string line = received.substr(start, end - start);
    start = end + 1;
    lineHandler(line);  // may shut the link, which then lives until the next turn of the loop
    if (closed) {
      return;
    }
  }
  received.erase(0, start);
  // The rest is either a line still without its end or the overlong one that stopped the loop, and
  // both are measured here. A line of exactly 1048576 bytes passes, one byte more fails the link.
  const std::size_t next = received.find('\n');
  if ((next == std::string::npos ? received.size() : next) > kMaxLineBytes) {
    fail(End::kBrokeProtocol, "sent a line longer than " + std::to_string(kMaxLineBytes >> 20) + " MiB");
  }
}

// True means that the line was accepted, not that it was delivered: flush may leave it waiting, or
// discard it when the socket fails.
bool SignalLink::send(const SignalMessage& message) {
  if (closed || faultSource != 0) {
    return false;
  }
  const std::string line = message.encode() + "\n";
  // The bound counts the newline. With 4194000 bytes waiting, a line of 300 still fits under
  // 4194304, while one of 400 fails the link.
  if (queued.size() + line.size() > kMaxQueuedBytes) {
    // Not from here: the caller may be walking the list that the fault's handler changes.
    pendingFault = "does not read: more than " + std::to_string(kMaxQueuedBytes >> 20) + " MiB wait for it";
    // While this id is set, send refuses further messages, so the fault is scheduled once.
    faultSource = g_idle_add(onFault, this);
    return false;
  }
  queued += line;
  flush();
  return true;
}

// Writes until the queue is empty or the socket is full, then makes the write source and the drain
// timer match what is left: both exist only while something waits.
void SignalLink::flush() {
  std::size_t written = 0;
  while (written < queued.size()) {
    GError* error = nullptr;
    const gssize put =
        g_socket_send(socket, queued.data() + written, queued.size() - written, nullptr, &error);
    const bool wouldBlock = put < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
    g_clear_error(&error);
    if (put < 0) {
      if (!wouldBlock) {
        queued.clear();  // the other end is gone; the read side tells
        removeSource(writeSource);
        removeSource(drainTimer);
        return;
      }
      break;
    }
    written += static_cast<std::size_t>(put);
  }
  queued.erase(0, written);
  if (written > 0 || queued.empty()) {
    removeSource(drainTimer);  // it moved: the wait starts anew
  }
  if (queued.empty()) {
    removeSource(writeSource);
    return;
  }
  // A call that moved nothing leaves the running timer alone, so repeated sends cannot put off the
  // fault of an end that has stopped reading.
  if (drainTimer == 0) {
    drainTimer = g_timeout_add_seconds(kDrainSeconds, onNotDrained, this);
  }
  if (writeSource == 0) {
    GSource* source = g_socket_create_source(socket, G_IO_OUT, nullptr);
    g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onWritable)),
                          this, nullptr);
    writeSource = g_source_attach(source, nullptr);
    g_source_unref(source);
  }
}

gboolean SignalLink::onWritable(GSocket*, GIOCondition, gpointer data) {
  auto& link = *static_cast<SignalLink*>(data);
  link.flush();
  if (link.writeSource == 0) {
    return G_SOURCE_REMOVE;  // flush removed it by its id; returning removes nothing twice
  }
  return G_SOURCE_CONTINUE;
}

gboolean SignalLink::onNotDrained(gpointer data) {
  auto& link = *static_cast<SignalLink*>(data);
  // This timer ends by the return value below. Clearing its id first keeps shutdown, called
  // through fail, from removing it as well.
  link.drainTimer = 0;
  link.fail(End::kNotDrained,
            "does not read: nothing it was sent moved for " + std::to_string(kDrainSeconds) + " s");
  return G_SOURCE_REMOVE;
}

gboolean SignalLink::onFault(gpointer data) {
  auto& link = *static_cast<SignalLink*>(data);
  link.faultSource = 0;
  link.fail(End::kNotDrained, link.pendingFault);
  return G_SOURCE_REMOVE;
}

// Closes before it reports, so a send made from within the handler returns false.
void SignalLink::fail(End how, const std::string& fault) {
  shutdown();
  closeHandler(how, fault);  // may drop the link: nothing of it is touched after this
}

// Blocks the calling thread until the connection stands or fails; only the link made from it works
// without blocking.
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
  // The link holds its own reference, so the one from the connect call is given back here.
  g_object_unref(connection);
  return link;
}

// ----- Hub -----------------------------------------------------------------------------------------

SignalHub::~SignalHub() {
  // The links' callbacks point at this hub, so they go first. Destroying a link runs no close
  // handler, so no "left" messages are sent.
  members.clear();
  if (service != nullptr) {
    g_socket_service_stop(service);
    g_socket_listener_close(G_SOCKET_LISTENER(service));
    g_object_unref(service);
  }
  // Closing a Unix socket leaves its file behind. The path is set only after listening succeeded,
  // so a failed listen does not delete a file that belongs to someone else.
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
  // Taken from the effective address, which holds the real port when port 0 was asked for.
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
  // The key names a connection from the moment it is accepted; a participant number comes only
  // with a join. The callbacks capture the key and look the member up by it.
  const int key = nextKey++;
  auto link = std::make_unique<SignalLink>(
      connection, [this, key](const std::string& line) { onLine(key, line); },
      [this, key](SignalLink::End how, const std::string& fault) { onClose(key, how, fault); });
  members[key].link = std::move(link);
}

void SignalHub::onLine(int key, const std::string& line) {
  Member& member = members[key];
  SignalMessage message;
  std::string error;
  const auto number = numberOf.find(key);
  const std::string who =
      number != numberOf.end() ? "participant " + std::to_string(number->second) : "a connection";
  // A line that fails to decode gets an empty type, matches no branch below and ends in the drop
  // at the bottom.
  const std::string type = SignalMessage::decode(line, message, error) ? message.type() : std::string();
  if (type == "join" && number == numberOf.end()) {
    // Counts those present, not those who ever joined, so a place is free again once somebody
    // leaves.
    if (numberOf.size() >= kMaxParticipants) {
      member.link->send(SignalMessage("full"));
      drop(key, false);
      return;
    }
    const int id = nextId++;
    // Built before the newcomer is entered, so its own number is not in the list. The third to
    // join, with both others present, gets 1 and 2, in the order of their connections.
    std::string peers;
    for (const auto& [otherKey, otherId] : numberOf) {
      peers += (peers.empty() ? "" : ",") + std::to_string(otherId);
    }
    numberOf[key] = id;
    member.link->send(SignalMessage("welcome").set("id", int64_t{id}).set("peers", peers));
    // A latecomer alone gets this start; the others had theirs when the call began.
    if (started) {
      member.link->send(SignalMessage("start").set("participants", static_cast<int64_t>(numberOf.size())));
    } else if (joined() >= expected) {
      started = true;
      broadcast(SignalMessage("start").set("participants", int64_t{joined()}), 0);
    }
    return;
  }
  const bool routed = type == "offer" || type == "answer" || type == "candidate";
  // A missing "to" reads as 0 and is refused below, as is a message to oneself.
  const int64_t to = message.number("to");
  if (number != numberOf.end() && routed && to > 0 && to != number->second) {
    SignalMessage forwarded(type);
    // The forwarded message is built anew: "from" is the number the hub gave the sender, and
    // fields outside the protocol are not passed on.
    forwarded.set("from", int64_t{number->second});
    if (type == "candidate") {
      forwarded.set("mline", message.number("mline")).set("candidate", message.text("candidate"));
    } else {
      forwarded.set("sdp", message.text("sdp"));
    }
    // If nobody has this number any more, the message goes nowhere and the sender stays: its peer
    // may have left while the line was on its way.
    for (auto& [otherKey, otherId] : numberOf) {
      if (otherId == to) {
        members[otherKey].link->send(forwarded);
      }
    }
    return;
  }
  if (number != numberOf.end() && type == "bye") {
    // Only noted here; the departure is announced when the connection closes.
    member.saidBye = true;
    return;
  }
  std::fprintf(stderr, "signalling hub: %s sent a line that is not the protocol (%s); dropping it\n",
               who.c_str(),
               error.empty() ? ("\"" + shownText(type) + "\" out of place").c_str() : error.c_str());
  drop(key, false);
}

void SignalHub::onClose(int key, SignalLink::End how, const std::string& fault) {
  const auto found = members.find(key);
  if (found == members.end()) {
    return;
  }
  if (!fault.empty()) {
    const auto number = numberOf.find(key);
    std::fprintf(
        stderr, "signalling hub: %s %s; dropping it\n",
        number != numberOf.end() ? ("participant " + std::to_string(number->second)).c_str() : "a connection",
        fault.c_str());
  }
  // Clean needs both a bye and an ordinary close; a link that failed counts as unclean even after
  // a bye.
  drop(key, how == SignalLink::End::kClosed && found->second.saidBye);
}

void SignalHub::drop(int key, bool clean) {
  const auto found = members.find(key);
  if (found == members.end()) {
    return;
  }
  // The link may be running the callback that led here, so it is moved out and kept alive instead
  // of being destroyed with its member.
  dropLater(std::move(found->second.link));
  members.erase(found);
  const auto number = numberOf.find(key);
  if (number != numberOf.end()) {
    const int id = number->second;
    // Erased before the broadcast, which looks up a link for each key in numberOf: a key without
    // its member would yield a null link. A connection that never joined leaves without an
    // announcement.
    numberOf.erase(number);
    broadcast(SignalMessage("left").set("id", int64_t{id}).set("clean", clean), 0);
  }
}

// Keys start at 1, so an except of 0 leaves nobody out. A send that fails reports later from the
// loop, so numberOf does not change during this walk.
void SignalHub::broadcast(const SignalMessage& message, int except) {
  for (auto& [key, id] : numberOf) {
    if (key != except) {
      members[key].link->send(message);
    }
  }
}

}  // namespace zorv::skiv::examples
