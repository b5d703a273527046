/* Compiled as C99: modules written in C write into the same log. */
#include "zorv_skiv/PluginLog.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

/* The frame is a plain C struct: a C plugin reads it without help. */
int32_t zorv_skiv_frame_luma_stride(const ZorvRTCVideoFrame* frame);
int32_t zorv_skiv_frame_luma_stride(const ZorvRTCVideoFrame* frame) {
  return frame->strides[kZorvRTCPlaneY];
}
