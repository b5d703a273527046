// The stamp that each participant draws into its frames before the capture path: the frame's number and
// its capture time on the monotonic clock, which every process of the machine shares, as a band of
// big black and white blocks along the bottom that a lossy codec keeps. A receiver reads it back to
// match a decoded frame with the one sent, and to measure capture to render across processes.
#ifndef ZORV_SKIV_EXAMPLES_WEBRTC_FRAMESTAMP_H
#define ZORV_SKIV_EXAMPLES_WEBRTC_FRAMESTAMP_H

#include <cstdint>

#include "FrameImage.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples {

struct FrameStamp {
  uint32_t number = 0;    // from 1; kept modulo 2^16
  int64_t captureUs = 0;  // monotonic clock; kept modulo 2^48
};

// The luma rectangle of the band in a frame of that size: whole blocks, at the bottom. Empty when the
// frame is too small for it.
PixelRect stampRect(int32_t width, int32_t height);

// Draws the band: each block black or white in luma, neutral in chroma.
void drawStamp(ZorvRTCVideoFrame& frame, const FrameStamp& stamp);

// Reads the band back. False when it is missing or its check does not hold.
bool readStamp(const ZorvRTCVideoFrame& frame, FrameStamp& stamp);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_WEBRTC_FRAMESTAMP_H
