/*
 * Takes processed capture frames out of an appsink and passes each one to up to three outputs: a
 * raw file, snapshots and the render side's appsrc. openRawOutput and attach come before play;
 * from then on GStreamer calls onSample and onEos, which find the object through their data
 * pointer. The outputs run one after another on the streaming thread, so a slow write delays the
 * frames behind it.
 */
#include "FrameSender.h"

#include <gst/video/video.h>

#include <utility>

#include "GStreamerSupport.h"

namespace zorv::skiv::examples {
namespace {

// Pads to six digits so that names sort in frame order: 30 gives capture_000030.png. A longer
// number widens the name, and 19 digits still fit the 32 bytes with the terminator.
std::string frameFileName(long number) {
  char name[32];
  std::snprintf(name, sizeof name, "capture_%06ld.png", number);
  return name;
}

}  // namespace

FrameSender::FrameSender(std::string rawOutput, const std::string& snapshotDirectory, long snapshotEvery)
    : rawPath(std::move(rawOutput)), snapshotFiles(snapshotDirectory, snapshotEvery) {}

FrameSender::~FrameSender() {
  if (receiver != nullptr) {
    gst_object_unref(receiver);
  }
  gst_caps_replace(&receiverCaps, nullptr);
  if (raw != nullptr) {
    std::fclose(raw);
  }
}

// An empty path succeeds and leaves raw null, which is how onSample knows to skip writeRaw.
bool FrameSender::openRawOutput(std::string& error) {
  if (rawPath.empty()) {
    return true;
  }
  raw = std::fopen(rawPath.c_str(), "wb");
  if (raw == nullptr) {
    error = "--raw-out: cannot create " + rawPath;
    return false;
  }
  return true;
}

// The sink keeps a bare pointer to this object, so the object must outlive the streaming.
void FrameSender::attach(GstAppSink* sink, GstAppSrc* sentStreamReceiver) {
  receiver = sentStreamReceiver;
  GstAppSinkCallbacks callbacks{};
  callbacks.eos = onEos;
  callbacks.new_sample = onSample;
  gst_app_sink_set_callbacks(sink, &callbacks, this, nullptr);
}

// The capture streaming thread: what the capture path produced, on its way out.
GstFlowReturn FrameSender::onSample(GstAppSink* sink, gpointer data) {
  FrameSender& sender = *static_cast<FrameSender*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  // No sample comes once the sink has reached end of stream or is stopping.
  if (sample == nullptr) {
    return GST_FLOW_EOS;
  }
  // Adding 1 to the old value numbers frames from 1.
  const long number = sender.sent.fetch_add(1, std::memory_order_relaxed) + 1;
  if (sender.raw != nullptr) {
    sender.writeRaw(sample);
  }
  if (sender.snapshotFiles.due(number)) {
    sender.snapshotFiles.write(gst_sample_get_buffer(sample), gst_sample_get_caps(sample),
                               frameFileName(number));
  }
  if (sender.receiver != nullptr) {
    sender.send(sample);
  }
  gst_sample_unref(sample);
  return GST_FLOW_OK;
}

// Passes the end on, so that the render side can drain and finish too.
void FrameSender::onEos(GstAppSink*, gpointer data) {
  FrameSender& sender = *static_cast<FrameSender*>(data);
  if (sender.receiver != nullptr) {
    gst_app_src_end_of_stream(sender.receiver);
  }
}

// Sends a frame to the render side, stamped with its capture running time, which is the render side's
// running time too: both pipelines share one clock and one base time.
void FrameSender::send(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  // Caps are set for the first frame and again only when they change, before the buffer they
  // describe.
  if (caps != nullptr && (receiverCaps == nullptr || !gst_caps_is_equal(caps, receiverCaps))) {
    gst_caps_replace(&receiverCaps, caps);
    gst_app_src_set_caps(receiver, caps);
  }
  GstBuffer* buffer = gst_buffer_copy(gst_sample_get_buffer(sample));  // shares the pixels
  // With a segment that starts at 2 s, at normal rate and base 0, a PTS of 5 s becomes 3 s.
  GST_BUFFER_PTS(buffer) =
      gst_segment_to_running_time(gst_sample_get_segment(sample), GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  // The push takes over the copy's reference, so only the sample is left for onSample to release.
  gst_app_src_push_buffer(receiver, buffer);
}

// Appends the frame as raw I420.
void FrameSender::writeRaw(GstSample* sample) {
  GstVideoInfo info;
  if (!gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
    warnOnce(rawWarned, "--raw-out: a frame could not be read; it is missing from the file");
    return;
  }
  MappedFrame mapped(info, gst_sample_get_buffer(sample));
  if (!mapped.mapped()) {
    warnOnce(rawWarned, "--raw-out: a frame could not be read; it is missing from the file");
  } else if (!writeI420(mapped.picture(), raw)) {
    warnOnce(rawWarned, "--raw-out: cannot write to the file; frames are missing from it");
  }
}

}  // namespace zorv::skiv::examples
