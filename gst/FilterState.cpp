/*
 * Connects one element's settings and state changes to the process-wide plugin manager, and
 * carries its frames there. Control calls run in the order open, start, stop, close and change the
 * state under settings. Each new plugins list becomes a Selection published through the atomic
 * current, which the frame calls read without the lock, so a frame is handed on with the old list
 * or the new one, not a mixture. Where both locks are needed, settings is taken before the mutex
 * of ProcessPlugins.
 */
#include "FilterState.h"

#include <algorithm>

namespace zorv::skiv::gst {
namespace {

constexpr std::int64_t kStatsInterval = G_USEC_PER_SEC;    // between two statistics messages
constexpr std::int64_t kWarningInterval = G_USEC_PER_SEC;  // between two warnings of one plugin

const char* const kPathNames[kPathCount] = {"capture", "render"};

}  // namespace

// "a, b,,c " gives a, b and c. An empty string, or one of only commas, spaces and tabs, gives no
// items, which select takes as the request for the default plugins.
std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> items;
  std::size_t begin = 0;
  // begin may equal the size, as after the comma that ends "a,": substr accepts that position and
  // gives an empty item, which is dropped. The last item moves begin to size + 1, which ends the
  // loop.
  while (begin <= list.size()) {
    std::size_t end = list.find(',', begin);
    end = end == std::string::npos ? list.size() : end;
    std::string item = list.substr(begin, end - begin);
    const std::size_t first = item.find_first_not_of(" \t");
    const std::size_t last = item.find_last_not_of(" \t");
    if (first != std::string::npos) {
      items.push_back(item.substr(first, last - first + 1));
    }
    begin = end + 1;
  }
  return items;
}

void FilterState::setPath(Path path) {
  std::lock_guard<std::mutex> lock(settings);
  pathSetting = path;
}

void FilterState::setModules(const std::string& modules) {
  std::lock_guard<std::mutex> lock(settings);
  moduleSetting = modules;
}

// The text is stored before it is tried, so plugins() returns the new list even when the running
// selection refuses it, and the next start tries that text again.
void FilterState::setPlugins(const std::string& plugins) {
  std::string error;
  {
    std::lock_guard<std::mutex> lock(settings);
    pluginSetting = plugins;
    if (!started || select(plugins, error)) {
      return;
    }
  }
  // Posted after the lock is released: a synchronous bus handler runs on this thread and may call
  // back into a method that takes settings, which is not recursive.
  GST_ELEMENT_WARNING(element, LIBRARY, SETTINGS, ("%s; the plugins stay as they were", error.c_str()),
                      (nullptr));
}

void FilterState::setEnabled(bool enabled) {
  std::lock_guard<std::mutex> lock(settings);
  enabledSetting.store(enabled, std::memory_order_relaxed);
  if (started) {
    updateDelivery();
  }
}

bool FilterState::addPlugin(const std::string& name, PluginFactory factory) {
  std::lock_guard<std::mutex> lock(settings);
  // Refused while open because the list is handed to the manager only in open; a later entry would
  // not be registered.
  if (opened || name.empty() || factory == nullptr) {
    return false;
  }
  applicationPlugins.push_back(ApplicationPlugin{name, factory});
  return true;
}

Path FilterState::path() const {
  std::lock_guard<std::mutex> lock(settings);
  return pathSetting;
}

std::string FilterState::modules() const {
  std::lock_guard<std::mutex> lock(settings);
  return moduleSetting;
}

std::string FilterState::plugins() const {
  std::lock_guard<std::mutex> lock(settings);
  return pluginSetting;
}

bool FilterState::enabled() const {
  return enabledSetting.load(std::memory_order_relaxed);
}

bool FilterState::open() {
  std::string error;
  {
    std::lock_guard<std::mutex> lock(settings);
    // A failed open can leave the plugins registered before the failure in this list, so each
    // attempt starts from an empty one.
    fromModules.clear();
    opened = ProcessPlugins::get().open(splitList(moduleSetting), applicationPlugins, fromModules, error);
    if (opened) {
      return true;
    }
  }
  GST_ELEMENT_ERROR(element, LIBRARY, INIT, ("%s", error.c_str()), (nullptr));
  return false;
}

void FilterState::close() {
  std::lock_guard<std::mutex> lock(settings);
  // The close of ProcessPlugins counts elements down, so it must match one successful open; the
  // flag makes a second close, or one after a failed open, do nothing.
  if (opened) {
    opened = false;
    // These point into the plugins that the last close destroys, so they go first.
    fromModules.clear();
    ProcessPlugins::get().close();
  }
}

bool FilterState::start() {
  std::string error;
  {
    std::lock_guard<std::mutex> lock(settings);
    // Entries of a Selection point into stats. Clearing it here is possible because stop has
    // dropped the selections, while stopping leaves the numbers themselves in place.
    stats.clear();
    framesHanded.store(0, std::memory_order_relaxed);
    framesPassed.store(0, std::memory_order_relaxed);
    lastStats = g_get_monotonic_time();
    // Fixed for the whole run: the handlers chosen, the positions reserved and the delivery count
    // belong to this path, so a setPath meanwhile must not reach them.
    streamingPath = pathSetting;
    started = true;
    if (select(pluginSetting, error)) {
      return true;
    }
    started = false;
  }
  GST_ELEMENT_ERROR(element, LIBRARY, SETTINGS, ("%s", error.c_str()), (nullptr));
  return false;
}

void FilterState::stop() {
  std::lock_guard<std::mutex> lock(settings);
  if (!started) {
    return;
  }
  // Takes back this element's share of the path's count, and must happen before close, which may
  // release the manager.
  if (delivering) {
    ProcessPlugins::get().setDelivering(streamingPath, false);
    delivering = false;
  }
  started = false;
  // Unpublished before the selections are freed. The streaming thread reads them without the lock,
  // so it must have finished its last frame by now.
  current.store(nullptr, std::memory_order_release);
  selections.clear();
}

// Works in two steps: first it resolves every name, and only then changes anything, so a bad name
// returns false with the published selection, the counters and the delivery untouched.
bool FilterState::select(const std::string& names, std::string& error) {
  const char* const pathName = kPathNames[streamingPath];
  std::vector<const RegisteredPlugin*> chosen;
  if (splitList(names).empty()) {
    // By default, every plugin of the element's own modules that has a handler for its path.
    std::copy_if(
        fromModules.begin(), fromModules.end(), std::back_inserter(chosen),
        [this](const RegisteredPlugin* plugin) { return plugin->handlers[streamingPath] != nullptr; });
  }
  for (const std::string& name : splitList(names)) {
    const RegisteredPlugin* plugin = ProcessPlugins::get().find(name);
    if (plugin == nullptr) {
      error = "no plugin named '" + name + "' is registered: name its module in the modules property";
      return false;
    }
    if (plugin->handlers[streamingPath] == nullptr) {
      error =
          "plugin '" + name + "' has no " + pathName + " handler: it cannot be on the " + pathName + " path";
      return false;
    }
    chosen.push_back(plugin);
  }
  auto selection = std::make_unique<Selection>();
  for (const RegisteredPlugin* plugin : chosen) {
    // Counters are found by plugin name, so a plugin that leaves the list and comes back during
    // one start goes on counting. A name given twice makes two entries with one shared counter,
    // which then grows by two per frame.
    std::unique_ptr<PluginStats>& counted = stats[plugin->name];
    if (!counted) {
      counted = std::make_unique<PluginStats>();
    }
    selection->entries.push_back(Selection::Entry{plugin, plugin->handlers[streamingPath], counted.get()});
  }
  // Room comes before publishing: if a frame saw three entries while the path had two positions,
  // the third plugin would not be called.
  ProcessPlugins::get().reserve(streamingPath, selection->entries.size());
  current.store(selection.get(), std::memory_order_release);
  selections.push_back(std::move(selection));  // kept until stop: a frame may still read the one before
  updateDelivery();
  return true;
}

void FilterState::updateDelivery() {
  const Selection* const selection =
      current.load(std::memory_order_relaxed);  // relaxed: ours, under settings
  const bool deliver =
      enabledSetting.load(std::memory_order_relaxed) && selection != nullptr && !selection->entries.empty();
  // ProcessPlugins counts elements, so only changes are passed on; repeating true for the same
  // element would count it twice and keep the path enabled after it stops.
  if (deliver != delivering) {
    ProcessPlugins::get().setDelivering(streamingPath, deliver);
    delivering = deliver;
  }
}

bool FilterState::handsOn() {
  const std::int64_t now = g_get_monotonic_time();
  if (now - lastStats >= kStatsInterval) {
    // Set before posting, so the next message is due a full interval after this one began, not one
    // per frame.
    lastStats = now;
    postStats();
  }
  const Selection* const selection = current.load(std::memory_order_acquire);
  const bool on =
      enabledSetting.load(std::memory_order_relaxed) && selection != nullptr && !selection->entries.empty();
  // A frame refused here is counted as passed at once; one accepted is counted by handFrame, as
  // handed or passed, so it is counted once if the caller calls only one after the other.
  if (!on) {
    framesPassed.fetch_add(1, std::memory_order_relaxed);
  }
  return on;
}

void FilterState::handFrame(GstVideoFrame& mapped, GstClockTime captureTime, GstClockTime renderTime) {
  const Selection* const selection = current.load(std::memory_order_acquire);
  // Checked again because another thread can change the switch or the list between the two calls.
  if (!enabledSetting.load(std::memory_order_relaxed) || selection == nullptr || selection->entries.empty()) {
    framesPassed.fetch_add(1, std::memory_order_relaxed);
    return;  // switched off since handsOn
  }
  ZorvRTCVideoFrame frame{};
  frame.width = GST_VIDEO_FRAME_WIDTH(&mapped);
  frame.height = GST_VIDEO_FRAME_HEIGHT(&mapped);
  for (int plane = 0; plane < kZorvRTCPlaneCount; ++plane) {
    frame.planes[plane] = static_cast<std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, plane));
    frame.strides[plane] = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, plane);
  }
  // A time of 1,500,000 ns becomes 1500 µs. An invalid clock time becomes 0, not a huge number.
  const auto micros = [](GstClockTime time) {
    return GST_CLOCK_TIME_IS_VALID(time) ? static_cast<std::int64_t>(GST_TIME_AS_USECONDS(time)) : 0;
  };
  frame.presentationTimeUs = micros(captureTime);
  std::int64_t renderTimeUs = micros(renderTime);
  frame.writable = 1;
  FrameUnderWay underWay;
  underWay.selection = selection;
  // frame, renderTimeUs and underWay live on this stack, so the plugins may use their addresses
  // only until deliver returns.
  ProcessPlugins::get().deliver(streamingPath, &frame, &renderTimeUs, underWay);
  framesHanded.fetch_add(1, std::memory_order_relaxed);
  if (underWay.threwAt >= 0) {
    const Selection::Entry& entry = selection->entries[static_cast<std::size_t>(underWay.threwAt)];
    const std::int64_t now = g_get_monotonic_time();
    // Zero means that this plugin has not warned since start. After a warning at 10.0 s, a throw
    // at 10.5 s is only counted, and one at 11.0 s is posted again with the total so far.
    if (entry.stats->lastWarning == 0 || now - entry.stats->lastWarning >= kWarningInterval) {
      entry.stats->lastWarning = now;
      GST_ELEMENT_WARNING(
          element, LIBRARY, FAILED,
          ("plugin '%s' threw: %s (%llu times so far); the frame went on", entry.plugin->name.c_str(),
           underWay.threwText.c_str(),
           static_cast<unsigned long long>(entry.stats->throws.load(std::memory_order_relaxed))),
          (nullptr));
    }
  }
}

void FilterState::postStats() {
  GstStructure* structure = nullptr;
  {
    std::lock_guard<std::mutex> lock(settings);
    GValue plugins = G_VALUE_INIT;
    gst_value_array_init(&plugins, 0);
    const Selection* const selection = current.load(std::memory_order_relaxed);  // relaxed: under settings
    // Without a selection, as before start or after stop, the message still goes out, with an
    // empty plugins array.
    for (std::size_t i = 0; selection != nullptr && i < selection->entries.size(); ++i) {
      const Selection::Entry& entry = selection->entries[i];
      const std::uint64_t frames = entry.stats->frames.load(std::memory_order_relaxed);
      const std::uint64_t nanoseconds = entry.stats->nanoseconds.load(std::memory_order_relaxed);
      GValue plugin = G_VALUE_INIT;
      g_value_init(&plugin, GST_TYPE_STRUCTURE);
      // The mean is over calls: 3,000,000 ns in 2 frames gives 1500.0 µs. The test for zero frames
      // avoids dividing by zero before the first call.
      GstStructure* fields = gst_structure_new(
          "plugin", "name", G_TYPE_STRING, entry.plugin->name.c_str(), "frames", G_TYPE_UINT64,
          static_cast<guint64>(frames), "mean-handler-us", G_TYPE_DOUBLE,
          frames == 0 ? 0.0 : static_cast<double>(nanoseconds) / 1000.0 / static_cast<double>(frames),
          "throws", G_TYPE_UINT64, static_cast<guint64>(entry.stats->throws.load(std::memory_order_relaxed)),
          nullptr);
      // Ownership moves up at each step: plugin takes fields, the array takes plugin, and the
      // message structure takes the array, so nothing is freed here.
      g_value_take_boxed(&plugin, fields);
      gst_value_array_append_and_take_value(&plugins, &plugin);
    }
    structure = gst_structure_new(
        "zorvskivfilter-stats", "path", G_TYPE_STRING, kPathNames[streamingPath], "frames", G_TYPE_UINT64,
        static_cast<guint64>(framesHanded.load(std::memory_order_relaxed)), "passed", G_TYPE_UINT64,
        static_cast<guint64>(framesPassed.load(std::memory_order_relaxed)), nullptr);
    gst_structure_take_value(structure, "plugins", &plugins);
  }
  gst_element_post_message(element, gst_message_new_element(GST_OBJECT(element), structure));
}

}  // namespace zorv::skiv::gst
