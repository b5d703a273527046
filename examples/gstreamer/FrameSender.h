// The end of the GStreamer host's capture pipeline: an appsink that takes what the capture path
// produced, writes it out as raw frames and snapshots, and sends it on to the render side's appsrc,
// which stands in for the network.
#ifndef ZORV_SKIV_EXAMPLES_FRAMESENDER_H
#define ZORV_SKIV_EXAMPLES_FRAMESENDER_H

#include <gst/app/app.h>
#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "Snapshots.h"

namespace zorv::skiv::examples {

class FrameSender {
 public:
  // rawOutput and snapshotDirectory empty: none of them.
  FrameSender(std::string rawOutput, const std::string& snapshotDirectory, long snapshotEvery);
  ~FrameSender();  // once the pipelines are stopped
  FrameSender(const FrameSender&) = delete;
  FrameSender& operator=(const FrameSender&) = delete;

  // Creates the raw output file; false, with a one-line message, when it cannot.
  bool openRawOutput(std::string& error);
  // Before play: takes the samples of sink, and sends them to receiver unless it is null. Takes
  // receiver's reference.
  void attach(GstAppSink* sink, GstAppSrc* receiver);

  bool sendsToReceiver() const { return receiver != nullptr; }
  long snapshots() const { return snapshotFiles.written(); }

 private:
  static GstFlowReturn onSample(GstAppSink* sink, gpointer data);
  static void onEos(GstAppSink* sink, gpointer data);
  void send(GstSample* sample);
  void writeRaw(GstSample* sample);

  std::string rawPath;
  std::FILE* raw = nullptr;         // capture streaming thread only, once playing
  GstAppSrc* receiver = nullptr;    // the render side's entry for the sent stream, or null
  GstCaps* receiverCaps = nullptr;  // capture streaming thread only
  Snapshots snapshotFiles;
  // Relaxed: a count and a flag that each stand alone.
  std::atomic<long> sent{0};
  std::atomic<bool> rawWarned{false};
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_FRAMESENDER_H
