// Carries the two frame handler interfaces into an ABI dump: the ABI check builds this next to the
// library and compares its dump with frame_handlers.abi. Never shipped.
#include "zorv_skiv/IZorvRTCAvPlugin.h"

// Calls both operations, so that the debug information holds both interfaces in full.
extern "C" __attribute__((visibility("default"))) void zorvSkivFrameHandlerProbe(
    zorv::skiv::IZorvRTCCaptureFrameHandler* capture, zorv::skiv::IZorvRTCRenderFrameHandler* render) {
  capture->onCaptureFrame(nullptr);
  render->onRenderFrame(nullptr, nullptr);
}
