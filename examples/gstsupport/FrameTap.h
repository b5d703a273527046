// Where a host looks at the frames of a stream before or after its zorvskivfilter element: a probe on
// the source pad of an element that follows the stream's video format and segment, and hands each
// buffer to a handler on the streaming thread.
#ifndef ZORV_SKIV_EXAMPLES_FRAMETAP_H
#define ZORV_SKIV_EXAMPLES_FRAMETAP_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include <functional>

namespace zorv::skiv::examples {

class FrameTap {
 public:
  // Streaming thread: the buffer is GST_PAD_PROBE_INFO_BUFFER(info); the answer is the probe's.
  using Handler = std::function<GstPadProbeReturn(GstPadProbeInfo* info)>;

  explicit FrameTap(Handler onBuffer);
  ~FrameTap();  // after the element's streaming has stopped
  FrameTap(const FrameTap&) = delete;
  FrameTap& operator=(const FrameTap&) = delete;

  // Probes the source pad of the element of bin named name; false when the bin has none of that name.
  // Every probed pad shares the one handler and format.
  bool attach(GstElement* bin, const char* name);

  // Streaming thread only, as the events before the buffer left them.
  bool known() const { return haveFormat; }  // whether the last caps event gave a video format
  const GstVideoInfo& info() const { return format; }
  GstCaps* caps() const { return formatCaps; }  // the caps that gave the format
  const GstSegment& segment() const { return lastSegment; }

 private:
  static GstPadProbeReturn onProbe(GstPad* pad, GstPadProbeInfo* info, gpointer data);

  const Handler handler;
  GstVideoInfo format{};
  GstCaps* formatCaps = nullptr;
  bool haveFormat = false;
  GstSegment lastSegment{};
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_FRAMETAP_H
