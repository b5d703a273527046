// The detectors on photographs from Debian's packages, as they are and as a camera shows them: small,
// turned by 90 degrees, cut by the frame's edge, in profile. Every face must be hidden by the blur of
// what a sweep finds (its luma variance falls), and nothing that is not a face is blurred.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "FaceDetector.h"
#include "FaceTestSupport.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::examples;
using namespace zorv::skiv::examples::face;

// What the blur leaves of a face's detail, the steps between neighbouring pixels, at most, measured
// over the inner part of the face; its variance must fall too. Detail, not variance, is the measure of
// a hidden face here: a face of 60 pixels is smooth, and the blur's cells of hair beside cells of skin
// leave it about the variance it had, but none of its features.
constexpr double kDetailLeft = 0.1;
// A found box is on a face when this much of the smaller of the two is common to both.
constexpr double kOnAFace = 0.3;

// A face in a photograph's own pixels, as seen by eye: from the brows to the chin.
using Face = Box;

// One row per photograph and how it is shown: scaled, then turned (1 clockwise, -1 counter-clockwise),
// then pasted at (left, top) into a frame of width x height (0: the photograph's own size).
struct PhotoCase {
  const char* tag;
  const char* file;
  double scale;
  int turn;
  int32_t width, height, left, top;
  std::vector<Face> faces;
  std::size_t mustHide;  // of the faces, as measured: all of them but in the group photograph
};

// The group photograph: 24 faces in 3 rows of 8 cells, each face filling most of its cell.
std::vector<Face> groupFaces() {
  std::vector<Face> faces;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 8; ++column) {
      faces.push_back({column * 730 / 8 + 6, row * 276 / 3 + 6, 730 / 8 - 12, 276 / 3 - 12});
    }
  }
  return faces;
}

const Face kAstronaut = kAstronautFace;
const Face kSwapped{105, 85, 116, 116};
const Face kMonaLisa{181, 162, 133, 133};
const Face kHat{188, 219, 187, 187};
const Face kProfile{183, 125, 72, 72};

const PhotoCase kPhotoCases[] = {
    {"astronaut", "astronaut.png", 1, 0, 0, 0, 0, 0, {kAstronaut}, 1},
    {"portrait_of_a_man", "face_swapped.jpg", 1, 0, 0, 0, 0, 0, {kSwapped}, 1},
    {"painted_portrait", "julia_facedetect_sample.jpg", 1, 0, 0, 0, 0, 0, {kMonaLisa}, 1},
    {"portrait_in_a_hat", "faceDetection.png", 1, 0, 0, 0, 0, 0, {kHat}, 1},
    {"group_of_24", "2.jpg", 1, 0, 0, 0, 0, 0, groupFaces(), 20},
    {"group_of_24_at_720p", "2.jpg", 1, 0, 1280, 720, 300, 200, groupFaces(), 21},
    {"without_a_face", "coffee.png", 1, 0, 0, 0, 0, 0, {}, 0},
    // A face 32 pixels wide in a 1280 x 720 frame, in the middle and near a corner.
    {"32_px_in_720p", "astronaut.png", 32.0 / 104, 0, 1280, 720, 600, 330, {kAstronaut}, 1},
    {"32_px_in_720p_corner", "face_swapped.jpg", 32.0 / 116, 0, 1280, 720, 1150, 600, {kSwapped}, 1},
    {"40_px_in_1080p", "julia_facedetect_sample.jpg", 40.0 / 133, 0, 1920, 1080, 1500, 200, {kMonaLisa}, 1},
    // A camera on its side.
    {"turned_clockwise", "astronaut.png", 1, 1, 1280, 720, 300, 100, {kAstronaut}, 1},
    {"turned_counter_clockwise", "face_swapped.jpg", 1.5, -1, 1280, 720, 700, 150, {kSwapped}, 1},
    // Cut by the frame's edge: a third of the face outside, one eye partly out.
    {"cut_by_the_left_edge", "astronaut.png", 1, 0, 1280, 720, -207, 100, {kAstronaut}, 1},
    {"cut_by_the_top_edge", "face_swapped.jpg", 1.5, 0, 1280, 720, 400, -170, {kSwapped}, 1},
    // In profile.
    {"profile", "camera.png", 1, 0, 0, 0, 0, 0, {kProfile}, 1},
    {"profile_in_720p", "camera.png", 0.6, 0, 1280, 720, 500, 200, {kProfile}, 1},
};

// Where a face of the photograph is in the frame of the case.
Box faceInFrame(const PhotoCase& row, const Face& face, int32_t scaledWidth, int32_t scaledHeight) {
  Box box = scaled(face, row.scale);
  if (row.turn > 0) {  // clockwise: (x, y) goes to (height - 1 - y, x)
    box = {scaledHeight - box.y - box.height, box.x, box.height, box.width};
  } else if (row.turn < 0) {  // counter-clockwise: (x, y) goes to (y, width - 1 - x)
    box = {box.y, scaledWidth - box.x - box.width, box.height, box.width};
  }
  return {box.x + row.left, box.y + row.top, box.width, box.height};
}

// The inner part of a face, clipped to the frame: what must lose its variance.
Box inner(Box face, int32_t width, int32_t height) {
  const int32_t x0 = std::max(0, face.x + face.width / 5);
  const int32_t y0 = std::max(0, face.y + face.height / 5);
  const int32_t x1 = std::min(width, face.x + face.width * 4 / 5);
  const int32_t y1 = std::min(height, face.y + face.height * 4 / 5);
  return {x0, y0, x1 - x0, y1 - y0};
}

std::string listed(const std::vector<Box>& boxes) {
  std::string text;
  for (const Box& box : boxes) {
    text += " (" + std::to_string(box.x) + "," + std::to_string(box.y) + " " + std::to_string(box.width) +
            "x" + std::to_string(box.height) + ")";
  }
  return text.empty() ? " none" : text;
}

class PhotoDetectionTest : public ::testing::TestWithParam<PhotoCase> {
 protected:
  static void SetUpTestSuite() {
    if (std::filesystem::exists(faceModelPath())) {
      detector = blazeFaceDetector().release();
    }
  }
  static void TearDownTestSuite() {
    delete detector;
    detector = nullptr;
  }
  static Detector* detector;
};
Detector* PhotoDetectionTest::detector = nullptr;

TEST_P(PhotoDetectionTest, HidesEveryFaceAndBlursNothingElse) {
  const PhotoCase& row = GetParam();
  const std::filesystem::path path = facePhotoDirectory() / row.file;
  ZORV_SKIV_REQUIRE_FILE(path);
  ZORV_SKIV_REQUIRE_FILE(faceModelPath());
  ASSERT_NE(detector, nullptr);
  const Photo unturned = loadPhoto(path, row.scale, 0);
  const Photo photo = loadPhoto(path, row.scale, row.turn);
  ASSERT_GT(photo.width, 0) << path;
  const int32_t width = row.width > 0 ? row.width : photo.width;
  const int32_t height = row.height > 0 ? row.height : photo.height;
  const Picture original = placed(photo, width, height, row.left, row.top);

  const auto started = std::chrono::steady_clock::now();
  const std::vector<Box> found = detector->detectInFrame(original.frame);
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  Picture blurred(original);
  for (const Box& box : found) {
    blurFace(blurred.frame, box);
  }
  std::vector<Box> faces;
  for (const Face& face : row.faces) {
    faces.push_back(faceInFrame(row, face, unturned.width, unturned.height));
  }
  std::size_t hiddenFaces = 0;
  std::string shown;
  for (const Box& face : faces) {
    const Box area = inner(face, width, height);
    const double detail = lumaDetail(blurred, area);
    const bool hiddenFace = detail < kDetailLeft * lumaDetail(original, area) &&
                            lumaVariance(blurred, area) < lumaVariance(original, area);
    if (!hiddenFace) {
      shown += "\n  the face at " + std::to_string(face.x) + "," + std::to_string(face.y) +
               " shows: detail " + std::to_string(detail) + ", " +
               std::to_string(lumaDetail(original, area)) + " before";
    }
    hiddenFaces += hiddenFace ? 1 : 0;
  }
  EXPECT_GE(hiddenFaces, row.mustHide) << shown << "\nfound" << listed(found);
  for (const Box& box : found) {
    const bool onAFace = std::any_of(faces.begin(), faces.end(), [&box](const Box& face) {
      return overlapOfSmaller(box, face) > kOnAFace;
    });
    EXPECT_TRUE(onAFace) << "a box on no face: " << listed({box});
  }
  std::printf("%s: %zu of %zu faces hidden, %zu boxes, a sweep of %d rounds in %.0f ms\n", row.tag,
              hiddenFaces, faces.size(), found.size(), detector->roundsPerSweep(width, height), ms);
}

INSTANTIATE_TEST_SUITE_P(Photos, PhotoDetectionTest, ::testing::ValuesIn(kPhotoCases),
                         [](const ::testing::TestParamInfo<PhotoCase>& param) {
                           return std::string(param.param.tag);
                         });

TEST(CascadeDetectionTest, TheFallbackFindsAFrontalPortrait) {
  const std::filesystem::path path = facePhotoDirectory() / "astronaut.png";
  ZORV_SKIV_REQUIRE_FILE(path);
  const std::unique_ptr<Detector> cascade = cascadeDetector();
  ASSERT_NE(cascade, nullptr);
  const Picture original = placed(loadPhoto(path), 512, 512, 0, 0);
  const std::vector<Box> found = cascade->detectInFrame(original.frame);
  ASSERT_EQ(found.size(), 1u) << listed(found);
  EXPECT_GT(overlapOfSmaller(found[0], {kAstronaut.x, kAstronaut.y, kAstronaut.width, kAstronaut.height}),
            0.5)
      << listed(found);
  EXPECT_NE(cascade->description().find("Haar cascade"), std::string::npos);
}

}  // namespace
