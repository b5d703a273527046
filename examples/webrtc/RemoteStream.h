// One remote participant's stream on this side: the render branch that a new source pad of its
// webrtcbin gets, queue ! rtpvp8depay ! vp8dec ! videoconvert ! I420 tap ! zorvskivfilter path=render !
// rendered tap ! fakesink, on a streaming thread of its own (the queue's). At the tap the stamp is read
// back and attached as the frame's capture time, which the element's render path gets as its
// presentation time; at the rendered tap what the stream delivered is counted.
#ifndef ZORV_SKIV_EXAMPLES_REMOTESTREAM_H
#define ZORV_SKIV_EXAMPLES_REMOTESTREAM_H

#include <gst/gst.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "CallEngine.h"
#include "FrameTap.h"
#include "StreamContext.h"

namespace zorv::skiv::examples {

class RemoteStream {
 public:
  // raw: the file its frames go to as raw I420, or null; the stream closes it.
  RemoteStream(int peer, StreamContext context, std::FILE* raw);
  ~RemoteStream();  // once the pipeline is stopped
  RemoteStream(const RemoteStream&) = delete;
  RemoteStream& operator=(const RemoteStream&) = delete;

  // webrtcbin's streaming thread: renders what arrives at pad, through a branch added to pipeline.
  void addBranch(GstElement* pipeline, GstPad* pad);

  long frames() const { return frameCount.load(std::memory_order_relaxed); }
  // Any thread, while frames arrive: as far as they have come. addedUs: when the link was made.
  StreamStats stats(int64_t addedUs) const;

 private:
  GstPadProbeReturn onFrame(GstPadProbeInfo* info);
  GstPadProbeReturn onRendered(GstPadProbeInfo* info);
  void countLatency(int64_t latencyUs);

  int peer;
  StreamContext context;
  std::FILE* raw;  // the stream's streaming thread only
  FrameTap tap;
  FrameTap renderedTap;
  // Relaxed: counts and a watchdog's readings, read alone; nothing is published with them.
  std::atomic<long> frameCount{0};
  std::atomic<long> unstamped{0};
  std::atomic<int64_t> firstUs{0};
  std::atomic<int64_t> lastUs{0};
  std::atomic<int64_t> latencySumUs{0};
  std::atomic<int64_t> latencyWorstUs{0};
  std::atomic<int64_t> latencyCount{0};
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_REMOTESTREAM_H
