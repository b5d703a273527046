// The guarded frame: where an address lies, and which bytes outside the pixels a handler changed.
#include "FrameArena.h"

#include <gtest/gtest.h>

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

constexpr FrameShape kOdd = {17, 9, 32};  // chroma 9×5 with stride 16

// One address of the frame, by plane and offset from the plane's first byte, and where it lies.
struct SpotCase {
  int plane;
  long offset;
  FrameSpot::Place place;
  int spotPlane;
  int64_t distance;
  int32_t row;
};
const SpotCase kSpotCases[] = {
    {kZorvRTCPlaneY, 0, FrameSpot::kPixels, 0, 0, 0},
    {kZorvRTCPlaneY, 32 + 16, FrameSpot::kPixels, 0, 0, 1},
    {kZorvRTCPlaneY, 32 + 17, FrameSpot::kPadding, 0, 0, 1},
    {kZorvRTCPlaneY, 9 * 32, FrameSpot::kPast, 0, 1, 0},
    {kZorvRTCPlaneY, -1, FrameSpot::kBefore, 0, 1, 0},
    {kZorvRTCPlaneU, 5 * 16, FrameSpot::kPast, 1, 1, 0},  // in the guard page in front of V
    {kZorvRTCPlaneU, 5 * 16 + 9, FrameSpot::kPast, 1, 10, 0},
    {kZorvRTCPlaneU, -3, FrameSpot::kBefore, 1, 3, 0},
    {kZorvRTCPlaneV, 4 * 16 + 8, FrameSpot::kPixels, 2, 0, 4},
    {kZorvRTCPlaneV, 5 * 16, FrameSpot::kPast, 2, 1, 0},  // the last guard page
};

TEST(GuardedFrameTest, LocatesAddressesInPlanesPaddingFrontBytesAndGuards) {
  GuardedFrame frame(kOdd, true, 0);
  ASSERT_TRUE(frame.mapped());
  for (const SpotCase& row : kSpotCases) {
    SCOPED_TRACE(testing::Message() << "plane " << row.plane << " offset " << row.offset);
    const FrameSpot spot = frame.locate(frame.descriptor()->planes[row.plane] + row.offset);
    EXPECT_EQ(spot.place, row.place);
    EXPECT_EQ(spot.plane, row.spotPlane);
    EXPECT_EQ(spot.distance, row.distance);
    EXPECT_EQ(spot.row, row.row);
  }
  EXPECT_EQ(frame.locate(frame.descriptor()).place, FrameSpot::kDescriptor);
  EXPECT_EQ(frame.locate(frame.renderTime()).place, FrameSpot::kDescriptor);
  EXPECT_EQ(frame.locate(&frame).place, FrameSpot::kOutside);
}

TEST(GuardedFrameTest, APlaneOfWholePagesHasItsGuardRightInFront) {
  GuardedFrame frame({64, 64, 64}, true, 0);  // the Y plane fills one page exactly
  ASSERT_TRUE(frame.mapped());
  const FrameSpot spot = frame.locate(frame.descriptor()->planes[kZorvRTCPlaneY] - 1);
  EXPECT_EQ(spot.place, FrameSpot::kBefore);
  EXPECT_EQ(spot.distance, 1);
}

TEST(GuardedFrameTest, DescribesTheFrameItHolds) {
  GuardedFrame frame(kOdd, false, 1234);
  ASSERT_TRUE(frame.mapped());
  const ZorvRTCVideoFrame& described = *frame.descriptor();
  EXPECT_EQ(described.width, 17);
  EXPECT_EQ(described.height, 9);
  EXPECT_EQ(described.strides[kZorvRTCPlaneY], 32);
  EXPECT_EQ(described.strides[kZorvRTCPlaneU], 16);
  EXPECT_EQ(described.strides[kZorvRTCPlaneV], 16);
  EXPECT_EQ(described.writable, 0);
  EXPECT_EQ(described.presentationTimeUs, 1234);
  EXPECT_EQ(*frame.renderTime(), 1234 + 20000);
  EXPECT_FALSE(frame.locate(described.planes[kZorvRTCPlaneY]).writable);
}

TEST(GuardedFrameTest, NamesChangedPaddingAndFrontBytesAndLeavesPixelsAlone) {
  GuardedFrame frame(kOdd, true, 0);
  ASSERT_TRUE(frame.mapped());
  uint8_t* const* planes = frame.descriptor()->planes;
  planes[kZorvRTCPlaneY][0] ^= 0xFF;        // a pixel: the handler may
  planes[kZorvRTCPlaneY][17] = 0;           // padding of row 0
  planes[kZorvRTCPlaneY][3 * 32 + 20] = 0;  // padding of row 3
  planes[kZorvRTCPlaneU][-2] = 0;           // in front of the U plane
  const std::vector<FrameChange> changes = frame.changes();
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[0].plane, kZorvRTCPlaneY);
  EXPECT_FALSE(changes[0].before);
  EXPECT_EQ(changes[0].firstRow, 0);
  EXPECT_EQ(changes[0].lastRow, 3);
  EXPECT_EQ(changes[0].bytes, 2);
  EXPECT_TRUE(changes[0].withinWidthTimesRows);  // both below 17 × 9 bytes
  EXPECT_EQ(changes[1].plane, kZorvRTCPlaneU);
  EXPECT_TRUE(changes[1].before);
  EXPECT_EQ(changes[1].bytes, 1);
}

TEST(GuardedFrameTest, PaddingBeyondWidthTimesRowsIsNoStrideMistake) {
  GuardedFrame frame(kOdd, true, 0);
  ASSERT_TRUE(frame.mapped());
  frame.descriptor()->planes[kZorvRTCPlaneY][8 * 32 + 17] = 0;  // the last row's padding
  const std::vector<FrameChange> changes = frame.changes();
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_FALSE(changes[0].withinWidthTimesRows);
}

TEST(GuardedFrameTest, RetiredFrameSaysSo) {
  GuardedFrame frame(kOdd, true, 0);
  ASSERT_TRUE(frame.mapped());
  const uint8_t* pixel = frame.descriptor()->planes[kZorvRTCPlaneY];
  frame.retire();
  EXPECT_TRUE(frame.locate(pixel).retired);
}

}  // namespace
}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
