#include "FrameImage.h"

#include <algorithm>
#include <cstring>

namespace zorv::skiv::examples {
namespace {

// The luma values of the overlay: black and white of the video range.
constexpr uint8_t kBoxLuma = 16;
constexpr uint8_t kDotLuma = 235;

// Rows of each glyph, top first; bit 4 is the leftmost dot.
struct Glyph {
  char character;
  uint8_t rows[kGlyphHeight];
};
constexpr Glyph kFont[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {':', {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}}, {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'#', {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A}},
};

const Glyph* findGlyph(char character) {
  for (const Glyph& glyph : kFont) {
    if (glyph.character == character) {
      return &glyph;
    }
  }
  return nullptr;  // drawn as a space
}

int32_t clampToInt32(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// The intersection of [x0, x1) x [y0, y1) with a width x height plane; 64-bit corners so that no sum
// of the caller's values can overflow.
PixelRect clipCorners(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t width, int32_t height) {
  x0 = std::max<int64_t>(x0, 0);
  y0 = std::max<int64_t>(y0, 0);
  x1 = std::min<int64_t>(x1, width);
  y1 = std::min<int64_t>(y1, height);
  if (x1 <= x0 || y1 <= y0) {
    return {};
  }
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

uint8_t* row(const ZorvRTCVideoFrame& frame, int plane, int32_t y) {
  return frame.planes[plane] + static_cast<std::ptrdiff_t>(y) * frame.strides[plane];
}

// Fills each block x block square of area, counted from its corner, with the square's rounded mean.
void averageBlocks(const ZorvRTCVideoFrame& frame, int plane, PixelRect area, int32_t block) {
  for (int32_t by = area.y; by < area.y + area.height; by += block) {
    const int32_t rows = std::min(block, area.y + area.height - by);
    for (int32_t bx = area.x; bx < area.x + area.width; bx += block) {
      const int32_t columns = std::min(block, area.x + area.width - bx);
      uint64_t sum = 0;
      for (int32_t y = by; y < by + rows; ++y) {
        const uint8_t* pixels = row(frame, plane, y) + bx;
        for (int32_t x = 0; x < columns; ++x) {
          sum += pixels[x];
        }
      }
      const uint64_t count = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
      const uint8_t mean = static_cast<uint8_t>((sum + count / 2) / count);
      for (int32_t y = by; y < by + rows; ++y) {
        std::memset(row(frame, plane, y) + bx, mean, static_cast<std::size_t>(columns));
      }
    }
  }
}

}  // namespace

int32_t planeWidth(int32_t width, int plane) {
  return plane == kZorvRTCPlaneY ? width : width / 2 + width % 2;
}

int32_t planeHeight(int32_t height, int plane) {
  return plane == kZorvRTCPlaneY ? height : height / 2 + height % 2;
}

PixelRect clipToFrame(PixelRect luma, int32_t width, int32_t height) {
  return clipCorners(luma.x, luma.y, int64_t{luma.x} + luma.width, int64_t{luma.y} + luma.height, width,
                     height);
}

PixelRect pixelatedArea(PixelRect luma, int32_t width, int32_t height, int plane) {
  if (luma.empty()) {
    return {};
  }
  // Even corners: x0 rounds down, x1 up. Clipped at 0 they stay even, so each chroma sample of the area
  // lies under luma pixels of the area.
  const int64_t x0 = std::max<int64_t>(luma.x - (luma.x & 1), 0);
  const int64_t y0 = std::max<int64_t>(luma.y - (luma.y & 1), 0);
  const int64_t x1 = int64_t{luma.x} + luma.width + ((int64_t{luma.x} + luma.width) & 1);
  const int64_t y1 = int64_t{luma.y} + luma.height + ((int64_t{luma.y} + luma.height) & 1);
  const int shift = plane == kZorvRTCPlaneY ? 0 : 1;
  return clipCorners(x0 >> shift, y0 >> shift, x1 >> shift, y1 >> shift, planeWidth(width, plane),
                     planeHeight(height, plane));
}

void pixelate(ZorvRTCVideoFrame& frame, PixelRect luma, int32_t block) {
  block = std::max<int32_t>(block - block % 2, 2);
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    const PixelRect area = pixelatedArea(luma, frame.width, frame.height, plane);
    if (!area.empty()) {
      averageBlocks(frame, plane, area, plane == kZorvRTCPlaneY ? block : block / 2);
    }
  }
}

PixelRect textBox(int32_t x, int32_t y, int32_t scale, int32_t length) {
  scale = std::max<int32_t>(scale, 1);
  const int64_t padding = scale;
  return {x, y, clampToInt32(padding + int64_t{length} * kGlyphAdvance * scale),
          clampToInt32(2 * padding + int64_t{kGlyphHeight} * scale)};
}

void drawText(ZorvRTCVideoFrame& frame, int32_t x, int32_t y, int32_t scale, const char* text) {
  scale = std::max<int32_t>(scale, 1);
  const int32_t length = clampToInt32(static_cast<int64_t>(std::strlen(text)));
  const PixelRect box = clipToFrame(textBox(x, y, scale, length), frame.width, frame.height);
  const int64_t originX = int64_t{x} + scale;  // the first glyph's top left dot, inside the padding
  const int64_t originY = int64_t{y} + scale;
  for (int32_t py = box.y; py < box.y + box.height; ++py) {
    uint8_t* pixels = row(frame, kZorvRTCPlaneY, py);
    const int64_t dotY = (py - originY) / scale;
    for (int32_t px = box.x; px < box.x + box.width; ++px) {
      uint8_t value = kBoxLuma;
      if (py >= originY && px >= originX && dotY < kGlyphHeight) {
        const int64_t dotX = (px - originX) / scale;
        const int64_t index = dotX / kGlyphAdvance;
        const int64_t column = dotX % kGlyphAdvance;
        const Glyph* glyph = index < length ? findGlyph(text[index]) : nullptr;
        if (glyph != nullptr && column < kGlyphWidth &&
            ((glyph->rows[dotY] >> (kGlyphWidth - 1 - column)) & 1)) {
          value = kDotLuma;
        }
      }
      pixels[px] = value;
    }
  }
}

double meanLuma(const ZorvRTCVideoFrame& frame) {
  uint64_t sum = 0;
  for (int32_t y = 0; y < frame.height; ++y) {
    const uint8_t* pixels = row(frame, kZorvRTCPlaneY, y);
    for (int32_t x = 0; x < frame.width; ++x) {
      sum += pixels[x];
    }
  }
  const double count = static_cast<double>(frame.width) * static_cast<double>(frame.height);
  return count > 0 ? static_cast<double>(sum) / count : 0.0;
}

}  // namespace zorv::skiv::examples
