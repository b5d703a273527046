// The face privacy plugin's image work on I420 frames: the copy that the detector sees, the blur of a
// face box, and the black frame shown before the first detection.
#ifndef ZORV_SKIV_EXAMPLES_FACEIMAGE_H
#define ZORV_SKIV_EXAMPLES_FACEIMAGE_H

#include <cstdint>
#include <vector>

#include "FrameImage.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples::face {

// A face box in the luma pixels of the frame it was found in.
using Box = PixelRect;

// The copy that the detector sees has at most this many pixels, and at most kCopySide on its longer
// side: a 1920x1080 frame is copied as it is, a 3840x2160 one at half size.
constexpr int32_t kCopySide = 1920;
constexpr int64_t kCopyPixels = 1920 * 1080;
// The margin added on each side of a face box, in percent of the box's width and height: the
// detector's box ends at the brows and the chin, and the face moves on while the next detection runs.
constexpr int32_t kMarginPercent = 30;
// The blur: the covered area is averaged in cells, kBlurCells along its longer side, and the cell means
// are interpolated between their centres.
constexpr int32_t kBlurCells = 6;

// A frame's three planes averaged over factor x factor squares, one plane after the other without
// padding: width x height luma, then width/2 x height/2 of each chroma plane. Both sides are even.
struct FrameCopy {
  std::vector<uint8_t> i420;
  int32_t width = 0;
  int32_t height = 0;
  int32_t factor = 1;  // frame pixels per copy pixel, along each side
  const uint8_t* luma() const { return i420.data(); }
};

// The factor by which the copy of a width x height frame is smaller, 1 or more.
int32_t copyFactor(int32_t width, int32_t height);

// Copies the frame into copy at copyFactor's size; false, with copy emptied, when that leaves less
// than 2 x 2 pixels. Allocates nothing once copy has room for kCopyPixels.
bool copyFrame(const ZorvRTCVideoFrame& frame, FrameCopy& copy);

// The face box with its margin, clipped to the frame.
Box withMargin(Box face, int32_t width, int32_t height);

// The pixels of plane p that blurFace changes for a face box: the box with its margin grown to even
// corners, at half size in the chroma planes, clipped to the plane.
PixelRect coveredArea(Box face, int32_t width, int32_t height, int plane);

// Blurs coveredArea of each plane in place, so that the face cannot be recognised.
void blurFace(const ZorvRTCVideoFrame& frame, Box face);

// Paints the whole frame black, in all three planes.
void hideFrame(const ZorvRTCVideoFrame& frame);

}  // namespace zorv::skiv::examples::face

#endif  // ZORV_SKIV_EXAMPLES_FACEIMAGE_H
