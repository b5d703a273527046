// Image work on ZorvRTCVideoFrame pictures, in place: what the sample plugins do to the pixels.
// Every operation clips to the frame, so no rectangle or text can reach outside the planes.
#ifndef ZORV_SKIV_EXAMPLES_FRAME_FRAMEIMAGE_H
#define ZORV_SKIV_EXAMPLES_FRAME_FRAMEIMAGE_H

#include <cstdint>

#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples {

// A rectangle in the pixels of one plane; empty when width or height is 0 or less.
struct PixelRect {
  int32_t x = 0;
  int32_t y = 0;
  int32_t width = 0;
  int32_t height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  bool contains(int32_t px, int32_t py) const {
    return px >= x && px < x + width && py >= y && py < y + height;
  }
};

// Pixels per row and rows of plane p of a width x height I420 picture.
int32_t planeWidth(int32_t width, int plane);
int32_t planeHeight(int32_t height, int plane);

// The part of a luma rectangle that lies inside the frame.
PixelRect clipToFrame(PixelRect luma, int32_t width, int32_t height);

// The pixels of plane p that pixelate() changes for a luma rectangle: the rectangle grown to even
// corners, at half size in the chroma planes, clipped to the plane.
PixelRect pixelatedArea(PixelRect luma, int32_t width, int32_t height, int plane);

// Replaces every block x block square of the rectangle (block/2 in the chroma planes) by its mean, so
// nothing inside can be recognised. The rectangle grows to even corners first, so that each luma block
// covers whole chroma samples. block is even and at least 2.
void pixelate(ZorvRTCVideoFrame& frame, PixelRect luma, int32_t block);

// Glyphs of the built-in font: 5 x 7 dots, one column of space after each.
constexpr int32_t kGlyphWidth = 5;
constexpr int32_t kGlyphHeight = 7;
constexpr int32_t kGlyphAdvance = kGlyphWidth + 1;

// The luma rectangle that drawText() writes for length characters at (x, y), before clipping.
PixelRect textBox(int32_t x, int32_t y, int32_t scale, int32_t length);

// Writes text into the luma plane, white on a black box, each dot scale x scale pixels. Knows the digits
// and " #.:"; any other character is drawn as a space. The chroma planes are left alone.
void drawText(ZorvRTCVideoFrame& frame, int32_t x, int32_t y, int32_t scale, const char* text);

// Mean of the luma plane, 0 to 255.
double meanLuma(const ZorvRTCVideoFrame& frame);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_FRAME_FRAMEIMAGE_H
