// The participant's own stream at the capture tap, on the capture streaming thread: the participant's
// number and the frame stamp are drawn in, the capture path runs, and the frame is written out before
// it goes on to every peer; counted.
#ifndef ZORV_SKIV_EXAMPLES_CAPTURESTREAM_H
#define ZORV_SKIV_EXAMPLES_CAPTURESTREAM_H

#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>

#include "CallEngine.h"
#include "FrameTap.h"
#include "StreamContext.h"

namespace zorv::skiv::examples {

class CaptureStream {
 public:
  // limitReached: called on the streaming thread when settings.frames frames have passed.
  CaptureStream(const CallSettings& settings, StreamContext context, std::function<void()> limitReached);
  ~CaptureStream();  // once the pipeline is stopped
  CaptureStream(const CaptureStream&) = delete;
  CaptureStream& operator=(const CaptureStream&) = delete;

  // Creates the raw file of the sent frames, as --raw-dir asks; false, with a one-line message, when
  // it cannot.
  bool openRawOutput(std::string& error);
  // Taps the element of pipeline named name; false when there is none.
  bool attach(GstElement* pipeline, const char* name);

  long frames() const { return captured.load(std::memory_order_relaxed); }

 private:
  GstPadProbeReturn onFrame(GstPadProbeInfo* info);
  void drawParticipant(ZorvRTCVideoFrame& frame) const;

  const CallSettings& settings;
  StreamContext context;
  std::function<void()> limitReached;
  FrameTap tap;
  std::FILE* raw = nullptr;       // the streaming thread only, once playing
  std::atomic<long> captured{0};  // relaxed: a count, read alone
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_CAPTURESTREAM_H
