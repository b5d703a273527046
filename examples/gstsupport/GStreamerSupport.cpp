/*
 * Wraps GStreamer's C calls for host programs, reporting most failures as false or null with a
 * one-line text. initGStreamer comes first, since the other calls need GStreamer running, and
 * makeFilter finds its element only once loadFilterElement has succeeded or the registry already
 * has it. Plugins reach a filter through handPlugins while it is still in NULL, and getReady then
 * takes it to READY. For frames, MappedFrame exposes a buffer's pixels as the picture that
 * writeI420 writes raw, while writePng encodes the buffer itself.
 */
#include "GStreamerSupport.h"

#include "FrameImage.h"

namespace zorv::skiv::examples {
namespace {

// The longest that writePng waits for the encoding; past it the conversion fails and no file is
// opened.
constexpr GstClockTime kPngTimeout = 5 * GST_SECOND;

}  // namespace

void parkPoolThreadsUntilTheEnd() {
  // Both settings are needed: -1 lifts the limit on how many idle threads are kept, and 0 lifts
  // the limit on how long one may idle. With either limit in force, a parked thread could still
  // end.
  g_thread_pool_set_max_unused_threads(-1);
  g_thread_pool_set_max_idle_time(0);
}

bool initGStreamer() {
  GError* error = nullptr;
  if (!gst_init_check(nullptr, nullptr, &error)) {
    std::fprintf(stderr, "cannot initialise GStreamer: %s\n", error != nullptr ? error->message : "");
    g_clear_error(&error);
    return false;
  }
  return true;
}

GstElement* parsePipeline(const std::string& description, const char* role, std::string& error) {
  GstParseContext* context = gst_parse_context_new();
  GError* parseError = nullptr;
  // With FATAL_ERRORS a recoverable parse error also gives null, not a partly built pipeline, so
  // null is the one failure to test for.
  GstElement* pipeline =
      gst_parse_launch_full(description.c_str(), context, GST_PARSE_FLAG_FATAL_ERRORS, &parseError);
  if (pipeline == nullptr) {
    // The context lists missing elements by name, and the first is enough for a one-line message.
    // The list can be null, which g_strfreev accepts too.
    gchar** missing = gst_parse_context_get_missing_elements(context);
    if (missing != nullptr && missing[0] != nullptr) {
      error = std::string(role) + ": element '" + missing[0] + "' is not installed";
    } else {
      error = std::string(role) + ": " + (parseError != nullptr ? parseError->message : "does not parse") +
              " in \"" + description + "\"";
    }
    g_strfreev(missing);
  } else if (!GST_IS_PIPELINE(pipeline)) {
    // A description of a single element, such as "videotestsrc", parses to that element without a
    // pipeline around it.
    error = std::string(role) + ": \"" + description + "\" is not a pipeline";
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }
  g_clear_error(&parseError);
  gst_parse_context_free(context);
  return pipeline;
}

bool hasSource(GstElement* bin) {
  bool found = false;
  GstIterator* elements = gst_bin_iterate_elements(GST_BIN(bin));
  GValue item = G_VALUE_INIT;
  while (!found && gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
    GstElementClass* kind = GST_ELEMENT_GET_CLASS(g_value_get_object(&item));
    // An element counts as a source until a sink pad template shows up: identity has one, so it
    // ends false and the loop moves on. Templates belong to the class, so pads that appear only
    // while running, as uridecodebin's do, need not exist yet.
    found = true;
    for (const GList* pad = gst_element_class_get_pad_template_list(kind); pad != nullptr; pad = pad->next) {
      found = found && GST_PAD_TEMPLATE_DIRECTION(pad->data) != GST_PAD_SINK;
    }
    // Drops the reference to this element, so that the iterator can store the next one in item.
    g_value_reset(&item);
  }
  // For an empty bin item was never filled in, which g_value_unset accepts.
  g_value_unset(&item);
  gst_iterator_free(elements);
  return found;
}

bool elementInstalled(const char* name, const char* package, std::string& error) {
  GstElementFactory* factory = gst_element_factory_find(name);
  if (factory == nullptr) {
    error = std::string("element '") + name + "' is not installed (it comes with " + package + ")";
    return false;
  }
  gst_object_unref(factory);
  return true;
}

bool loadFilterElement(std::string& error) {
  // An element already in the registry wins, whichever file it came from.
  if (GstElementFactory* factory = gst_element_factory_find("zorvskivfilter")) {
    gst_object_unref(factory);
    return true;
  }
  GError* failure = nullptr;
  GstPlugin* plugin = gst_plugin_load_file(ZORV_SKIV_GST_PLUGIN_FILE, &failure);
  if (plugin == nullptr) {
    error = std::string("cannot load the zorvskivfilter element: ") +
            (failure != nullptr ? failure->message : "");
    g_clear_error(&failure);
    return false;
  }
  // Gives back only the reference from the load; the registry holds its own.
  gst_object_unref(plugin);
  return true;
}

GstElement* makeFilter(const char* name, const char* path, const FilterPlugins& plugins) {
  GstElement* filter = gst_element_factory_make("zorvskivfilter", name);
  if (filter != nullptr) {
    gst_util_set_object_arg(G_OBJECT(filter), "path", path);
    handPlugins(filter, plugins);
  }
  return filter;
}

bool getReady(GstElement* element, std::string& error) {
  if (gst_element_set_state(element, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
    return true;
  }
  GstBus* bus = gst_element_get_bus(element);
  // Takes the first error already posted, without waiting, and discards other messages ahead of
  // it. An element outside a pipeline may have no bus, and the text then only names the element.
  GstMessage* message = bus != nullptr ? gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR) : nullptr;
  GError* failure = nullptr;
  if (message != nullptr) {
    gst_message_parse_error(message, &failure, nullptr);
    gst_message_unref(message);
  }
  error =
      failure != nullptr ? failure->message : std::string(GST_ELEMENT_NAME(element)) + " cannot get ready";
  g_clear_error(&failure);
  if (bus != nullptr) {
    gst_object_unref(bus);
  }
  return false;
}

void handPlugins(GstElement* filter, const FilterPlugins& plugins) {
  for (const auto& [name, factory] : plugins.own) {
    gboolean added = FALSE;
    g_signal_emit_by_name(filter, "add-plugin", name.c_str(), reinterpret_cast<gpointer>(factory), &added);
  }
  std::string modules;
  for (const std::string& module : plugins.modules) {
    // Joins the paths with commas: "a.so" and "b.so" give "a.so,b.so", and no modules give an
    // empty text.
    modules += (modules.empty() ? "" : ",") + module;
  }
  g_object_set(filter, "modules", modules.c_str(), nullptr);
}

void attachCaptureTime(GstBuffer* buffer, int64_t captureUs) {
  // Made on the first call and kept until the process ends; the initialisation of a local static
  // is thread-safe, so several streams may call this at once.
  static GstCaps* const captureTime = gst_caps_from_string("timestamp/x-zorv-skiv-capture");
  // GStreamer counts in nanoseconds: 1500 microseconds become 1500000. The buffer must be
  // writable, as for any added meta.
  gst_buffer_add_reference_timestamp_meta(
      buffer, captureTime, static_cast<GstClockTime>(captureUs) * GST_USECOND, GST_CLOCK_TIME_NONE);
}

namespace {

// Every streaming thread posts its stream-status ENTER from the thread itself.
GstBusSyncReply onStreamStatus(GstBus*, GstMessage* message, gpointer enter) {
  // A sync handler runs on the thread that posts the message, before the message is queued. That
  // is why enter runs on the new streaming thread and not on the one that reads the bus.
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_STREAM_STATUS) {
    GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
    gst_message_parse_stream_status(message, &type, nullptr);
    if (type == GST_STREAM_STATUS_TYPE_ENTER) {
      reinterpret_cast<void (*)()>(enter)();
    }
  }
  // Leaves the message on the bus, so the host's own bus loop still sees it.
  return GST_BUS_PASS;
}

}  // namespace

void onStreamingThreads(GstElement* pipeline, void (*enter)()) {
  GstBus* bus = gst_element_get_bus(pipeline);
  // A bus has one sync handler, so a pipeline watched this way cannot have another.
  gst_bus_set_sync_handler(bus, onStreamStatus, reinterpret_cast<gpointer>(enter), nullptr);
  gst_object_unref(bus);
}

bool snapshotsPossible(const std::string& directory, std::string& error) {
  if (!directory.empty() && !elementInstalled("pngenc", "gstreamer1.0-plugins-good", error)) {
    error = "--snapshot-dir: " + error;
    return false;
  }
  return true;
}

MappedFrame::MappedFrame(const GstVideoInfo& info, GstBuffer* buffer) {
  // A write map of a buffer that others share is refused with a GStreamer-CRITICAL: ask only for ours.
  const bool writable = gst_buffer_is_writable(buffer) != FALSE &&
                        gst_video_frame_map(&video, &info, buffer, GST_MAP_READWRITE) != FALSE;
  // The read-only map serves both a shared buffer and one whose write map failed.
  isMapped = writable || gst_video_frame_map(&video, &info, buffer, GST_MAP_READ) != FALSE;
  if (!isMapped) {
    return;
  }
  frame.width = GST_VIDEO_FRAME_WIDTH(&video);
  frame.height = GST_VIDEO_FRAME_HEIGHT(&video);
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    // These point into the mapped memory and are valid only as long as this object. They are not
    // const even for a read-only map, so code that changes pixels must look at frame.writable
    // first.
    frame.planes[plane] = static_cast<uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, plane));
    frame.strides[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&video, plane);
  }
  frame.writable = writable ? 1 : 0;
}

MappedFrame::~MappedFrame() {
  // Unmapping also drops the reference that the map took on the buffer. Until then the buffer
  // counts as shared, and gst_buffer_is_writable is false for it.
  if (isMapped) {
    gst_video_frame_unmap(&video);
  }
}

bool writeI420(const ZorvRTCVideoFrame& frame, std::FILE* out) {
  bool written = true;
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    const std::size_t width = static_cast<std::size_t>(planeWidth(frame.width, plane));
    for (int32_t y = 0; y < planeHeight(frame.height, plane); ++y) {
      // A row starts at a multiple of the stride, not of the width: with width 170 and stride 172,
      // row 1 starts at byte 172 and the 2 bytes of padding before it are never written. The
      // product is widened first, so it cannot overflow 32 bits.
      const uint8_t* pixels = frame.planes[plane] + static_cast<std::ptrdiff_t>(y) * frame.strides[plane];
      // After the first short write the && skips the remaining ones, so nothing follows a gap.
      written = written && std::fwrite(pixels, 1, width, out) == width;
    }
  }
  return written;
}

bool writePng(GstBuffer* buffer, GstCaps* caps, const std::string& path, std::string& error) {
  GstSample* sample = gst_sample_new(buffer, caps, nullptr, nullptr);
  GstCaps* png = gst_caps_new_empty_simple("image/png");
  GError* convertError = nullptr;
  // Blocks the calling thread until the picture is encoded or the timeout passes.
  GstSample* converted = gst_video_convert_sample(sample, png, kPngTimeout, &convertError);
  gst_caps_unref(png);
  gst_sample_unref(sample);
  if (converted == nullptr) {
    error = std::string("cannot encode a PNG: ") +
            (convertError != nullptr ? convertError->message : "no reason given");
    g_clear_error(&convertError);
    return false;
  }
  GstMapInfo map;
  GstBuffer* encoded = gst_sample_get_buffer(converted);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  bool written = file != nullptr && gst_buffer_map(encoded, &map, GST_MAP_READ);
  if (written) {
    written = std::fwrite(map.data, 1, map.size, file) == map.size;
    gst_buffer_unmap(encoded, &map);
  }
  if (file != nullptr) {
    // fclose writes out what is still buffered, so a full disk may show only here. It stands first
    // in the && so that the file is closed even after a failed write.
    written = std::fclose(file) == 0 && written;
  }
  // The encoded buffer belongs to this sample, so the sample goes only after the write.
  gst_sample_unref(converted);
  if (!written) {
    error = "cannot write " + path;
  }
  return written;
}

std::string describeBusError(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  std::string text = std::string(GST_MESSAGE_SRC_NAME(message)) + ": " +
                     (error != nullptr ? error->message : "unknown error");
  g_clear_error(&error);
  return text;
}

void printBusWarning(GstMessage* message) {
  GError* warning = nullptr;
  gst_message_parse_warning(message, &warning, nullptr);
  std::fprintf(stderr, "warning from %s: %s\n", GST_MESSAGE_SRC_NAME(message),
               warning != nullptr ? warning->message : "");
  g_clear_error(&warning);
}

void warnOnce(std::atomic<bool>& warned, const std::string& message) {
  // exchange tests and sets in one step, so of several threads arriving together just one sees
  // false and prints.
  if (!warned.exchange(true, std::memory_order_relaxed)) {  // relaxed: only keeps one line, orders nothing
    std::fprintf(stderr, "%s\n", message.c_str());
  }
}

}  // namespace zorv::skiv::examples
