// What the GStreamer hosts share: pipelines from gst-launch descriptions, I420 buffers mapped as
// ZorvRTCVideoFrame pictures, and frames written out as PNG or raw I420.
#ifndef ZORV_SKIV_EXAMPLES_GSTSUPPORT_GSTREAMERSUPPORT_H
#define ZORV_SKIV_EXAMPLES_GSTSUPPORT_GSTREAMERSUPPORT_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdio>
#include <string>

#include <utility>
#include <vector>

#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples {

// The plugins that a host's zorvskivfilter elements register: factories of its own, by name, then
// plugin modules by path, each in order.
struct FilterPlugins {
  std::vector<std::pair<std::string, PluginFactory>> own;
  std::vector<std::string> modules;
};

// Makes this build's zorvskivfilter element known to GStreamer, unless it is already; false, with a
// one-line message, when it cannot be loaded.
bool loadFilterElement(std::string& error);

// A new zorvskivfilter element (path "capture" or "render"), in NULL, that registers plugins when it
// leaves NULL; null when the element is unknown.
GstElement* makeFilter(const char* name, const char* path, const FilterPlugins& plugins);
// Takes element from NULL to READY, where zorvskivfilter elements make the manager and register their
// plugins. False, with the text of the error on the element's bus, when it cannot.
bool getReady(GstElement* element, std::string& error);
// Hands plugins to a zorvskivfilter element that is still in NULL.
void handPlugins(GstElement* filter, const FilterPlugins& plugins);

// Attaches a frame's capture time, in microseconds on the monotonic clock (the system clock of the
// pipelines), for a zorvskivfilter element downstream to give the plugins as its presentation time.
void attachCaptureTime(GstBuffer* buffer, int64_t captureUs);

// Calls enter on each streaming thread of the pipeline as it starts, for the host to count the records
// written there as its own. Before the pipeline plays.
void onStreamingThreads(GstElement* pipeline, void (*enter)());

// gst_init, or false with a one-line message on stderr.
bool initGStreamer();

// From here on, GLib's pool threads, GStreamer's streaming threads among them, stay parked until the
// process ends instead of ending on their own. For the end of a run: a thread that ends while exit()
// runs can meet a library's cleanup (libcrypto's, in the call) in its thread-local destructor and
// crash the process. Not before, so that each run's streaming threads start as GLib starts them.
void parkPoolThreadsUntilTheEnd();

// A pipeline from a gst-launch description; null with a one-line message naming the element that is
// not installed, or saying why the description does not parse. role starts the message.
GstElement* parsePipeline(const std::string& description, const char* role, std::string& error);

// Whether the bin has an element that makes data of its own: one with no input at all, such as
// videotestsrc, filesrc or uridecodebin. Without one, nothing ever flows and a run only waits.
bool hasSource(GstElement* bin);

// Whether an element of that name is installed; else a one-line message that says which package has it.
bool elementInstalled(const char* name, const char* package, std::string& error);

// Whether PNG snapshots can be written, as --snapshot-dir DIR asks when DIR is not empty; else a
// one-line message that names the option and the missing element's package.
bool snapshotsPossible(const std::string& directory, std::string& error);

// One I420 buffer mapped as a picture for the frame paths, writable when GStreamer allows, else
// read-only; unmapped again by the destructor. mapped() is false when GStreamer cannot map it at all.
class MappedFrame {
 public:
  MappedFrame(const GstVideoInfo& info, GstBuffer* buffer);
  ~MappedFrame();
  MappedFrame(const MappedFrame&) = delete;
  MappedFrame& operator=(const MappedFrame&) = delete;

  bool mapped() const { return isMapped; }
  ZorvRTCVideoFrame& picture() { return frame; }

 private:
  GstVideoFrame video{};
  ZorvRTCVideoFrame frame{};
  bool isMapped = false;
};

// Appends the picture as raw I420, plane after plane, each row without its padding. False when the
// file takes less than all of it.
bool writeI420(const ZorvRTCVideoFrame& frame, std::FILE* out);

// Writes the buffer, of those caps, as a PNG file at path. False, with a one-line reason in error,
// when it cannot be encoded or written.
bool writePng(GstBuffer* buffer, GstCaps* caps, const std::string& path, std::string& error);

// A bus's error message as "ELEMENT: text".
std::string describeBusError(GstMessage* message);
// Prints a bus's warning message on stderr: "warning from ELEMENT: text".
void printBusWarning(GstMessage* message);

// Prints message on stderr the first time only.
void warnOnce(std::atomic<bool>& warned, const std::string& message);

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_GSTSUPPORT_GSTREAMERSUPPORT_H
