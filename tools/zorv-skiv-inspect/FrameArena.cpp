/*
 * Builds test frames in page-aligned mappings, so that a stray access to one either faults on a
 * guard page or leaves a changed padding byte. The constructor lays out and fills the memory,
 * after which seal takes away the write access a plugin must not have and retire takes away all
 * access. locate turns a faulting address back into a plane, row and distance, and the signal
 * handler reaches it through the table that watchFrame fills. changes finds the writes that no
 * page protection can catch, and it reads the planes, so it has to run before retire.
 */
#include "FrameArena.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zorv {
namespace skiv {
namespace inspect {
namespace {

// Works for any non-zero unit, not just powers of two: 4097 in units of 4096 gives 8192, and an
// exact multiple stays as it is.
std::size_t roundUp(std::size_t value, std::size_t unit) {
  return (value + unit - 1) / unit * unit;
}

// Counts whole strides, so the padding after the last row belongs to the plane. The casts come
// before the multiplication so that it is done in size_t.
std::size_t planeBytes(FrameShape shape, int plane) {
  const PlaneGeometry geometry = planeGeometry(shape, plane);
  return static_cast<std::size_t>(geometry.rows) * static_cast<std::size_t>(geometry.stride);
}

// Written by the case before its calls, read by the signal handler of the same thread or a later one.
const GuardedFrame* watched[kMaxWatchedFrames] = {};

}  // namespace

PlaneGeometry planeGeometry(FrameShape shape, int plane) {
  if (plane == kZorvRTCPlaneY) {
    return {shape.width, shape.height, shape.stride};
  }
  // Chroma halves round up, so that an odd last column or row keeps its sample: a 5x3 frame has
  // 3x2 chroma planes.
  const int32_t width = (shape.width + 1) / 2;
  return {width, (shape.height + 1) / 2, std::max(width, (shape.stride + 1) / 2)};
}

// Layout, in pages: the descriptor and the render time; then per plane a guard page and the plane,
// whose last byte ends its last page; then a last guard page.
GuardedFrame::GuardedFrame(FrameShape shape, bool writable, int64_t timeUs, bool shared)
    : frameShape(shape), isWritable(writable) {
  page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  std::size_t offset = page;
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    blockOffset[plane] = offset + page;
    offset = blockOffset[plane] + roundUp(planeBytes(shape, plane), page);
    // Pushes the plane against the guard page behind it, so that one byte too far faults. With
    // 4096-byte pages, a 64x48 luma plane of stride 64 has its block at 8192 and its 3072 bytes
    // from 9216 to 12288.
    planeOffset[plane] = offset - planeBytes(shape, plane);
  }
  total = offset + page;
  // A shared mapping lets a parent see what a forked child wrote to the frame; a private one keeps
  // those writes in the child.
  void* mapping = mmap(nullptr, total, PROT_READ | PROT_WRITE,
                       (shared ? MAP_SHARED : MAP_PRIVATE) | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (mapping == MAP_FAILED) {
    return;
  }
  base = static_cast<uint8_t*>(mapping);
  ZorvRTCVideoFrame* frame = descriptor();
  frame->width = shape.width;
  frame->height = shape.height;
  frame->presentationTimeUs = timeUs;
  frame->writable = writable ? 1 : 0;
  *renderTime() = timeUs + 20000;
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    const PlaneGeometry geometry = planeGeometry(shape, plane);
    frame->planes[plane] = planeStart(plane);
    frame->strides[plane] = geometry.stride;
    // Covers the slack before the plane and the plane itself; the loop below then overwrites only
    // the pixels, so row padding keeps the value that changes looks for.
    std::memset(base + blockOffset[plane], kPaddingByte,
                planeOffset[plane] + planeBytes(shape, plane) - blockOffset[plane]);
    for (int32_t row = 0; row < geometry.rows; ++row) {
      uint8_t* pixel = planeStart(plane) + static_cast<std::size_t>(row) * geometry.stride;
      for (int32_t column = 0; column < geometry.width; ++column) {
        // Stays within 16 to 235 and differs by plane: row 1, column 2 of plane 1 gives 16 + 68 =
        // 84.
        pixel[column] = static_cast<uint8_t>(16 + (column + 2 * row + 64 * plane) % 220);
      }
    }
    mprotect(base + blockOffset[plane] - page, page, PROT_NONE);
  }
  mprotect(base + total - page, page, PROT_NONE);
}

GuardedFrame::~GuardedFrame() {
  if (base != nullptr) {
    munmap(base, total);
  }
}

int64_t* GuardedFrame::renderTime() const {
  return reinterpret_cast<int64_t*>(base + roundUp(sizeof(ZorvRTCVideoFrame), 64));
}

void GuardedFrame::seal() {
  // The render time shares this page with the descriptor, so both become read-only, even for a
  // writable frame.
  mprotect(base, page, PROT_READ);
  if (!isWritable) {
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      mprotect(base + blockOffset[plane],
               planeOffset[plane] + planeBytes(frameShape, plane) - blockOffset[plane], PROT_READ);
    }
  }
}

void GuardedFrame::retire() {
  // The range stays mapped without access, so its addresses are not reused and a late access
  // faults where locate can still name it.
  mprotect(base, total, PROT_NONE);
  isRetired = true;
}

// Only compares and computes offsets, never reading the frame's memory, so it also works on a
// retired frame and inside the signal handler.
FrameSpot GuardedFrame::locate(const void* address) const {
  FrameSpot spot;
  const uint8_t* byte = static_cast<const uint8_t*>(address);
  if (base == nullptr || byte < base || byte >= base + total) {
    return spot;
  }
  spot.writable = isWritable;
  spot.retired = isRetired;
  const std::size_t offset = static_cast<std::size_t>(byte - base);
  if (offset < page) {
    spot.place = FrameSpot::kDescriptor;
    return spot;
  }
  // Goes from the last plane down: the first one whose front guard page starts at or before the
  // offset is the match.
  for (int plane = kZorvRTCPlaneCount - 1; plane >= 0; --plane) {
    if (offset < blockOffset[plane] - page) {
      continue;  // in an earlier plane
    }
    const std::size_t end = planeOffset[plane] + planeBytes(frameShape, plane);
    spot.plane = plane;
    if (offset >= end) {
      spot.place = FrameSpot::kPast;
      // Counts from 1 for the first byte past the end. Only the last plane gets here, since the
      // end of an earlier one is where the next plane's guard page starts.
      spot.distance = static_cast<int64_t>(offset - end) + 1;
    } else if (offset < blockOffset[plane] && plane > 0) {
      // the guard page in front: past the plane before it
      const std::size_t previousEnd = planeOffset[plane - 1] + planeBytes(frameShape, plane - 1);
      spot.place = FrameSpot::kPast;
      spot.plane = plane - 1;
      spot.distance = static_cast<int64_t>(offset - previousEnd) + 1;
    } else if (offset < planeOffset[plane]) {
      spot.place = FrameSpot::kBefore;
      // Includes the guard page in front of plane 0, which has no plane before it. With the plane
      // at 9216, offset 9215 is 1 byte before and 8191 is 1025.
      spot.distance = static_cast<int64_t>(planeOffset[plane] - offset);
    } else {
      const PlaneGeometry geometry = planeGeometry(frameShape, plane);
      const std::size_t inPlane = offset - planeOffset[plane];
      spot.row = static_cast<int32_t>(inPlane / static_cast<std::size_t>(geometry.stride));
      spot.place = static_cast<int32_t>(inPlane % static_cast<std::size_t>(geometry.stride)) < geometry.width
                       ? FrameSpot::kPixels
                       : FrameSpot::kPadding;
    }
    return spot;
  }
  return spot;
}

std::vector<FrameChange> GuardedFrame::changes() const {
  std::vector<FrameChange> found;
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    const PlaneGeometry geometry = planeGeometry(frameShape, plane);
    FrameChange front;
    front.plane = plane;
    front.before = true;
    for (std::size_t at = blockOffset[plane]; at < planeOffset[plane]; ++at) {
      front.bytes += base[at] != kPaddingByte ? 1 : 0;
    }
    if (front.bytes > 0) {
      found.push_back(front);
    }
    FrameChange padding;
    padding.plane = plane;
    padding.withinWidthTimesRows = true;
    const int64_t widthTimesRows = static_cast<int64_t>(geometry.width) * geometry.rows;
    for (int32_t row = 0; row < geometry.rows; ++row) {
      const uint8_t* line = planeStart(plane) + static_cast<std::size_t>(row) * geometry.stride;
      for (int32_t column = geometry.width; column < geometry.stride; ++column) {
        if (line[column] == kPaddingByte) {
          continue;
        }
        if (padding.bytes == 0) {
          padding.firstRow = row;
        }
        padding.lastRow = row;
        ++padding.bytes;
        // Stays true while every changed byte lies where code that takes the plane for width *
        // rows packed bytes would write. For width 60, stride 64 and 48 rows the limit is 2880:
        // row 44, column 60 is at 2876, inside, but row 45 is at 2940, outside.
        padding.withinWidthTimesRows = padding.withinWidthTimesRows &&
                                       static_cast<int64_t>(row) * geometry.stride + column < widthTimesRows;
      }
    }
    if (padding.bytes > 0) {
      found.push_back(padding);
    }
  }
  return found;
}

void watchFrame(const GuardedFrame* frame) {
  // Takes the first empty slot; with all of them taken, the call changes nothing. The table keeps
  // a bare pointer, so the frame must outlive any lookup.
  for (const GuardedFrame*& slot : watched) {
    if (slot == nullptr) {
      slot = frame;
      return;
    }
  }
}

int locateInWatchedFrames(const void* address, FrameSpot& spot) {
  for (int index = 0; index < kMaxWatchedFrames; ++index) {
    if (watched[index] != nullptr) {
      // Overwrites spot for each frame tried, so after a miss it holds the last frame's kOutside
      // result.
      spot = watched[index]->locate(address);
      if (spot.place != FrameSpot::kOutside) {
        return index;
      }
    }
  }
  return -1;
}

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
