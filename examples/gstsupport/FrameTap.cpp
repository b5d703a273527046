/*
 * Watches buffers and downstream events at source pads: caps and segment events update the stored
 * state before the buffers that follow them reach the handler, whose return value decides what
 * happens to each buffer.
 */
#include "FrameTap.h"

#include <utility>

namespace zorv::skiv::examples {

FrameTap::FrameTap(Handler onBuffer) : handler(std::move(onBuffer)) {
  gst_segment_init(&lastSegment, GST_FORMAT_TIME);
}

FrameTap::~FrameTap() {
  gst_caps_replace(&formatCaps, nullptr);
}

bool FrameTap::attach(GstElement* bin, const char* name) {
  GstElement* element = gst_bin_get_by_name(GST_BIN(bin), name);
  if (element == nullptr) {
    return false;
  }
  GstPad* pad = gst_element_get_static_pad(element, "src");
  // The pad keeps a plain pointer to this tap, with no destroy notification, so the tap must
  // outlive streaming there.
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
      onProbe, this, nullptr);
  gst_object_unref(pad);
  gst_object_unref(element);
  return true;
}

GstPadProbeReturn FrameTap::onProbe(GstPad*, GstPadProbeInfo* info, gpointer data) {
  FrameTap& tap = *static_cast<FrameTap*>(data);
  if ((info->type & GST_PAD_PROBE_TYPE_BUFFER) != 0) {
    return tap.handler(info);
  }
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (GST_EVENT_TYPE(event) == GST_EVENT_CAPS) {
    GstCaps* caps = nullptr;
    gst_event_parse_caps(event, &caps);
    tap.haveFormat = gst_video_info_from_caps(&tap.format, caps) != FALSE;
    if (tap.haveFormat) {
      // The event only lends its caps; replacing takes a new reference and drops the previous one,
      // so caps() outlasts the event.
      gst_caps_replace(&tap.formatCaps, caps);
    }
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
    const GstSegment* segment = nullptr;
    gst_event_parse_segment(event, &segment);
    gst_segment_copy_into(segment, &tap.lastSegment);
  }
  return GST_PAD_PROBE_OK;
}

}  // namespace zorv::skiv::examples
