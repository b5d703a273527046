#include "ZorvSkivFilter.h"

#include <gst/video/video.h>

#include "FilterState.h"

using zorv::skiv::gst::FilterState;
using zorv::skiv::gst::Path;

struct _ZorvSkivFilter {
  GstVideoFilter parent;
  FilterState* state;
};

G_DEFINE_TYPE(ZorvSkivFilter, zorv_skiv_filter, GST_TYPE_VIDEO_FILTER)

namespace {

// The reference timestamp caps of a capture time that an application attaches to a buffer, in
// nanoseconds on the pipeline's clock: the frame's presentation time then, as when a receiver reads the
// sender's capture time out of the frame.
constexpr char kCaptureTimeCaps[] = "timestamp/x-zorv-skiv-capture";

enum Property {
  kPropertyPath = 1,
  kPropertyModules,
  kPropertyPlugins,
  kPropertyEnabled,
  kPropertyFrames,
  kPropertyPassed
};

GType pathType() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    static const GEnumValue kValues[] = {
        {zorv::skiv::gst::kCapture, "Captured frames, on their way to the encoder", "capture"},
        {zorv::skiv::gst::kRender, "Rendered frames, on their way to the screen", "render"},
        {0, nullptr, nullptr}};
    g_once_init_leave(&type, g_enum_register_static("ZorvSkivFilterPath", kValues));
  }
  return type;
}

FilterState& stateOf(gpointer object) {
  return *ZORV_SKIV_FILTER(object)->state;
}

void setProperty(GObject* object, guint id, const GValue* value, GParamSpec* property) {
  FilterState& state = stateOf(object);
  switch (id) {
    case kPropertyPath:
      state.setPath(static_cast<Path>(g_value_get_enum(value)));
      break;
    case kPropertyModules:
      state.setModules(g_value_get_string(value) != nullptr ? g_value_get_string(value) : "");
      break;
    case kPropertyPlugins:
      state.setPlugins(g_value_get_string(value) != nullptr ? g_value_get_string(value) : "");
      break;
    case kPropertyEnabled:
      state.setEnabled(g_value_get_boolean(value) != FALSE);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
  }
}

void getProperty(GObject* object, guint id, GValue* value, GParamSpec* property) {
  const FilterState& state = stateOf(object);
  switch (id) {
    case kPropertyPath:
      g_value_set_enum(value, state.path());
      break;
    case kPropertyModules:
      g_value_set_string(value, state.modules().c_str());
      break;
    case kPropertyPlugins:
      g_value_set_string(value, state.plugins().c_str());
      break;
    case kPropertyEnabled:
      g_value_set_boolean(value, state.enabled());
      break;
    case kPropertyFrames:
      g_value_set_uint64(value, state.handedFrames());
      break;
    case kPropertyPassed:
      g_value_set_uint64(value, state.passedFrames());
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, property);
  }
}

void finalize(GObject* object) {
  delete ZORV_SKIV_FILTER(object)->state;
  G_OBJECT_CLASS(zorv_skiv_filter_parent_class)->finalize(object);
}

GstStateChangeReturn changeState(GstElement* element, GstStateChange transition) {
  FilterState& state = stateOf(element);
  if (transition == GST_STATE_CHANGE_NULL_TO_READY && !state.open()) {
    return GST_STATE_CHANGE_FAILURE;
  }
  const GstStateChangeReturn result =
      GST_ELEMENT_CLASS(zorv_skiv_filter_parent_class)->change_state(element, transition);
  if (transition == GST_STATE_CHANGE_READY_TO_NULL ||
      (transition == GST_STATE_CHANGE_NULL_TO_READY && result == GST_STATE_CHANGE_FAILURE)) {
    state.close();
  }
  return result;
}

gboolean start(GstBaseTransform* transform) {
  return stateOf(transform).start() ? TRUE : FALSE;
}

gboolean stop(GstBaseTransform* transform) {
  stateOf(transform).stop();
  return TRUE;
}

// A buffer goes to the plugins only when the element hands it on; then the base class makes it writable
// first, and the other buffers pass as they are, at no copy.
void beforeTransform(GstBaseTransform* transform, GstBuffer*) {
  gst_base_transform_set_passthrough(transform, stateOf(transform).handsOn() ? FALSE : TRUE);
}

GstFlowReturn transformFrame(GstVideoFilter* filter, GstVideoFrame* frame) {
  GstBaseTransform* const transform = GST_BASE_TRANSFORM(filter);
  if (gst_base_transform_is_passthrough(transform)) {
    return GST_FLOW_OK;
  }
  // Times on the pipeline's clock: the buffer's (its running time after the base time) and now, when it
  // is rendered; without a clock, the buffer's running time for both. A capture time that an upstream
  // element attached as a reference timestamp of kCaptureTimeCaps stands in for the buffer's.
  GstClockTime captured =
      gst_segment_to_running_time(&transform->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(frame->buffer));
  GstClockTime rendered = captured;
  if (GstClock* clock = gst_element_get_clock(GST_ELEMENT(filter))) {
    rendered = gst_clock_get_time(clock);
    captured = GST_CLOCK_TIME_IS_VALID(captured) ? captured + gst_element_get_base_time(GST_ELEMENT(filter))
                                                 : rendered;
    gst_object_unref(clock);
  }
  static GstCaps* const captureTime = gst_caps_from_string(kCaptureTimeCaps);
  if (GstReferenceTimestampMeta* meta = gst_buffer_get_reference_timestamp_meta(frame->buffer, captureTime)) {
    captured = meta->timestamp;
  }
  stateOf(filter).handFrame(*frame, captured, rendered);
  return GST_FLOW_OK;
}

void postStats(ZorvSkivFilter* filter) {
  filter->state->postStats();
}

gboolean addPlugin(ZorvSkivFilter* filter, const gchar* name, gpointer factory) {
  return filter->state->addPlugin(name != nullptr ? name : "",
                                  reinterpret_cast<zorv::skiv::PluginFactory>(factory))
             ? TRUE
             : FALSE;
}

}  // namespace

static void zorv_skiv_filter_class_init(ZorvSkivFilterClass* klass) {
  GObjectClass* const object = G_OBJECT_CLASS(klass);
  object->set_property = setProperty;
  object->get_property = getProperty;
  object->finalize = finalize;
  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  const auto ready = static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY);
  const auto playing = static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      object, kPropertyPath,
      g_param_spec_enum("path", "Path",
                        "Which path of the plugin manager the frames take: capture (before the encoder) or "
                        "render (after the decoder); read when the element starts",
                        pathType(), zorv::skiv::gst::kCapture, ready));
  g_object_class_install_property(
      object, kPropertyModules,
      g_param_spec_string("modules", "Plugin modules",
                          "Comma-separated paths of plugin modules to load and register with the process's "
                          "plugin manager when the element leaves NULL",
                          "", ready));
  g_object_class_install_property(
      object, kPropertyPlugins,
      g_param_spec_string("plugins", "Plugins",
                          "Comma-separated names of registered plugins that this element hands its frames "
                          "to, in order; empty: every plugin of its own modules that has a handler for its "
                          "path. May change while playing",
                          "", playing));
  g_object_class_install_property(
      object, kPropertyEnabled,
      g_param_spec_boolean(
          "enabled", "Enabled",
          "Whether frames go to the plugins; when not, they pass untouched. May change while "
          "playing",
          TRUE, playing));
  const auto readable = static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property(
      object, kPropertyFrames,
      g_param_spec_uint64("frames", "Frames", "Frames handed to the plugins since the element last started",
                          0, G_MAXUINT64, 0, readable));
  g_object_class_install_property(
      object, kPropertyPassed,
      g_param_spec_uint64(
          "passed", "Passed",
          "Frames passed untouched, disabled or without plugins, since the element last started", 0,
          G_MAXUINT64, 0, readable));
  // Posts the statistics message at once; it is also posted once a second while frames flow.
  g_signal_new_class_handler("post-stats", G_TYPE_FROM_CLASS(klass),
                             static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
                             G_CALLBACK(postStats), nullptr, nullptr, nullptr, G_TYPE_NONE, 0);

  // For an application with plugins of its own: add-plugin (name, factory) while the element is in NULL
  // registers the factory, a zorv::skiv::PluginFactory, under name when the element leaves NULL, before
  // its modules, as if a module of the element had declared it. Returns false once the element has left NULL.
  g_signal_new_class_handler(
      "add-plugin", G_TYPE_FROM_CLASS(klass), static_cast<GSignalFlags>(G_SIGNAL_RUN_LAST | G_SIGNAL_ACTION),
      G_CALLBACK(addPlugin), nullptr, nullptr, nullptr, G_TYPE_BOOLEAN, 2, G_TYPE_STRING, G_TYPE_POINTER);

  GstElementClass* const element = GST_ELEMENT_CLASS(klass);
  element->change_state = changeState;
  gst_element_class_set_static_metadata(
      element, "Zorv skiv plugin filter", "Filter/Effect/Video",
      "Hands each I420 frame, in place, to the plugins of the process's zorv skiv plugin manager, on its "
      "capture or render path; posts each plugin's frame count and mean handler time once a second",
      "zorv skiv plugin manager");
  GstCaps* const caps = gst_caps_from_string(GST_VIDEO_CAPS_MAKE("I420"));
  gst_element_class_add_pad_template(element,
                                     gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);

  GstBaseTransformClass* const transform = GST_BASE_TRANSFORM_CLASS(klass);
  transform->start = start;
  transform->stop = stop;
  transform->before_transform = beforeTransform;
  transform->transform_ip_on_passthrough = FALSE;
  GST_VIDEO_FILTER_CLASS(klass)->transform_frame_ip = transformFrame;
  gst_type_mark_as_plugin_api(pathType(), static_cast<GstPluginAPIFlags>(0));
}

static void zorv_skiv_filter_init(ZorvSkivFilter* filter) {
  filter->state = new FilterState(GST_ELEMENT(filter));
}
