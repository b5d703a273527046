// A plugin module whose handlers, factory or destructor make one fault, which the module's own file
// names (ModuleFault.h): what zorv-skiv-inspect --check, --bench and plain inspect must catch and name.
// Each handler writes only into frames that are writable, unless writing the other ones is its fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ModuleFault.h"
#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/ZorvRTCPluginModule.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

using namespace zorv::skiv;

namespace {

enum Fault {
  kSound,               // reads and writes within the rules
  kPastYPlane,          // writes the byte after the Y plane's last row
  kIntoPadding,         // clears whole rows, stride bytes each, padding included
  kReadOnlyWrite,       // writes frames that are not writable too
  kWidthAsStride,       // walks the Y plane with the width as the stride
  kCrashOnTiny,         // divides by half the width, which is 0 on a 1-pixel-wide frame
  kThrows,              // throws out of the handler
  kKeepsPointer,        // keeps the frame and reads it in the next call
  kSlow,                // sleeps 40 ms a frame, past the 30 fps budget
  kCrashingDestructor,  // writes through a null pointer in its destructor
  kStaticPlugin,        // the factory returns an object in static storage
  kExitsInFactory,      // the factory ends the process with status 0
  kForksInFactory,      // the plugin's constructor forks
  kExitsWhileLoading,   // an initialiser of the module ends the process with status 0
  kHangsOnTiny,         // the capture handler never returns from a writable 1×1 frame of stride 16
  kOddName,             // sound, with control bytes in its declared name
  kForksAndStays,       // the plugin's constructor forks a process that sleeps and never returns
};
const test::NamedFault<Fault> kFaults[] = {
    {"sound handlers", kSound},
    {"missing dependency", kSound},  // with NeedsDependency.cpp
    {"past y plane", kPastYPlane},
    {"into padding", kIntoPadding},
    {"read only write", kReadOnlyWrite},
    {"width as stride", kWidthAsStride},
    {"crash on tiny", kCrashOnTiny},
    {"throws", kThrows},
    {"keeps pointer", kKeepsPointer},
    {"slow", kSlow},
    {"crashing destructor", kCrashingDestructor},
    {"static plugin", kStaticPlugin},
    {"exits in factory", kExitsInFactory},
    {"forks in factory", kForksInFactory},
    {"exits while loading", kExitsWhileLoading},
    {"hangs on tiny", kHangsOnTiny},
    {"odd name", kOddName},
    {"forks and stays", kForksAndStays},
};
const Fault kFault = test::moduleFault(kFaults);

uint8_t* row(const ZorvRTCVideoFrame& frame, int plane, int32_t index) {
  return frame.planes[plane] + static_cast<std::ptrdiff_t>(index) * frame.strides[plane];
}

// Inverts the luma, row by row, as a sound plugin does.
void invertLuma(const ZorvRTCVideoFrame& frame) {
  for (int32_t y = 0; y < frame.height; ++y) {
    uint8_t* pixel = row(frame, kZorvRTCPlaneY, y);
    for (int32_t x = 0; x < frame.width; ++x) {
      pixel[x] = static_cast<uint8_t>(255 - pixel[x]);
    }
  }
}

volatile int sink;  // what the readers read goes here, so that no read is left out

void onFrame(ZorvRTCVideoFrame& frame) {
  static const ZorvRTCVideoFrame* kept = nullptr;
  switch (kFault) {
    case kPastYPlane:
      if (frame.writable != 0) {
        row(frame, kZorvRTCPlaneY, frame.height)[0] = 0;
      }
      return;
    case kIntoPadding:
      if (frame.writable != 0) {
        for (int32_t y = 0; y < frame.height; ++y) {
          std::memset(row(frame, kZorvRTCPlaneY, y), 16,
                      static_cast<std::size_t>(frame.strides[kZorvRTCPlaneY]));
        }
      }
      return;
    case kReadOnlyWrite:
      invertLuma(frame);
      return;
    case kWidthAsStride:
      if (frame.writable != 0) {
        for (int32_t i = 0; i < frame.width * frame.height; ++i) {
          frame.planes[kZorvRTCPlaneY][i] = static_cast<uint8_t>(255 - frame.planes[kZorvRTCPlaneY][i]);
        }
      }
      return;
    case kCrashOnTiny:
      sink = frame.width * frame.height / (frame.width / 2);
      return;
    case kThrows:
      throw std::runtime_error("no frames today");
    case kKeepsPointer:
      if (kept != nullptr) {
        sink = kept->planes[kZorvRTCPlaneY][0];
      }
      kept = &frame;
      return;
    case kSlow:
      usleep(40000);
      return;
    case kHangsOnTiny:
      while (frame.width == 1 && frame.strides[kZorvRTCPlaneY] == 16 && frame.writable != 0) {
        sleep(1);
      }
      return;
    default:
      if (frame.writable != 0) {
        invertLuma(frame);
      }
      return;
  }
}

class Plugin final : public IZorvRTCAvPlugin,
                     public IZorvRTCCaptureFrameHandler,
                     public IZorvRTCRenderFrameHandler {
 public:
  Plugin() {
    if (kFault == kForksInFactory) {
      fork();
    }
    if (kFault == kForksAndStays && fork() == 0) {
      for (;;) {
        sleep(1);
      }
    }
  }
  ~Plugin() override {
    if (kFault == kCrashingDestructor) {
      *static_cast<volatile int*>(broken) = 1;
    }
  }
  void* queryInterface(uint32_t identifier) override {
    if (identifier == kCaptureFrameHandlerId) {
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    }
    if (identifier == kRenderFrameHandlerId) {
      return static_cast<IZorvRTCRenderFrameHandler*>(this);
    }
    return nullptr;
  }
  void onCaptureFrame(void* frame) override { onFrame(*static_cast<ZorvRTCVideoFrame*>(frame)); }
  void onRenderFrame(void* frame, void*) override { onFrame(*static_cast<ZorvRTCVideoFrame*>(frame)); }

 private:
  void* volatile broken = nullptr;
};

IZorvRTCAvPlugin* makePlugin() {
  if (kFault == kExitsInFactory) {
    std::exit(0);
  }
  if (kFault == kStaticPlugin) {
    static Plugin only;
    return &only;
  }
  return new Plugin();
}

// Runs as the module is loaded.
struct ExitsWhileLoading {
  ExitsWhileLoading() {
    if (kFault == kExitsWhileLoading) {
      std::exit(0);
    }
  }
} exitsWhileLoading;

const ZorvRTCPluginModule kDeclaration = {
    kPluginModuleVersion, kFault == kOddName ? "odd\x1b]0;title\x07\nname" : kZorvSkivModuleFault,
    &makePlugin};

}  // namespace

extern "C" ZORV_SKIV_PLUGIN_MODULE_API const ZorvRTCPluginModule* getZorvRtcPluginModule() {
  return &kDeclaration;
}
