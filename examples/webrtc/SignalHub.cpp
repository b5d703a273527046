/*
 * Accepts signalling connections on the GLib main loop and relays call setup messages between the
 * participants of a call. admit() gives a connection a growing key and puts it in waiting; once
 * its join line arrives, join() assigns a participant number, and onLine() then hands its offers,
 * answers and candidates to route(). An attached connection that breaks the protocol, closes or
 * waits too long ends in drop(), which tells the others if they can have known of it. The maps are
 * shared by main loop callbacks without locks, so calls belong on that thread.
 */
#include <gio/gunixsocketaddress.h>

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "SignalChannel.h"

namespace zorv::skiv::examples {
namespace {

constexpr unsigned kPauseMs = 1000;        // accepting rests this long when descriptors run out
constexpr unsigned kSweepMs = 500;         // how often waiting connections are checked
constexpr int64_t kNoticeSeconds = 10;     // a bound that many hit is said at most this often
constexpr std::size_t kShownReport = 600;  // bytes of a page's report that the hub prints

// Ends dropped from inside one of their own callbacks, freed on the next turn of the main loop.
std::vector<std::unique_ptr<SignalEnd>> droppedEnds;  // main thread only

// Runs outside the callbacks that dropped these ends, so destroying them is possible here. The
// source removes itself, and the next dropLater() schedules a new one.
gboolean freeDroppedEnds(gpointer) {
  droppedEnds.clear();
  return G_SOURCE_REMOVE;
}

// Shuts the end down at once but keeps the object alive, since the caller may be running inside a
// handler that the end owns. A non-empty vector means an idle callback is already pending, so the
// test comes before the push: three drops in one turn schedule one callback.
void dropLater(std::unique_ptr<SignalEnd> end) {
  end->shutdown();
  if (droppedEnds.empty()) {
    g_idle_add(freeDroppedEnds, nullptr);
  }
  droppedEnds.push_back(std::move(end));
}

}  // namespace

// ----- Listener ------------------------------------------------------------------------------------

SignalListener::~SignalListener() {
  // Both sources carry a bare pointer to this listener, so they must go before it does. An id of 0
  // means that there is no such source.
  for (guint* source : {&readSource, &resumeTimer}) {
    if (*source != 0) {
      g_source_remove(*source);
    }
  }
  if (socket != nullptr) {
    g_socket_close(socket, nullptr);
    g_object_unref(socket);
  }
  if (!unixPath.empty()) {
    std::remove(unixPath.c_str());
  }
}

bool SignalListener::listen(GSocketAddress* address, std::string& error) {
  GError* listenError = nullptr;
  socket = g_socket_new(g_socket_address_get_family(address), G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_DEFAULT,
                        &listenError);
  const bool isUnix = G_IS_UNIX_SOCKET_ADDRESS(address);
  if (socket != nullptr) {
    g_socket_set_blocking(socket, FALSE);
    // Address reuse is asked for on network sockets only; there it lets a restarted listener bind
    // while old connections still linger in the kernel.
    if (!g_socket_bind(socket, address, !isUnix, &listenError) || !g_socket_listen(socket, &listenError)) {
      g_object_unref(socket);
      socket = nullptr;
    }
  }
  if (socket == nullptr) {
    error = "signalling: cannot listen on " + describeSignalAddress(address) + ": " +
            (listenError != nullptr ? listenError->message : "no reason given");
    g_clear_error(&listenError);
    return false;
  }
  // The address is read back because a request for port 0 makes the kernel choose the port, and
  // bound should name the real one.
  GSocketAddress* effective = g_socket_get_local_address(socket, nullptr);
  bound = describeSignalAddress(effective != nullptr ? effective : address);
  if (isUnix) {
    // Set only after the bind has succeeded: the destructor deletes this path, and after a failed
    // bind it may belong to another process.
    unixPath = g_unix_socket_address_get_path(G_UNIX_SOCKET_ADDRESS(address));
  }
  if (effective != nullptr) {
    g_object_unref(effective);
  }
  watch();
  return true;
}

void SignalListener::watch() {
  GSource* source = g_socket_create_source(socket, G_IO_IN, nullptr);
  // A socket source calls back with three arguments although the setter takes a GSourceFunc, hence
  // the casts. onReadable must keep exactly that three-argument signature, as the compiler no
  // longer checks it.
  g_source_set_callback(source, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(onReadable)), this,
                        nullptr);
  readSource = g_source_attach(source, nullptr);
  g_source_unref(source);
}

gboolean SignalListener::onReadable(GSocket*, GIOCondition, gpointer data) {
  static_cast<SignalListener*>(data)->acceptAll();
  return G_SOURCE_CONTINUE;  // acceptAll removes the source when it pauses
}

// Takes connections until accept would block, so one wakeup serves a whole burst. This relies on
// the listening socket being non-blocking; otherwise the last accept would stall the main loop.
void SignalListener::acceptAll() {
  for (;;) {
    GError* error = nullptr;
    GSocket* client = g_socket_accept(socket, nullptr, &error);
    if (client == nullptr) {
      const int code = error != nullptr && error->domain == G_IO_ERROR ? error->code : -1;
      const std::string why = error != nullptr ? error->message : "no reason given";
      g_clear_error(&error);
      if (code == G_IO_ERROR_WOULD_BLOCK) {
        return;
      }
      // Out of descriptors, most likely: the waiting connection stays readable, so rest instead.
      std::fprintf(stderr, "signalling hub: cannot take a connection on %s (%s); pausing for %u ms\n",
                   bound.c_str(), why.c_str(), kPauseMs);
      g_source_remove(readSource);
      readSource = 0;
      resumeTimer = g_timeout_add(kPauseMs, onResume, this);
      return;
    }
    g_socket_set_blocking(client, FALSE);
    GSocketConnection* connection = g_socket_connection_factory_create_connection(client);
    g_object_unref(client);
    accepted(connection);
    // The listener gives up its own reference here, so whatever accepted() wants to keep needs a
    // reference of its own.
    g_object_unref(connection);
  }
}

gboolean SignalListener::onResume(gpointer data) {
  auto& listener = *static_cast<SignalListener*>(data);
  // This timer ends when the callback returns; clearing the id keeps the destructor from removing
  // a source that is gone.
  listener.resumeTimer = 0;
  listener.watch();
  return G_SOURCE_REMOVE;
}

// ----- Hub -----------------------------------------------------------------------------------------

SignalHub::SignalHub(int expectedCount, HubTimeouts given)
    : expected(expectedCount), timeouts(given), lines([this](GSocketConnection* connection) {
        // The key must exist before the link, because both handlers capture it. An empty close
        // function is enough here: attach() enters the key in members, so admit() and sweep() end
        // it through drop() instead.
        const int key = admit({});
        auto link = std::make_unique<SignalLink>(connection, lineHandler(key), closeHandler(key),
                                                 timeouts.drainSeconds);
        link->limitMessages(kBytesBeforeJoin);
        attach(key, std::move(link), "");
      }) {
  sweepTimer = g_timeout_add(kSweepMs, onSweep, this);
}

SignalHub::~SignalHub() {
  g_source_remove(sweepTimer);
  // The handlers inside the ends capture this hub, so the ends are destroyed while its other
  // fields still exist.
  members.clear();
}

bool SignalHub::listen(GSocketAddress* address, std::string& error) {
  return lines.listen(address, error);
}

// Registers a connection and starts its time limit for joining. When kMaxWaiting are already
// waiting, the oldest is ended first, so idle connections cannot grow the map without bound.
int SignalHub::admit(std::function<void()> close) {
  if (waiting.size() >= kMaxWaiting) {
    const auto oldest = waiting.begin();  // keys grow: the first waited longest
    note(crowded, std::to_string(kMaxWaiting) +
                      " connections have not joined; the oldest of them is dropped to make room");
    const int key = oldest->first;
    if (members.count(key) != 0) {
      drop(key, false);
    } else {
      // The function is moved out first because erasing the entry destroys it. With the entry
      // already erased, a call back into gone() finds nothing to do.
      const std::function<void()> end = std::move(oldest->second.close);
      waiting.erase(oldest);
      end();
    }
  }
  const int key = nextKey++;
  waiting[key] = Waiting{g_get_monotonic_time(), std::move(close)};
  return key;
}

// For a connection that ended before attach(). An attached one keeps its entry, since erasing it
// here would lift its time limit for joining.
void SignalHub::gone(int key) {
  if (members.count(key) == 0) {
    waiting.erase(key);
  }
}

SignalLink::LineHandler SignalHub::lineHandler(int key) {
  return [this, key](const std::string& line) { onLine(key, line); };
}

SignalLink::CloseHandler SignalHub::closeHandler(int key) {
  return [this, key](SignalLink::End how, const std::string& fault) { onClose(key, how, fault); };
}

// The entry in waiting stays, so the time limit still counts from admit() and ends only with
// join() or drop().
void SignalHub::attach(int key, std::unique_ptr<SignalEnd> end, const std::string& who) {
  Member& member = members[key];
  member.end = std::move(end);
  member.who = who;
}

std::string SignalHub::name(int key) const {
  const auto number = numberOf.find(key);
  const auto member = members.find(key);
  const std::string who = member != members.end() ? member->second.who : std::string();
  if (number == numberOf.end()) {
    return who.empty() ? "a connection" : who;
  }
  return "participant " + std::to_string(number->second) + (who.empty() ? "" : " (" + who + ")");
}

// Handles one line according to whether its sender has joined. A failed decode leaves type empty,
// so it matches no branch and falls through to the drop at the end, as does a valid message out of
// place, such as a second join.
void SignalHub::onLine(int key, const std::string& line) {
  Member& member = members[key];
  SignalMessage message;
  std::string error;
  const auto number = numberOf.find(key);
  const std::string type = SignalMessage::decode(line, message, error) ? message.type() : std::string();
  const bool joined = number != numberOf.end();
  if (type == "join" && !joined) {
    join(key, member);
    return;
  }
  const bool routed = type == "offer" || type == "answer" || type == "candidate";
  // A missing "to" reads as 0, which the test below refuses along with the sender's own number.
  const int64_t to = message.number("to");
  if (joined && routed && to > 0 && to != number->second) {
    route(key, number->second, message);
    return;
  }
  if (joined && type == "bye") {
    member.saidBye = true;
    return;
  }
  if (joined && type == "clock") {
    // For a page that reads the frame stamp: the clock that every participant stamps with.
    member.end->send(SignalMessage("clock").set("us", int64_t{g_get_monotonic_time()}));
    return;
  }
  if (joined && type == "report") {
    // At most one a second is printed: a participant cannot fill the launcher's output.
    const int64_t now = g_get_monotonic_time();
    if (now - member.lastReportUs >= G_USEC_PER_SEC) {
      member.lastReportUs = now;
      std::printf("signalling hub: %s reports: %s\n", name(key).c_str(),
                  shownText(message.text("text"), kShownReport).c_str());
      std::fflush(stdout);
    }
    return;
  }
  const std::string what = error.empty() ? "\"" + shownText(type) + "\" out of place" : error;
  const std::string text = name(key) + " sent a line that is not the protocol (" + what + "); dropping it";
  if (joined) {
    std::fprintf(stderr, "signalling hub: %s\n", text.c_str());
  } else {
    note(faulty, text);
  }
  drop(key, false);
}

void SignalHub::join(int key, Member& member) {
  const int id = freeNumber();
  if (numberOf.size() >= kMaxParticipants || id == 0) {
    member.end->send(SignalMessage("full"));
    // drop() erases the entry that member refers to, so the return must follow. No number is
    // assigned yet, so no one is sent a "left".
    drop(key, false);
    return;
  }
  std::string peers;
  // Built before the newcomer enters numberOf, so the list names only the others, and is empty for
  // the first to join.
  for (const auto& [otherKey, otherId] : numberOf) {
    peers += (peers.empty() ? "" : ",") + std::to_string(otherId);
  }
  waiting.erase(key);
  numberOf[key] = id;
  member.end->limitMessages(SignalLink::kMaxLineBytes);
  member.end->send(SignalMessage("welcome").set("id", int64_t{id}).set("peers", peers));
  if (!member.who.empty()) {
    std::printf("signalling hub: %s joined the call\n", name(key).c_str());
    std::fflush(stdout);
  }
  // The others are not told of a late joiner here; it gets its own start and the peer list in its
  // welcome. Before that, joiners get only a welcome until inCall() reaches expected, and that
  // last join sends start to everyone.
  if (started) {
    member.inStart = true;
    member.end->send(SignalMessage("start").set("participants", int64_t{inCall()}));
  } else if (inCall() >= expected) {
    started = true;
    for (auto& [otherKey, otherId] : numberOf) {
      members[otherKey].inStart = true;
    }
    broadcast(SignalMessage("start").set("participants", int64_t{inCall()}), 0);
  }
}

// Builds a new message instead of passing on the received one: "from" is the number the hub
// assigned, whatever the sender wrote, and extra fields are left behind. If no participant has the
// number in "to", the message is discarded without a reply.
void SignalHub::route(int key, int from, const SignalMessage& message) {
  const std::string type = message.type();
  const int64_t to = message.number("to");
  SignalMessage forwarded(type);
  forwarded.set("from", int64_t{from});
  if (type == "candidate") {
    forwarded.set("mline", message.number("mline")).set("candidate", message.text("candidate"));
  } else {
    forwarded.set("sdp", message.text("sdp"));
  }
  for (auto& [otherKey, otherId] : numberOf) {
    if (otherId == to && otherKey != key) {
      // Recorded in both directions, so that whichever of the two leaves first, drop() knows that
      // the other must be told.
      talkedTo[from].insert(otherId);
      talkedTo[otherId].insert(from);
      heardOf.insert(from);
      heardOf.insert(otherId);
      members[otherKey].end->send(forwarded);
    }
  }
}

// Returns the lowest number that is neither in use nor in heardOf, or 0 if there is none. With 1
// and 3 in the call and 2 in heardOf the result is 4, so a late message meant for the old 2 cannot
// reach a newcomer.
int SignalHub::freeNumber() const {
  for (int id = 1; id <= kMaxParticipantNumber; ++id) {
    bool taken = heardOf.count(id) != 0;
    for (const auto& [key, number] : numberOf) {
      taken = taken || number == id;
    }
    if (!taken) {
      return id;
    }
  }
  return 0;
}

void SignalHub::onClose(int key, SignalLink::End how, const std::string& fault) {
  const auto found = members.find(key);
  // A close can still be reported after drop() has removed the member; there is nothing left to do
  // then.
  if (found == members.end()) {
    return;
  }
  const bool joined = numberOf.count(key) != 0;
  // Clean needs both an orderly close and an earlier bye; a bye followed by a fault does not
  // count.
  const bool clean = how == SignalLink::End::kClosed && found->second.saidBye;
  if (!fault.empty() && joined) {
    std::fprintf(stderr, "signalling hub: %s %s; dropping it\n", name(key).c_str(), fault.c_str());
  } else if (!fault.empty()) {
    note(faulty, name(key) + " " + fault + " before it joined; dropping it");
  } else if (joined && !found->second.who.empty()) {
    std::printf("signalling hub: %s left the call%s\n", name(key).c_str(), clean ? "" : " without a word");
    std::fflush(stdout);
  }
  drop(key, clean);
}

// Removes every trace of a connection and tells the remaining participants if needed. The number
// leaves numberOf before the loop below, so the message goes only to those still in the call. If
// participant 2 joined before any start and exchanged nothing, it goes unannounced and 2 can be
// given out again.
void SignalHub::drop(int key, bool clean) {
  const auto found = members.find(key);
  if (found == members.end()) {
    return;
  }
  const bool counted = found->second.inStart;
  dropLater(std::move(found->second.end));
  members.erase(found);
  waiting.erase(key);
  const auto number = numberOf.find(key);
  if (number == numberOf.end()) {
    return;
  }
  const int id = number->second;
  numberOf.erase(number);
  // One that no start counted and nobody exchanged a message with never was, to the others.
  const bool known = counted || !talkedTo[id].empty();
  talkedTo.erase(id);
  if (!known) {
    return;
  }
  heardOf.insert(id);
  const SignalMessage left = SignalMessage("left").set("id", int64_t{id}).set("clean", clean);
  for (auto& [otherKey, otherId] : numberOf) {
    talkedTo[otherId].erase(id);
    members[otherKey].end->send(left);
  }
}

void SignalHub::broadcast(const SignalMessage& message, int except) {
  for (auto& [key, id] : numberOf) {
    if (key != except) {
      members[key].end->send(message);
    }
  }
}

// Limits how often one kind of notice is printed. If one is printed at 0 s, five more within 10 s
// are only counted, and the next at 12 s adds "and 5 more like it in the last 12 s". The count
// waits for that next notice; no timer prints it.
void SignalHub::note(Notice& notice, const std::string& text) {
  const int64_t now = g_get_monotonic_time();
  if (notice.lastUs != 0 && now - notice.lastUs < kNoticeSeconds * G_USEC_PER_SEC) {
    ++notice.unsaid;
    return;
  }
  if (notice.unsaid > 0) {
    std::fprintf(stderr, "signalling hub: %s (and %ld more like it in the last %lld s)\n", text.c_str(),
                 notice.unsaid, static_cast<long long>((now - notice.lastUs) / G_USEC_PER_SEC));
  } else {
    std::fprintf(stderr, "signalling hub: %s\n", text.c_str());
  }
  notice.lastUs = now;
  notice.unsaid = 0;
}

gboolean SignalHub::onSweep(gpointer data) {
  static_cast<SignalHub*>(data)->sweep();
  return G_SOURCE_CONTINUE;
}

// Ends what waited too long to join.
void SignalHub::sweep() {
  const int64_t now = g_get_monotonic_time();
  // Keys are collected first because drop() and the close functions change waiting, which would
  // break the loop over it.
  std::vector<int> late;
  for (const auto& [key, entry] : waiting) {
    if (now - entry.sinceUs > int64_t{timeouts.joinSeconds} * G_USEC_PER_SEC) {
      late.push_back(key);
    }
  }
  for (const int key : late) {
    note(slow,
         name(key) + " did not join within " + std::to_string(timeouts.joinSeconds) + " s; dropping it");
    if (members.count(key) != 0) {
      drop(key, false);
    } else {
      // If an earlier close in this loop already removed the entry, the lookup makes an empty one;
      // it is erased again and the test below skips the call.
      const std::function<void()> end = std::move(waiting[key].close);
      waiting.erase(key);
      if (end) {
        end();
      }
    }
  }
}

}  // namespace zorv::skiv::examples
