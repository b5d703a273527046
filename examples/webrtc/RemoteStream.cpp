/*
 * Decodes one incoming RTP video stream, runs it through the render filter and measures what comes
 * out. addBranch builds the chain and hooks two probes into it: onFrame turns the stamp in the
 * decoded picture into buffer metadata ahead of the filter, and onRendered reads the stamp again
 * behind it to count, time and save the frame. The probes write the atomic counters, which stats
 * turns into figures while frames keep coming.
 */
#include "RemoteStream.h"

#include <gst/video/video.h>

#include <string>

#include "CallFiles.h"
#include "FrameStamp.h"

namespace zorv::skiv::examples {
namespace {

// Each name is used twice, in the branch description and to find the element again, so both uses
// must stay on the same constant.
constexpr char kRenderTap[] = "zorv_render_tap";
constexpr char kRenderFilter[] = "zorv_render_filter";
constexpr char kRenderedTap[] = "zorv_rendered_tap";

}  // namespace

// The probes capture this, so the object must stay at one address for as long as the taps may call
// back.
RemoteStream::RemoteStream(int remote, StreamContext participant, std::FILE* rawFile)
    : peer(remote),
      context(participant),
      raw(rawFile),
      tap([this](GstPadProbeInfo* info) { return onFrame(info); }),
      renderedTap([this](GstPadProbeInfo* info) { return onRendered(info); }) {}

// onRendered writes to raw, so no frame may still be flowing when it is closed.
RemoteStream::~RemoteStream() {
  if (raw != nullptr) {
    std::fclose(raw);
  }
}

void RemoteStream::addBranch(GstElement* pipeline, GstPad* pad) {
  GError* error = nullptr;
  // TRUE exposes the queue's unlinked sink as the bin's own "sink" pad, looked up below. The
  // fakesink neither waits for the clock (sync=false) nor holds up the pipeline's state change
  // until a first frame (async=false).
  GstElement* branch = gst_parse_bin_from_description(
      (std::string("queue ! rtpvp8depay ! vp8dec ! videoconvert ! capsfilter name=") + kRenderTap +
       " caps=video/x-raw,format=I420 ! zorvskivfilter path=render name=" + kRenderFilter +
       " ! identity name=" + kRenderedTap + " ! fakesink sync=false async=false")
          .c_str(),
      TRUE, &error);
  if (branch == nullptr) {
    g_clear_error(&error);
    return;
  }
  // Taps and plugins go in before the branch is linked, so the first frame already meets them.
  tap.attach(branch, kRenderTap);
  renderedTap.attach(branch, kRenderedTap);
  if (GstElement* filter = gst_bin_get_by_name(GST_BIN(branch), kRenderFilter)) {
    handPlugins(filter, context.plugins);
    gst_object_unref(filter);
  }
  gst_bin_add(GST_BIN(pipeline), branch);
  // Started before it is linked: a buffer pushed into a pad that is not yet active comes back as
  // flushing.
  gst_element_sync_state_with_parent(branch);
  GstPad* sink = gst_element_get_static_pad(branch, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
}

GstPadProbeReturn RemoteStream::onFrame(GstPadProbeInfo* info) {
  if (!tap.known()) {
    return GST_PAD_PROBE_OK;
  }
  // Making the buffer writable may replace it with a copy and release the old one, so the probe
  // info must get the new pointer.
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  FrameStamp stamp;
  bool stamped = false;
  {
    // The inner block ends the mapping before the buffer is changed below.
    MappedFrame mapped(tap.info(), buffer);
    stamped = mapped.mapped() && readStamp(mapped.picture(), stamp);
  }
  if (stamped) {
    attachCaptureTime(buffer, stamp.captureUs);
  }
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn RemoteStream::onRendered(GstPadProbeInfo* info) {
  if (!renderedTap.known()) {
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  FrameStamp stamp;
  bool stamped = false;
  {
    MappedFrame mapped(renderedTap.info(), buffer);
    if (!mapped.mapped()) {
      return GST_PAD_PROBE_OK;
    }
    ZorvRTCVideoFrame& frame = mapped.picture();
    // Taken before the raw file is written, so disk time does not count as latency. A stamp of
    // 5,000,000 us seen at 5,042,000 gives 42,000 us.
    const int64_t renderUs = g_get_monotonic_time();
    stamped = readStamp(frame, stamp);
    if (stamped) {
      countLatency(renderUs - stamp.captureUs);
    } else {
      unstamped.fetch_add(1, std::memory_order_relaxed);
    }
    if (raw != nullptr && !writeI420(frame, raw)) {
      warnOnce(context.rawWarned, "--raw-dir: cannot write the received frames");
    }
    // Zero stands for no frame yet; only the first one sets it.
    if (firstUs.load(std::memory_order_relaxed) == 0) {
      firstUs.store(renderUs, std::memory_order_relaxed);
    }
    lastUs.store(renderUs, std::memory_order_relaxed);
    frameCount.fetch_add(1, std::memory_order_relaxed);
  }
  // Done after the mapping has ended, and only for stamped frames, as the stamp's number picks and
  // names the snapshot.
  if (stamped && context.snapshots.due(stamp.number)) {
    context.snapshots.write(buffer, renderedTap.caps(),
                            snapshotName(context.participant, "from" + std::to_string(peer), stamp.number));
  }
  return GST_PAD_PROBE_OK;
}

void RemoteStream::countLatency(int64_t latencyUs) {
  latencySumUs.fetch_add(latencyUs, std::memory_order_relaxed);
  latencyCount.fetch_add(1, std::memory_order_relaxed);
  if (latencyUs > latencyWorstUs.load(std::memory_order_relaxed)) {
    latencyWorstUs.store(latencyUs, std::memory_order_relaxed);  // this stream's thread only
  }
}

StreamStats RemoteStream::stats(int64_t addedUs) const {
  StreamStats stats;
  stats.peer = peer;
  stats.frames = frameCount.load(std::memory_order_relaxed);
  stats.unstamped = unstamped.load(std::memory_order_relaxed);
  stats.lastFrameUs = lastUs.load(std::memory_order_relaxed);
  stats.addedUs = addedUs;
  // One frame spans no time, so two are needed. First at 1,000,000 us and last at 3,500,000 gives
  // 2.5 s.
  stats.seconds = stats.frames > 1
                      ? static_cast<double>(stats.lastFrameUs - firstUs.load(std::memory_order_relaxed)) / 1e6
                      : 0;
  // Unstamped frames are not in this count, so they do not pull the mean down: 90,000 us over 3
  // stamped frames is 30 ms.
  const int64_t count = latencyCount.load(std::memory_order_relaxed);
  stats.meanLatencyMs = count > 0 ? static_cast<double>(latencySumUs.load(std::memory_order_relaxed)) /
                                        static_cast<double>(count) / 1e3
                                  : 0;
  stats.worstLatencyMs = static_cast<double>(latencyWorstUs.load(std::memory_order_relaxed)) / 1e3;
  return stats;
}

}  // namespace zorv::skiv::examples
