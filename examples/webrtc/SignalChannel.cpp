/*
 * Carries newline-ended messages over a non-blocking socket driven by the GLib main loop. Incoming
 * bytes gather in received until readSome can cut whole lines for the line handler; outgoing lines
 * gather in queued, which flush writes at once as far as the socket takes them and then finishes
 * from a write source. A timer and a size limit catch a peer that does not read. Failures end in
 * shutdown followed by the close handler, in that order, because the handler may destroy the link.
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

}  // namespace

// Gives text that parseSignalAddress accepts again. The host is not read from the address but
// written as loopback, the one host the parser allows.
std::string describeSignalAddress(GSocketAddress* address) {
  if (G_IS_UNIX_SOCKET_ADDRESS(address)) {
    return std::string(kUnixPrefix) + g_unix_socket_address_get_path(G_UNIX_SOCKET_ADDRESS(address));
  }
  const guint16 port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(address));
  return std::string(kLoopback) + ":" + std::to_string(port);
}

// Rounds down to whole units: 65,536 becomes "64 KiB", and one and a half MiB becomes "1 MiB".
std::string byteSize(std::size_t bytes) {
  return bytes >= (std::size_t{1} << 20) ? std::to_string(bytes >> 20) + " MiB"
                                         : std::to_string(bytes >> 10) + " KiB";
}

GSocketAddress* parseSignalAddress(const std::string& text, std::string& error) {
  // sizeof counts the terminating null, hence the - 1: the prefix is 5 characters. A bare "unix:"
  // with no path falls through to the error below.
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

// Takes its own reference to the connection, while socket is only borrowed from it and must not be
// released separately.
SignalLink::SignalLink(GSocketConnection* socketConnection, LineHandler onLine, CloseHandler onClose,
                       unsigned drainSeconds)
    : connection(G_SOCKET_CONNECTION(g_object_ref(socketConnection))),
      socket(g_socket_connection_get_socket(connection)),
      lineHandler(std::move(onLine)),
      closeHandler(std::move(onClose)),
      drainBound(drainSeconds) {
  g_socket_set_blocking(socket, FALSE);  // reads and writes return at once; the loop polls for more
  GSource* source =
      g_socket_create_source(socket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  // GLib calls a socket source's callback with the socket and condition as well as data, so the
  // GSourceFunc type is only a carrier for onReadable's real signature.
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

// The sources hold a bare pointer to this link, so they must go before it does. Calling this again
// is harmless: removed ids are zero and closed guards the socket.
void SignalLink::shutdown() {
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

void SignalLink::readSome() {
  char buffer[64 * 1024];
  GError* error = nullptr;
  // Reads at most 64 KiB per turn; if more is waiting, the source fires again, and other work on
  // the loop gets its turn in between.
  const gssize got = g_socket_receive(socket, buffer, sizeof buffer, nullptr, &error);
  if (got < 0 && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) {
    g_clear_error(&error);
    return;
  }
  g_clear_error(&error);
  // Zero is an orderly end and a negative value a real error; both are reported as kClosed. A last
  // line without its newline is not delivered.
  if (got <= 0) {
    shutdown();
    closeHandler(End::kClosed, "");  // may drop the link: nothing of it is touched after this
    return;
  }
  received.append(buffer, static_cast<std::size_t>(got));
  std::size_t start = 0;
  for (std::size_t end = received.find('\n'); end != std::string::npos; end = received.find('\n', start)) {
    // lineBound is read anew for each line because the handler may change it through
    // limitMessages. An overlong line stays in received, so the check after the loop fails the
    // link once the lines before it are delivered.
    if (end - start > lineBound) {
      break;
    }
    const std::string line = received.substr(start, end - start);
    start = end + 1;
    lineHandler(line);  // may shut the link, which then lives until the next turn of the loop
    if (closed) {
      return;
    }
  }
  // Erases what was handled in one go: "ab\ncd" delivers "ab", start becomes 3, and "cd" waits for
  // its newline.
  received.erase(0, start);
  const std::size_t next = received.find('\n');
  // Also catches a line still without a newline, so a peer cannot make received grow endlessly.
  // Exactly lineBound bytes are allowed, newline not counted.
  if ((next == std::string::npos ? received.size() : next) > lineBound) {
    fail(End::kBrokeProtocol, "sent a line longer than " + byteSize(lineBound));
  }
}

// True means the line was accepted, not that the peer has it.
bool SignalLink::send(const SignalMessage& message) {
  if (closed || faultSource != 0) {
    return false;
  }
  const std::string line = message.encode() + "\n";
  if (queued.size() + line.size() > kMaxQueuedBytes) {
    // Not from here: the caller may be walking the list that the fault's handler changes.
    pendingFault = "does not read: more than " + std::to_string(kMaxQueuedBytes >> 20) + " MiB wait for it";
    faultSource = g_idle_add(onFault, this);
    return false;
  }
  queued += line;
  flush();
  return true;
}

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
        // No handler is called here, since flush also runs inside send. The read source stays and
        // reports the end.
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
  // Only progress restarts the wait. Sending more to a stuck peer leaves the running timer alone,
  // so new messages do not extend its time.
  if (written > 0 || queued.empty()) {
    removeSource(drainTimer);  // it moved: the wait starts anew
  }
  if (queued.empty()) {
    removeSource(writeSource);
    return;
  }
  if (drainTimer == 0) {
    drainTimer = g_timeout_add_seconds(drainBound, onNotDrained, this);
  }
  // The write source exists only while something is queued; a socket with free space is almost
  // always writable and would keep waking the loop.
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
  // The link can still be looked at here because flush calls no handler that could destroy it.
  if (link.writeSource == 0) {
    return G_SOURCE_REMOVE;  // flush removed it by its id; returning removes nothing twice
  }
  return G_SOURCE_CONTINUE;
}

gboolean SignalLink::onNotDrained(gpointer data) {
  auto& link = *static_cast<SignalLink*>(data);
  // Cleared first so that shutdown, called by fail, does not remove the source now running; the
  // return value does that.
  link.drainTimer = 0;
  link.fail(End::kNotDrained,
            "does not read: nothing it was sent moved for " + std::to_string(link.drainBound) + " s");
  return G_SOURCE_REMOVE;
}

gboolean SignalLink::onFault(gpointer data) {
  auto& link = *static_cast<SignalLink*>(data);
  link.faultSource = 0;
  link.fail(End::kNotDrained, link.pendingFault);
  return G_SOURCE_REMOVE;
}

void SignalLink::fail(End how, const std::string& fault) {
  shutdown();
  closeHandler(how, fault);  // may drop the link: nothing of it is touched after this
}

// Blocks the calling thread until connected or timed out. The handlers cannot run before this
// returns to the main loop.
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
    error = "signalling: cannot connect to " + describeSignalAddress(address) + ": " +
            (connectError != nullptr ? connectError->message : "no reason given");
    g_clear_error(&connectError);
    return nullptr;
  }
  // The timeout bounds the connect only: a call may go quiet on its signalling for as long as it lasts.
  g_socket_set_timeout(g_socket_connection_get_socket(connection), 0);
  auto link = std::make_unique<SignalLink>(connection, std::move(onLine), std::move(onClose));
  // The link holds its own reference by now, so this gives up only the one from the connect call.
  g_object_unref(connection);
  return link;
}

}  // namespace zorv::skiv::examples
