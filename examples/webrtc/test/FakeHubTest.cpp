// Signalling under hostile ends. A fake hub lies to a real participant, floods it and stops reading it:
// each time the participant must end within its watchdog, with status 2 for a lie and 1 for a hub that
// fails, and one line that says what happened. Fake clients flood the real hub and stop reading it:
// the hub must drop them and keep its loop turning.
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "SignalChannel.h"
#include "SocketWatch.h"
#include "WebSignal.h"
#include "support/FreshDirectory.h"
#include "support/LogFiles.h"
#include "support/Process.h"
#include "support/SocketDirectory.h"

namespace {

namespace fs = std::filesystem;
using namespace zorv::skiv::examples;
namespace test = zorv::skiv::test;
using Clock = std::chrono::steady_clock;

std::string hostProgram;  // from the command line
std::string testLibrary;  // the library's test copy, which the host loads

using test::SocketDirectory;

// The host with arguments, under the socket watcher when the test has one (ZORV_SKIV_STRACE): its
// trace goes to <name>.strace in directory. strace ends with the status of the process it started. The
// host loads the library's test copy, which logs into directory's "log/".
struct Watched {
  std::string program;
  std::vector<std::string> arguments;
  fs::path trace;  // empty: not watched
  test::ProcessOutput output;
};

Watched watched(const fs::path& directory, const std::string& name,
                const std::vector<std::string>& arguments) {
  const std::string log = (directory / "log" / "").string();  // the library wants the separator at the end
  fs::create_directories(log);
  Watched run{hostProgram,
              {"--library", testLibrary, "--log-dir", log},
              {},
              {directory, name, {"ZORV_SKIV_TEST_LOG_DIR=" + log}}};
  run.arguments.insert(run.arguments.end(), arguments.begin(), arguments.end());
  const char* strace = std::getenv("ZORV_SKIV_STRACE");
  if (strace != nullptr && *strace != '\0') {
    run.trace = directory / (name + ".strace");
    std::vector<std::string> watching = zorv::skiv::examples::calltest::watcherOptions(run.trace.string());
    watching.push_back(run.program);
    run.arguments.insert(run.arguments.begin(), watching.begin(), watching.end());
    run.program = strace;
  }
  return run;
}

// A signal for the host itself: under the watcher, strace's child, which strace does not pass signals to.
void signalHost(const test::Process& process, const Watched& run, int number) {
  pid_t target = static_cast<pid_t>(process.id());
  if (!run.trace.empty()) {
    const std::string children =
        test::readFile("/proc/" + std::to_string(target) + "/task/" + std::to_string(target) + "/children");
    target = static_cast<pid_t>(std::atoi(children.c_str()));
  }
  ASSERT_GT(target, 0) << "no process to signal";
  kill(target, number);
}

// Once the watched process has ended: nothing it or its children sent left loopback.
void expectOnLoopback(const Watched& run) {
  if (!run.trace.empty()) {
    using namespace zorv::skiv::examples::calltest;
    EXPECT_EQ(offLoopback(destinations(test::readFile(run.trace.string()))), "") << run.trace;
  }
}

// ----- Plain sockets, as a hostile end would use them -----------------------------------------------

sockaddr_un unixAddress(const fs::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  return address;
}

// Writes all of text unless the other end goes or nothing moves for a few seconds; whether it all went.
bool writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    pollfd writable{fd, POLLOUT, 0};
    if (poll(&writable, 1, 5000) != 1) {
      return false;
    }
    const ssize_t put = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (put < 0 && errno != EAGAIN) {
      return false;
    }
    done += put > 0 ? static_cast<std::size_t>(put) : 0;
  }
  return true;
}

// The next line within timeout; empty when the connection ended or nothing came.
std::string readLine(int fd, std::string& buffer, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (buffer.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    char chunk[4096];
    if (poll(&readable, 1, 100) != 1) {
      continue;
    }
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) {
      return "";
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
  const std::size_t end = buffer.find('\n');
  if (end == std::string::npos) {
    return "";
  }
  const std::string line = buffer.substr(0, end);
  buffer.erase(0, end + 1);
  return line;
}

// Whether the other end closed within timeout; what it sends meanwhile is read and dropped.
bool closedWithin(int fd, std::chrono::seconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    pollfd readable{fd, POLLIN, 0};
    char chunk[4096];
    if (poll(&readable, 1, 100) == 1 && read(fd, chunk, sizeof chunk) <= 0) {
      return true;
    }
  }
  return false;
}

std::string welcome(int id, const std::string& peers) {
  return "{\"type\":\"welcome\",\"id\":" + std::to_string(id) + ",\"peers\":\"" + peers + "\"}";
}
std::string start(int participants) {
  return "{\"type\":\"start\",\"participants\":" + std::to_string(participants) + "}";
}

// ----- A fake hub against a real participant -------------------------------------------------------

class FakeHub {
 public:
  explicit FakeHub(const fs::path& path) : address("unix:" + path.string()) {
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un local = unixAddress(path);
    EXPECT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0) << path;
    EXPECT_EQ(listen(listener, 1), 0);
  }
  ~FakeHub() {
    for (const int fd : {peer, listener}) {
      if (fd >= 0) {
        close(fd);
      }
    }
  }
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  // Takes the participant in, reads its join, and sends what it was given, which may not arrive whole.
  void answer(const std::string& text) {
    pollfd wanted{listener, POLLIN, 0};
    ASSERT_EQ(poll(&wanted, 1, 60000), 1) << "the participant did not connect";
    peer = accept(listener, nullptr, nullptr);
    std::string buffer;
    EXPECT_EQ(readLine(peer, buffer, std::chrono::seconds(30)), "{\"type\":\"join\"}");
    writeAll(peer, text);
  }
  const std::string address;

 private:
  int listener = -1;
  int peer = -1;
};

struct HubLie {
  const char* what;
  std::string text;  // what the hub sends after the join; it reads nothing after
  int status;
  const char* phrase;  // in the participant's one line on stderr
  int seconds;         // its watchdog, with the time a sanitized GStreamer takes to start
};

std::string lines(const std::vector<std::string>& each) {
  std::string text;
  for (const std::string& line : each) {
    text += line + "\n";
  }
  return text;
}

// An offer from each sender from first to last.
std::string sendersOffers(int first, int last) {
  std::string text;
  for (int sender = first; sender <= last; ++sender) {
    text += "{\"type\":\"offer\",\"from\":" + std::to_string(sender) + ",\"sdp\":\"v=0\"}\n";
  }
  return text;
}

TEST(FakeHub, AParticipantEndsWithinItsWatchdogAndOneLineWhenTheHubLiesFloodsOrStopsReading) {
  const HubLie cases[] = {
      {"a peer named twice", lines({welcome(1, "2,2")}), 2, "bad id or peer list (id 1, peers \"2,2\")", 30},
      {"itself as a peer", lines({welcome(2, "1,2")}), 2, "bad id or peer list", 30},
      {"a start of none", lines({welcome(1, ""), start(0)}), 2, "a \"start\" of 0 participants", 30},
      {"a start of one", lines({welcome(1, ""), start(1)}), 2, "a \"start\" of 1 participant,", 30},
      {"a start of five", lines({welcome(1, ""), start(5)}), 2, "a \"start\" of 5 participants", 30},
      {"left for one who never was",
       lines({welcome(3, "1"), start(3), "{\"type\":\"left\",\"id\":2,\"clean\":false}"}), 2,
       "\"left\" for 2, who is not in the call", 30},
      {"left for itself", lines({welcome(3, "1"), "{\"type\":\"left\",\"id\":3,\"clean\":true}"}), 2,
       "\"left\" for 3, who is not in the call", 30},
      // 2^32 + 1 is 1 in an int: the participant itself.
      {"a sender past 32 bits",
       lines({welcome(1, ""), start(2), "{\"type\":\"offer\",\"from\":4294967297,\"sdp\":\"v=0\"}"}), 2,
       "\"offer\" from 4294967297, who is no other participant", 30},
      // Offers from 60 senders to a call that is full: this one and the three it offers to.
      {"offers from senders the call does not have",
       lines({welcome(1, "2,3,4"), start(4)}) + sendersOffers(5, 64), 2,
       "an \"offer\" from 5, a sender past the 4 participants that a call has at most", 30},
      {"an offer from one before it, not in its welcome",
       lines({welcome(3, "1"), start(3), "{\"type\":\"offer\",\"from\":2,\"sdp\":\"v=0\"}"}), 2,
       "an \"offer\" from 2, who was in the call before this participant but not in its welcome", 30},
      {"a candidate for no media line",
       lines({welcome(1, "2"), start(2),
              "{\"type\":\"candidate\",\"from\":2,\"mline\":-1,\"candidate\":\"x\"}"}),
       2, "a \"candidate\" for media line -1", 30},
      // A hub's text reaches the terminal escaped: no escape sequence of its own runs there.
      {"a type that is an escape sequence", lines({"{\"type\":\"\\u001b]0;owned\\u0007\"}"}), 2,
       "unknown type \"\\x1b]0;owned\\x07\"", 30},
      {"a line without end", lines({welcome(1, "")}) + std::string(3 << 20, 'x'), 2,
       "the hub sent a line longer than 1 MiB", 30},
      // It links to two peers, sends its offers, and is never read: its start watchdog, of 3 s here,
      // ends it.
      {"a hub that stops reading", lines({welcome(1, "2,3"), start(3)}), 1,
       "only 0 of 2 other participants connected within 3 s", 30},
  };
  const fs::path directory = test::freshDirectory("webrtc_fake_hub-participant");
  const SocketDirectory sockets;
  std::vector<std::unique_ptr<FakeHub>> hubs;
  std::vector<std::unique_ptr<test::Process>> participants;
  std::vector<Watched> runs;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string name = "case" + std::to_string(i);
    hubs.push_back(std::make_unique<FakeHub>(sockets.path / (name + ".sock")));
    runs.push_back(watched(directory, name,
                           {"--join", hubs.back()->address, "--duration", "60", "--start-timeout", "3"}));
    participants.push_back(
        std::make_unique<test::Process>(runs.back().program, runs.back().arguments, runs.back().output));
  }
  // All at once: each one's time is its watchdog's.
  std::vector<std::thread> served;
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    served.emplace_back([&, i] { hubs[i]->answer(cases[i].text); });
  }
  for (std::thread& thread : served) {
    thread.join();
  }
  for (std::size_t i = 0; i < hubs.size(); ++i) {
    const HubLie& c = cases[i];
    test::Process& participant = *participants[i];
    EXPECT_EQ(participant.wait(std::chrono::seconds(c.seconds)), c.status) << c.what << "\n"
                                                                           << participant.err();
    const std::string err = participant.err();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what << "\n" << err;
    EXPECT_NE(err.find(c.phrase), std::string::npos) << c.what << "\n" << err;
    EXPECT_EQ(err.find('\x1b'), std::string::npos) << c.what;
    expectOnLoopback(runs[i]);
  }
}

// ----- Fake clients against the real hub -----------------------------------------------------------

// A client of the hub: its connection and what it read past the last line it took.
struct Client {
  int fd = -1;
  std::string buffer;
  ~Client() {
    if (fd >= 0) {
      close(fd);
    }
  }
};

// Connects to the hub at path and sends join.
void joinHub(Client& client, const fs::path& path) {
  client.fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = unixAddress(path);
  ASSERT_EQ(connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_TRUE(writeAll(client.fd, "{\"type\":\"join\"}\n"));
}

// The participant number in a welcome line; 0 when there is none.
int welcomedId(const std::string& line) {
  const std::size_t id = line.find("\"id\":");
  return line.find("welcome") != std::string::npos && id != std::string::npos
             ? std::atoi(line.c_str() + id + 5)
             : 0;
}

// An offer of 512 KiB to participant to: under the line bound, and past a socket's buffer.
std::string bigOffer(int to) {
  return "{\"type\":\"offer\",\"to\":" + std::to_string(to) + ",\"sdp\":\"" + std::string(512 << 10, 's') +
         "\"}\n";
}

// Short enough that a case may wait one out, long enough for a client that hurries under a sanitizer.
constexpr HubTimeouts kTestTimeouts{2, 2};

class HubUnderTest : public testing::Test {
 protected:
  explicit HubUnderTest(HubTimeouts timeouts = kTestTimeouts) : hub(2, timeouts) {}

  void SetUp() override {
    path = sockets.path / "hub.sock";
    std::string error;
    GSocketAddress* address = parseSignalAddress("unix:" + path.string(), error);
    ASSERT_NE(address, nullptr) << error;
    const bool listening = hub.listen(address, error);
    g_object_unref(address);
    ASSERT_TRUE(listening) << error;
  }

  // Runs the hub's loop while clients run on a thread of their own; the loop's longest stall.
  std::chrono::milliseconds serve(const std::function<void()>& clients) {
    struct Ticks {
      GMainLoop* loop;
      std::atomic<bool> done{false};
      Clock::time_point last = Clock::now();
      Clock::duration longest{};
    } ticks{g_main_loop_new(nullptr, FALSE)};
    std::thread thread([&] {
      clients();
      ticks.done = true;  // read by the loop's tick; the join below orders the rest
    });
    const guint tick = g_timeout_add(
        20,
        [](gpointer data) -> gboolean {
          Ticks& t = *static_cast<Ticks*>(data);
          const Clock::time_point now = Clock::now();
          t.longest = std::max(t.longest, now - t.last);
          t.last = now;
          if (t.done) {
            g_main_loop_quit(t.loop);
          }
          return G_SOURCE_CONTINUE;
        },
        &ticks);
    g_main_loop_run(ticks.loop);
    g_source_remove(tick);
    g_main_loop_unref(ticks.loop);
    thread.join();
    return std::chrono::duration_cast<std::chrono::milliseconds>(ticks.longest);
  }

  void join(Client& client) { joinHub(client, path); }

  const SocketDirectory sockets;  // removed with the socket, which the hub then finds gone
  fs::path path;
  SignalHub hub;
};

TEST_F(HubUnderTest, DropsTheSenderOfALineLongerThanItsBound) {
  const auto stall = serve([&] {
    Client flooder;
    join(flooder);
    EXPECT_NE(readLine(flooder.fd, flooder.buffer, std::chrono::seconds(10)).find("welcome"),
              std::string::npos);
    writeAll(flooder.fd, std::string(3 << 20, 'x'));  // may stop part way: the hub closes it
    EXPECT_TRUE(closedWithin(flooder.fd, std::chrono::seconds(10)));
  });
  EXPECT_LT(stall.count(), 2000);
}

TEST_F(HubUnderTest, DropsASilentClientWhetherItsQueueOverflowsOrOnlyStopsMoving) {
  struct Case {
    const char* what;
    int offers;  // of 512 KiB each, from the first client to the silent one
  };
  for (const Case& c : {Case{"its queue overflows", 16}, Case{"nothing moves", 1}}) {
    SCOPED_TRACE(c.what);
    const auto stall = serve([&] {
      Client talker;
      Client silent;
      join(talker);
      const std::string welcomed = readLine(talker.fd, talker.buffer, std::chrono::seconds(10));
      ASSERT_GT(welcomedId(welcomed), 0) << welcomed;
      const std::string silentId = std::to_string(welcomedId(welcomed) + 1);
      join(silent);  // and reads nothing from now on
      EXPECT_NE(readLine(talker.fd, talker.buffer, std::chrono::seconds(10)).find("start"),
                std::string::npos);
      const std::string offer = bigOffer(std::stoi(silentId));
      for (int i = 0; i < c.offers; ++i) {
        ASSERT_TRUE(writeAll(talker.fd, offer));
      }
      const std::string left =
          readLine(talker.fd, talker.buffer, std::chrono::seconds(kTestTimeouts.drainSeconds + 10));
      EXPECT_EQ(left, "{\"clean\":false,\"id\":" + silentId + ",\"type\":\"left\"}");
    });
    EXPECT_LT(stall.count(), 2000);
  }
}

TEST_F(HubUnderTest, DropsAClientThatAddressesItself) {
  serve([&] {
    Client client;
    join(client);
    EXPECT_NE(readLine(client.fd, client.buffer, std::chrono::seconds(10)).find("welcome"),
              std::string::npos);
    writeAll(client.fd, "{\"type\":\"offer\",\"to\":1,\"sdp\":\"v=0\"}\n");
    EXPECT_TRUE(closedWithin(client.fd, std::chrono::seconds(10)));
  });
}

// ----- What has not joined, and who left before the start -------------------------------------------

// Connects to the hub at path and sends nothing.
void connectOnly(Client& client, const fs::path& path) {
  client.fd = socket(AF_UNIX, SOCK_STREAM, 0);
  const sockaddr_un address = unixAddress(path);
  ASSERT_EQ(connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
}

std::size_t linesWith(const std::string& text, const std::string& phrase) {
  std::size_t count = 0;
  for (std::size_t at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
    ++count;
  }
  return count;
}

// Two who came and went would make a start of 1; a thousand, numbers past what a participant takes.
TEST_F(HubUnderTest, ForgetsWhoLeftBeforeTheStartAndKeepsTheNumbersWithinTheirBound) {
  serve([&] {
    for (int i = 0; i < kMaxParticipantNumber + 2; ++i) {
      Client passing;
      join(passing);
      const int id = welcomedId(readLine(passing.fd, passing.buffer, std::chrono::seconds(10)));
      ASSERT_TRUE(id >= 1 && id <= SignalHub::kMaxParticipants) << "cycle " << i << ": id " << id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // for the hub to see the last one go
    Client first;
    Client second;
    join(first);
    EXPECT_EQ(readLine(first.fd, first.buffer, std::chrono::seconds(10)),
              "{\"id\":1,\"peers\":\"\",\"type\":\"welcome\"}");
    join(second);
    EXPECT_EQ(readLine(second.fd, second.buffer, std::chrono::seconds(10)),
              "{\"id\":2,\"peers\":\"1\",\"type\":\"welcome\"}");
    for (Client* client : {&first, &second}) {
      EXPECT_EQ(readLine(client->fd, client->buffer, std::chrono::seconds(10)),
                "{\"participants\":2,\"type\":\"start\"}");
    }
  });
}

TEST_F(HubUnderTest, KeepsANumberThatOthersHeardOfAndTellsOnlyThem) {
  serve([&] {
    Client first;
    Client offerer;
    join(first);
    readLine(first.fd, first.buffer, std::chrono::seconds(10));
    join(offerer);
    readLine(offerer.fd, offerer.buffer, std::chrono::seconds(10));
    writeAll(offerer.fd, "{\"type\":\"offer\",\"to\":1,\"sdp\":\"v=0\"}\n");
    close(offerer.fd);
    offerer.fd = -1;
    std::string line;
    while (line.find("left") == std::string::npos) {
      line = readLine(first.fd, first.buffer, std::chrono::seconds(10));
      ASSERT_FALSE(line.empty());
    }
    EXPECT_EQ(line, "{\"clean\":false,\"id\":2,\"type\":\"left\"}");
    Client next;
    join(next);
    EXPECT_EQ(welcomedId(readLine(next.fd, next.buffer, std::chrono::seconds(10))), 3);
  });
}

TEST_F(HubUnderTest, DropsWhatNeverJoinsAndSaysSoOnceABound) {
  struct Case {
    const char* what;
    std::size_t connections;
    std::string sent;  // by each, without a line feed
    const char* phrase;
    int seconds;
  };
  // Silence first: the idle crowd's last ones outwait the time to join too, and the hub says a bound
  // at most once every few seconds.
  const Case cases[] = {
      {"silence past the time to join", 3, "", "did not join within 2 s",
       static_cast<int>(kTestTimeouts.joinSeconds) + 5},
      {"more idle connections than may wait", SignalHub::kMaxWaiting * 20, "",
       "connections have not joined; the oldest of them is dropped to make room", 10},
      {"text without an end before the join", 40, std::string(SignalHub::kBytesBeforeJoin + 1, 'x'),
       "sent a line longer than 64 KiB before it joined", 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    const auto stall = serve([&] {
      std::vector<std::unique_ptr<Client>> crowd;
      for (std::size_t i = 0; i < c.connections; ++i) {
        crowd.push_back(std::make_unique<Client>());
        connectOnly(*crowd.back(), path);
        writeAll(crowd.back()->fd, c.sent);
      }
      // The crowd cannot keep a real participant out.
      Client real;
      join(real);
      EXPECT_EQ(welcomedId(readLine(real.fd, real.buffer, std::chrono::seconds(5))), 1);
      std::size_t closed = 0;
      for (const auto& client : crowd) {
        closed += closedWithin(client->fd, std::chrono::seconds(closed == 0 ? c.seconds : 1)) ? 1 : 0;
      }
      const std::size_t pushedOut =
          c.connections > SignalHub::kMaxWaiting ? c.connections - SignalHub::kMaxWaiting : 0;
      EXPECT_GE(closed, c.sent.empty() && pushedOut == 0 ? c.connections : pushedOut)
          << "of " << c.connections;
    });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_LT(stall.count(), 2000);
    EXPECT_EQ(linesWith(said, c.phrase), 1u) << said;
    EXPECT_LE(linesWith(said, "\n"), 2u) << said;
  }
}

// With no descriptor left, accept fails: the hub rests instead of spinning, says so once a rest, and
// takes the waiting connections once descriptors are free again.
TEST_F(HubUnderTest, RestsWhenDescriptorsRunOut) {
  std::vector<std::unique_ptr<Client>> waiting;
  for (int i = 0; i < 3; ++i) {
    waiting.push_back(std::make_unique<Client>());
    join(*waiting.back());  // in the backlog until the hub's loop runs
  }
  testing::internal::CaptureStderr();
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  const int lowestFree = dup(0);  // a new descriptor takes the lowest free number: none is below this
  close(lowestFree);
  rlimit none = before;
  none.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  const auto stall = serve([] { std::this_thread::sleep_for(std::chrono::milliseconds(2500)); });
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_LT(stall.count(), 2000);
  EXPECT_GE(linesWith(said, "cannot take a connection"), 1u) << said;
  EXPECT_LE(linesWith(said, "cannot take a connection"), 4u) << said;
  serve([&] {
    for (const auto& client : waiting) {
      EXPECT_GT(welcomedId(readLine(client->fd, client->buffer, std::chrono::seconds(5))), 0);
    }
  });
}

// ----- A browser's WebSocket, played by hand ------------------------------------------------------

// A TCP client of the page's port that speaks just enough WebSocket to misbehave.
struct WebClient : Client {
  // Connects to the page's port.
  bool open(int port) {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  // Connects and sends request; the response's status code, 0 when none came.
  int ask(int port, const std::string& request) {
    if (!open(port)) {
      return 0;
    }
    writeAll(fd, request);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (buffer.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline) {
      pollfd readable{fd, POLLIN, 0};
      char chunk[4096];
      if (poll(&readable, 1, 100) == 1) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
          break;
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
    }
    const std::size_t end = buffer.find("\r\n\r\n");
    const int status = buffer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(buffer.c_str() + 9) : 0;
    buffer.erase(0, end == std::string::npos ? buffer.size() : end + 4);
    return status;
  }

  // Asks for the upgrade at /signal, for host or the page's own; the response's status code.
  int upgrade(int port, const std::string& origin, const std::string& host = "") {
    std::string request =
        "GET /signal HTTP/1.1\r\nHost: " + (host.empty() ? "127.0.0.1:" + std::to_string(port) : host) +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    request += origin.empty() ? "" : "Origin: " + origin + "\r\n";
    return ask(port, request + "\r\n");
  }

  // One frame from the client, masked as a client's must be; opcode 1 text, 2 binary.
  bool sendFrame(const std::string& payload, int opcode = 1) {
    std::string frame(1, static_cast<char>(0x80 | opcode));
    const uint64_t size = payload.size();
    if (size < 126) {
      frame += static_cast<char>(0x80 | size);
    } else if (size < 65536) {
      frame += static_cast<char>(0x80 | 126);
      frame += static_cast<char>(size >> 8);
      frame += static_cast<char>(size & 0xFF);
    } else {
      frame += static_cast<char>(0x80 | 127);
      for (int shift = 56; shift >= 0; shift -= 8) {
        frame += static_cast<char>((size >> shift) & 0xFF);
      }
    }
    const char mask[4] = {0x12, 0x34, 0x56, 0x78};
    frame.append(mask, 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
      frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    }
    return writeAll(fd, frame);
  }

  // The next text message from the hub within timeout; empty when none came.
  std::string message(std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      if (buffer.size() >= 2) {
        uint64_t size = static_cast<unsigned char>(buffer[1]) & 0x7F;
        std::size_t header = 2;
        if (size == 126 && buffer.size() >= 4) {
          size =
              (uint64_t{static_cast<unsigned char>(buffer[2])} << 8) | static_cast<unsigned char>(buffer[3]);
          header = 4;
        }
        if (size < 126 || header == 4) {
          if (buffer.size() >= header + size) {
            const std::string text = buffer.substr(header, size);
            buffer.erase(0, header + size);
            return text;
          }
        }
      }
      pollfd readable{fd, POLLIN, 0};
      char chunk[4096];
      if (poll(&readable, 1, 100) == 1) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) {
          return "";
        }
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
    }
    return "";
  }
};

// The hub with its page's door on a free port, as the launcher has it.
class WebHubUnderTest : public HubUnderTest {
 protected:
  // The launcher's timeouts: a browser that floods is dropped for what waits, before nothing moved.
  WebHubUnderTest() : HubUnderTest(HubTimeouts{}) {}
  void SetUp() override {
    HubUnderTest::SetUp();
    std::string error;
    GSocketAddress* address = parseSignalAddress("127.0.0.1:0", error);
    ASSERT_TRUE(web.listen(address, error)) << error;
    g_object_unref(address);
    port = std::atoi(web.url().c_str() + web.url().rfind(':') + 1);
  }
  WebSignal web{hub};
  int port = 0;
};

TEST_F(WebHubUnderTest, RefusesASocketFromAnotherOrigin) {
  serve([&] {
    for (const std::string& origin :
         {std::string("http://evil.example"), std::string("null"), std::string()}) {
      WebClient client;
      EXPECT_EQ(client.upgrade(port, origin), 403) << "Origin: " << origin;
    }
    WebClient page;
    EXPECT_EQ(page.upgrade(port, "http://127.0.0.1:" + std::to_string(port)), 101);
    page.sendFrame("{\"type\":\"join\"}");
    EXPECT_EQ(page.message(std::chrono::seconds(10)), "{\"id\":1,\"peers\":\"\",\"type\":\"welcome\"}");
  });
}

TEST_F(WebHubUnderTest, DropsABrowserThatBreaksTheProtocolAndNamesIt) {
  struct Case {
    const char* what;
    bool joinFirst;
    std::string payload;
    int opcode;
    const char* phrase;  // in the hub's one line
  };
  const Case cases[] = {
      {"a field missing", true, "{\"type\":\"offer\",\"to\":2}", 1,
       "participant 1 (a browser) sent a line that is not the protocol (\"offer\" without its field "
       "\"sdp\")"},
      {"two lines in one message", true, "{\"type\":\"bye\"}\n{\"type\":\"bye\"}", 1,
       "participant 1 (a browser) sent a message of more than one line"},
      {"a binary message", true, "{\"type\":\"bye\"}", 2, "participant 1 (a browser) sent a binary message"},
      {"past 1 MiB", true, std::string(SignalLink::kMaxLineBytes + 1, 'x'), 1,
       "participant 1 (a browser) broke the WebSocket protocol"},
      {"past 64 KiB before the join", false, std::string(SignalHub::kBytesBeforeJoin + 1, 'x'), 1,
       "a browser broke the WebSocket protocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    serve([&] {
      WebClient page;
      ASSERT_EQ(page.upgrade(port, "http://127.0.0.1:" + std::to_string(port)), 101);
      if (c.joinFirst) {
        page.sendFrame("{\"type\":\"join\"}");
        ASSERT_NE(page.message(std::chrono::seconds(10)).find("welcome"), std::string::npos);
      }
      page.sendFrame(c.payload, c.opcode);
      EXPECT_TRUE(closedWithin(page.fd, std::chrono::seconds(10)));
    });
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(linesWith(said, c.phrase), 1u) << said;
    EXPECT_EQ(linesWith(said, "\n"), 1u) << said;
  }
}

TEST_F(WebHubUnderTest, DropsABrowserThatDoesNotRead) {
  testing::internal::CaptureStderr();
  serve([&] {
    WebClient page;
    ASSERT_EQ(page.upgrade(port, "http://127.0.0.1:" + std::to_string(port)), 101);
    page.sendFrame("{\"type\":\"join\"}");
    ASSERT_NE(page.message(std::chrono::seconds(10)).find("welcome"), std::string::npos);
    Client talker;  // and the page reads nothing from now on
    join(talker);
    ASSERT_EQ(welcomedId(readLine(talker.fd, talker.buffer, std::chrono::seconds(10))), 2);
    for (int i = 0; i < 16; ++i) {
      ASSERT_TRUE(writeAll(talker.fd, bigOffer(1)));
    }
    std::string line;
    while (line.find("left") == std::string::npos) {
      line = readLine(talker.fd, talker.buffer, std::chrono::seconds(SignalLink::kDrainSeconds + 10));
      ASSERT_FALSE(line.empty());
    }
    EXPECT_EQ(line, "{\"clean\":false,\"id\":1,\"type\":\"left\"}");
  });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(linesWith(said, "participant 1 (a browser) does not read"), 1u) << said;
}

// libsoup would read any body whole into memory, up to GLib's overflow abort: a request with one loses
// its connection before its body is read, and the door serves the next request as before.
TEST_F(WebHubUnderTest, ClosesARequestWithABodyBeforeReadingItAndServesTheNext) {
  serve([&] {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string huge = "Content-Length: 8000000000\r\n";
    for (const std::string& head :
         {"POST /signal HTTP/1.1\r\n" + host + huge, "GET /call.js HTTP/1.1\r\n" + host + huge,
          "POST /x HTTP/1.1\r\n" + host + huge,
          "GET / HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n",
          std::string("POST / HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 5\r\n")}) {
      SCOPED_TRACE(head);
      WebClient sender;
      ASSERT_TRUE(sender.open(port));
      ASSERT_TRUE(writeAll(sender.fd, head + "\r\n"));
      const std::string chunk(1 << 16, 'b');  // the body's start, as much as goes before the close
      for (int i = 0; i < 16 && send(sender.fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0;
           ++i) {
      }
      EXPECT_TRUE(closedWithin(sender.fd, std::chrono::seconds(5)));
    }
    WebClient next;
    EXPECT_EQ(next.ask(port, "GET / HTTP/1.1\r\n" + host + "\r\n"), 200);
  });
}

// Each path of the door checks the Host, the socket's as the page's; and a method without a body but
// GET is refused.
TEST_F(WebHubUnderTest, RefusesAnotherHostOnEveryPathAndAnyMethodButGet) {
  serve([&] {
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string host = "127.0.0.1:" + std::to_string(port);
    WebClient socket;
    EXPECT_EQ(socket.upgrade(port, origin, "evil.example:" + std::to_string(port)), 421);
    struct Case {
      std::string request;
      int status;
    };
    for (const Case& c : {Case{"GET / HTTP/1.1\r\nHost: evil.example\r\n", 421},
                          Case{"GET /signal HTTP/1.1\r\nHost: evil.example\r\n", 421},
                          Case{"DELETE / HTTP/1.1\r\nHost: " + host + "\r\n", 405},
                          Case{"POST /signal HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: 0\r\n", 405},
                          Case{"GET /call.js HTTP/1.1\r\nHost: " + host + "\r\n", 200}}) {
      WebClient client;
      EXPECT_EQ(client.ask(port, c.request + "\r\n"), c.status) << c.request;
    }
  });
}

// libsoup answers each ping with a pong that the hub never hands it: a browser that pings and never
// reads is dropped once its pings outrun what it takes in by the bound of what may wait.
TEST_F(WebHubUnderTest, DropsABrowserThatPingsAndNeverReads) {
  testing::internal::CaptureStderr();
  std::size_t flooded = 0;
  const auto stall = serve([&] {
    WebClient page;
    ASSERT_EQ(page.upgrade(port, "http://127.0.0.1:" + std::to_string(port)), 101);
    page.sendFrame("{\"type\":\"join\"}");
    ASSERT_NE(page.message(std::chrono::seconds(10)).find("welcome"), std::string::npos);
    const int small = 4096;  // and the page reads nothing from now on
    setsockopt(page.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string ping(125, 'p');
    const auto deadline = Clock::now() + std::chrono::seconds(SignalLink::kDrainSeconds + 5);
    while (flooded < std::size_t{64} << 20 && Clock::now() < deadline && page.sendFrame(ping, 9)) {
      flooded += ping.size() + 6;
    }
    EXPECT_TRUE(closedWithin(page.fd, std::chrono::seconds(SignalLink::kDrainSeconds + 5)));
  });
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_LT(flooded, std::size_t{64} << 20);
  EXPECT_LT(stall.count(), 2000) << "the pings held the loop";
  EXPECT_EQ(linesWith(said, "participant 1 (a browser) does not read: it sent 4 MiB more than it took in"),
            1u)
      << said;
}

// The whole launcher, with its participants in a call, and two clients of its hub: one that joins and
// never reads, one that floods it. The hub drops the silent one and stays on its loop, so SIGTERM still
// ends the call at once.
TEST(FakeClients, TheLauncherHonoursSigtermWhileAClientOfItsHubNeverReads) {
  const SocketDirectory sockets;
  const fs::path socketPath = sockets.path / "hub.sock";
  const fs::path directory = test::freshDirectory("webrtc_fake_hub-launcher");
  const Watched run = watched(directory, "launcher",
                              {"--participants", "2", "--signal", "unix:" + socketPath.string(), "--duration",
                               "60", "--plugins", "none"});
  test::Process launcher(run.program, run.arguments, run.output);
  ASSERT_TRUE(launcher.waitForOutput("signalling on ", std::chrono::seconds(30))) << launcher.err();
  Client flooder;
  Client silent;
  joinHub(flooder, socketPath);
  const int flooderId = welcomedId(readLine(flooder.fd, flooder.buffer, std::chrono::seconds(30)));
  ASSERT_GT(flooderId, 0);
  joinHub(silent, socketPath);  // and reads nothing from now on
  for (int i = 0; i < 16 && writeAll(flooder.fd, bigOffer(flooderId + 1)); ++i) {
  }
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(SignalLink::kDrainSeconds + 10);
  while (line.find("\"left\"") == std::string::npos && Clock::now() < deadline) {
    line = readLine(flooder.fd, flooder.buffer, std::chrono::seconds(1));
  }
  EXPECT_NE(line.find("\"id\":" + std::to_string(flooderId + 1)), std::string::npos) << line;
  const auto signalled = Clock::now();
  signalHost(launcher, run, SIGTERM);
  EXPECT_NE(launcher.wait(std::chrono::seconds(30)), -1) << launcher.err();
  EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(20));
  EXPECT_NE(launcher.err().find("participant " + std::to_string(flooderId + 1) + " does not read"),
            std::string::npos)
      << launcher.err();
  expectOnLoopback(run);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s HOST TEST_LIBRARY\n", argv[0]);
    return 2;
  }
  hostProgram = argv[1];
  testLibrary = argv[2];
  return RUN_ALL_TESTS();
}
