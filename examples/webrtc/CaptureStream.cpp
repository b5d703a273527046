/*
 * Handles each captured frame in a pad probe, in a fixed order: make the buffer writable, draw the
 * marks, run the capture observer, then write the raw and snapshot copies. The copies thus show
 * what the peers are sent, marks and handler changes included. The frame count is both the stamp
 * number and the limit, and it advances only for frames that are passed on.
 */
#include "CaptureStream.h"

#include <algorithm>
#include <utility>

#include "CallFiles.h"
#include "FrameImage.h"
#include "FrameStamp.h"
#include "HostProcess.h"

namespace zorv::skiv::examples {

CaptureStream::CaptureStream(const CallSettings& callSettings, StreamContext participant,
                             std::function<void()> onLimit)
    : settings(callSettings),
      context(participant),
      limitReached(std::move(onLimit)),
      tap([this](GstPadProbeInfo* info) { return onFrame(info); }) {}

CaptureStream::~CaptureStream() {
  if (raw != nullptr) {
    std::fclose(raw);
  }
}

bool CaptureStream::openRawOutput(std::string& error) {
  if (settings.rawDirectory.empty()) {
    return true;
  }
  const std::string path = rawName(settings.rawDirectory, settings.participant, "sent");
  raw = std::fopen(path.c_str(), "wb");
  if (raw == nullptr) {
    error = "--raw-dir: cannot create " + path;
    return false;
  }
  return true;
}

bool CaptureStream::attach(GstElement* pipeline, const char* name) {
  return tap.attach(pipeline, name);
}

GstPadProbeReturn CaptureStream::onFrame(GstPadProbeInfo* info) {
  // With frames = 90, the 90th frame passes and reports the limit; the 91st finds captured at 90
  // and is dropped.
  if (!tap.known() || (settings.frames > 0 && captured.load(std::memory_order_relaxed) >= settings.frames)) {
    return GST_PAD_PROBE_DROP;  // past the limit: no handler sees it, so no peer does
  }
  // This may replace a shared buffer with a copy and gives up the old reference, so the probe info
  // must get the result back.
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  const long number = captured.load(std::memory_order_relaxed) + 1;
  {
    MappedFrame mapped(tap.info(), buffer);
    if (!mapped.mapped()) {
      return GST_PAD_PROBE_DROP;
    }
    ZorvRTCVideoFrame& frame = mapped.picture();
    const FrameStamp stamp{static_cast<uint32_t>(number), g_get_monotonic_time()};
    if (frame.writable != 0) {
      drawParticipant(frame);
      drawStamp(frame, stamp);
    }
    // The same time as in the drawn stamp.
    frame.presentationTimeUs = stamp.captureUs;
    noteFrameThread();  // its log records are this participant's
    if (context.source.observer != nullptr) {
      context.source.observer->onCaptureVideoFrame(&frame);
    }
    if (raw != nullptr && !writeI420(frame, raw)) {
      warnOnce(context.rawWarned, "--raw-dir: cannot write the sent frames");
    }
  }
  if (context.snapshots.due(number)) {
    context.snapshots.write(buffer, tap.caps(),
                            snapshotName(settings.participant, "sent", static_cast<uint32_t>(number)));
  }
  captured.store(number, std::memory_order_relaxed);  // one streaming thread writes it
  // Numbers start at 1, so a limit of 0 never matches.
  if (number == settings.frames) {
    limitReached();
  }
  return GST_PAD_PROBE_OK;
}

// The participant's number, big, at the top right, where neither the overlay nor the mask goes.
void CaptureStream::drawParticipant(ZorvRTCVideoFrame& frame) const {
  // A 320-pixel width gives scale 4 and an 8-pixel margin; below 160 the scale stays 1.
  const int32_t scale = std::max<int32_t>(1, frame.width / 80);
  const std::string text = "#" + std::to_string(settings.participant);
  const PixelRect box = textBox(0, 0, scale, static_cast<int32_t>(text.size()));
  drawText(frame, frame.width - box.width - 2 * scale, 2 * scale, scale, text.c_str());
}

}  // namespace zorv::skiv::examples
