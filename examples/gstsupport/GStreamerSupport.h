// What the GStreamer hosts share: pipelines from gst-launch descriptions, I420 buffers mapped as
// ZorvRTCVideoFrame pictures, and frames written out as PNG or raw I420.
#ifndef ZORV_SKIV_EXAMPLES_GSTSUPPORT_GSTREAMERSUPPORT_H
#define ZORV_SKIV_EXAMPLES_GSTSUPPORT_GSTREAMERSUPPORT_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "zorv_skiv/IZorvRTCEngine.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::examples {

// The frame source of an engine whose streaming threads start only after the observer is registered.
struct ObservedFrameSource : IZorvRTCFrameSource {
  int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* newObserver) override {
    observer = newObserver;  // before play: the streaming threads start after this store
    return 0;
  }
  IZorvRTCVideoFrameObserver* observer = nullptr;
};

// gst_init, or false with a one-line message on stderr.
bool initGStreamer();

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
