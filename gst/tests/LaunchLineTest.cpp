// The README's gst-launch-1.0 line, run with the element and without it and compared frame by frame: the
// sample mask pixelates its rectangle and nothing else changes.
#include <gtest/gtest.h>
#include <link.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "FrameImage.h"
#include "SamplePlugins.h"
#include "support/Process.h"
#include "support/RawFrames.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::examples;

constexpr int32_t kWidth = 160;
constexpr int32_t kHeight = 120;
constexpr std::size_t kFrames = 60;

// The sanitizer runtimes that this test runs under, for gst-launch-1.0 to load before the element, which
// is built with them too: "LD_PRELOAD=..." or empty.
std::string sanitizerPreload() {
  if (*ZORV_SKIV_SANITIZER_RUNTIME != '\0') {  // a clang build's runtime, which its programs link statically
    return "LD_PRELOAD=" ZORV_SKIV_SANITIZER_RUNTIME;
  }
  std::string preload;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        const std::string path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        const std::string name = std::filesystem::path(path).filename().string();
        for (const char* runtime : {"libasan.so", "libubsan.so", "libtsan.so"}) {
          if (name.rfind(runtime, 0) == 0) {
            std::string& list = *static_cast<std::string*>(out);
            list += (list.empty() ? "" : ":") + path;
          }
        }
        return 0;
      },
      &preload);
  return preload.empty() ? "" : "LD_PRELOAD=" + preload;
}

// Runs gst-launch-1.0 on the zone plate, through filter (empty: none), into a raw file; returns its path.
std::string launch(const std::string& name, const std::string& filter) {
  const std::filesystem::path scratch = ZORV_SKIV_SCRATCH_DIR;
  const std::string id = name + "-" + std::to_string(getpid());
  const std::string raw = (scratch / (id + ".raw")).string();
  std::vector<std::string> line = {
      "-q",
      "videotestsrc",
      "num-buffers=" + std::to_string(kFrames),
      "pattern=zone-plate",
      "kx2=20",
      "ky2=20",
      "kt=1",
      "!",
      "video/x-raw,format=I420,width=" + std::to_string(kWidth) + ",height=" + std::to_string(kHeight)};
  if (!filter.empty()) {
    line.insert(line.end(), {"!", "zorvskivfilter", filter});
  }
  line.insert(line.end(), {"!", "filesink", "location=" + raw});
  test::ProcessOutput output{
      scratch,
      id,
      {"GST_PLUGIN_PATH=" ZORV_SKIV_GST_PLUGIN_DIR, "GST_REGISTRY=" + (scratch / (id + ".registry")).string(),
       "LD_LIBRARY_PATH=" ZORV_SKIV_LIBRARY_DIR}};
  if (!sanitizerPreload().empty()) {
    output.environment.push_back(sanitizerPreload());
  }
  test::Process process(ZORV_SKIV_GST_LAUNCH, line, output);
  EXPECT_EQ(process.wait(std::chrono::seconds(30)), 0) << process.err();
  EXPECT_EQ(process.err(), "");
  std::filesystem::remove(scratch / (id + ".registry"));
  return raw;
}

TEST(LaunchLineTest, TheSampleMaskPixelatesItsRectangleAndChangesNothingElse) {
  const std::string plainFile = launch("plain", "");
  const std::string maskedFile = launch("masked", "modules=" ZORV_SKIV_MASK_MODULE);
  const std::vector<std::vector<uint8_t>> plain = test::readRawFrames(plainFile, kWidth, kHeight);
  const std::vector<std::vector<uint8_t>> masked = test::readRawFrames(maskedFile, kWidth, kHeight);
  std::filesystem::remove(plainFile);
  std::filesystem::remove(maskedFile);
  ASSERT_EQ(plain.size(), kFrames);
  ASSERT_EQ(masked.size(), kFrames);
  for (std::size_t i = 0; i < kFrames; ++i) {
    // What the mask makes of the plain frame, computed here.
    std::vector<uint8_t> expected = plain[i];
    ZorvRTCVideoFrame frame{};
    frame.width = kWidth;
    frame.height = kHeight;
    frame.writable = 1;
    std::size_t offset = 0;
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      frame.planes[plane] = expected.data() + offset;
      frame.strides[plane] = planeWidth(kWidth, plane);
      offset += static_cast<std::size_t>(planeWidth(kWidth, plane) * planeHeight(kHeight, plane));
    }
    pixelate(frame, privacyMaskRect(kWidth, kHeight), privacyMaskBlock(kWidth));
    ASSERT_NE(expected, plain[i]) << "frame " << i << ": the mask changes nothing on this picture";
    ASSERT_EQ(masked[i], expected) << "frame " << i;
  }
}

}  // namespace
