// BlazeFace's back-camera model through OpenCV's DNN module. Each round looks at the whole frame,
// padded, squeezed into the model's 256 x 256 input; closer at up to kNearPerRound places where faces
// were found before, so that a face that moves is found again in every round; and at kTilesPerRound
// tiles of the frame at a finer scale, in turn, for faces too small for the whole frame's view. Every
// kRotatedEvery rounds it also looks at the whole frame turned by 90 degrees, one way and then the
// other, for a camera on its side.
#include <algorithm>
#include <cmath>
#include <exception>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include "FaceDetector.h"
#include "ModelFile.h"

namespace zorv::skiv::examples::face {
namespace {

constexpr int kInput = 256;  // the model's input side
// The anchors: a 16 x 16 grid with 2 per cell, then an 8 x 8 grid with 6 per cell, all of side 1.
constexpr int kFineGrid = 16;
constexpr int kFinePerCell = 2;
constexpr int kCoarseGrid = 8;
constexpr int kCoarsePerCell = 6;
constexpr int kValuesPerAnchor = 16;  // a box (centre offset, width, height) and 6 key points
// A detection's score, after the sigmoid, from which it counts. Upright, 0.5 took parts of a portrait's
// shoulder and a cup of coffee for faces, the cup at 0.63; 0.65 finds 20 and 21 of the group
// photograph's 24 faces at its own size and in a 1280 x 720 frame, and nothing else. The turned views
// took the cup for a face at 0.75.
constexpr float kMinScore = 0.65f;
constexpr float kMinTurnedScore = 0.8f;
// Boxes that overlap more than this (intersection over union) are one face, their mean weighted by score.
constexpr float kSameFace = 0.3f;
// The model finds faces from about 12 pixels of its input. A tile is 2 inputs wide, so that faces
// from about 24 to 32 pixels of the copy are found.
constexpr int32_t kTileSide = 2 * kInput;
constexpr int32_t kTileStep = kTileSide * 3 / 4;
constexpr int kTilesPerRound = 2;
// The closer look at a face found before: a square of kNearSides times its side, at least one input.
constexpr int kNearPerRound = 3;
constexpr float kNearSides = 4;
constexpr int kRotatedEvery = 3;
// The whole frame is seen with this margin around it, in percent of its longer side, so that a face
// cut by the frame's edge still sits inside the model's view.
constexpr int32_t kEdgePadPercent = 10;
// What the padding is filled with, in RGB: a mid grey, the model's 0.
constexpr uint8_t kPadGrey = 128;

struct Scored {
  cv::Rect2f box;  // in the pass's input, 0 to 1
  float score;
};

float sigmoid(float value) {
  return 1.0f / (1.0f + std::exp(-std::clamp(value, -80.0f, 80.0f)));
}

float intersectionOverUnion(const cv::Rect2f& a, const cv::Rect2f& b) {
  const float common = (a & b).area();
  const float either = a.area() + b.area() - common;
  return either > 0 ? common / either : 0;
}

// Weighted non-maximum suppression: the best box of each group of overlapping ones, replaced by the
// group's mean weighted by score.
std::vector<Scored> suppress(std::vector<Scored> found) {
  std::sort(found.begin(), found.end(), [](const Scored& a, const Scored& b) { return a.score > b.score; });
  std::vector<Scored> kept;
  std::vector<bool> taken(found.size(), false);
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (taken[i]) {
      continue;
    }
    float weight = 0;
    cv::Rect2f mean(0, 0, 0, 0);
    for (std::size_t j = i; j < found.size(); ++j) {
      if (!taken[j] && intersectionOverUnion(found[i].box, found[j].box) > kSameFace) {
        taken[j] = true;
        weight += found[j].score;
        mean.x += found[j].box.x * found[j].score;
        mean.y += found[j].box.y * found[j].score;
        mean.width += found[j].box.width * found[j].score;
        mean.height += found[j].box.height * found[j].score;
      }
    }
    kept.push_back(
        {{mean.x / weight, mean.y / weight, mean.width / weight, mean.height / weight}, found[i].score});
  }
  return kept;
}

// One look of the model: a square of the copy (which may reach past its edges), and how it is turned.
struct Pass {
  cv::Rect2f square;  // in copy pixels
  int turn = 0;       // 0, or 1 for 90 degrees clockwise, -1 for counter-clockwise
};

class BlazeFaceDetector final : public Detector {
 public:
  explicit BlazeFaceDetector(std::string pathLoaded) : path(std::move(pathLoaded)) {}

  bool load(const std::vector<uint8_t>& model, std::string& error) {
    try {
      net = cv::dnn::readNetFromONNX(reinterpret_cast<const char*>(model.data()), model.size());
      outputs = net.getUnconnectedOutLayersNames();
      if (net.empty() || outputs.size() != 4) {
        error = "the face model '" + path + "' is not a network of four outputs";
        return false;
      }
      return true;
    } catch (const std::exception& exception) {
      error = "OpenCV cannot load the face model '" + path + "': " + exception.what();
      return false;
    }
  }

  std::string description() const override {
    return std::string("BlazeFace ") + kBlazeFaceBack.name + " of " + kBlazeFaceBack.origin + " (sha256 " +
           kBlazeFaceBack.sha256 + ") from " + path;
  }

  int roundsPerSweep(int32_t width, int32_t height) const override {
    const int32_t factor = copyFactor(width, height);
    const int tiles = tileCount(width / factor, height / factor);
    return std::max((tiles + kTilesPerRound - 1) / kTilesPerRound, 2 * kRotatedEvery);
  }

  std::vector<Box> find(const FrameCopy& copy, uint64_t round, const std::vector<Box>& near) override {
    std::vector<Box> boxes;
    const cv::Mat i420(copy.height * 3 / 2, copy.width, CV_8UC1, const_cast<uint8_t*>(copy.i420.data()));
    cv::cvtColor(i420, rgb, cv::COLOR_YUV2RGB_I420);
    std::vector<Pass> passes = {{whole(copy.width, copy.height), 0}};
    const cv::Rect2f all = whole(copy.width, copy.height);
    for (std::size_t i = 0; i < near.size() && i < static_cast<std::size_t>(kNearPerRound); ++i) {
      const float scale = 1.0f / static_cast<float>(copy.factor);
      const float side = std::clamp(kNearSides * std::max(near[i].width, near[i].height) * scale,
                                    static_cast<float>(kInput), all.width);
      if (side < all.width * 3 / 4) {  // else the whole frame's view is about as close
        const float cx = (static_cast<float>(near[i].x) + static_cast<float>(near[i].width) / 2) * scale;
        const float cy = (static_cast<float>(near[i].y) + static_cast<float>(near[i].height) / 2) * scale;
        passes.push_back({{cx - side / 2, cy - side / 2, side, side}, 0});
      }
    }
    const int tiles = tileCount(copy.width, copy.height);
    for (int k = 0; k < kTilesPerRound && k < tiles; ++k) {
      passes.push_back(
          {tile(copy.width, copy.height, static_cast<int>((round * kTilesPerRound + k) % tiles)), 0});
    }
    if (round % kRotatedEvery == kRotatedEvery - 1) {
      passes.push_back({whole(copy.width, copy.height), (round / kRotatedEvery) % 2 == 0 ? 1 : -1});
    }
    std::vector<Scored> found;
    for (const Pass& pass : passes) {
      look(pass, found);
    }
    for (const Scored& face : suppress(std::move(found))) {
      if (boxes.size() == static_cast<std::size_t>(kMaxBoxes)) {
        break;
      }
      const cv::Rect2f& b = face.box;
      boxes.push_back({static_cast<int32_t>(std::lround(b.x * copy.factor)),
                       static_cast<int32_t>(std::lround(b.y * copy.factor)),
                       static_cast<int32_t>(std::lround(b.width * copy.factor)),
                       static_cast<int32_t>(std::lround(b.height * copy.factor))});
    }
    return boxes;
  }

 private:
  // The whole copy, centred in a square with the edge margin.
  static cv::Rect2f whole(int32_t width, int32_t height) {
    const float side = static_cast<float>(std::max(width, height)) * (100 + 2 * kEdgePadPercent) / 100.0f;
    return {(static_cast<float>(width) - side) / 2, (static_cast<float>(height) - side) / 2, side, side};
  }
  // Tiles only where they are finer than the whole frame's view: along each side as many as cover it
  // with a quarter of overlap, reaching past the edges by the same margin.
  static int tilesAlong(int32_t length) {
    const int32_t padded = length * (100 + 2 * kEdgePadPercent) / 100;
    return padded <= kTileSide ? 1 : 1 + (padded - kTileSide + kTileStep - 1) / kTileStep;
  }
  static int tileCount(int32_t width, int32_t height) {
    if (std::max(width, height) * (100 + 2 * kEdgePadPercent) / 100 <= kTileSide * 5 / 4) {
      return 0;  // the whole frame's view is about as fine
    }
    return tilesAlong(width) * tilesAlong(height);
  }
  static cv::Rect2f tile(int32_t width, int32_t height, int index) {
    const auto origin = [](int32_t length, int at, int count) {
      const float pad = static_cast<float>(length) * kEdgePadPercent / 100.0f;
      if (count == 1) {
        return (static_cast<float>(length) - kTileSide) / 2;
      }
      // Spread evenly from the padded start to the padded end.
      const float span = static_cast<float>(length) + 2 * pad - kTileSide;
      return -pad + span * static_cast<float>(at) / static_cast<float>(count - 1);
    };
    const int across = tilesAlong(width);
    const int down = tilesAlong(height);
    return {origin(width, index % across, across), origin(height, index / across, down),
            static_cast<float>(kTileSide), static_cast<float>(kTileSide)};
  }

  // Runs the model on one pass and adds what it finds, in copy pixels, to found.
  void look(const Pass& pass, std::vector<Scored>& found) {
    const cv::Rect2f& square = pass.square;
    const float scale = kInput / square.width;
    input.create(kInput, kInput, CV_8UC3);
    input.setTo(cv::Scalar(kPadGrey, kPadGrey, kPadGrey));
    const cv::Rect visible = cv::Rect(
        cv::Point(static_cast<int>(std::floor(std::max(square.x, 0.0f))),
                  static_cast<int>(std::floor(std::max(square.y, 0.0f)))),
        cv::Point(
            static_cast<int>(std::ceil(std::min(square.x + square.width, static_cast<float>(rgb.cols)))),
            static_cast<int>(std::ceil(std::min(square.y + square.height, static_cast<float>(rgb.rows))))));
    if (visible.width <= 0 || visible.height <= 0) {
      return;
    }
    const cv::Rect target(static_cast<int>(std::lround((visible.x - square.x) * scale)),
                          static_cast<int>(std::lround((visible.y - square.y) * scale)),
                          std::max(1, static_cast<int>(std::lround(visible.width * scale))),
                          std::max(1, static_cast<int>(std::lround(visible.height * scale))));
    const cv::Rect inside = target & cv::Rect(0, 0, kInput, kInput);
    cv::Mat part = input(inside);
    cv::resize(rgb(visible), part, inside.size(), 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    if (pass.turn != 0) {
      cv::rotate(input, turned, pass.turn > 0 ? cv::ROTATE_90_CLOCKWISE : cv::ROTATE_90_COUNTERCLOCKWISE);
      std::swap(input, turned);
    }
    input.convertTo(values, CV_32FC3, 2.0 / 255.0, -1.0);  // RGB in [-1, 1], rows of pixels: NHWC
    const int shape[] = {1, kInput, kInput, 3};
    net.setInput(cv::Mat(4, shape, CV_32F, values.data));
    net.forward(results, outputs);
    std::vector<Scored> own;
    const float least = pass.turn == 0 ? kMinScore : kMinTurnedScore;
    decode(results[0], results[2], kFineGrid, kFinePerCell, least, own);
    decode(results[1], results[3], kCoarseGrid, kCoarsePerCell, least, own);
    for (Scored& face : suppress(std::move(own))) {
      cv::Rect2f b = face.box;
      if (pass.turn > 0) {  // the input was turned clockwise: its x runs down the square from the bottom
        b = {b.y, 1 - b.x - b.width, b.height, b.width};
      } else if (pass.turn < 0) {
        b = {1 - b.y - b.height, b.x, b.height, b.width};
      }
      found.push_back({{square.x + b.x * square.width, square.y + b.y * square.height, b.width * square.width,
                        b.height * square.height},
                       face.score});
    }
  }

  static void decode(const cv::Mat& scores, const cv::Mat& values, int grid, int perCell, float least,
                     std::vector<Scored>& found) {
    const float* score = scores.ptr<float>();
    const float* value = values.ptr<float>();
    int anchor = 0;
    for (int y = 0; y < grid; ++y) {
      for (int x = 0; x < grid; ++x) {
        for (int k = 0; k < perCell; ++k, ++anchor) {
          const float p = sigmoid(score[anchor]);
          if (p < least) {
            continue;
          }
          const float* v = value + static_cast<std::ptrdiff_t>(anchor) * kValuesPerAnchor;
          const float cx = v[0] / kInput + (static_cast<float>(x) + 0.5f) / static_cast<float>(grid);
          const float cy = v[1] / kInput + (static_cast<float>(y) + 0.5f) / static_cast<float>(grid);
          const float w = v[2] / kInput;
          const float h = v[3] / kInput;
          found.push_back({{cx - w / 2, cy - h / 2, w, h}, p});
        }
      }
    }
  }

  const std::string path;
  cv::dnn::Net net;
  std::vector<cv::String> outputs;
  // Kept from detection to detection, so that they are allocated once.
  cv::Mat rgb, input, turned, values;
  std::vector<cv::Mat> results;
};

}  // namespace

std::unique_ptr<Detector> loadBlazeFaceDetector(const std::string& path, std::string& error) {
  std::vector<uint8_t> model;
  if (!readModelFile(path, kBlazeFaceBack, model, error)) {
    return nullptr;
  }
  auto detector = std::make_unique<BlazeFaceDetector>(path);
  if (!detector->load(model, error)) {
    return nullptr;
  }
  return detector;
}

}  // namespace zorv::skiv::examples::face
