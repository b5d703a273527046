// The signalling protocol's lines, the frame stamp and the socket watcher's reading, without a call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameImage.h"
#include "FrameStamp.h"
#include "SignalProtocol.h"
#include "SocketWatch.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::examples;

// Covers the whole round trip of encode and decode. The candidate value mixes a quote, a
// backslash, CR, LF, tabs and a control byte, so each kind of escaping must work in both
// directions for the text to come back equal.
TEST(SignalProtocol, AMessageSurvivesItsLineWithEveryKindOfValue) {
  SignalMessage sent("candidate");
  sent.set("to", int64_t{3})
      .set("mline", int64_t{0})
      .set("candidate", "a \"quoted\"\\ line\r\nwith\ttabs \x01");
  const std::string line = sent.encode();
  // A line feed ends a message on the wire, so one inside a value has to leave encode() escaped.
  // Left raw, it would cut this message in two at the receiver.
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  SignalMessage received;
  std::string error;
  ASSERT_TRUE(SignalMessage::decode(line, received, error)) << error << ": " << line;
  // Encoding the decoded message again compares type, field order and values in one step. The two
  // checks below then read single fields through their typed getters.
  EXPECT_EQ(received.encode(), line);
  EXPECT_EQ(received.number("to"), 3);
  EXPECT_EQ(received.text("candidate"), "a \"quoted\"\\ line\r\nwith\ttabs \x01");

  // Other ends may write the same object with their own spacing and key order, so decode() has to
  // accept blanks around the braces, the colon and the values.
  ASSERT_TRUE(SignalMessage::decode(R"( {"type" : "left", "id":2, "clean":true} )", received, error))
      << error;
  EXPECT_TRUE(received.flag("clean"));
  ASSERT_TRUE(SignalMessage::decode(R"({"type":"answer","sdp":"caf\u00e9 \/"})", received, error)) << error;
  EXPECT_EQ(received.text("sdp"), "caf\xc3\xa9 /");
}

// One line that decode() must refuse, with a part of the message it must give. The reason is
// searched for as a substring, so the wording around it may change freely.
struct BadLine {
  const char* line;
  const char* reason;  // in the error
};
// The rows go from broken syntax through values of an unsupported kind to objects that are well
// formed but break the protocol. A field of the wrong kind counts as absent: "participants":"3" is
// a string where an integer is due, and "clean":1 is no boolean, so both are reported as missing
// fields. In the unterminated row the closing brace is swallowed by the open string.
const BadLine kBadLines[] = {
    {"", "expected '{'"},
    {"[1,2]", "expected '{'"},
    {R"({"type":"join")", "expected ','"},
    {R"({"type":"join"} trailing)", "text after the object"},
    {R"({"type":"join",})", "expected '\"'"},
    {R"({"type":"join","type":"bye"})", "twice"},
    {R"({"type":"offer","sdp":"unterminated})", "does not end"},
    {R"({"type":"offer","sdp":"bad \q escape"})", "bad escape"},
    {R"({"type":"start","participants":2.5})", "not a string, an integer or a boolean"},
    {R"({"type":"start","participants":null})", "not a string, an integer or a boolean"},
    {R"({"kind":"join"})", "no \"type\""},
    {R"({"type":"hello"})", "unknown type \"hello\""},
    {R"({"type":"start","participants":"3"})", "without its field \"participants\""},
    {R"({"type":"candidate","candidate":"x"})", "without its field \"mline\""},
    {R"({"type":"left","id":1,"clean":1})", "without its field \"clean\""},
};

TEST(SignalProtocol, RefusesEachLineThatIsNotTheProtocolAndSaysWhy) {
  for (const BadLine& bad : kBadLines) {
    // Message and error are new for each row, so text left by an earlier refusal cannot satisfy
    // the search for this row's reason.
    SignalMessage message;
    std::string error;
    EXPECT_FALSE(SignalMessage::decode(bad.line, message, error)) << bad.line;
    EXPECT_NE(error.find(bad.reason), std::string::npos) << bad.line << ": " << error;
  }
}

// An empty list is valid and means no peers, which is what the first participant to join is told.
// Numbers start at 1, so "0" is refused as firmly as a stray comma, another separator or a
// trailing space.
TEST(SignalProtocol, ReadsPeerListsOfNumbersOnly) {
  std::vector<int> peers;
  EXPECT_TRUE(parsePeerList("", peers));
  EXPECT_TRUE(peers.empty());
  EXPECT_TRUE(parsePeerList("1,3", peers));
  EXPECT_EQ(peers, (std::vector<int>{1, 3}));
  for (const char* bad : {"1,", ",1", "0", "x", "1;2", "2 "}) {
    EXPECT_FALSE(parsePeerList(bad, peers)) << bad;
  }
}

// A picture of its own: the band goes at the bottom, whole blocks only.
struct Picture {
  // Builds a flat picture, luma 90 and chroma 60, with both chroma planes in one vector. The frame
  // holds raw pointers into the vectors, so it is filled in the body, after they have their final
  // size. Don't copy a Picture: the copy's frame would still point into the original's pixels.
  explicit Picture(int32_t width, int32_t height)
      : luma(static_cast<std::size_t>(width * height), 90),
        chroma(static_cast<std::size_t>(2 * planeWidth(width, 1) * planeHeight(height, 1)), 60) {
    frame.width = width;
    frame.height = height;
    frame.planes[0] = luma.data();
    frame.planes[1] = chroma.data();
    // The vector holds exactly two planes of equal size, so the third plane starts at its middle.
    // At 320 x 240 that is byte 19200 of 38400.
    frame.planes[2] = chroma.data() + chroma.size() / 2;
    frame.strides[0] = width;
    frame.strides[1] = frame.strides[2] = planeWidth(width, 1);
    frame.writable = 1;
  }
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
  ZorvRTCVideoFrame frame{};
};

TEST(FrameStamp, ReadsBackWhatWasDrawnAndRefusesAPictureWithout) {
  // The width 170 is 21 blocks of 8 and 2 pixels over, so it shows whether drawing and reading
  // agree when a row does not divide into whole blocks.
  for (const auto& [width, height] : {std::pair{320, 240}, std::pair{170, 120}, std::pair{1280, 720}}) {
    Picture picture(width, height);
    FrameStamp read;
    EXPECT_FALSE(readStamp(picture.frame, read)) << width;  // a flat picture has no valid band
    // Large values on purpose: 65535 fills 16 bits and 2^47 + 12345 needs 48. A stamp that kept
    // fewer bits of either would read back a different number.
    const FrameStamp drawn{65535, (int64_t{1} << 47) + 12345};
    drawStamp(picture.frame, drawn);
    // Stops the test here on failure, since the comparisons below mean nothing unless the stamp
    // was read.
    ASSERT_TRUE(readStamp(picture.frame, read)) << width;
    EXPECT_EQ(read.number, drawn.number);
    EXPECT_EQ(read.captureUs, drawn.captureUs);
    const PixelRect band = stampRect(width, height);
    EXPECT_EQ(band.y + band.height, height / 8 * 8 == height ? height : band.y + band.height);
    EXPECT_EQ(picture.luma[0], 90) << "drawn outside the band";
    // One block flipped: the check refuses it rather than read a wrong number.
    for (int32_t y = band.y; y < band.y + 8; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        uint8_t& pixel = picture.luma[static_cast<std::size_t>(y * width + x)];
        // Moves each pixel to the other side of 128, so a bright 235 becomes 16 and a dark 16
        // becomes 235. The block stays clearly readable but says the opposite, which only a check
        // over the stamp's content can notice.
        pixel = pixel > 128 ? 16 : 235;
      }
    }
    EXPECT_FALSE(readStamp(picture.frame, read)) << width;
  }
  // A picture too small for a band: stampRect() is empty, and drawStamp() must then leave the
  // pixels alone instead of writing past them.
  Picture tiny(16, 8);
  drawStamp(tiny.frame, FrameStamp{1, 1});
  EXPECT_TRUE(stampRect(16, 8).empty());
  EXPECT_EQ(tiny.luma[0], 90);
}

// strace's lines as it writes them, and where each says the traffic went.
TEST(SocketWatch, ReadsEveryDestinationAndKnowsWhichLeaveLoopback) {
  struct Case {
    const char* line;
    std::vector<std::string> addresses;  // family and address of each destination, in order
    // True when offLoopback() has nothing to report, which includes a line that yields no
    // destination.
    bool stays;
  };
  // Loopback is the entire 127 block, not one address, and multicast groups count as leaving. Unix
  // and netlink sockets are still listed as destinations, but they stay on the machine. Their
  // address is empty, so the expected text is the family and a trailing space.
  const Case cases[] = {
      {"7 sendto(3, \"x\", 1, 0, {sa_family=AF_INET, sin_port=htons(1900), "
       "sin_addr=inet_addr(\"239.255.255.250\")}, 16) = 1",
       {"AF_INET 239.255.255.250"},
       false},
      {"7 connect(3, {sa_family=AF_INET, sin_port=htons(9), sin_addr=inet_addr(\"127.0.0.1\")}, 16) = 0",
       {"AF_INET 127.0.0.1"},
       true},
      // strace pads a process id of fewer than five digits.
      {"2777  sendto(3, \"x\", 1, 0, {sa_family=AF_INET, sin_port=htons(1900), "
       "sin_addr=inet_addr(\"239.255.255.250\")}, 16) = 1",
       {"AF_INET 239.255.255.250"},
       false},
      // One file a process (-ff): no process id.
      {"connect(3, {sa_family=AF_INET, sin_port=htons(9), sin_addr=inet_addr(\"10.1.2.3\")}, 16) = 0",
       {"AF_INET 10.1.2.3"},
       false},
      {"sendto(4, \"x\", 1, 0, {sa_family=AF_INET, sin_port=htons(9), sin_addr=inet_addr(\"127.0.0.1\")}, "
       "16) = 1",
       {"AF_INET 127.0.0.1"},
       true},
      {"7 connect(3, {sa_family=AF_INET, sin_port=htons(9), sin_addr=inet_addr(\"127.9.8.7\")}, 16) = 0",
       {"AF_INET 127.9.8.7"},
       true},
      {"7 sendmsg(9, {msg_name={sa_family=AF_INET, sin_port=htons(5000), sin_addr=inet_addr(\"10.0.2.15\")}, "
       "msg_namelen=16, msg_iov=[{iov_base=\"\\0\\1\", iov_len=20}], msg_iovlen=1}, 0) = 20",
       {"AF_INET 10.0.2.15"},
       false},
      {"7 sendto(4, \"x\", 1, 0, {sa_family=AF_INET6, sin6_port=htons(9), sin6_flowinfo=htonl(0), "
       "inet_pton(AF_INET6, \"::1\", &sin6_addr), sin6_scope_id=0}, 28) = 1",
       {"AF_INET6 ::1"},
       true},
      {"7 sendto(4, \"x\", 1, 0, {sa_family=AF_INET6, sin6_port=htons(5353), sin6_flowinfo=htonl(0), "
       "inet_pton(AF_INET6, \"ff02::fb\", &sin6_addr), sin6_scope_id=0}, 28) = 1",
       {"AF_INET6 ff02::fb"},
       false},
      {"7 connect(5, {sa_family=AF_UNIX, sun_path=\"/tmp/hub.sock\"}, 16) = 0", {"AF_UNIX "}, true},
      {"7 sendto(6, [{nlmsg_len=20, nlmsg_type=RTM_GETADDR}], 20, 0, {sa_family=AF_NETLINK, nl_pid=0, "
       "nl_groups=00000000}, 12) = 20",
       {"AF_NETLINK "},
       true},
      // Two messages of one call, the second one off this machine: the call leaves.
      {"7 sendmmsg(3, [{msg_hdr={msg_name={sa_family=AF_INET, sin_port=htons(1), "
       "sin_addr=inet_addr(\"127.0.0.1\")}}}, {msg_hdr={msg_name={sa_family=AF_INET, sin_port=htons(1), "
       "sin_addr=inet_addr(\"192.168.1.4\")}}}], 2, 0) = 2",
       {"AF_INET 127.0.0.1", "AF_INET 192.168.1.4"},
       false},
      {"7 <... connect resumed>{sa_family=AF_INET, sin_port=htons(80), sin_addr=inet_addr(\"8.8.8.8\")}, 16) "
       "= 0",
       {"AF_INET 8.8.8.8"},
       false},
      // A connected socket's send names no address; other calls are not sends.
      {"7 sendmsg(9, {msg_name=NULL, msg_namelen=0, msg_iovlen=1}, 0) = 20", {}, true},
      {"7 getsockname(3, {sa_family=AF_INET, sin_port=htons(1), sin_addr=inet_addr(\"10.0.0.1\")}, [16]) = 0",
       {},
       true},
      {"7 bind(3, {sa_family=AF_INET, sin_port=htons(0), sin_addr=inet_addr(\"0.0.0.0\")}, 16) = 0",
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // destinations() takes the text of a trace, whose lines end in a line feed. The table leaves
    // it out, so it is added here.
    const std::vector<calltest::Destination> found = calltest::destinations(std::string(c.line) + "\n");
    std::vector<std::string> addresses;
    for (const calltest::Destination& destination : found) {
      addresses.push_back(destination.family + " " + destination.address);
    }
    // Comparing whole vectors also catches a destination that is missed, listed twice or out of
    // order.
    EXPECT_EQ(addresses, c.addresses);
    EXPECT_EQ(calltest::offLoopback(found).empty(), c.stays);
  }
}

}  // namespace
