// A call of two host processes, each running the face privacy module on a still portrait: what each
// receiver renders, after VP8, shows the face blurred and the rest of the picture as it was sent. The
// sent frames differ only where the call host stamps each frame's number and where the blur's reach
// changes with the boxes' age; those pixels are left out of the comparison.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FacePrivacy.h"
#include "FaceTestSupport.h"
#include "support/Process.h"

namespace {

namespace fs = std::filesystem;
using namespace zorv::skiv;
using namespace zorv::skiv::examples;
using namespace zorv::skiv::examples::face;

constexpr long kFrames = 90;
constexpr long kMinMatched = 45;  // rendered frames matched with a sent one, per stream
// The PSNR of the luma outside the faces, as the call test of the sample plugins asks: 34.5 to 36 dB
// measured at the least. The covered areas grow by the codec's reach for it.
constexpr double kMinPsnr = 32.0;
constexpr int32_t kCodecReach = 16;
// The detail left in the rendered face box, against the photograph's: a tenth at most (2.2 of 166
// measured, the codec's own noise included). The box is found here in the photograph as OpenCV decodes
// it, which may put it a few pixels off the plugin's; the inner four fifths are measured.
constexpr double kDetailLeft = 0.1;

Box inner(Box box) {
  return {box.x + box.width / 10, box.y + box.height / 10, box.width * 4 / 5, box.height * 4 / 5};
}

double psnrOutside(const Picture& a, const Picture& b, const std::vector<PixelRect>& excluded,
                   const std::vector<bool>& varies) {
  double squares = 0;
  double count = 0;
  for (int32_t y = 0; y < a.frame.height; ++y) {
    for (int32_t x = 0; x < a.frame.width; ++x) {
      bool skip = varies[static_cast<std::size_t>(y) * a.frame.width + x];
      for (const PixelRect& rect : excluded) {
        skip = skip || rect.contains(x, y);
      }
      if (!skip) {
        const double difference =
            static_cast<double>(a.at(kZorvRTCPlaneY, x, y)) - b.at(kZorvRTCPlaneY, x, y);
        squares += difference * difference;
        ++count;
      }
    }
  }
  const double mse = squares / count;
  return mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

TEST(FaceCallTest, EachReceiverRendersTheFaceBlurredAndTheRestAsItWasSent) {
  ZORV_SKIV_REQUIRE_HOST();
  const fs::path path = facePhotoDirectory() / "astronaut.png";
  ZORV_SKIV_REQUIRE_FILE(path);
  const Photo photo = loadPhoto(path);
  ASSERT_GT(photo.width, 0) << path;
  const Picture raw = placed(photo, photo.width, photo.height, 0, 0);
  const std::unique_ptr<Detector> detector = loadedDetector();
  ASSERT_NE(detector, nullptr);
  const std::vector<Box> faces = detector->detectInFrame(raw.frame);
  std::string error;
  ASSERT_EQ(faces.size(), 1u) << "the astronaut has one face";
  std::vector<PixelRect> excluded;
  for (const Box& face : faces) {
    const PixelRect covered = coveredArea(face, photo.width, photo.height, kZorvRTCPlaneY);
    excluded.push_back({covered.x - kCodecReach, covered.y - kCodecReach, covered.width + 2 * kCodecReach,
                        covered.height + 2 * kCodecReach});
  }

  const fs::path directory = fs::temp_directory_path() / ("zorv_skiv_face_call." + std::to_string(getpid()));
  fs::remove_all(directory);
  fs::create_directories(directory);
  const std::string still = "filesrc location=\"" + path.string() +
                            "\" ! pngdec ! imagefreeze is-live=true ! video/x-raw,framerate=30/1";
  const std::unique_ptr<zorv::skiv::test::Process> call = startHost(
      directory, "call",
      {"--participants", "2", "--frames", std::to_string(kFrames), "--plugins", "none", "--plugin-module",
       hostUnderTestFiles().module, "--raw-dir", directory.string(), "--capture", still});
  const int status = call->wait(std::chrono::seconds(120));
  ASSERT_EQ(status, 0) << call->out() << call->err();

  for (const auto& [receiver, sender] : {std::pair<int, int>{1, 2}, {2, 1}}) {
    const std::string stream = "participant " + std::to_string(receiver) + " from " + std::to_string(sender);
    const std::vector<Picture> sent =
        readRawFrames(directory / ("participant" + std::to_string(sender) + "-sent.i420"), photo.width,
                      photo.height, error);
    const std::vector<Picture> rendered = readRawFrames(
        directory / ("participant" + std::to_string(receiver) + "-from" + std::to_string(sender) + ".i420"),
        photo.width, photo.height, error);
    ASSERT_EQ(error, "");
    // The frames sent after the first detection, and the pixels that differ between them.
    std::vector<const Picture*> shown;
    for (const Picture& frame : sent) {
      if (!hidden(frame)) {
        shown.push_back(&frame);
      }
    }
    ASSERT_FALSE(shown.empty()) << stream;
    const Picture& original = *shown.front();
    std::vector<bool> varies(static_cast<std::size_t>(photo.width) * photo.height, false);
    for (const Picture* frame : shown) {
      for (int32_t y = 0; y < photo.height; ++y) {
        for (int32_t x = 0; x < photo.width; ++x) {
          if (frame->at(kZorvRTCPlaneY, x, y) != original.at(kZorvRTCPlaneY, x, y)) {
            varies[static_cast<std::size_t>(y) * photo.width + x] = true;
          }
        }
      }
    }
    long matched = 0;
    double worstPsnr = 99;
    double worstDetail = 0;
    for (const Picture& frame : rendered) {
      if (hidden(frame) || lumaDetail(frame, {0, 0, photo.width, photo.height}) < 1) {
        continue;  // the frames hidden before the first detection, as the codec renders black
      }
      ++matched;
      for (const Box& face : faces) {
        const double detail = lumaDetail(frame, inner(face));
        worstDetail = std::max(worstDetail, detail);
        EXPECT_LT(detail, kDetailLeft * lumaDetail(raw, inner(face)))
            << stream << ", frame " << matched << ": the face shows";
      }
      const double psnr = psnrOutside(frame, original, excluded, varies);
      worstPsnr = std::min(worstPsnr, psnr);
      EXPECT_GE(psnr, kMinPsnr) << stream << ", frame " << matched;
    }
    EXPECT_GE(matched, kMinMatched) << stream << "\n" << call->out();
    std::printf(
        "%s: %ld frames matched; face detail at most %.2f (%.1f in the photograph); PSNR outside at "
        "least %.1f dB\n",
        stream.c_str(), matched, worstDetail, lumaDetail(raw, inner(faces[0])), worstPsnr);
  }
  fs::remove_all(directory);
}

}  // namespace

int main(int argc, char** argv) {
  return zorv::skiv::examples::face::runHostTests(argc, argv);
}
