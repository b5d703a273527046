/*
 * Tests pixelation, text drawing and the sample plugins by what they do to the bytes of small I420
 * pictures. A typical test builds a patterned picture, copies it as a snapshot, hands the frame to
 * the code under test and then compares the two outside the area that may change. Those areas come
 * from pixelatedArea, textBox and overlayRect, so the drawing is held to what these functions
 * announce. The plugin tests make a plugin by its key, reach its handler through queryInterface
 * and delete the plugin at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FrameImage.h"
#include "SamplePlugins.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::examples;

constexpr int32_t kPadding = 3;  // bytes after each row, which nothing may touch
constexpr uint8_t kPaddingByte = 0xA5;

// An I420 picture with padded rows, each plane its own allocation, so that a write past a plane's end
// shows under AddressSanitizer. Pixels are a pattern with detail everywhere.
class TestPicture {
 public:
  // Fills each plane with the padding byte first and then writes the pattern over the visible
  // pixels only, so the bytes after each row keep a known value. A luma row 37 pixels wide takes
  // 40 bytes, the last 3 of them padding.
  TestPicture(int32_t width, int32_t height) {
    frame.width = width;
    frame.height = height;
    frame.writable = 1;
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      const int32_t stride = planeWidth(width, plane) + kPadding;
      planes[plane].assign(static_cast<std::size_t>(stride * planeHeight(height, plane)), kPaddingByte);
      frame.planes[plane] = planes[plane].data();
      frame.strides[plane] = stride;
      for (int32_t y = 0; y < planeHeight(height, plane); ++y) {
        for (int32_t x = 0; x < planeWidth(width, plane); ++x) {
          // One step right adds 37 and one step down adds 101, both modulo 251, so direct
          // neighbours always differ. A block made uniform or a pixel overwritten therefore stands
          // out.
          at(plane, x, y) = static_cast<uint8_t>((x * 37 + y * 101 + plane * 50) % 251);
        }
      }
    }
  }
  uint8_t& at(int plane, int32_t x, int32_t y) {
    return planes[plane][static_cast<std::size_t>(y * frame.strides[plane] + x)];
  }
  uint8_t at(int plane, int32_t x, int32_t y) const {
    return planes[plane][static_cast<std::size_t>(y * frame.strides[plane] + x)];
  }
  // Every byte of plane p, padding included, that differs from before, as the first such (x, y).
  bool sameOutside(const TestPicture& before, int plane, PixelRect allowed, std::string& where) const {
    // The columns run to the stride, not to the plane's width, so a write into the padding counts
    // as a change. An empty allowed rectangle asks for the whole plane to be unchanged. The text
    // in where is set only when the answer is false.
    for (int32_t y = 0; y < planeHeight(frame.height, plane); ++y) {
      for (int32_t x = 0; x < frame.strides[plane]; ++x) {
        if (!allowed.contains(x, y) && at(plane, x, y) != before.at(plane, x, y)) {
          where =
              "plane " + std::to_string(plane) + " at (" + std::to_string(x) + "," + std::to_string(y) + ")";
          return false;
        }
      }
    }
    return true;
  }

  // Copying a picture copies the bytes, but the plane pointers in here still lead to the picture
  // it was copied from. Copies therefore serve as snapshots read through at(), and only the
  // picture first built is handed to drawing code.
  ZorvRTCVideoFrame frame{};

 private:
  std::vector<uint8_t> planes[kZorvRTCPlaneCount];
};

// A parameterised test's name, from its case's tag.
template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
  // GoogleTest takes only letters, digits and underscores in a name, so "block of 1 is 2" becomes
  // "block_of_1_is_2". Two tags of one suite must still differ after this, because duplicate names
  // are refused.
  std::string name = param.param.tag;
  for (char& c : name) {
    // The cast matters because isalnum is undefined for a negative char.
    c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  return name;
}

// One row per case: the frame, the luma rectangle and the block size asked for.
struct PixelateCase {
  const char* tag;
  int32_t width, height;
  PixelRect rect;
  int32_t block;
};
// The huge rectangle has its right edge at -2000000000 + 2100000000 = 100000000, which still fits
// an int32_t and lies far past the frame, so it covers all 40 x 30 pixels. The odd frames check
// that chroma planes, whose sizes are not an exact half, are covered to their edge.
const PixelateCase kPixelateCases[] = {
    {"inside", 64, 48, {8, 8, 32, 16}, 8},
    {"odd corners grow to even ones", 64, 48, {9, 7, 21, 13}, 8},
    {"over the top left corner", 64, 48, {-10, -6, 30, 20}, 8},
    {"over the bottom right corner", 64, 48, {50, 40, 30, 30}, 8},
    {"odd frame to its edge", 37, 23, {20, 11, 17, 12}, 6},
    {"whole odd frame", 7, 5, {0, 0, 7, 5}, 4},
    {"one pixel frame", 1, 1, {0, 0, 1, 1}, 8},
    {"huge rectangle", 40, 30, {-2000000000, -2000000000, 2100000000, 2100000000}, 16},
    {"block of 1 is 2", 16, 16, {0, 0, 16, 16}, 1},
    {"odd block rounds down", 30, 20, {2, 2, 20, 14}, 5},
    {"block larger than the rectangle", 64, 48, {4, 4, 10, 6}, 64},
};

class PixelateTest : public ::testing::TestWithParam<PixelateCase> {};

// Two properties are checked for every plane: nothing outside the area changed, and inside it each
// pixel equals the corner pixel of its block. The mean itself is left to PixelateMeanTest.
TEST_P(PixelateTest, ChangesOnlyItsAreaAndLeavesUniformBlocks) {
  const PixelateCase& c = GetParam();
  TestPicture picture(c.width, c.height);
  const TestPicture before = picture;
  pixelate(picture.frame, c.rect, c.block);
  // Works out the block size that pixelate is expected to use: odd sizes go down to even ones and
  // the least is 2. A block of 5 gives 4 in luma and 2 in chroma; a block of 1 gives 0, raised to
  // 2, and 1 in chroma.
  const int32_t lumaBlock = std::max<int32_t>(c.block - c.block % 2, 2);
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    const PixelRect area = pixelatedArea(c.rect, c.width, c.height, plane);
    std::string where;
    EXPECT_TRUE(picture.sameOutside(before, plane, area, where)) << where;
    const int32_t block = plane == kZorvRTCPlaneY ? lumaBlock : lumaBlock / 2;
    for (int32_t y = area.y; y < area.y + area.height; ++y) {
      for (int32_t x = area.x; x < area.x + area.width; ++x) {
        // Blocks are counted from the corner of the area, not of the frame. With the area starting
        // at 8 and blocks of 8, x = 21 gives 8 + 13 / 8 * 8 = 16. The last block of a row or
        // column may be narrower, as in an area 22 wide: 8, 8 and 6.
        const int32_t cornerX = area.x + (x - area.x) / block * block;
        const int32_t cornerY = area.y + (y - area.y) / block * block;
        ASSERT_EQ(picture.at(plane, x, y), picture.at(plane, cornerX, cornerY))
            << "plane " << plane << " at (" << x << "," << y << ") differs from its block's corner";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PixelateTest, ::testing::ValuesIn(kPixelateCases), caseName<PixelateCase>);

TEST(PixelatedAreaTest, ChromaCoversExactlyTheLumaAreaAtHalfSize) {
  // The rectangle spans 9 to 30 across and 7 to 20 down. Its far edges are even already, so only
  // the near corner moves, to (8, 6). The luma area is then 22 x 14 and the chroma area 11 x 7,
  // starting at column 4.
  const PixelRect luma = pixelatedArea({9, 7, 21, 13}, 64, 48, kZorvRTCPlaneY);
  const PixelRect chroma = pixelatedArea({9, 7, 21, 13}, 64, 48, kZorvRTCPlaneU);
  EXPECT_EQ(luma.x, 8);
  EXPECT_EQ(luma.y, 6);
  EXPECT_EQ(luma.x + luma.width, 30);
  EXPECT_EQ(luma.y + luma.height, 20);
  EXPECT_EQ(chroma.x * 2, luma.x);
  EXPECT_EQ(chroma.width * 2, luma.width);
  EXPECT_EQ(chroma.height * 2, luma.height);
}

TEST(PixelateMeanTest, KeepsTheMeanOfEachBlock) {
  TestPicture picture(16, 16);
  // The sum has to be taken before pixelate overwrites the block it describes.
  uint32_t sum = 0;
  for (int32_t y = 0; y < 8; ++y) {
    for (int32_t x = 0; x < 8; ++x) {
      sum += picture.at(kZorvRTCPlaneY, x, y);
    }
  }
  pixelate(picture.frame, {0, 0, 16, 16}, 8);
  // Adding half of the 64 pixels before dividing rounds to the nearest value: a sum of 100 gives
  // 132 / 64 = 2, where plain division would give 1.
  EXPECT_EQ(picture.at(kZorvRTCPlaneY, 0, 0), (sum + 32) / 64);
}

// The luma of a text drawn alone at (0, 0), scale 1.
std::vector<uint8_t> render(const char* text) {
  // Every call starts from the same pattern, so two results can differ only through the text. The
  // picture has room for two characters and is returned without its padding.
  TestPicture picture(kGlyphAdvance * 2 + 2, kGlyphHeight + 2);
  drawText(picture.frame, 0, 0, 1, text);
  std::vector<uint8_t> luma;
  for (int32_t y = 0; y < picture.frame.height; ++y) {
    for (int32_t x = 0; x < picture.frame.width; ++x) {
      luma.push_back(picture.at(kZorvRTCPlaneY, x, y));
    }
  }
  return luma;
}

TEST(DrawTextTest, EveryKnownCharacterLooksDifferentAndOthersAreBlank) {
  const std::string known = "0123456789#:.";
  for (char a : known) {
    EXPECT_NE(render(std::string(1, a).c_str()), render(" ")) << a << " draws nothing";
    for (char b : known) {
      // Compares each pair once: 13 characters make 78 pairs. A character that the font lacks must
      // look like a space, as the check after the loops shows with "x".
      if (a < b) {
        EXPECT_NE(render(std::string(1, a).c_str()), render(std::string(1, b).c_str()))
            << a << " looks like " << b;
      }
    }
  }
  EXPECT_EQ(render("x"), render(" "));
}

// One row per case: where the text goes and at what scale.
struct TextCase {
  const char* tag;
  int32_t x, y, scale;
};
const TextCase kTextCases[] = {
    {"inside", 4, 4, 1},
    {"scaled", 2, 2, 3},
    {"past the right edge", 50, 10, 2},
    {"left of the frame", -20, -3, 1},
    {"scale 0 is 1", 0, 0, 0},
    {"far outside", 1 << 30, 1 << 30, 1 << 20},
};

class DrawTextPlacementTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(DrawTextPlacementTest, WritesOnlyItsClippedBoxInLuma) {
  const TextCase& c = GetParam();
  TestPicture picture(64, 24);
  const TestPicture before = picture;
  const char* text = "#12:34.5";
  drawText(picture.frame, c.x, c.y, c.scale, text);
  // The 8 is the number of characters in text and has to change with it. Clipping to the frame
  // gives the part of the box that can be written, which keeps the loops below inside the picture.
  const PixelRect box = clipToFrame(textBox(c.x, c.y, c.scale, 8), 64, 24);
  std::string where;
  EXPECT_TRUE(picture.sameOutside(before, kZorvRTCPlaneY, box, where)) << where;
  // Text is luma only, so both chroma planes get an empty rectangle and must stay as they were.
  EXPECT_TRUE(picture.sameOutside(before, kZorvRTCPlaneU, {}, where)) << where;
  EXPECT_TRUE(picture.sameOutside(before, kZorvRTCPlaneV, {}, where)) << where;
  for (int32_t y = box.y; y < box.y + box.height; ++y) {
    for (int32_t x = box.x; x < box.x + box.width; ++x) {
      const uint8_t value = picture.at(kZorvRTCPlaneY, x, y);
      // The whole box is painted, background as well as dots: 16 is black and 235 is white in
      // video range luma. A pixel of the old pattern left inside it would normally show here.
      ASSERT_TRUE(value == 16 || value == 235) << "(" << x << "," << y << ") is " << int{value};
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawTextPlacementTest, ::testing::ValuesIn(kTextCases), caseName<TextCase>);

TEST(DrawTextTest, EachDotIsAScaleByScaleSquare) {
  TestPicture picture(64, 32);
  drawText(picture.frame, 0, 0, 3, "8");
  // At scale 3 the glyph starts 3 pixels in from the corner, a margin of one dot. Each pixel is
  // compared with the first pixel of its dot: x = 10 belongs to the dot at 3 + 7 / 3 * 3 = 9.
  for (int32_t y = 3; y < 3 + 3 * kGlyphHeight; ++y) {
    for (int32_t x = 3; x < 3 + 3 * kGlyphWidth; ++x) {
      ASSERT_EQ(picture.at(kZorvRTCPlaneY, x, y),
                picture.at(kZorvRTCPlaneY, 3 + (x - 3) / 3 * 3, 3 + (y - 3) / 3 * 3));
    }
  }
}

// The sample plugins through the plugin contract, as the library calls them.
class SamplePluginTest : public ::testing::Test {
 protected:
  // The id and the type in the cast have to match, since the compiler cannot check one against the
  // other. The callers use the result without a null check, so this is for plugins of the capture
  // path.
  static IZorvRTCCaptureFrameHandler* captureHandler(IZorvRTCAvPlugin& plugin) {
    return static_cast<IZorvRTCCaptureFrameHandler*>(plugin.queryInterface(kCaptureFrameHandlerId));
  }
  // The key must be that of a sample plugin, because the lookup is used unchecked. The caller owns
  // the plugin and deletes it.
  static IZorvRTCAvPlugin* make(const char* key) { return findSamplePlugin(key)->factory(); }
};

TEST_F(SamplePluginTest, EachAnswersForItsOwnPathOnly) {
  for (std::size_t i = 0; i < kSamplePluginCount; ++i) {
    const SamplePlugin& sample = kSamplePlugins[i];
    IZorvRTCAvPlugin* plugin = sample.factory();
    const bool capture = std::strcmp(sample.path, "capture") == 0;
    EXPECT_EQ(plugin->queryInterface(kCaptureFrameHandlerId) != nullptr, capture) << sample.key;
    EXPECT_EQ(plugin->queryInterface(kRenderFrameHandlerId) != nullptr, !capture) << sample.key;
    EXPECT_EQ(plugin->queryInterface(0), nullptr) << sample.key;
    delete plugin;
  }
}

TEST_F(SamplePluginTest, ChangingPluginsLeaveAReadOnlyFrameAsItIsAndCountIt) {
  for (const char* key : {"mask", "overlay"}) {
    IZorvRTCAvPlugin* plugin = make(key);
    TestPicture picture(160, 120);
    picture.frame.writable = 0;
    const TestPicture before = picture;
    // The count is asked for by key, not from the plugin object, so the test compares it with the
    // value before the call instead of with 1.
    const long framesBefore = findSamplePlugin(key)->frames();
    captureHandler(*plugin)->onCaptureFrame(&picture.frame);
    std::string where;
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      EXPECT_TRUE(picture.sameOutside(before, plane, {}, where)) << key << ": " << where;
    }
    EXPECT_EQ(findSamplePlugin(key)->frames(), framesBefore + 1) << key;
    EXPECT_NE(findSamplePlugin(key)->result().find("1 read-only frames"), std::string::npos) << key;
    delete plugin;
  }
}

TEST_F(SamplePluginTest, MaskAndOverlayChangeOnlyTheAreasTheyAnnounce) {
  const PixelRect chosen{30, 40, 50, 20};
  // The rectangle is cleared again before the frame is handled, yet the chosen area is still
  // expected to be masked. A mask plugin therefore has to take its rectangle when it is made, and
  // later settings must not reach it.
  setPrivacyMask(chosen);
  IZorvRTCAvPlugin* mask = make("mask");
  setPrivacyMask({});
  IZorvRTCAvPlugin* overlay = make("overlay");
  TestPicture picture(160, 120);
  const TestPicture before = picture;
  captureHandler(*mask)->onCaptureFrame(&picture.frame);
  // A second snapshot between the two plugins lets each be judged alone: the mask against before,
  // the overlay against masked.
  const TestPicture masked = picture;
  captureHandler(*overlay)->onCaptureFrame(&picture.frame);
  std::string where;
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    EXPECT_TRUE(masked.sameOutside(before, plane, pixelatedArea(chosen, 160, 120, plane), where)) << where;
  }
  EXPECT_TRUE(picture.sameOutside(masked, kZorvRTCPlaneY, overlayRect(160, 120), where)) << where;
  EXPECT_TRUE(picture.sameOutside(masked, kZorvRTCPlaneU, {}, where)) << where;
  // With an empty rectangle a false answer means that some byte changed. Without these two checks,
  // plugins that do nothing would pass.
  EXPECT_FALSE(masked.sameOutside(before, kZorvRTCPlaneY, {}, where)) << "the mask changed nothing";
  EXPECT_FALSE(picture.sameOutside(masked, kZorvRTCPlaneY, {}, where)) << "the overlay drew nothing";
  delete mask;
  delete overlay;
}

TEST_F(SamplePluginTest, LatencyProbeMeasuresRenderTimeAgainstPresentationTime) {
  IZorvRTCAvPlugin* probe = make("latency");
  auto* handler = static_cast<IZorvRTCRenderFrameHandler*>(probe->queryInterface(kRenderFrameHandlerId));
  TestPicture picture(8, 8);
  // The worst value comes first and the mean of 600 / 3 = 200 also comes last, so a probe that
  // kept only the latest value as its worst would fail.
  for (int64_t latency : {300, 100, 200}) {
    picture.frame.presentationTimeUs = 1000000;
    int64_t renderTime = picture.frame.presentationTimeUs + latency;
    handler->onRenderFrame(&picture.frame, &renderTime);
  }
  EXPECT_EQ(findSamplePlugin("latency")->result(), "mean 200 us, worst 300 us");
  delete probe;
}

}  // namespace
