// The participant's own stream, on the capture streaming thread: at the capture tap the participant's
// number and the frame stamp are drawn in, and the stamp's time is attached as the capture time; the
// zorvskivfilter element after it runs the capture path; at the sent tap the frame is written out
// before it goes on to every peer, and counted.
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
  // Taps the elements of pipeline before and after the zorvskivfilter element; false when one is
  // missing.
  bool attach(GstElement* pipeline, const char* before, const char* after);

  long frames() const { return captured.load(std::memory_order_relaxed); }

 private:
  GstPadProbeReturn onFrame(GstPadProbeInfo* info);
  GstPadProbeReturn onSent(GstPadProbeInfo* info);
  void drawParticipant(ZorvRTCVideoFrame& frame) const;

  const CallSettings& settings;
  StreamContext context;
  std::function<void()> limitReached;
  FrameTap tap;
  FrameTap sentTap;
  std::FILE* raw = nullptr;       // the streaming thread only, once playing
  long admitted = 0;              // the streaming thread only: frames let through to the capture path
  std::atomic<long> captured{0};  // relaxed: a count, read alone
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_CAPTURESTREAM_H
