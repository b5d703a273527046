// The plugin management unit: the registry of plugins, the video frame observer and the manager.
#ifndef ZORV_SKIV_SRC_PLUGIN_ZORVSKIVAVPLUGINMANAGER_H
#define ZORV_SKIV_SRC_PLUGIN_ZORVSKIVAVPLUGINMANAGER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/IZorvRTCAvPluginContainer.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/IZorvRTCEngine.h"
#include "zorv_skiv/IZorvRTCVideoFrameObserver.h"

namespace zorv {
namespace skiv {

// One registered plugin.
struct PluginInfo {
  const char* name;                          // the caller's pointer; the text is not copied
  std::unique_ptr<IZorvRTCAvPlugin> plugin;  // the factory's object, owned
};

// Keeps the host's plugins in registration order under unique names. Host threads, one call at a time.
// Plugin code that calls back while a factory or a plugin destructor runs may look plugins up, but its
// addPlugin and clearPlugins are refused, and clearPlugins shows it an empty registry. A frame handler's
// clearPlugins on its frame's thread is refused too.
class ZorvRTCAvPluginContainer final : public IZorvRTCAvPluginContainer {
 public:
  ZorvRTCAvPluginContainer();
  ~ZorvRTCAvPluginContainer() override;
  void clearPlugins() override;
  std::int32_t getPluginCount() override;
  IZorvRTCAvPlugin* getPlugin(std::int32_t index) override;

  // Calls factory once and keeps its object under name, unless the container is busy, the name is
  // registered already, the factory makes nothing, or either argument is null. 0 when registered, -1
  // otherwise. name must stay alive and unchanged until clearPlugins or the container's destruction.
  std::int32_t addPlugin(const char* name, PluginFactory factory);

  // True while addPlugin or clearPlugins runs plugin code, which may call back.
  bool busy() const { return m_Busy; }
  // For an owner that lets go of a busy container: it deletes itself when the call under way returns.
  void deleteWhenIdle() { m_DeleteWhenIdle = true; }

 private:
  class Mutation;

  std::int32_t count = 0;               // pluginInfos.size(), except 0 while clearPlugins deletes
  std::vector<PluginInfo> pluginInfos;  // index = position of registration
  // A plain flag: the host makes one call at a time, so only the calling thread re-enters.
  bool m_Busy = false;
  bool m_DeleteWhenIdle = false;
};

// Fans each frame from the engine out to the collected handlers, in the order they were collected.
// A handler that throws is named in the log and the walk goes on with the next one.
class ZorvRTCPluginVideoFrameObserver final : public IZorvRTCVideoFrameObserver {
 public:
  ZorvRTCPluginVideoFrameObserver();
  ~ZorvRTCPluginVideoFrameObserver() override;

  // Engine threads, any number at once. Reads the capture flag once, at entry.
  bool onCaptureVideoFrame(void* frame) override;
  // Engine threads, any number at once. Reads the render flag at entry and before every handler.
  bool onRenderVideoFrame(void* first, void* second) override;
  bool queryFlagA() override;
  bool queryFlagB() override;

  // Host thread, also while frames flow. Return the flag as stored.
  bool setEnableCapture(bool enable);
  bool setEnableRender(bool enable);

  // Host thread, only while the path is disabled and none of its frames is in flight. Append the
  // handlers of the non-null plugins in plugins[0..count), in array order. Always 0.
  std::int32_t addCaptureHandlers(IZorvRTCAvPlugin* const* plugins, std::int32_t count);
  std::int32_t addRenderHandlers(IZorvRTCAvPlugin* const* plugins, std::int32_t count);

  // True while this thread walks this observer's handlers.
  bool walkedOnThisThread() const;
  // For an owner that lets go of it from one of its handlers: when this thread's walk returns, the
  // observer deletes itself, then the plugins' container.
  void deleteWhenIdle(std::unique_ptr<ZorvRTCAvPluginContainer> plugins);

 private:
  template <typename Handler, typename Deliver>
  void walkHandlers(const char* path, const std::vector<Handler*>& list, Deliver deliver);
  // Writes the record of the handler at number (from 1) on path that threw the exception in flight.
  static void handlerThrew(const char* path, unsigned number);
  void deleteIfIdle();

  std::vector<IZorvRTCCaptureFrameHandler*> captureHandlers;  // changed only while capture is disabled
  std::vector<IZorvRTCRenderFrameHandler*> renderHandlers;    // changed only while render is disabled
  // Stored with release and read with acquire at a frame's entry: enabling publishes the list that the
  // host collected while the path was off. Host threads write them while engine threads read them.
  std::atomic<bool> m_EnableCapture{false};
  std::atomic<bool> m_EnableRender{false};
  // Plain: set by the thread whose handler let go of the owner, after which no other thread may walk.
  bool m_DeleteWhenIdle = false;
  std::unique_ptr<ZorvRTCAvPluginContainer> heldContainer;  // the owner's, deleted after the observer
};

// The process-wide manager: owns the registry and the observer, and passes the host's calls on.
class ZorvRTCAvPluginManagerImp final : public IZorvRTCAvPluginManager {
 public:
  ZorvRTCAvPluginManagerImp();
  ~ZorvRTCAvPluginManagerImp() override;
  void release() override;
  std::int32_t enableCapture(bool enable) override;
  std::int32_t enableRender(bool enable) override;
  std::int32_t attachToEngine(IZorvRTCEngine* engine) override;
  std::int32_t addPlugin(const char* name, PluginFactory factory) override;
  IZorvRTCAvPluginContainer* getPluginContainer() override;
  std::int32_t setCapturePlugins(IZorvRTCAvPlugin* const* plugins, std::int32_t count) override;
  std::int32_t setRenderPlugins(IZorvRTCAvPlugin* const* plugins, std::int32_t count) override;
  std::int32_t reservedOperation(std::intptr_t value) override;
  std::int32_t setHostValue(std::int32_t value) override;

 private:
  void destroyParts();  // the observer first: its lists point into the container's plugins

  std::unique_ptr<ZorvRTCPluginVideoFrameObserver> observer;  // null after release
  std::unique_ptr<ZorvRTCAvPluginContainer> container;        // null after release
  std::int32_t hostValue = 0;                                 // read by nothing
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLUGIN_ZORVSKIVAVPLUGINMANAGER_H
