// A participant that meets a signalling peer talking nonsense, a port in use or a GStreamer without
// webrtcbin ends with status 2 and one line that says so.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CallTest.h"
#include "support/SocketDirectory.h"

namespace zorv::skiv::examples::calltest {
namespace {

// A hub of the test's own that answers the join with lines that break the protocol.
class FakeHub {
 public:
  // Binds and listens before it returns, so a participant started afterwards finds the socket
  // there even though answer() has not yet accepted. The address carries the "unix:" prefix that
  // --join takes, while bind uses the bare path.
  explicit FakeHub(const fs::path& path) : address("unix:" + path.string()) {
    listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un local{};
    local.sun_family = AF_UNIX;
    // sun_path is a small fixed array and snprintf cuts whatever does not fit, so the path must
    // stay short for the bound name to match the address.
    std::snprintf(local.sun_path, sizeof local.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0) << path;
    EXPECT_EQ(listen(listener, 1), 0);
  }
  ~FakeHub() {
    // The peer is still -1 when answer() was not called or gave up before its accept.
    if (peer >= 0) {
      close(peer);
    }
    close(listener);
  }
  // Takes the participant in, reads its join, and sends lines.
  void answer(const std::vector<std::string>& lines) {
    // The poll bounds the wait, since accept alone would block forever if the participant died
    // early. A failed ASSERT leaves only this method; the test goes on to wait for the process and
    // prints its stderr.
    pollfd wanted{listener, POLLIN, 0};
    ASSERT_EQ(poll(&wanted, 1, 60000), 1) << "the participant did not connect";
    peer = accept(listener, nullptr, nullptr);
    std::string received;
    char buffer[256];
    pollfd readable{peer, POLLIN, 0};
    // A stream socket may deliver the join in pieces, so reading goes on until a newline, an end
    // or error, or 30 seconds of silence. In the last two cases the comparison below fails and
    // shows what did arrive.
    while (received.find('\n') == std::string::npos && poll(&readable, 1, 30000) == 1) {
      const ssize_t got = read(peer, buffer, sizeof buffer);
      if (got <= 0) {
        break;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(received.substr(0, received.find('\n')), "{\"type\":\"join\"}");
    for (const std::string& line : lines) {
      const std::string text = line + "\n";
      ASSERT_EQ(write(peer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
  }
  const std::string address;

 private:
  int listener = -1;
  int peer = -1;
};

struct BadSignalCase {
  const char* what;
  std::vector<std::string> lines;
  const char* phrase;  // in the participant's one line on stderr
};

TEST(WebRtcCall, AParticipantEndsWithStatus2WhenTheHubBreaksTheProtocol) {
  // A valid welcome, with "peers" present though empty. The last two cases send it first, so that
  // the participant gets past the join and fails on the second line.
  const std::string welcome = "{\"type\":\"welcome\",\"id\":2,\"peers\":\"\"}";
  const BadSignalCase cases[] = {
      {"not json", {"this is not json"}, "expected '{' at column 1"},
      {"unknown type", {"{\"type\":\"dance\"}"}, "unknown type \"dance\""},
      {"a field missing", {"{\"type\":\"welcome\",\"id\":2}"}, "without its field \"peers\""},
      {"out of order", {"{\"type\":\"start\",\"participants\":2}"}, "\"start\" before \"welcome\""},
      {"an answer without an offer",
       {welcome, "{\"type\":\"answer\",\"from\":1,\"sdp\":\"v=0\"}"},
       "who made no offer"},
      {"an offer that is no SDP",
       {welcome, "{\"type\":\"offer\",\"from\":3,\"sdp\":\"nonsense\"}"},
       "is not a session description"},
  };
  const fs::path directory = freshDirectory("protocol");
  const test::SocketDirectory sockets;
  int index = 0;
  for (const BadSignalCase& c : cases) {
    // A name for each case, case0, case1 and so on, keeps the sockets and the host's names apart
    // within the shared directories.
    const std::string name = "case" + std::to_string(index++);
    FakeHub hub(sockets.path / (name + ".sock"));
    const HostStart start = host(directory, name, {"--join", hub.address, "--duration", "30"});
    Process participant(gHostProgram, start.arguments, start.output);
    hub.answer(c.lines);
    // The hub lives until the end of the loop body, so its connection is still open here: the
    // participant must end because of the lines, not because the hub hung up.
    EXPECT_EQ(participant.wait(std::chrono::seconds(30)), 2) << c.what << "\n" << participant.err();
    EXPECT_NE(participant.err().find("not the protocol"), std::string::npos) << c.what << "\n"
                                                                             << participant.err();
    EXPECT_NE(participant.err().find(c.phrase), std::string::npos) << c.what << "\n" << participant.err();
  }
}

TEST(WebRtcCall, TheLauncherEndsWithStatus2OnAPortInUse) {
  const fs::path directory = freshDirectory("port");
  const int taken = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  // The port stays zero from the initialiser, so the kernel picks a free one at bind.
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(listen(taken, 1), 0);
  socklen_t length = sizeof local;
  getsockname(taken, reinterpret_cast<sockaddr*>(&local), &length);
  const std::string address = "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
  const HostStart start = host(directory, "call", {"--participants", "2", "--signal", address});
  Process call(gHostProgram, start.arguments, start.output);
  EXPECT_EQ(call.wait(std::chrono::seconds(30)), 2) << call.err();
  EXPECT_NE(call.err().find("cannot listen on " + address), std::string::npos) << call.err();
  // Closed only after the launcher has ended, because the port must be taken for as long as it may
  // try to listen.
  close(taken);
}

TEST(WebRtcCall, AParticipantEndsWithStatus2AndNamesThePackageWhenWebrtcbinIsMissing) {
  // A GStreamer that finds no plugins at all, webrtcbin among them.
  const fs::path directory = freshDirectory("no-webrtcbin");
  fs::create_directories(directory / "no-plugins");
  const std::string none = (directory / "no-plugins").string();
  const test::SocketDirectory sockets;
  // Nothing listens at hub.sock, so the missing element has to be reported ahead of any failure to
  // connect. The registry file is the test's own: a registry cached elsewhere could already list
  // webrtcbin.
  const HostStart start =
      host(directory, "participant", {"--join", "unix:" + (sockets.path / "hub.sock").string()},
           {"GST_PLUGIN_SYSTEM_PATH_1_0=" + none, "GST_PLUGIN_PATH_1_0=" + none,
            "GST_REGISTRY_1_0=" + (directory / "registry.bin").string()});
  Process participant(gHostProgram, start.arguments, start.output);
  EXPECT_EQ(participant.wait(std::chrono::seconds(30)), 2) << participant.err();
  // Compares the whole of stderr, so a further line, such as a warning from GStreamer, fails the
  // test too.
  EXPECT_EQ(participant.err(),
            "element 'webrtcbin' is not installed (it comes with gstreamer1.0-plugins-bad)\n");
}

}  // namespace
}  // namespace zorv::skiv::examples::calltest
