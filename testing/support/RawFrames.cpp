/*
 * Splits a file of back-to-back I420 frames into one byte vector per frame, with the size computed
 * from width and height as the stride.
 */
#include "support/RawFrames.h"

#include <gtest/gtest.h>

#include "support/LogFiles.h"

namespace zorv {
namespace skiv {
namespace test {

std::size_t rawFrameSize(std::int32_t width, std::int32_t height) {
  const std::size_t luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Odd sizes round up: 5 x 3 gives chroma 3 * 2 = 6, so 15 + 2 * 6 = 27 bytes.
  const std::size_t chroma =
      static_cast<std::size_t>(width / 2 + width % 2) * static_cast<std::size_t>(height / 2 + height % 2);
  return luma + 2 * chroma;
}

std::vector<std::vector<std::uint8_t>> readRawFrames(const std::string& path, std::int32_t width,
                                                     std::int32_t height) {
  const std::size_t size = rawFrameSize(width, height);
  const std::string bytes = readFile(path);
  // A failed EXPECT does not return, so the division below drops the incomplete tail. Width and
  // height must be positive, since size is the divisor.
  EXPECT_EQ(bytes.size() % size, 0u) << path << " ends inside a frame";
  std::vector<std::vector<std::uint8_t>> frames(bytes.size() / size);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].assign(bytes.begin() + static_cast<std::ptrdiff_t>(i * size),
                     bytes.begin() + static_cast<std::ptrdiff_t>((i + 1) * size));
  }
  return frames;
}

}  // namespace test
}  // namespace skiv
}  // namespace zorv
