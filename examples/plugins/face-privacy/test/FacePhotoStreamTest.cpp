// The GStreamer host runs the face privacy module on a still stream of a photograph, as a user runs it,
// and the same stream without plugins; the processed frames are compared with the raw ones.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FacePrivacy.h"
#include "FaceTestSupport.h"
#include "support/Process.h"
#include "support/TextMatch.h"

namespace {

namespace fs = std::filesystem;
using namespace zorv::skiv;
using namespace zorv::skiv::examples;
using namespace zorv::skiv::examples::face;

constexpr long kFrames = 45;  // a second and a half at 30 frames a second
// How far the blurred area of a still face may reach past the face's own covered area on each side:
// the box grows with its age as the plugin's rule says, up to the worst age that its summary states,
// and the detector's box moves by up to kJitterPercent of its side from one detection to the next.
constexpr int32_t kJitterPercent = 20;
// What the blur leaves of a face box, at most. Its luma variance falls below half of the raw one: the
// astronaut's face box has 2,578 before and 742 after, the light and the hair across the face, spread
// between six cells. Its detail, the steps between neighbouring pixels, falls below a twentieth: 154
// before, 1.9 after.
constexpr double kVarianceLeft = 0.5;
constexpr double kDetailLeft = 0.05;

// One row per photograph: its file, its size as GStreamer decodes it, and whether it shows a face.
struct PhotoCase {
  const char* tag;
  const char* file;
  int32_t width;
  int32_t height;
  bool face;
};
const PhotoCase kPhotoCases[] = {
    {"portrait", "astronaut.png", 512, 512, true},
    {"without_a_face", "coffee.png", 600, 400, false},
};

// The photograph as a still stream of 30 frames a second: decoded again for each frame, paced by the
// host's sink.
std::string stillStream(const fs::path& photo) {
  return "multifilesrc location=\"" + photo.string() + "\" loop=true caps=image/png,framerate=30/1 ! pngdec";
}

struct HostRun {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<Picture> frames;
};

HostRun runHost(const fs::path& photo, const PhotoCase& row, const fs::path& directory,
                const std::string& name, bool withPlugin) {
  const fs::path raw = directory / (name + ".yuv");
  std::vector<std::string> arguments = {
      "--capture", stillStream(photo), "--frames",  std::to_string(kFrames), "--plugins",
      "none",      "--raw-out",        raw.string()};
  if (withPlugin) {
    arguments.insert(arguments.end(), {"--plugin-module", hostUnderTestFiles().module});
  }
  const std::unique_ptr<zorv::skiv::test::Process> host = startHost(directory, name, arguments);
  HostRun run;
  run.status = host->wait(std::chrono::seconds(60));
  run.out = host->out();
  run.err = host->err();
  std::string error;
  run.frames = readRawFrames(raw, row.width, row.height, error);
  EXPECT_EQ(error, "");
  return run;
}

class PhotoStreamTest : public ::testing::TestWithParam<PhotoCase> {};

TEST_P(PhotoStreamTest, BlursTheFacesTheDetectorFindsAndLeavesEveryOtherPixelAsItWas) {
  ZORV_SKIV_REQUIRE_HOST();
  const PhotoCase& row = GetParam();
  const fs::path photo = facePhotoDirectory() / row.file;
  ZORV_SKIV_REQUIRE_FILE(photo);
  const fs::path directory = fs::temp_directory_path() / ("zorv_skiv_face_stream_" + std::string(row.tag) +
                                                          "." + std::to_string(getpid()));
  fs::create_directories(directory);
  const HostRun reference = runHost(photo, row, directory, "reference", false);
  const HostRun processed = runHost(photo, row, directory, "processed", true);
  fs::remove_all(directory);
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_EQ(processed.status, 0) << processed.err;
  ASSERT_EQ(reference.frames.size(), static_cast<std::size_t>(kFrames)) << reference.out;
  ASSERT_EQ(processed.frames.size(), static_cast<std::size_t>(kFrames)) << processed.out;
  const Picture& still = reference.frames.front();
  for (const Picture& frame : reference.frames) {
    ASSERT_TRUE(frame.sameAs(still)) << "the still stream changed from frame to frame";
  }

  // The faces, found here by the plugin's own detector in the raw frame.
  const std::unique_ptr<Detector> detector = loadedDetector();
  ASSERT_NE(detector, nullptr);
  const std::vector<Box> faces = detector->detectInFrame(still.frame);
  std::string found;
  for (const Box& face : faces) {
    found += " (" + std::to_string(face.x) + "," + std::to_string(face.y) + " " + std::to_string(face.width) +
             "x" + std::to_string(face.height) + ")";
  }
  if (row.face) {
    ASSERT_EQ(faces.size(), 1u) << "the astronaut has one face; found" << found;
  } else {
    ASSERT_TRUE(faces.empty()) << "found in " << row.file << ":" << found;
  }
  test::Match age;
  ASSERT_TRUE(test::search(processed.out, "worst box age ([0-9.]+) ms", &age)) << processed.out;
  const double ageSeconds = std::stod(age[1]) / 1000;
  std::vector<PixelRect> covered[kZorvRTCPlaneCount];
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    for (const Box& face : faces) {
      Track track;
      track.box = face;
      const Box grown = predicted(track, static_cast<int64_t>(ageSeconds * 1e9));
      const int32_t dx = face.width * kJitterPercent / 100;
      const int32_t dy = face.height * kJitterPercent / 100;
      const Box reach{grown.x - dx, grown.y - dy, grown.width + 2 * dx, grown.height + 2 * dy};
      covered[plane].push_back(coveredArea(reach, row.width, row.height, plane));
    }
  }

  // Black until the first sweep of detections has finished (the default), then the faces blurred and nothing
  // else changed.
  std::size_t first = 0;
  while (first < processed.frames.size() && hidden(processed.frames[first])) {
    ++first;
  }
  EXPECT_LT(first, 60u) << "the first sweep took more than 60 frames (2 seconds)";
  for (std::size_t i = first; i < processed.frames.size(); ++i) {
    const Picture& frame = processed.frames[i];
    ASSERT_EQ(frame.changedOutside(still, covered), "") << "frame " << i + 1 << " changed outside the faces";
    for (const Box& face : faces) {
      const double variance = lumaVariance(frame, face);
      const double detail = lumaDetail(frame, face);
      EXPECT_LT(variance, kVarianceLeft * lumaVariance(still, face))
          << "frame " << i + 1 << ": variance " << variance << ", " << lumaVariance(still, face) << " before";
      EXPECT_LT(detail, kDetailLeft * lumaDetail(still, face))
          << "frame " << i + 1 << ": detail " << detail << ", " << lumaDetail(still, face) << " before";
      if (i == first) {
        std::printf("face box %dx%d at %d,%d: variance %.0f, %.0f before; detail %.2f, %.1f before\n",
                    face.width, face.height, face.x, face.y, variance, lumaVariance(still, face), detail,
                    lumaDetail(still, face));
      }
    }
  }
  // The plugin's summary record: every frame passed it.
  EXPECT_TRUE(test::search(processed.out, "record of face privacy: " + std::to_string(kFrames) +
                                              " frames, [1-9][0-9]* detections"))
      << processed.out;
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoStreamTest, ::testing::ValuesIn(kPhotoCases),
                         [](const ::testing::TestParamInfo<PhotoCase>& param) {
                           return std::string(param.param.tag);
                         });

}  // namespace

int main(int argc, char** argv) {
  return zorv::skiv::examples::face::runHostTests(argc, argv);
}
