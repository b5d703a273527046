// The face detectors that the plugin's worker runs: BlazeFace, a small neural network, through OpenCV's
// DNN module where its model is present, and OpenCV's Haar cascade where it is not. Each is used by
// one thread at a time.
#ifndef ZORV_SKIV_EXAMPLES_FACEDETECTOR_H
#define ZORV_SKIV_EXAMPLES_FACEDETECTOR_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FaceImage.h"

namespace zorv::skiv::examples::face {

// At most this many boxes per detection; a crowd beyond it is covered as one box around the rest.
constexpr int kMaxBoxes = 32;

class Detector {
 public:
  virtual ~Detector() = default;

  // Which detector runs and where its model came from, for the plugin's first record.
  virtual std::string description() const = 0;
  // How many rounds of detect() look at every part of a frame of that size once. A detector that
  // looks at small faces tile by tile takes several rounds for a frame.
  virtual int roundsPerSweep(int32_t width, int32_t height) const = 0;
  // The faces that round number `round` finds in copy, in the luma pixels of the frame it was copied
  // from; near holds where faces are expected, from earlier rounds, for a closer look there. Throws
  // only std::bad_alloc: any other failure finds nothing.
  std::vector<Box> detect(const FrameCopy& copy, uint64_t round, const std::vector<Box>& near);

  // The faces of every round of one sweep over the frame, the same face found twice kept once: what
  // the worker finds over a sweep of a still frame.
  std::vector<Box> detectInFrame(const ZorvRTCVideoFrame& frame);

 protected:
  // detect's work, which may throw whatever OpenCV throws.
  virtual std::vector<Box> find(const FrameCopy& copy, uint64_t round, const std::vector<Box>& near) = 0;
};

// The cascade at path; null, with the reason in error, when it cannot be loaded.
std::unique_ptr<Detector> loadCascadeDetector(const std::string& path, std::string& error);

// BlazeFace's back-camera model at path, checked against kBlazeFaceBack first; null, with the reason in
// error, when the file is not that model or OpenCV cannot load it.
std::unique_ptr<Detector> loadBlazeFaceDetector(const std::string& path, std::string& error);

// The share of the smaller box that two boxes have in common, 0 to 1.
double overlapOfSmaller(Box a, Box b);

}  // namespace zorv::skiv::examples::face

#endif  // ZORV_SKIV_EXAMPLES_FACEDETECTOR_H
