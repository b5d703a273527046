// Test support: the raw I420 frames that a host writes, read back one by one.
#ifndef ZORV_SKIV_TESTING_SUPPORT_RAWFRAMES_H
#define ZORV_SKIV_TESTING_SUPPORT_RAWFRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zorv {
namespace skiv {
namespace test {

// The bytes of one I420 frame of width x height: the Y, U and V planes back to back, rows without
// padding, chroma planes of half the size rounded up.
std::size_t rawFrameSize(std::int32_t width, std::int32_t height);

// Every frame of the file, in order; a file that ends inside a frame fails the test.
std::vector<std::vector<std::uint8_t>> readRawFrames(const std::string& path, std::int32_t width,
                                                     std::int32_t height);

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_SUPPORT_RAWFRAMES_H
