// The signalling protocol's lines and the frame stamp, without a call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FrameImage.h"
#include "FrameStamp.h"
#include "SignalProtocol.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::examples;

// Encodes, decodes and encodes again: equal lines show that no field was lost or altered on the
// way, and the getters then confirm the values themselves.
TEST(SignalProtocol, AMessageSurvivesItsLineWithEveryKindOfValue) {
  SignalMessage sent("candidate");
  // The text holds what JSON must escape: a quote, a backslash, CR, LF and a control character
  // below 0x20, here also as the last one.
  sent.set("to", int64_t{3})
      .set("mline", int64_t{0})
      .set("candidate", "a \"quoted\"\\ line\r\nwith\ttabs \x01");
  const std::string line = sent.encode();
  // A line feed ends a message on the wire, so one left raw inside a value would cut the message
  // in two.
  EXPECT_EQ(line.find('\n'), std::string::npos) << line;
  SignalMessage received;
  std::string error;
  ASSERT_TRUE(SignalMessage::decode(line, received, error)) << error << ": " << line;
  EXPECT_EQ(received.encode(), line);
  EXPECT_EQ(received.number("to"), 3);
  EXPECT_EQ(received.text("candidate"), "a \"quoted\"\\ line\r\nwith\ttabs \x01");

  // Accepts spacing that encode need not produce, and a boolean. The same message object is
  // decoded into again.
  ASSERT_TRUE(SignalMessage::decode(R"( {"type" : "left", "id":2, "clean":true} )", received, error))
      << error;
  EXPECT_TRUE(received.flag("clean"));
  ASSERT_TRUE(SignalMessage::decode(R"({"type":"answer","sdp":"caf\u00e9 \/"})", received, error)) << error;
  EXPECT_EQ(received.text("sdp"), "caf\xc3\xa9 /");
}

struct BadLine {
  const char* line;
  const char* reason;  // in the error
};
// Broken syntax comes first, then values of a kind the protocol lacks, then a missing or unknown
// type, then fields. A field of the wrong kind counts as missing: "participants":"3" is a string
// where an integer is needed, and "clean":1 is no boolean.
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

// Message and error are fresh for each line, so a reason left by an earlier case can't satisfy the
// search.
TEST(SignalProtocol, RefusesEachLineThatIsNotTheProtocolAndSaysWhy) {
  for (const BadLine& bad : kBadLines) {
    SignalMessage message;
    std::string error;
    EXPECT_FALSE(SignalMessage::decode(bad.line, message, error)) << bad.line;
    EXPECT_NE(error.find(bad.reason), std::string::npos) << bad.line << ": " << error;
  }
}

// An empty list is valid, as for a participant that joins when nobody else is there. Numbers start
// at 1, so "0" is refused, as are stray commas, another separator and a trailing space.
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
  // The frame's planes point into this object's own vectors, so don't copy a Picture or resize
  // them: the pointers would still lead to the old memory. Both chroma planes share one buffer,
  // the second starting halfway.
  explicit Picture(int32_t width, int32_t height)
      : luma(static_cast<std::size_t>(width * height), 90),
        chroma(static_cast<std::size_t>(2 * planeWidth(width, 1) * planeHeight(height, 1)), 60) {
    frame.width = width;
    frame.height = height;
    frame.planes[0] = luma.data();
    frame.planes[1] = chroma.data();
    frame.planes[2] = chroma.data() + chroma.size() / 2;
    frame.strides[0] = width;
    frame.strides[1] = frame.strides[2] = planeWidth(width, 1);
    frame.writable = 1;
  }
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
  ZorvRTCVideoFrame frame{};
};

// The width of 170 is 21 blocks of 8 and 2 pixels over, which tests a band that can't fill the
// whole row.
TEST(FrameStamp, ReadsBackWhatWasDrawnAndRefusesAPictureWithout) {
  for (const auto& [width, height] : {std::pair{320, 240}, std::pair{170, 120}, std::pair{1280, 720}}) {
    Picture picture(width, height);
    FrameStamp read;
    EXPECT_FALSE(readStamp(picture.frame, read)) << width;  // a flat picture has no valid band
    // The capture time has bit 47 set and low bits too, so a cut to 32 bits would lose the high
    // part and show in the comparison.
    const FrameStamp drawn{65535, (int64_t{1} << 47) + 12345};
    drawStamp(picture.frame, drawn);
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
        // Goes by which side of 128 the pixel lies on, so that it turns dark to light and back
        // without relying on the exact levels drawn.
        pixel = pixel > 128 ? 16 : 235;
      }
    }
    EXPECT_FALSE(readStamp(picture.frame, read)) << width;
  }
  // Too small for a band: the rectangle is empty, and drawing must leave the picture alone rather
  // than write past it.
  Picture tiny(16, 8);
  drawStamp(tiny.frame, FrameStamp{1, 1});
  EXPECT_TRUE(stampRect(16, 8).empty());
  EXPECT_EQ(tiny.luma[0], 90);
}

}  // namespace
