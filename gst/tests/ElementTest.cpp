// The zorvskivfilter element as GStreamer loads it: pixels through the sample modules, its properties,
// switching while frames flow, elements that share the process's manager, restarts and plugin failures.
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "FrameImage.h"
#include "SamplePlugins.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::examples;

// The build passes the module paths in as string macros. They are std::string here so that the
// tests can join them into launch descriptions with +.
const std::string kMask = ZORV_SKIV_MASK_MODULE;
const std::string kRenderCounter = ZORV_SKIV_RENDER_COUNTER_MODULE;
const std::string kThrows = ZORV_SKIV_THROWS_MODULE;
const std::string kMakesNone = ZORV_SKIV_MAKES_NONE_MODULE;

// An I420 picture in one block of bytes, each row of plane p strides[p] bytes long, with a pattern that
// has detail everywhere.
struct Picture {
  // Lays the planes out one after another, each starting where the one before ends. At 37x23 with
  // padding 3, a luma row is 40 bytes and the plane takes 40 * 23 = 920, so plane 1 starts at
  // offset 920.
  Picture(int32_t pixels, int32_t rows, int32_t padding) : width(pixels), height(rows) {
    std::size_t size = 0;
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      strides[plane] = planeWidth(width, plane) + padding;
      offsets[plane] = size;
      size += static_cast<std::size_t>(strides[plane] * planeHeight(height, plane));
    }
    // The pattern below writes just the pixels, so the padding at the end of each row keeps 0xA5.
    bytes.assign(size, 0xA5);
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      for (int32_t y = 0; y < planeHeight(height, plane); ++y) {
        for (int32_t x = 0; x < planeWidth(width, plane); ++x) {
          // Neighbours differ by 37 across and 101 down, modulo 251, so a shifted row or a
          // flattened block changes values. For x=1, y=2 in plane 1: 37 + 202 + 50 = 289, which
          // gives 38.
          bytes[offsets[plane] + static_cast<std::size_t>(y * strides[plane] + x)] =
              static_cast<uint8_t>((x * 37 + y * 101 + plane * 50) % 251);
        }
      }
    }
  }
  // The view points into bytes and owns nothing: it is good while this picture lives and bytes is
  // not resized. It is writable, so changes through it change the picture, which is why the method
  // is not const.
  ZorvRTCVideoFrame frame() {
    ZorvRTCVideoFrame view{};
    view.width = width;
    view.height = height;
    for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
      view.planes[plane] = bytes.data() + offsets[plane];
      view.strides[plane] = strides[plane];
    }
    view.writable = 1;
    return view;
  }
  // The picture as the sample privacy mask leaves it.
  Picture masked() const {
    // The copy holds its own bytes, and its offsets are numbers, not pointers, so a view taken
    // from the copy leaves this picture as it was. Calls can be chained: masked().masked() is the
    // result of two mask passes.
    Picture copy = *this;
    ZorvRTCVideoFrame view = copy.frame();
    pixelate(view, privacyMaskRect(width, height), privacyMaskBlock(width));
    return copy;
  }
  // Copies the pixels into memory of the buffer's own, so a filter that works in place cannot
  // alter the picture that the test compares with later. The caller owns the returned reference.
  GstBuffer* buffer() const {
    GstBuffer* made = gst_buffer_new_memdup(bytes.data(), bytes.size());
    gsize planeOffsets[GST_VIDEO_MAX_PLANES] = {offsets[0], offsets[1], offsets[2]};
    gint planeStrides[GST_VIDEO_MAX_PLANES] = {strides[0], strides[1], strides[2]};
    // The meta tells GStreamer the real strides and offsets, which need not be its defaults for
    // the size. A 2x2 picture without padding has luma rows of 2 bytes here, where the default
    // I420 stride is 4; without the meta, rows would be read from the wrong place.
    gst_buffer_add_video_meta_full(made, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_I420, width, height, 3,
                                   planeOffsets, planeStrides);
    return made;
  }
  std::string caps() const {
    return "video/x-raw,format=I420,width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",framerate=30/1";
  }

  int32_t width, height;
  int32_t strides[kZorvRTCPlaneCount];
  std::size_t offsets[kZorvRTCPlaneCount];
  std::vector<uint8_t> bytes;
};

// The first pixel, "plane p at (x,y)", in which buffer's picture differs from expected; empty when none.
std::string difference(GstBuffer* buffer, const Picture& expected) {
  // The info gives format and size; mapping then takes strides and offsets from the buffer's video
  // meta when it has one. That is why the loops ask the mapped frame for its stride and not the
  // expected picture.
  GstVideoInfo info;
  gst_video_info_set_format(&info, GST_VIDEO_FORMAT_I420, static_cast<guint>(expected.width),
                            static_cast<guint>(expected.height));
  GstVideoFrame frame;
  // Mapping for reading needs no sole ownership, so a buffer that the test still shares can be
  // compared too.
  if (!gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
    return "the buffer does not map";
  }
  std::string where;
  for (int plane = 0; plane < kZorvRTCPlaneCount && where.empty(); ++plane) {
    const auto* data = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
    for (int32_t y = 0; y < planeHeight(expected.height, plane) && where.empty(); ++y) {
      for (int32_t x = 0; x < planeWidth(expected.width, plane); ++x) {
        // Each side is indexed by its own stride and x stops at the plane's width, so differing
        // strides and padding bytes do not count as differences.
        if (data[y * stride + x] !=
            expected
                .bytes[expected.offsets[plane] + static_cast<std::size_t>(y * expected.strides[plane] + x)]) {
          where =
              "plane " + std::to_string(plane) + " at (" + std::to_string(x) + "," + std::to_string(y) + ")";
          // Leaves the row loop; the where.empty() conditions then end the two outer loops, so the
          // first difference is the one reported.
          break;
        }
      }
    }
  }
  gst_video_frame_unmap(&frame);
  return where;
}

// A bus of its own for an element, and the messages on it.
class Bus {
 public:
  // The element takes a reference of its own to the bus, and this object keeps the one from
  // gst_bus_new until its destructor. Messages queue up until a test pops them; no main loop is
  // needed.
  explicit Bus(GstElement* element) : bus(gst_bus_new()) { gst_element_set_bus(element, bus); }
  ~Bus() { gst_object_unref(bus); }
  // The text of every message of that type posted so far, error and warning texts by their GError.
  std::vector<std::string> texts(GstMessageType type) {
    std::vector<std::string> found;
    // Popping with a filter discards messages of other types on the way, so one call empties the
    // bus. Read whatever else is needed from it first.
    while (GstMessage* message = gst_bus_pop_filtered(bus, type)) {
      GError* error = nullptr;
      if (type == GST_MESSAGE_ERROR) {
        gst_message_parse_error(message, &error, nullptr);
      } else if (type == GST_MESSAGE_WARNING) {
        gst_message_parse_warning(message, &error, nullptr);
      }
      // A message that is neither an error nor a warning still adds an entry, an empty text, so
      // the size of the result is the number of messages.
      found.push_back(error != nullptr ? error->message : "");
      g_clear_error(&error);
      gst_message_unref(message);
    }
    return found;
  }
  // The last statistics message of the element named name, as a copy, or null.
  GstStructure* lastStats(const char* name) {
    GstStructure* last = nullptr;
    // Runs until the bus is empty, so older statistics are used up too and a later call sees just
    // what was posted after this one. A null name accepts any element.
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT)) {
      const GstStructure* fields = gst_message_get_structure(message);
      if (gst_structure_has_name(fields, "zorvskivfilter-stats") &&
          (name == nullptr || std::strcmp(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)), name) == 0)) {
        if (last != nullptr) {
          gst_structure_free(last);
        }
        // The structure belongs to the message and goes with it at the unref below, hence the
        // copy. An earlier copy was freed above, and the caller frees the one returned.
        last = gst_structure_copy(fields);
      }
      gst_message_unref(message);
    }
    return last;
  }
  GstBus* bus;
};

// What the statistics say of one plugin: its frames, or -1 when it is not listed.
long pluginFrames(const GstStructure* stats, const char* plugin) {
  // A missing plugins field skips the loop and gives -1. That differs from 0, which means a plugin
  // that is listed but has had no frames. When a name is listed twice, the first entry counts.
  const GValue* plugins = gst_structure_get_value(stats, "plugins");
  for (guint i = 0; plugins != nullptr && i < gst_value_array_get_size(plugins); ++i) {
    const GstStructure* entry = gst_value_get_structure(gst_value_array_get_value(plugins, i));
    guint64 frames = 0;
    if (std::strcmp(gst_structure_get_string(entry, "name"), plugin) == 0 &&
        gst_structure_get_uint64(entry, "frames", &frames)) {
      return static_cast<long>(frames);
    }
  }
  return -1;
}

class ElementTest : public ::testing::Test {
 protected:
  // The harness is null when a test has torn it down itself or never started one. The bus goes
  // later, with the fixture, and has its own reference, so it can outlive the element.
  void TearDown() override {
    if (harness != nullptr) {
      gst_harness_teardown(harness);
    }
  }
  // Overwrites harness without freeing it, so a test that starts again must tear the former one
  // down first. The bus is attached before the first frame, so that what the element posts while
  // frames flow stays readable.
  GstHarness* start(const std::string& description, const Picture& picture) {
    harness = gst_harness_new_parse(description.c_str());
    bus = std::make_unique<Bus>(harness->element);
    gst_harness_set_src_caps_str(harness, picture.caps().c_str());
    gst_harness_play(harness);
    return harness;
  }
  // Pushes the picture and returns the buffer that comes out.
  GstBuffer* through(const Picture& picture) {
    // The push takes over the new buffer, whatever it returns. The pull gives null if no buffer
    // arrives before its timeout; otherwise the caller owns the result.
    EXPECT_EQ(gst_harness_push(harness, picture.buffer()), GST_FLOW_OK);
    return gst_harness_pull(harness);
  }
  // Empty means equal, so a test compares with "" and a failure prints the place of the first
  // wrong pixel.
  std::string passes(const Picture& picture, const Picture& expected) {
    GstBuffer* out = through(picture);
    const std::string where = out == nullptr ? "no buffer came out" : difference(out, expected);
    if (out != nullptr) {
      gst_buffer_unref(out);
    }
    return where;
  }

  GstHarness* harness = nullptr;
  std::unique_ptr<Bus> bus;
};

struct SizeCase {
  int32_t width, height, padding;
};
// The odd sizes make the chroma planes round up: 37x23 has chroma of 19x12. At 2x2 each chroma
// plane is a single pixel. The paddings make strides both equal to and wider than the rows.
const SizeCase kSizeCases[] = {{64, 48, 0}, {160, 120, 16}, {37, 23, 3}, {2, 2, 0}, {641, 479, 64}};

TEST_F(ElementTest, MasksFramesOfEverySizeAndStrideAsTheSampleMaskDoes) {
  for (const SizeCase& size : kSizeCases) {
    const Picture picture(size.width, size.height, size.padding);
    start("zorvskivfilter modules=" + kMask, picture);
    // Each pass pushes a fresh buffer of the unmasked picture, so the expected result is one mask
    // pass for each of the three frames.
    for (int frame = 0; frame < 3; ++frame) {
      EXPECT_EQ(passes(picture, picture.masked()), "")
          << size.width << "x" << size.height << " +" << size.padding;
    }
    gst_harness_teardown(harness);
    // Without this, TearDown would free the last harness a second time.
    harness = nullptr;
  }
}

TEST_F(ElementTest, CopiesABufferThatIsNotWritableAndLeavesTheOriginal) {
  const Picture picture(64, 48, 0);
  start("zorvskivfilter modules=" + kMask, picture);
  GstBuffer* shared = picture.buffer();
  // The push gives one reference away and the test keeps this one, so the count is two when the
  // element gets the buffer, and the base class has to copy it before the mask writes.
  gst_buffer_ref(shared);  // a second owner: not writable
  ASSERT_EQ(gst_harness_push(harness, shared), GST_FLOW_OK);
  GstBuffer* out = gst_harness_pull(harness);
  EXPECT_NE(out, shared);
  EXPECT_EQ(difference(out, picture.masked()), "");
  // The original must still hold the unmasked pattern, which shows that the mask wrote to the
  // copy.
  EXPECT_EQ(difference(shared, picture), "");
  gst_buffer_unref(out);
  gst_buffer_unref(shared);
}

TEST_F(ElementTest, SwitchesBetweenFramesAndPassesFramesUntouchedAtNoCopyWhileDisabled) {
  const Picture picture(64, 48, 0);
  start("zorvskivfilter name=f modules=" + kMask, picture);
  GstElement* filter = gst_bin_get_by_name(GST_BIN(harness->element), "f");
  // Three frames on and three off, with a switch in both directions and two disabled frames in a
  // row. The counts checked at the end follow from this list.
  for (const bool enabled : {true, false, true, false, false, true}) {
    g_object_set(filter, "enabled", enabled, nullptr);
    GstBuffer* in = picture.buffer();
    // The extra reference keeps the buffer alive after the push, so its address can be compared
    // with the output's. It also makes the buffer not writable, so an element that asked for a
    // writable one while disabled would show up as a copy.
    gst_buffer_ref(in);
    ASSERT_EQ(gst_harness_push(harness, in), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(harness);
    EXPECT_EQ(difference(out, enabled ? picture.masked() : picture), "") << enabled;
    if (!enabled) {
      EXPECT_EQ(out, in) << "a disabled element copied the buffer";
    }
    gst_buffer_unref(out);
    gst_buffer_unref(in);
  }
  // Asks for the statistics now, as the message sent once a second may not have come yet in so
  // short a run.
  g_signal_emit_by_name(filter, "post-stats");
  GstStructure* stats = bus->lastStats("f");
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(pluginFrames(stats, "privacy mask"), 3);
  guint64 passed = 0;
  EXPECT_TRUE(gst_structure_get_uint64(stats, "passed", &passed));
  EXPECT_EQ(passed, 3u);
  gst_structure_free(stats);
  // gst_bin_get_by_name returned a reference, which the test has to give back.
  gst_object_unref(filter);
}

TEST_F(ElementTest, TakesANewPluginListBetweenFramesAndKeepsItsListForOneItCannotFollow) {
  const Picture picture(64, 48, 0);
  start("zorvskivfilter name=f modules=" + kMask + "," + kRenderCounter, picture);
  GstElement* filter = gst_bin_get_by_name(GST_BIN(harness->element), "f");
  // No list is set yet, so the element uses those plugins of its modules that have a capture
  // handler. The render counter has none, which leaves the mask.
  EXPECT_EQ(passes(picture, picture.masked()), "");
  g_object_set(filter, "plugins", "privacy mask,privacy mask", nullptr);  // twice: the same pixels
  EXPECT_EQ(passes(picture, picture.masked().masked()), "");
  // From here both lists are refused, the first for an unknown name and the second for a plugin
  // without a capture handler. The double mask stays in force, so the expected picture does not
  // change.
  g_object_set(filter, "plugins", "no such plugin", nullptr);
  EXPECT_EQ(passes(picture, picture.masked().masked()), "");
  g_object_set(filter, "plugins", "render frame counter", nullptr);
  EXPECT_EQ(passes(picture, picture.masked().masked()), "");
  const std::vector<std::string> warnings = bus->texts(GST_MESSAGE_WARNING);
  // Asserted, not just expected, because the lines below index the vector. The warnings come in
  // the order in which the lists were set.
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_NE(warnings[0].find("no plugin named 'no such plugin'"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[1].find("has no capture handler"), std::string::npos) << warnings[1];
  gst_object_unref(filter);
}

TEST_F(ElementTest, CaptureAndRenderElementsShareOneManagerAndItsPlugins) {
  const Picture picture(64, 48, 0);
  // The render element names a plugin that only the capture element's modules registered.
  start("zorvskivfilter name=c modules=" + kMask + "," + kRenderCounter +
            " plugins=\"privacy mask\" ! zorvskivfilter name=r path=render plugins=\"render frame counter\"",
        picture);
  for (int frame = 0; frame < 4; ++frame) {
    // The counter leaves the pixels alone, so what comes out of both elements is the picture
    // masked once.
    EXPECT_EQ(passes(picture, picture.masked()), "");
  }
  GstElement* render = gst_bin_get_by_name(GST_BIN(harness->element), "r");
  g_signal_emit_by_name(render, "post-stats");
  // Both elements post to the same bus, so the name keeps the capture element's statistics out.
  GstStructure* stats = bus->lastStats("r");
  ASSERT_NE(stats, nullptr);
  EXPECT_STREQ(gst_structure_get_string(stats, "path"), "render");
  EXPECT_EQ(pluginFrames(stats, "render frame counter"), 4);
  gst_structure_free(stats);
  gst_object_unref(render);
}

TEST_F(ElementTest, AThrowingHandlerIsAWarningNamingThePluginAndFramesGoOn) {
  const Picture picture(64, 48, 0);
  start("zorvskivfilter modules=" + kThrows + "," + kMask, picture);
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(passes(picture, picture.masked()), "") << "the mask after the throwing plugin still runs";
  }
  const std::vector<std::string> warnings = bus->texts(GST_MESSAGE_WARNING);
  // The plugin throws on each of the three frames, yet one warning is posted, since the frames
  // follow each other well within a second.
  ASSERT_EQ(warnings.size(), 1u) << "one warning a second at most";
  EXPECT_NE(warnings[0].find("plugin 'throws' threw"), std::string::npos) << warnings[0];
  EXPECT_NE(warnings[0].find("no frames today"), std::string::npos) << warnings[0];
  EXPECT_TRUE(bus->texts(GST_MESSAGE_ERROR).empty());
}

TEST_F(ElementTest, TakesPluginsOfTheApplicationsOwnWhileInNull) {
  const Picture picture(64, 48, 0);
  GstElement* filter = gst_element_factory_make("zorvskivfilter", nullptr);
  gboolean added = FALSE;
  // Must come before the harness, which takes the element out of NULL. The factory travels as a
  // plain pointer because the signal's parameter is G_TYPE_POINTER; the element casts it back.
  g_signal_emit_by_name(filter, "add-plugin", "application mask",
                        reinterpret_cast<gpointer>(findSamplePlugin("mask")->factory), &added);
  EXPECT_TRUE(added);
  harness = gst_harness_new_with_element(filter, "sink", "src");
  gst_harness_set_src_caps_str(harness, picture.caps().c_str());
  gst_harness_play(harness);
  EXPECT_EQ(passes(picture, picture.masked()), "");
  // added is still TRUE from the first call, so the FALSE expected below can only come from this
  // one.
  g_signal_emit_by_name(filter, "add-plugin", "too late",
                        reinterpret_cast<gpointer>(findSamplePlugin("overlay")->factory), &added);
  EXPECT_FALSE(added);
  gst_object_unref(filter);
}

// A render plugin of the test's own that keeps the times of the last frame it saw.
struct TimesSeen {
  static inline std::int64_t presentationUs = -1;
  static inline std::int64_t renderUs = -1;
};
class TimeKeeper final : public IZorvRTCAvPlugin, IZorvRTCRenderFrameHandler {
 public:
  void* queryInterface(std::uint32_t identifier) override {
    // The cast comes before the conversion to void*: the handler is the second base and may lie at
    // another address than the object, and the receiver takes the pointer for exactly that
    // interface.
    return identifier == kRenderFrameHandlerId ? static_cast<IZorvRTCRenderFrameHandler*>(this) : nullptr;
  }
  // first is the video frame and second the render time, an int64 in microseconds.
  void onRenderFrame(void* first, void* second) override {
    TimesSeen::presentationUs = static_cast<ZorvRTCVideoFrame*>(first)->presentationTimeUs;
    TimesSeen::renderUs = *static_cast<std::int64_t*>(second);
  }
};
IZorvRTCAvPlugin* makeTimeKeeper() {
  return new TimeKeeper();
}

TEST_F(ElementTest, GivesTheBuffersTimeOrTheCaptureTimeAttachedToIt) {
  const Picture picture(16, 16, 0);
  GstElement* filter = gst_element_factory_make("zorvskivfilter", nullptr);
  // Set while the element is in NULL, because the path is read when the element starts.
  gst_util_set_object_arg(G_OBJECT(filter), "path", "render");
  gboolean added = FALSE;
  g_signal_emit_by_name(filter, "add-plugin", "time keeper", reinterpret_cast<gpointer>(&makeTimeKeeper),
                        &added);
  ASSERT_TRUE(added);
  harness = gst_harness_new_with_element(filter, "sink", "src");
  // The harness has its own reference, which keeps the element alive from here on.
  gst_object_unref(filter);
  gst_harness_set_src_caps_str(harness, picture.caps().c_str());
  gst_harness_play(harness);
  // The harness's test clock, at base time 0, stands at 50 ms: the frame is rendered then.
  ASSERT_TRUE(gst_harness_set_time(harness, 50 * GST_MSECOND));
  GstBuffer* plain = picture.buffer();
  // The presentation time is the running time, 40 ms, plus the base time, 0, so 40000 us. The
  // render time is the clock's 50 ms, so 50000 us.
  GST_BUFFER_PTS(plain) = 40 * GST_MSECOND;
  gst_buffer_unref(gst_harness_push_and_pull(harness, plain));
  EXPECT_EQ(TimesSeen::presentationUs, 40000);
  EXPECT_EQ(TimesSeen::renderUs, 50000);
  GstBuffer* stamped = picture.buffer();
  GST_BUFFER_PTS(stamped) = 80 * GST_MSECOND;
  // The caps must match the ones the element looks for; with others, the meta would be ignored and
  // the result would be 80000, from the buffer's 80 ms.
  GstCaps* reference = gst_caps_from_string("timestamp/x-zorv-skiv-capture");
  gst_buffer_add_reference_timestamp_meta(stamped, reference, 12345 * GST_USECOND, GST_CLOCK_TIME_NONE);
  gst_caps_unref(reference);
  gst_buffer_unref(gst_harness_push_and_pull(harness, stamped));
  // The attached 12345 us replaces the buffer's time, while the render time still comes from the
  // clock, which has not moved.
  EXPECT_EQ(TimesSeen::presentationUs, 12345);
  EXPECT_EQ(TimesSeen::renderUs, 50000);
}

// One row per property setting: the value given, and the value read back.
struct PropertyCase {
  const char* property;
  const char* value;
  const char* expected;
};
// Each row runs on a new element, so a refused value reads back as the default: "sideways" leaves
// path at capture and "maybe" leaves enabled true. The module path need not exist, as nothing is
// loaded while the element stays in NULL.
const PropertyCase kPropertyCases[] = {
    {"path", "render", "render"},  {"path", "capture", "capture"}, {"path", "sideways", "capture"},
    {"enabled", "false", "false"}, {"enabled", "true", "true"},    {"enabled", "maybe", "true"},
    {"plugins", "a, b", "a, b"},   {"modules", "/x.so", "/x.so"},  {"modules", "", ""},
};

TEST(ElementPropertyTest, TakesEachValidValueAndRefusesInvalidOnes) {
  for (const PropertyCase& c : kPropertyCases) {
    GstElement* filter = gst_element_factory_make("zorvskivfilter", nullptr);
    ASSERT_NE(filter, nullptr);
    // A value that does not parse leaves the property as it was.
    gst_util_set_object_arg(G_OBJECT(filter), c.property, c.value);
    GValue value = G_VALUE_INIT;
    g_object_get_property(G_OBJECT(filter), c.property, &value);
    // Strings are copied as they are, because serializing could add quotes or escapes to a text
    // such as "a, b". Both branches return memory for g_free.
    gchar* text = G_VALUE_HOLDS_STRING(&value) ? g_value_dup_string(&value) : gst_value_serialize(&value);
    EXPECT_STREQ(text, c.expected) << c.property << "=" << c.value;
    g_free(text);
    g_value_unset(&value);
    gst_object_unref(filter);
  }
}

// One row per element that cannot start: its properties and what the error says.
struct StartCase {
  const char* tag;
  std::string properties;
  std::string error;
};

TEST(ElementStartTest, AnElementThatCannotStartIsAnErrorWithTheReason) {
  // The mask has no render handler. On the render path that is no error when no list is given, as
  // the element then just has no plugins, but it is one when the list names the mask.
  const StartCase cases[] = {
      {"missing module", "modules=/no/such/module.so", "/no/such/module.so: "},
      {"factory makes nothing", "modules=" + kMakesNone, kMakesNone + ": "},
      {"unknown plugin", "modules=" + kMask + " plugins=overlay", "no plugin named 'overlay' is registered"},
      {"plugin of the other path", "path=render modules=" + kMask, ""},
      {"mask on the render path", "path=render modules=" + kMask + " plugins=\"privacy mask\"",
       "plugin 'privacy mask' has no render handler"},
  };
  for (const StartCase& c : cases) {
    GError* parseError = nullptr;
    GstElement* pipeline =
        gst_parse_launch(("fakesrc ! zorvskivfilter " + c.properties + " ! fakesink").c_str(), &parseError);
    ASSERT_NE(pipeline, nullptr) << c.tag;
    // Attached while the pipeline is still in NULL, so errors from the first state change are
    // caught.
    Bus bus(pipeline);
    // Going to PAUSED passes through READY, so both opening the element and starting it are
    // covered.
    const GstStateChangeReturn result = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    const std::vector<std::string> errors = bus.texts(GST_MESSAGE_ERROR);
    if (c.error.empty()) {
      // Not compared with SUCCESS, because a pipeline whose sink waits for its first buffer
      // answers ASYNC.
      EXPECT_NE(result, GST_STATE_CHANGE_FAILURE) << c.tag << ": no plugin for its path is no error";
      EXPECT_TRUE(errors.empty()) << c.tag;
    } else {
      EXPECT_EQ(result, GST_STATE_CHANGE_FAILURE) << c.tag;
      ASSERT_EQ(errors.size(), 1u) << c.tag;
      // rfind from position 0 can match at index 0 alone, so this is a test of how the text
      // begins. The reason after the module's path may vary with the platform.
      EXPECT_EQ(errors[0].rfind(c.error, 0), 0u) << c.tag << ": " << errors[0];
    }
    // An element has to be back in NULL before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
}

// Runs the pipeline to its end and returns the last statistics of the element named f.
GstStructure* runToEnd(GstElement* pipeline) {
  // Each run gets a new bus, so messages left from an earlier run are not read.
  Bus bus(pipeline);
  EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // An error ends the wait too, and the limit of 10 seconds turns a stalled pipeline into a
  // failure instead of a hang. The pop discards statistics posted before the end, so they are
  // asked for again below.
  GstMessage* end = gst_bus_timed_pop_filtered(
      bus.bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  EXPECT_NE(end, nullptr);
  EXPECT_EQ(end != nullptr ? GST_MESSAGE_TYPE(end) : GST_MESSAGE_UNKNOWN, GST_MESSAGE_EOS);
  if (end != nullptr) {
    gst_message_unref(end);
  }
  GstElement* filter = gst_bin_get_by_name(GST_BIN(pipeline), "f");
  g_signal_emit_by_name(filter, "post-stats");
  gst_object_unref(filter);
  GstStructure* stats = bus.lastStats("f");  // before NULL, which flushes the bus
  EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  return stats;
}

// The application switches the element and changes its plugins while a streaming thread hands it frames:
// every frame either reaches the plugins or passes, and none is lost or held for good.
TEST(ElementFlowTest, SwitchesAndChangesPluginsWhileFramesFlow) {
  constexpr int kFrames = 200;  // a live source at 400 frames a second: half a second of switching
  GstElement* pipeline =
      gst_parse_launch(("videotestsrc is-live=true num-buffers=" + std::to_string(kFrames) +
                        " ! video/x-raw,format=I420,width=64,height=48,framerate=400/1"
                        " ! zorvskivfilter "
                        "name=f modules=" +
                        kMask + " ! fakesink sync=false")
                           .c_str(),
                       nullptr);
  ASSERT_NE(pipeline, nullptr);
  Bus bus(pipeline);
  GstElement* filter = gst_bin_get_by_name(GST_BIN(pipeline), "f");
  ASSERT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  // Each list is one the element can follow. The empty one stands for the plugins of its own
  // module, here the mask once.
  const char* const lists[] = {"privacy mask", "privacy mask,privacy mask", "",
                               "privacy mask,privacy mask,privacy mask"};
  GstMessage* end = nullptr;
  // Three steps repeat: a new list, enabled, disabled. Change 0 sets lists[0], 3 sets lists[1],
  // and 12 is back at lists[0]. At 200 us or more each, 10000 changes last at least 2 seconds,
  // longer than the half second of frames.
  for (int change = 0; end == nullptr && change < 10000; ++change) {
    if (change % 3 == 0) {
      g_object_set(filter, "plugins", lists[(change / 3) % 4], nullptr);
    } else {
      g_object_set(filter, "enabled", change % 3 == 1, nullptr);
    }
    // Sets the pace of the changes and watches for the end at once. A frame comes every 2.5 ms, so
    // up to about a dozen changes fall between two frames.
    end = gst_bus_timed_pop_filtered(bus.bus, 200 * GST_USECOND,
                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  }
  // The changes can run out before the stream ends; the rest of it then gets up to 10 seconds.
  if (end == nullptr) {
    end = gst_bus_timed_pop_filtered(bus.bus, 10 * GST_SECOND,
                                     static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  }
  ASSERT_NE(end, nullptr) << "the frames stopped";
  EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
  gst_message_unref(end);
  g_signal_emit_by_name(filter, "post-stats");
  GstStructure* stats = bus.lastStats("f");
  ASSERT_NE(stats, nullptr);
  guint64 handed = 0;
  guint64 passed = 0;
  EXPECT_TRUE(gst_structure_get_uint64(stats, "frames", &handed));
  EXPECT_TRUE(gst_structure_get_uint64(stats, "passed", &passed));
  // Each frame must be counted once, as handed or as passed. A lost frame would make the sum fall
  // short of 200, and one counted twice would exceed it.
  EXPECT_EQ(handed + passed, static_cast<guint64>(kFrames));
  // Both counts must be above zero, or the switching never met a frame and the sum would prove
  // little.
  EXPECT_GT(handed, 0u);
  EXPECT_GT(passed, 0u);
  gst_structure_free(stats);
  gst_object_unref(filter);
  EXPECT_EQ(gst_element_set_state(pipeline, GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
  gst_object_unref(pipeline);
}

TEST(ElementRestartTest, RunsAgainAfterGoingToNullWithAFreshManager) {
  GstElement* pipeline =
      gst_parse_launch(("videotestsrc num-buffers=12 ! video/x-raw,format=I420,width=64,height=48 ! "
                        "zorvskivfilter name=f modules=" +
                        kMask + " ! fakesink")
                           .c_str(),
                       nullptr);
  ASSERT_NE(pipeline, nullptr);
  // The same pipeline runs twice, with a trip to NULL in between. The second run must report 12
  // again and not 24, so the plugin's count starts anew.
  for (int run = 0; run < 2; ++run) {
    GstStructure* stats = runToEnd(pipeline);
    ASSERT_NE(stats, nullptr) << "run " << run;
    EXPECT_EQ(pluginFrames(stats, "privacy mask"), 12) << "run " << run;
    gst_structure_free(stats);
  }
  gst_object_unref(pipeline);
}

}  // namespace
