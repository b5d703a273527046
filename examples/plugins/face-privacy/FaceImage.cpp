#include "FaceImage.h"

#include <algorithm>
#include <cstring>

namespace zorv::skiv::examples::face {
namespace {

uint8_t* rowOf(const ZorvRTCVideoFrame& frame, int plane, int32_t y) {
  return frame.planes[plane] + static_cast<std::ptrdiff_t>(y) * frame.strides[plane];
}

// Blurs area of one plane: the means of cells x cells rectangles, interpolated bilinearly between the
// cells' centres, so that the area keeps its colour and light but no feature.
void blurArea(const ZorvRTCVideoFrame& frame, int plane, PixelRect area) {
  if (area.empty()) {
    return;
  }
  const int32_t side = std::max(area.width, area.height);
  const int32_t cellSide = std::max<int32_t>(1, (side + kBlurCells - 1) / kBlurCells);
  const int32_t columns = std::min<int32_t>(kBlurCells, (area.width + cellSide - 1) / cellSide);
  const int32_t rows = std::min<int32_t>(kBlurCells, (area.height + cellSide - 1) / cellSide);
  // The cell means.
  float means[kBlurCells][kBlurCells];
  for (int32_t cy = 0; cy < rows; ++cy) {
    const int32_t y0 = cy * cellSide;
    const int32_t y1 = std::min(area.height, y0 + cellSide);
    for (int32_t cx = 0; cx < columns; ++cx) {
      const int32_t x0 = cx * cellSide;
      const int32_t x1 = std::min(area.width, x0 + cellSide);
      uint64_t sum = 0;
      for (int32_t y = y0; y < y1; ++y) {
        const uint8_t* pixels = rowOf(frame, plane, area.y + y) + area.x;
        for (int32_t x = x0; x < x1; ++x) {
          sum += pixels[x];
        }
      }
      means[cy][cx] = static_cast<float>(sum) / static_cast<float>((y1 - y0) * (x1 - x0));
    }
  }
  // A pixel at p sits at (p + 0.5) / cellSide - 0.5 in cells, counted from the first cell's centre:
  // it takes the two cells around it in proportion, and the outer cell beyond the outer centres.
  const float step = 1.0f / static_cast<float>(cellSide);
  const auto cellsAt = [step](int32_t pixel) { return (static_cast<float>(pixel) + 0.5f) * step - 0.5f; };
  for (int32_t y = 0; y < area.height; ++y) {
    const float down = std::clamp(cellsAt(y), 0.0f, static_cast<float>(rows - 1));
    const int32_t cy = std::min(static_cast<int32_t>(down), rows - 1);
    const int32_t cy1 = std::min(cy + 1, rows - 1);
    const float wy = down - static_cast<float>(cy);
    float line[kBlurCells];  // the cell means of this row, between the two cell rows around it
    for (int32_t cx = 0; cx < columns; ++cx) {
      line[cx] = means[cy][cx] + (means[cy1][cx] - means[cy][cx]) * wy;
    }
    uint8_t* pixels = rowOf(frame, plane, area.y + y) + area.x;
    for (int32_t x = 0; x < area.width; ++x) {
      const float across = std::clamp(cellsAt(x), 0.0f, static_cast<float>(columns - 1));
      const int32_t cx = std::min(static_cast<int32_t>(across), columns - 1);
      const int32_t cx1 = std::min(cx + 1, columns - 1);
      const float value = line[cx] + (line[cx1] - line[cx]) * (across - static_cast<float>(cx));
      pixels[x] = static_cast<uint8_t>(value + 0.5f);
    }
  }
}

// Averages a plane of width x height over factor x factor squares into columns x rows pixels at out.
// Rows are read front to back and summed into a strip of columns on the stack, so that the frame
// thread reads each byte once, in order, and allocates nothing.
void averagePlane(const uint8_t* plane, int32_t stride, int32_t factor, int32_t columns, int32_t rows,
                  uint8_t* out) {
  if (factor == 1) {
    for (int32_t y = 0; y < rows; ++y) {
      std::memcpy(out + static_cast<std::ptrdiff_t>(y) * columns,
                  plane + static_cast<std::ptrdiff_t>(y) * stride, static_cast<std::size_t>(columns));
    }
    return;
  }
  if (factor == 2) {  // a 4K frame's: two rows at a time, in a loop that the compiler vectorises
    for (int32_t y = 0; y < rows; ++y) {
      const uint8_t* top = plane + static_cast<std::ptrdiff_t>(2 * y) * stride;
      const uint8_t* bottom = top + stride;
      uint8_t* line = out + static_cast<std::ptrdiff_t>(y) * columns;
      for (int32_t x = 0; x < columns; ++x) {
        line[x] =
            static_cast<uint8_t>((top[2 * x] + top[2 * x + 1] + bottom[2 * x] + bottom[2 * x + 1] + 2) >> 2);
      }
    }
    return;
  }
  const uint32_t count = static_cast<uint32_t>(factor) * static_cast<uint32_t>(factor);
  constexpr int32_t kStrip = 256;
  uint32_t sums[kStrip];
  for (int32_t cy = 0; cy < rows; ++cy) {
    uint8_t* line = out + static_cast<std::ptrdiff_t>(cy) * columns;
    for (int32_t first = 0; first < columns; first += kStrip) {
      const int32_t strip = std::min(kStrip, columns - first);
      std::fill(sums, sums + strip, 0u);
      for (int32_t dy = 0; dy < factor; ++dy) {
        const uint8_t* pixels = plane + static_cast<std::ptrdiff_t>(cy * factor + dy) * stride +
                                static_cast<std::ptrdiff_t>(first) * factor;
        for (int32_t cx = 0; cx < strip; ++cx) {
          const uint8_t* square = pixels + static_cast<std::ptrdiff_t>(cx) * factor;
          uint32_t sum = 0;
          for (int32_t dx = 0; dx < factor; ++dx) {
            sum += square[dx];
          }
          sums[cx] += sum;
        }
      }
      for (int32_t cx = 0; cx < strip; ++cx) {
        line[first + cx] = static_cast<uint8_t>((sums[cx] + count / 2) / count);
      }
    }
  }
}

}  // namespace

int32_t copyFactor(int32_t width, int32_t height) {
  int32_t factor = 1;
  while (std::max(width, height) / factor > kCopySide ||
         static_cast<int64_t>(width / factor) * (height / factor) > kCopyPixels) {
    ++factor;
  }
  return factor;
}

bool copyFrame(const ZorvRTCVideoFrame& frame, FrameCopy& copy) {
  const int32_t factor = copyFactor(frame.width, frame.height);
  // Even sides, so that each chroma pixel of the copy averages whole chroma squares of the frame.
  const int32_t width = (frame.width / factor) & ~1;
  const int32_t height = (frame.height / factor) & ~1;
  if (width < 2 || height < 2) {
    copy.i420.clear();
    copy.width = copy.height = 0;
    return false;
  }
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  copy.i420.resize(luma + luma / 2);
  copy.width = width;
  copy.height = height;
  copy.factor = factor;
  uint8_t* out = copy.i420.data();
  averagePlane(frame.planes[kZorvRTCPlaneY], frame.strides[kZorvRTCPlaneY], factor, width, height, out);
  out += luma;
  for (int plane : {kZorvRTCPlaneU, kZorvRTCPlaneV}) {
    averagePlane(frame.planes[plane], frame.strides[plane], factor, width / 2, height / 2, out);
    out += luma / 4;
  }
  return true;
}

Box withMargin(Box face, int32_t width, int32_t height) {
  const int64_t dx = static_cast<int64_t>(face.width) * kMarginPercent / 100;
  const int64_t dy = static_cast<int64_t>(face.height) * kMarginPercent / 100;
  const int64_t x0 = std::max<int64_t>(0, face.x - dx);
  const int64_t y0 = std::max<int64_t>(0, face.y - dy);
  const int64_t x1 = std::min<int64_t>(width, static_cast<int64_t>(face.x) + face.width + dx);
  const int64_t y1 = std::min<int64_t>(height, static_cast<int64_t>(face.y) + face.height + dy);
  if (x1 <= x0 || y1 <= y0) {
    return {};
  }
  return {static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
          static_cast<int32_t>(y1 - y0)};
}

PixelRect coveredArea(Box face, int32_t width, int32_t height, int plane) {
  const Box covered = withMargin(face, width, height);
  return covered.empty() ? PixelRect{} : pixelatedArea(covered, width, height, plane);
}

void blurFace(const ZorvRTCVideoFrame& frame, Box face) {
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    blurArea(frame, plane, coveredArea(face, frame.width, frame.height, plane));
  }
}

void hideFrame(const ZorvRTCVideoFrame& frame) {
  constexpr uint8_t kBlack[kZorvRTCPlaneCount] = {16, 128, 128};
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    const int32_t columns = planeWidth(frame.width, plane);
    for (int32_t y = 0; y < planeHeight(frame.height, plane); ++y) {
      std::memset(rowOf(frame, plane, y), kBlack[plane], static_cast<std::size_t>(columns));
    }
  }
}

}  // namespace zorv::skiv::examples::face
