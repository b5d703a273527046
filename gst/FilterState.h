// The state of one zorvskivfilter element: its settings, and while it streams, the plugins it hands its
// frames to and what they did with them.
#ifndef ZORV_SKIV_GST_FILTERSTATE_H
#define ZORV_SKIV_GST_FILTERSTATE_H

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ProcessPlugins.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace zorv::skiv::gst {

class FilterState {
 public:
  explicit FilterState(GstElement* owner) : element(owner) {}

  // Application threads. path and modules take effect at the next start; plugins and enabled at once
  // while the element streams, between two frames. A plugins list that names what is not registered is
  // a warning while streaming, and the element goes on with the list it had.
  void setPath(Path path);
  void setModules(const std::string& modules);
  void setPlugins(const std::string& plugins);
  void setEnabled(bool enabled);
  // Application thread, while the element is in NULL: a plugin of the application's own, registered with
  // the manager when the element leaves NULL, before its modules, and counted among them. False once the
  // element has left NULL.
  bool addPlugin(const std::string& name, PluginFactory factory);
  Path path() const;
  std::string modules() const;
  std::string plugins() const;
  bool enabled() const;
  // Frames of the current or the last start: handed to the plugins, and passed untouched.
  std::uint64_t handedFrames() const { return framesHanded.load(std::memory_order_relaxed); }
  std::uint64_t passedFrames() const { return framesPassed.load(std::memory_order_relaxed); }

  // NULL to READY and back: open loads and registers the modules, and posts an element error and returns
  // false for a module that cannot be used or a plugin that the manager refuses.
  bool open();
  void close();
  // READY to PAUSED and back: start posts an element error and returns false for a plugins list that it
  // cannot follow.
  bool start();
  void stop();

  // Streaming thread, before each buffer: whether the element hands it to plugins, which needs a
  // writable buffer; the other frames pass untouched. Posts the statistics once a second.
  bool handsOn();
  // Streaming thread: hands one writable, mapped frame to the plugins, with its capture time as its
  // presentation time and, for render, the time at which it is rendered, both on one clock.
  void handFrame(GstVideoFrame& frame, GstClockTime captureTime, GstClockTime renderTime);

  // Posts the element message with each plugin's frame count and mean handler time. Any thread.
  void postStats();

 private:
  bool select(const std::string& names, std::string& error);  // with settings held, while started
  void updateDelivery();                                      // with settings held, while started

  GstElement* const element;
  mutable std::mutex settings;  // guards the settings and the start, stop and selection below
  Path pathSetting = kCapture;
  std::string moduleSetting;
  std::string pluginSetting;
  std::vector<ApplicationPlugin> applicationPlugins;
  std::atomic<bool> enabledSetting{true};  // relaxed: a switch read per frame; it publishes nothing

  // While open and streaming, guarded by settings; the streaming thread reads only the atomics.
  bool opened = false;
  bool started = false;
  bool delivering = false;  // counted by ProcessPlugins::setDelivering
  Path streamingPath = kCapture;
  std::vector<const RegisteredPlugin*> fromModules;
  std::map<std::string, std::unique_ptr<PluginStats>> stats;  // by plugin name, for this start
  std::vector<std::unique_ptr<Selection>> selections;         // each one published since start
  std::atomic<const Selection*> current{nullptr};  // acquire/release: a selection is built before use
  std::atomic<std::uint64_t> framesHanded{0};      // relaxed: counters
  std::atomic<std::uint64_t> framesPassed{0};
  std::int64_t lastStats = 0;  // monotonic µs; streaming thread only
};

// The items of a comma-separated list, trimmed, empty ones left out.
std::vector<std::string> splitList(const std::string& list);

}  // namespace zorv::skiv::gst

#endif  // ZORV_SKIV_GST_FILTERSTATE_H
