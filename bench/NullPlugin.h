// Bench support: a plugin with both frame handlers, each doing nothing, so that a frame's cost is the
// observer's own.
#ifndef ZORV_SKIV_BENCH_NULLPLUGIN_H
#define ZORV_SKIV_BENCH_NULLPLUGIN_H

#include "zorv_skiv/IZorvRTCAvPlugin.h"

namespace zorv {
namespace skiv {
namespace bench {

class NullPlugin final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler, IZorvRTCRenderFrameHandler {
 public:
  void* queryInterface(std::uint32_t id) override {
    if (id == kCaptureFrameHandlerId)
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    if (id == kRenderFrameHandlerId)
      return static_cast<IZorvRTCRenderFrameHandler*>(this);
    return nullptr;
  }
  // Called through the interface, so the calls cannot be optimised away.
  void onCaptureFrame(void*) override {}
  void onRenderFrame(void*, void*) override {}
};

}  // namespace bench
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_BENCH_NULLPLUGIN_H
