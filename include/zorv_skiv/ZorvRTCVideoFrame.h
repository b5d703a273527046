/// \file
/// The video frame that the sample hosts and plugins pass through the library: one I420 picture.
/// This is their convention, not the library's: the library never reads a frame value, it hands the
/// engine's value to every handler unchanged. A host and its plugins that agree on another type may use it.
///
/// The convention:
/// - onCaptureFrame(frame): frame points to a ZorvRTCVideoFrame.
/// - onRenderFrame(first, second): first points to a ZorvRTCVideoFrame; second points to an int64_t, the
///   time at which the frame is rendered, in microseconds on the same clock as presentationTimeUs.
/// - Ownership: the host's engine owns the descriptor and the pixels. Both are valid only for the one
///   handler call that receives them; a handler that needs the pixels later copies them.
/// - A handler may change the pixels in place only when writable is nonzero; the change then goes on
///   downstream (to the encoder on the capture side, to the screen on the render side).
/// This header compiles as C (C99 or later) and as C++.
#ifndef ZORV_SKIV_ZORVRTCVIDEOFRAME_H
#define ZORV_SKIV_ZORVRTCVIDEOFRAME_H

#include <stdint.h>

#ifdef __cplusplus
namespace zorv {
namespace skiv {
#endif

/// Plane indices of ZorvRTCVideoFrame::planes and ZorvRTCVideoFrame::strides.
enum {
  kZorvRTCPlaneY = 0,     ///< luma
  kZorvRTCPlaneU = 1,     ///< blue-difference chroma, Cb
  kZorvRTCPlaneV = 2,     ///< red-difference chroma, Cr
  kZorvRTCPlaneCount = 3  ///< number of planes
};

/// One I420 picture: a full-size luma plane and two chroma planes of half width and half height
/// (rounded up). Row r of plane p starts at planes[p] + r * strides[p].
/// Filled in by the host's engine for each frame call; read, and written only when writable is
/// nonzero, by handlers on the engine's thread during that call.
typedef struct ZorvRTCVideoFrame {
  int32_t width;                        ///< luma pixels per row, greater than 0
  int32_t height;                       ///< luma rows, greater than 0
  uint8_t* planes[kZorvRTCPlaneCount];  ///< Y, U, V; never null
  int32_t strides[kZorvRTCPlaneCount];  ///< bytes from one row to the next, at least the plane's width
  int64_t presentationTimeUs;           ///< capture time in microseconds on the host's clock
  int32_t writable;                     ///< nonzero: handlers may change the pixels in place
} ZorvRTCVideoFrame;

#ifdef __cplusplus
}  // namespace skiv
}  // namespace zorv
#endif

#endif  // ZORV_SKIV_ZORVRTCVIDEOFRAME_H
