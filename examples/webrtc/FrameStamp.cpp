/*
 * Carries a frame's number and capture time through a lossy codec as black and white luma blocks
 * in a band at the bottom of the picture. drawStamp packs both into a 64-bit payload, adds a check
 * and paints the bits; readStamp samples the blocks and accepts the payload only if the check
 * agrees. Both derive the layout from the frame size alone, so a stamp can be read only at the
 * size it was drawn.
 */
#include "FrameStamp.h"

#include <cstring>

namespace zorv::skiv::examples {
namespace {

// 8 x 8 luma blocks, one bit each: 16 bits of number, 48 of time, 16 of check. A block is read at its
// middle, where the codec's ringing at the block edges is weakest.
constexpr int32_t kBlock = 8;
constexpr int kNumberBits = 16;
constexpr int kTimeBits = 48;
constexpr int kCheckBits = 16;
constexpr int kBits = kNumberBits + kTimeBits + kCheckBits;
constexpr uint8_t kBlack = 16;
constexpr uint8_t kWhite = 235;
constexpr uint8_t kNeutralChroma = 128;
constexpr int kMiddleThreshold = (kBlack + kWhite) / 2;

// The number takes the low 16 bits and the time the 48 above, so 65537 is stored as 1.
// Microseconds fit in 48 bits for about 8.9 years of clock time.
uint64_t payloadOf(const FrameStamp& stamp) {
  const uint64_t time = static_cast<uint64_t>(stamp.captureUs) & ((uint64_t{1} << kTimeBits) - 1);
  return (time << kNumberBits) | (stamp.number & 0xFFFFu);
}

// A 16-bit FNV-1a fold of the payload: a frame whose band the codec smeared fails it.
uint32_t checkOf(uint64_t payload) {
  uint32_t hash = 2166136261u;
  for (int byte = 0; byte < 8; ++byte) {
    hash = (hash ^ static_cast<uint32_t>((payload >> (8 * byte)) & 0xFF)) * 16777619u;
  }
  return (hash ^ (hash >> 16)) & 0xFFFFu;
}

// Bits 0 to 63 are the payload, 64 to 79 the check, lowest bit first in each.
bool bitOf(uint64_t payload, uint32_t check, int index) {
  return index < kNumberBits + kTimeBits ? ((payload >> index) & 1) != 0
                                         : ((check >> (index - kNumberBits - kTimeBits)) & 1) != 0;
}

int32_t blocksPerRow(int32_t width) {
  return width / kBlock;
}

// The top left luma pixel of bit index's block in the band.
void blockCorner(PixelRect band, int32_t width, int index, int32_t& x, int32_t& y) {
  x = band.x + index % blocksPerRow(width) * kBlock;
  y = band.y + index / blocksPerRow(width) * kBlock;
}

}  // namespace

PixelRect stampRect(int32_t width, int32_t height) {
  const int32_t perRow = blocksPerRow(width);
  if (perRow == 0) {
    return {};
  }
  // Rounded up: 320 pixels hold 40 blocks a row, so 80 bits take 2 rows. At height 240 the band
  // starts at y 224.
  const int32_t rows = (kBits + perRow - 1) / perRow;
  const int32_t bandHeight = rows * kBlock;
  if (bandHeight > height) {
    return {};
  }
  return {0, (height - bandHeight) / kBlock * kBlock, perRow * kBlock, bandHeight};
}

void drawStamp(ZorvRTCVideoFrame& frame, const FrameStamp& stamp) {
  const PixelRect band = stampRect(frame.width, frame.height);
  if (band.empty()) {
    return;
  }
  const uint64_t payload = payloadOf(stamp);
  const uint32_t check = checkOf(payload);
  const int32_t perRow = blocksPerRow(frame.width);
  for (int32_t y = band.y; y < band.y + band.height; ++y) {
    uint8_t* row =
        frame.planes[kZorvRTCPlaneY] + static_cast<std::ptrdiff_t>(y) * frame.strides[kZorvRTCPlaneY];
    for (int32_t x = band.x; x < band.x + band.width; ++x) {
      const int index = static_cast<int>((y - band.y) / kBlock * perRow + (x - band.x) / kBlock);
      // Blocks left over in the last row are black: a width of 360 has 90 blocks, 10 of them
      // spare.
      row[x] = index < kBits && bitOf(payload, check, index) ? kWhite : kBlack;
    }
  }
  for (int plane = kZorvRTCPlaneU; plane < kZorvRTCPlaneCount; ++plane) {
    const PixelRect area = pixelatedArea(band, frame.width, frame.height, plane);
    for (int32_t y = area.y; y < area.y + area.height; ++y) {
      std::memset(frame.planes[plane] + static_cast<std::ptrdiff_t>(y) * frame.strides[plane] + area.x,
                  kNeutralChroma, static_cast<std::size_t>(area.width));
    }
  }
}

bool readStamp(const ZorvRTCVideoFrame& frame, FrameStamp& stamp) {
  const PixelRect band = stampRect(frame.width, frame.height);
  if (band.empty()) {
    return false;
  }
  uint64_t payload = 0;
  uint32_t check = 0;
  for (int index = 0; index < kBits; ++index) {
    int32_t x0 = 0;
    int32_t y0 = 0;
    blockCorner(band, frame.width, index, x0, y0);
    int sum = 0;
    // Samples the middle 4 x 4 pixels of the block, offsets 2 to 5 each way.
    for (int32_t y = y0 + kBlock / 4; y < y0 + kBlock * 3 / 4; ++y) {
      const uint8_t* row =
          frame.planes[kZorvRTCPlaneY] + static_cast<std::ptrdiff_t>(y) * frame.strides[kZorvRTCPlaneY];
      for (int32_t x = x0 + kBlock / 4; x < x0 + kBlock * 3 / 4; ++x) {
        sum += row[x];
      }
    }
    // The threshold is 125 x 16 = 2000; a clean white block sums to 3760, a black one to 256.
    const bool bit = sum > kMiddleThreshold * (kBlock / 2) * (kBlock / 2);
    if (index < kNumberBits + kTimeBits) {
      payload |= static_cast<uint64_t>(bit) << index;
    } else {
      check |= static_cast<uint32_t>(bit) << (index - kNumberBits - kTimeBits);
    }
  }
  // On a mismatch the caller's stamp is left untouched.
  if (checkOf(payload) != check) {
    return false;
  }
  // Only the low 16 bits come back, so a caller comparing numbers must allow for the wrap at
  // 65536.
  stamp.number = static_cast<uint32_t>(payload & 0xFFFFu);
  stamp.captureUs = static_cast<int64_t>(payload >> kNumberBits);
  return true;
}

}  // namespace zorv::skiv::examples
