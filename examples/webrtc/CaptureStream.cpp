/*
 * Prepares and accounts for the participant's own frames with two pad probes, one on each side of
 * the filter element. The first drops frames past the limit, then draws the number and stamp into
 * those it admits; the second writes out what the filter produced and counts it. Each probe keeps
 * a count of its own, admitted before the filter and captured after it. The raw file has to be
 * opened before frames flow and is closed by the destructor, so the pipeline must have stopped by
 * then.
 */
#include "CaptureStream.h"

#include <algorithm>
#include <utility>

#include "CallFiles.h"
#include "FrameImage.h"
#include "FrameStamp.h"

namespace zorv::skiv::examples {

CaptureStream::CaptureStream(const CallSettings& callSettings, StreamContext participant,
                             std::function<void()> onLimit)
    : settings(callSettings),
      context(participant),
      limitReached(std::move(onLimit)),
      tap([this](GstPadProbeInfo* info) { return onFrame(info); }),
      sentTap([this](GstPadProbeInfo* info) { return onSent(info); }) {}

CaptureStream::~CaptureStream() {
  if (raw != nullptr) {
    std::fclose(raw);
  }
}

// Without --raw-dir this succeeds and leaves raw null, which onSent() takes as nothing to write.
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

bool CaptureStream::attach(GstElement* pipeline, const char* before, const char* after) {
  return tap.attach(pipeline, before) && sentTap.attach(pipeline, after);
}

GstPadProbeReturn CaptureStream::onFrame(GstPadProbeInfo* info) {
  // With --frames 3, the fourth frame finds admitted at 3 and is dropped here. Frames are dropped
  // as well while the tap does not know its format, since they could not be mapped for drawing.
  if (!tap.known() || (settings.frames > 0 && admitted >= settings.frames)) {
    return GST_PAD_PROBE_DROP;  // past the limit: no handler sees it, so no peer does
  }
  // A shared buffer is replaced by a writable copy and the old reference is given up, so the probe
  // info must be pointed at the result before any return.
  GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
  GST_PAD_PROBE_INFO_DATA(info) = buffer;
  const FrameStamp stamp{static_cast<uint32_t>(admitted + 1), g_get_monotonic_time()};
  {
    MappedFrame mapped(tap.info(), buffer);
    if (!mapped.mapped()) {
      return GST_PAD_PROBE_DROP;
    }
    ZorvRTCVideoFrame& frame = mapped.picture();
    if (frame.writable != 0) {
      drawParticipant(frame);
      drawStamp(frame, stamp);
    }
  }
  // The time attached is the very one drawn in the stamp, and the inner block has ended the
  // mapping by now.
  attachCaptureTime(buffer, stamp.captureUs);
  ++admitted;
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn CaptureStream::onSent(GstPadProbeInfo* info) {
  if (!sentTap.known()) {
    return GST_PAD_PROBE_OK;
  }
  GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
  // Numbers start at 1, as in the stamp, which lets a snapshot of a sent frame be matched with a
  // received one.
  const long number = captured.load(std::memory_order_relaxed) + 1;
  if (raw != nullptr) {
    MappedFrame mapped(sentTap.info(), buffer);
    if (mapped.mapped() && !writeI420(mapped.picture(), raw)) {
      warnOnce(context.rawWarned, "--raw-dir: cannot write the sent frames");
    }
  }
  if (context.snapshots.due(number)) {
    context.snapshots.write(buffer, sentTap.caps(),
                            snapshotName(settings.participant, "sent", static_cast<uint32_t>(number)));
  }
  // Stored before limitReached() runs, so frames() already includes this frame when the callback
  // asks.
  captured.store(number, std::memory_order_relaxed);  // one streaming thread writes it
  // Equality makes the callback fire once, at the last frame wanted; with no limit,
  // settings.frames is 0 and number, which starts at 1, does not match it.
  if (number == settings.frames) {
    limitReached();
  }
  return GST_PAD_PROBE_OK;
}

// The participant's number, big, at the top right, where neither the overlay nor the mask goes.
void CaptureStream::drawParticipant(ZorvRTCVideoFrame& frame) const {
  // The text grows with the picture: a width of 1280 gives a scale of 16 and a margin of 32 pixels
  // at the top and right, and the lower bound of 1 keeps it from vanishing in frames narrower than
  // 80.
  const int32_t scale = std::max<int32_t>(1, frame.width / 80);
  const std::string text = "#" + std::to_string(settings.participant);
  const PixelRect box = textBox(0, 0, scale, static_cast<int32_t>(text.size()));
  drawText(frame, frame.width - box.width - 2 * scale, 2 * scale, scale, text.c_str());
}

}  // namespace zorv::skiv::examples
