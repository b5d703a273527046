/*
 * Implements six sample plugins and the table through which a host finds one by key, creates it
 * and reads its results. A handler receives the frame as void*, counts it in the tally of its kind
 * and then, depending on the plugin, edits or measures it; the result functions turn that tally
 * into text. Tallies belong to the kind and not to the object, so they outlive the plugins, add up
 * over several instances and are never reset. The mask rectangle has to be set before a mask is
 * created, because each mask copies it at construction.
 */
#include "SamplePlugins.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples {
namespace {

// What one kind of plugin saw. Relaxed atomics: independent tallies that publish nothing; hosts read
// them after the engine's threads have stopped.
struct Tally {
  std::atomic<long> frames{0};
  std::atomic<long> readOnly{0};  // frames a changing plugin had to leave as they were
  std::atomic<int64_t> sum{0};
  std::atomic<int64_t> worst{INT64_MIN};
  std::atomic<int32_t> width{0};  // of the last frame
  std::atomic<int32_t> height{0};

  // Returns the frame's number, starting at 1. fetch_add gives each concurrent caller a different
  // one. Width and height are separate stores, so they are sure to belong to one frame only once
  // the calls have ended.
  long count(const ZorvRTCVideoFrame& frame) {
    width.store(frame.width, std::memory_order_relaxed);
    height.store(frame.height, std::memory_order_relaxed);
    return frames.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  void add(int64_t value) {
    sum.fetch_add(value, std::memory_order_relaxed);
    int64_t seen = worst.load(std::memory_order_relaxed);
    // A failed exchange reloads seen with the current maximum, so the loop ends once value is
    // stored or another thread has stored one at least as large. Starting from INT64_MIN lets a
    // negative first value count as the worst.
    while (value > seen && !worst.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
  }
  long frameCount() const { return frames.load(std::memory_order_relaxed); }
  // Divides by the frames counted, so a handler that uses add() must call it once for each
  // count().
  double mean() const {
    const long n = frameCount();
    return n > 0 ? static_cast<double>(sum.load(std::memory_order_relaxed)) / static_cast<double>(n) : 0.0;
  }
  std::string readOnlyNote() const {
    const long n = readOnly.load(std::memory_order_relaxed);
    return n > 0 ? ", " + std::to_string(n) + " read-only frames left as they were" : std::string();
  }
};

Tally maskTally;
Tally overlayTally;
Tally counterTally;
Tally lumaTally;
Tally latencyTally;
Tally renderCounterTally;

PixelRect maskSetting;  // host thread only: set before registration, read by the mask's factory

constexpr int32_t kOverlayLength = 20;  // "#000123 00:00:04.120"

// One dot per 160 pixels of width: 1280 gives 8, and anything under 320 gives 1.
int32_t overlayScale(int32_t width) {
  return std::max<int32_t>(1, width / 160);
}

// An empty setting means the middle third: 1280x720 gives 426x240 at (426,240).
PixelRect maskRectFor(PixelRect setting, int32_t width, int32_t height) {
  return setting.empty() ? PixelRect{width / 3, height / 3, width / 3, height / 3} : setting;
}

ZorvRTCVideoFrame& frameOf(void* value) {
  return *static_cast<ZorvRTCVideoFrame*>(value);
}

// A plugin with one frame handler: Handler is the handler interface, kId its identifier.
template <class Handler, uint32_t kId>
class OneHandlerPlugin : public IZorvRTCAvPlugin, public Handler {
 public:
  void* queryInterface(uint32_t identifier) override {
    // The cast moves the pointer to the Handler base. Once it is a void* that adjustment can no
    // longer be made, and a plain this would point at the start of the object instead.
    return identifier == kId ? static_cast<Handler*>(this) : nullptr;
  }
};
using CapturePlugin = OneHandlerPlugin<IZorvRTCCaptureFrameHandler, kCaptureFrameHandlerId>;
using RenderPlugin = OneHandlerPlugin<IZorvRTCRenderFrameHandler, kRenderFrameHandlerId>;

// Pixelates its rectangle of every writable captured frame.
class PrivacyMask final : public CapturePlugin {
 public:
  void onCaptureFrame(void* value) override {
    ZorvRTCVideoFrame& frame = frameOf(value);
    maskTally.count(frame);
    // Read-only frames are already counted by now, so the note's number is a part of the frame
    // total, not an addition to it.
    if (frame.writable == 0) {
      maskTally.readOnly.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    pixelate(frame, maskRectFor(setting, frame.width, frame.height), privacyMaskBlock(frame.width));
  }

 private:
  // Copied once at construction, so the engine's threads never read maskSetting, which is not
  // atomic.
  const PixelRect setting = maskSetting;
};

// Writes the frame's number and its time since the first frame into the top left corner.
class Overlay final : public CapturePlugin {
 public:
  void onCaptureFrame(void* value) override {
    ZorvRTCVideoFrame& frame = frameOf(value);
    const long number = overlayTally.count(frame);
    if (frame.writable == 0) {
      overlayTally.readOnly.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    int64_t first = INT64_MIN;
    // The first writable frame to get here stores its time. If the exchange succeeds, first keeps
    // INT64_MIN and the frame's own time is used; if it fails, first receives the time already
    // stored.
    firstTimeUs.compare_exchange_strong(first, frame.presentationTimeUs, std::memory_order_relaxed);
    if (first == INT64_MIN) {
      first = frame.presentationTimeUs;
    }
    // A frame older than the stored first one, possible when calls overlap, shows zero instead of
    // a negative time.
    const int64_t ms = std::max<int64_t>(frame.presentationTimeUs - first, 0) / 1000;
    char text[32];  // kOverlayLength characters are written; room for what the compiler cannot rule out
    // The remainders keep the text at kOverlayLength characters: frame 1000000 shows as #000000,
    // and the hours wrap at 100. 4120000 us is 4120 ms, shown as 00:00:04.120.
    std::snprintf(text, sizeof text, "#%06ld %02d:%02d:%02d.%03d", number % 1000000,
                  static_cast<int>(ms / 3600000 % 100), static_cast<int>(ms / 60000 % 60),
                  static_cast<int>(ms / 1000 % 60), static_cast<int>(ms % 1000));
    const int32_t scale = overlayScale(frame.width);
    drawText(frame, 4 * scale, 4 * scale, scale, text);
  }

 private:
  std::atomic<int64_t> firstTimeUs{INT64_MIN};  // relaxed: only this value is shared, nothing it guards
};

class FrameCounter final : public CapturePlugin {
 public:
  void onCaptureFrame(void* value) override { counterTally.count(frameOf(value)); }
};

// Keeps the mean brightness of the captured frames, in thousandths of a luma step.
class LumaMeter final : public CapturePlugin {
 public:
  void onCaptureFrame(void* value) override {
    const ZorvRTCVideoFrame& frame = frameOf(value);
    lumaTally.count(frame);
    // The tally holds integers, so scaling keeps three decimals: 100.5 is added as 100500, and
    // lumaResult divides by 1000 again.
    lumaTally.add(std::llround(meanLuma(frame) * 1000));
  }
};

// Measures capture-to-render time: first is the frame, second its render time on the frame's clock.
class RenderLatencyProbe final : public RenderPlugin {
 public:
  void onRenderFrame(void* first, void* second) override {
    const ZorvRTCVideoFrame& frame = frameOf(first);
    latencyTally.count(frame);
    // Signed: a render time before the frame's own time lowers the mean.
    latencyTally.add(*static_cast<const int64_t*>(second) - frame.presentationTimeUs);
  }
};

class RenderFrameCounter final : public RenderPlugin {
 public:
  void onRenderFrame(void* first, void*) override { renderCounterTally.count(frameOf(first)); }
};

template <class Plugin>
IZorvRTCAvPlugin* make() {
  return new Plugin();
}

// Each tally gets its own function at compile time, so a table entry needs no argument to name its
// tally.
template <const Tally& tally>
long framesOf() {
  return tally.frameCount();
}

std::string noResult() {
  return {};
}

std::string maskResult() {
  const int32_t width = maskTally.width.load(std::memory_order_relaxed);
  const int32_t height = maskTally.height.load(std::memory_order_relaxed);
  // Works from the current setting and the last frame's size, so the text matches the running
  // masks only if setPrivacyMask was not called after they were made.
  const PixelRect rect = clipToFrame(privacyMaskRect(width, height), width, height);
  char text[128];
  std::snprintf(text, sizeof text,
                "%" PRId32 "-pixel blocks over %" PRId32 "x%" PRId32 " at (%" PRId32 ",%" PRId32 ")",
                privacyMaskBlock(width), rect.width, rect.height, rect.x, rect.y);
  return maskTally.frameCount() > 0 ? text + maskTally.readOnlyNote() : std::string();
}

std::string overlayResult() {
  return overlayTally.frameCount() > 0 ? "frame number and time at the top left" + overlayTally.readOnlyNote()
                                       : std::string();
}

std::string lumaResult() {
  char text[64];
  std::snprintf(text, sizeof text, "mean luma %.1f", lumaTally.mean() / 1000);
  // Without frames the result is an empty string, so the mean of 0.0 formatted above is never
  // shown as a measurement.
  return lumaTally.frameCount() > 0 ? text : std::string();
}

std::string latencyResult() {
  char text[96];
  std::snprintf(text, sizeof text, "mean %.0f us, worst %" PRId64 " us", latencyTally.mean(),
                latencyTally.worst.load(std::memory_order_relaxed));
  return latencyTally.frameCount() > 0 ? text : std::string();
}

}  // namespace

// The first string is the key that findSamplePlugin matches, the second the name a plugin is
// registered under. The three functions at the end must belong to the same kind, or a host would
// print another plugin's tally.
const SamplePlugin kSamplePlugins[] = {
    {"mask", "privacy mask", "capture", "pixelates a rectangle, the middle third unless --mask",
     make<PrivacyMask>, framesOf<maskTally>, maskResult},
    {"overlay", "overlay", "capture", "writes the frame number and time into the luma plane", make<Overlay>,
     framesOf<overlayTally>, overlayResult},
    {"counter", "frame counter", "capture", "counts captured frames", make<FrameCounter>,
     framesOf<counterTally>, noResult},
    {"luma", "luma meter", "capture", "keeps the mean brightness of captured frames", make<LumaMeter>,
     framesOf<lumaTally>, lumaResult},
    {"latency", "render latency probe", "render", "measures capture-to-render time", make<RenderLatencyProbe>,
     framesOf<latencyTally>, latencyResult},
    {"render-counter", "render frame counter", "render", "counts rendered frames", make<RenderFrameCounter>,
     framesOf<renderCounterTally>, noResult},
};
const std::size_t kSamplePluginCount = sizeof kSamplePlugins / sizeof kSamplePlugins[0];

const SamplePlugin* findSamplePlugin(const std::string& key) {
  const auto found = std::find_if(kSamplePlugins, kSamplePlugins + kSamplePluginCount,
                                  [&](const SamplePlugin& sample) { return key == sample.key; });
  // An unknown key gives nullptr, which the caller must check. Otherwise the pointer leads into
  // the static table and must not be freed.
  return found == kSamplePlugins + kSamplePluginCount ? nullptr : found;
}

// An empty rectangle brings back the middle third.
void setPrivacyMask(PixelRect rect) {
  maskSetting = rect;
}

PixelRect privacyMaskRect(int32_t width, int32_t height) {
  return maskRectFor(maskSetting, width, height);
}

int32_t privacyMaskBlock(int32_t width) {
  // Rounded down to even, as pixelate() needs: width 1000 gives 25, then 24. Below width 400 the
  // minimum of 8 applies.
  return std::max<int32_t>(8, width / 40 - width / 40 % 2);
}

PixelRect overlayRect(int32_t width, int32_t height) {
  const int32_t scale = overlayScale(width);
  // Position and scale must stay the same as in Overlay's drawText call, or this rectangle no
  // longer covers the text.
  return clipToFrame(textBox(4 * scale, 4 * scale, scale, kOverlayLength), width, height);
}

}  // namespace zorv::skiv::examples
