// Guarded I420 frames for the checks: each plane sits against a guard page, the stride padding and the
// bytes before each plane hold a known byte, and a frame's pages can be made read-only or unreadable.
// POSIX only (mmap and mprotect).
#ifndef ZORV_SKIV_TOOLS_INSPECT_FRAMEARENA_H
#define ZORV_SKIV_TOOLS_INSPECT_FRAMEARENA_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv {
namespace skiv {
namespace inspect {

// The byte that fills the stride padding and the bytes in front of each plane.
constexpr uint8_t kPaddingByte = 0xA5;

// A frame's size: luma width, height and stride. The chroma planes are half as wide and high, rounded
// up, with half the luma stride, rounded up, or their width when that is more.
struct FrameShape {
  int32_t width;
  int32_t height;
  int32_t stride;
};

// Pixels per row, rows and stride of one plane of a frame of that shape.
struct PlaneGeometry {
  int32_t width;
  int32_t rows;
  int32_t stride;
};
PlaneGeometry planeGeometry(FrameShape shape, int plane);

// Where an address lies in a guarded frame. Plain data: filled in by a signal handler.
struct FrameSpot {
  enum Place : int32_t { kOutside, kDescriptor, kPixels, kPadding, kBefore, kPast };
  Place place = kOutside;
  int32_t plane = -1;
  int64_t distance = 0;  // kBefore, kPast: bytes before the plane's first or after its last, from 1
  int32_t row = 0;       // kPixels, kPadding
  bool writable = false;
  bool retired = false;  // the frame's call had returned
};

// Bytes of one plane that a handler changed where no pixel is: padding or the bytes in front.
struct FrameChange {
  int32_t plane = 0;
  bool before = false;  // in front of the plane's first row, not in the padding
  int32_t firstRow = 0;
  int32_t lastRow = 0;
  int64_t bytes = 0;
  bool withinWidthTimesRows = false;  // every changed byte lies below width × rows: stride taken as width
};

// One frame, its descriptor and a render time, in one mapping of their own.
class GuardedFrame {
 public:
  // Maps and fills the frame; mapped() tells whether that worked. The pixels hold a gradient. A shared
  // frame made before a fork is the same memory in the child, so that the parent can check what the
  // child's handlers wrote after the child has ended; seal() and retire() in the child protect the
  // child's view only.
  GuardedFrame(FrameShape shape, bool writable, int64_t timeUs, bool shared = false);
  GuardedFrame(const GuardedFrame&) = delete;
  GuardedFrame& operator=(const GuardedFrame&) = delete;
  ~GuardedFrame();

  bool mapped() const { return base != nullptr; }
  ZorvRTCVideoFrame* descriptor() const { return reinterpret_cast<ZorvRTCVideoFrame*>(base); }
  int64_t* renderTime() const;
  FrameShape shape() const { return frameShape; }

  // Makes the descriptor read-only, and the planes too unless the frame is writable.
  void seal();
  // Makes the whole frame unreadable, as a frame whose call has returned.
  void retire();

  // Where address lies in this frame, or kOutside. Safe in a signal handler.
  FrameSpot locate(const void* address) const;
  // Changed padding and front bytes, one entry per plane and kind. Not after retire().
  std::vector<FrameChange> changes() const;

 private:
  uint8_t* planeStart(int plane) const { return base + planeOffset[plane]; }

  FrameShape frameShape;
  bool isWritable;
  bool isRetired = false;
  std::size_t page = 0;
  std::size_t total = 0;
  uint8_t* base = nullptr;
  std::size_t blockOffset[kZorvRTCPlaneCount] = {};  // first byte after the plane's front guard page
  std::size_t planeOffset[kZorvRTCPlaneCount] = {};  // the plane's first byte; its last ends a page
};

// The frames that a signal handler may find a faulting address in: at most kMaxWatchedFrames.
constexpr int kMaxWatchedFrames = 8;
void watchFrame(const GuardedFrame* frame);
// The watched frame that holds address, with the spot in it; -1 when none. Safe in a signal handler.
int locateInWatchedFrames(const void* address, FrameSpot& spot);

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_INSPECT_FRAMEARENA_H
