#include "plugin/ZorvSKIVAvPluginManager.h"

#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "plugin/HandlerCall.h"
#include "zorv_skiv/PluginLog.h"

// The library writes its records only through these macros, one call per line. Each is named
// ZORV_SKIV_..._RECORD, takes the message first and ends in ZORV_SKIV_RECORD, the one PluginLog call
// under src/: zorv-skiv-log generates its call-site table from these calls alone, and the build refuses
// any other use of PluginLog there. Every record carries the unit's tag and its own call site. The
// texts, typos and trailing line feeds included, are read by zorv-skiv-log and by people
// (docs/lifecycle.md lists them): they must never change.
// A message with printf-style values takes them after its format.
#define ZORV_SKIV_RECORD(...) PluginLog("rtc plugin log", __FILE__, __LINE__, __VA_ARGS__)
// Teardown must not throw: a record that cannot be allocated while destroying is dropped instead.
#define ZORV_SKIV_TEARDOWN_RECORD(text) \
  do {                                  \
    try {                               \
      ZORV_SKIV_RECORD(text);           \
    } catch (const std::bad_alloc&) {   \
    }                                   \
  } while (false)

namespace zorv {
namespace skiv {
namespace {

bool sameName(const char* a, const char* b) {
  return a == b || std::strcmp(a, b) == 0;
}

// The process-wide manager. The mutex serialises the factory's first creation against concurrent host
// threads and the destructor's reset; a factory call that finds the manager built takes no lock, so a
// child forked meanwhile never inherits it taken. It is never taken on the frame path.
std::mutex gManagerMutex;
std::atomic<ZorvRTCAvPluginManagerImp*> gManager{nullptr};  // changed only under gManagerMutex

// The manager whose parts this thread is destroying; plugin destructors that call release meanwhile are
// refused. Not a member, because such a destructor may also delete the manager.
thread_local const ZorvRTCAvPluginManagerImp* tPartsInTeardown = nullptr;

struct FrameWalk;
// The innermost frame walk of this thread, or null outside the frame operations. Only its own thread
// reads or writes it, so it needs no atomic.
thread_local const FrameWalk* tFrameWalk = nullptr;

// One frame's walk over its handlers, marked for its length on the thread that walks: plugin code that
// a handler runs finds it there, and the manager and the container refuse what would change the walk.
struct FrameWalk {
  // thisThread is tFrameWalk, looked up once per frame: in a shared library each lookup is a call.
  FrameWalk(const ZorvRTCPluginVideoFrameObserver& walked, const char* pathName, const FrameWalk*& thisThread)
      : observer(&walked), path(pathName), outer(thisThread), slot(thisThread) {
    slot = this;
  }
  ~FrameWalk() { slot = outer; }
  FrameWalk(const FrameWalk&) = delete;
  FrameWalk& operator=(const FrameWalk&) = delete;

  // The handler's position as records show it, from 1.
  unsigned number() const { return static_cast<unsigned>(position + 1); }

  const ZorvRTCPluginVideoFrameObserver* const observer;
  const char* const path;        // "capture" or "render"
  std::size_t position = 0;      // of the handler being called, from 0
  const FrameWalk* const outer;  // a walk that this one runs inside, on the same thread
  const FrameWalk*& slot;
};

// Bytes of a handler exception's what() that its record keeps.
constexpr std::size_t kWhatBytes = 160;

}  // namespace

// Marks the container busy for one addPlugin or clearPlugins, and deletes it at the end if its owner let
// go of it meanwhile. Declared before the call's other locals, so nothing touches the container after it.
class ZorvRTCAvPluginContainer::Mutation {
 public:
  explicit Mutation(ZorvRTCAvPluginContainer& busyContainer) : container(busyContainer) {
    container.m_Busy = true;
  }
  ~Mutation() {
    container.m_Busy = false;
    if (container.m_DeleteWhenIdle) {
      container.m_DeleteWhenIdle = false;  // its destructor clears the plugins with a mutation of its own
      delete &container;
    }
  }
  Mutation(const Mutation&) = delete;
  Mutation& operator=(const Mutation&) = delete;

 private:
  ZorvRTCAvPluginContainer& container;
};

// ---------------------------------------------------------------------------------------------------
// ZorvRTCAvPluginContainer

ZorvRTCAvPluginContainer::ZorvRTCAvPluginContainer() {
  ZORV_SKIV_RECORD("Enter >>>>");
  ZORV_SKIV_RECORD("Exit <<<<<\n");
}

ZorvRTCAvPluginContainer::~ZorvRTCAvPluginContainer() {
  ZORV_SKIV_TEARDOWN_RECORD("Enter >>>>");
  clearPlugins();
  ZORV_SKIV_TEARDOWN_RECORD("Exit <<<<<\n");
}

std::int32_t ZorvRTCAvPluginContainer::addPlugin(const char* name, PluginFactory factory) {
  ZORV_SKIV_RECORD("Enter >>>>");
  if (m_Busy) {
    ZORV_SKIV_RECORD("container is busy: addPlugin refused");
    return -1;
  }
  if (name == nullptr) {
    ZORV_SKIV_RECORD("plugin name == nullptr");
    return -1;
  }
  if (factory == nullptr) {
    ZORV_SKIV_RECORD("plugin factory == nullptr");
    return -1;
  }
  for (const PluginInfo& info : pluginInfos) {
    if (sameName(info.name, name)) {
      ZORV_SKIV_RECORD("plugin name hase been exist");
      return -1;
    }
  }
  Mutation mutation(*this);
  // Owned from here on: should appending fail for lack of memory, the new object is deleted.
  std::unique_ptr<IZorvRTCAvPlugin> plugin(factory());
  if (!plugin) {
    ZORV_SKIV_RECORD("pc.plugin == nullptr");
    return -1;
  }
  pluginInfos.push_back(PluginInfo{name, std::move(plugin)});
  ++count;
  ZORV_SKIV_RECORD("create plugin info success \n");
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginContainer::getPluginCount() {
  ZORV_SKIV_RECORD("Enter >>>>");
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return count;
}

IZorvRTCAvPlugin* ZorvRTCAvPluginContainer::getPlugin(std::int32_t index) {
  ZORV_SKIV_RECORD("Enter >>>>");
  if (index < 0 || index >= count) {
    ZORV_SKIV_RECORD("Exit <<<<<\n");
    return nullptr;
  }
  ZORV_SKIV_RECORD("get plugin info success \n");
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return pluginInfos[static_cast<std::size_t>(index)].plugin.get();
}

void ZorvRTCAvPluginContainer::clearPlugins() {
  ZORV_SKIV_TEARDOWN_RECORD("Enter >>>>");
  if (m_Busy) {
    ZORV_SKIV_TEARDOWN_RECORD("container is busy: clearPlugins refused");
    return;
  }
  if (const FrameWalk* walk = tFrameWalk) {
    ZORV_SKIV_RECORD("%s handler #%u called clearPlugins on the frame thread: refused", walk->path,
                     walk->number());
    return;
  }
  Mutation mutation(*this);
  count = 0;  // the plugins' destructors find the registry empty
  for (PluginInfo& info : pluginInfos) {
    info.plugin.reset();  // registration order, one after another
  }
  pluginInfos.clear();  // keeps the storage for later registrations
  ZORV_SKIV_TEARDOWN_RECORD("Exit <<<<<\n");
}

// ---------------------------------------------------------------------------------------------------
// ZorvRTCPluginVideoFrameObserver

ZorvRTCPluginVideoFrameObserver::ZorvRTCPluginVideoFrameObserver() {
  ZORV_SKIV_RECORD("Enter >>>>");
  ZORV_SKIV_RECORD("Exit <<<<<\n");
}

ZorvRTCPluginVideoFrameObserver::~ZorvRTCPluginVideoFrameObserver() {
  ZORV_SKIV_TEARDOWN_RECORD("Enter >>>>");
  ZORV_SKIV_TEARDOWN_RECORD("Exit <<<<<\n");
}

// Hands each handler of the list to deliver, in order, marked as this thread's walk. Nothing may change
// the list during the walk: the host only while its path is off, and plugin code on this thread is
// refused. So it is read once, and an empty one needs no walk.
template <typename Handler, typename Deliver>
void ZorvRTCPluginVideoFrameObserver::walkHandlers(const char* path, const std::vector<Handler*>& list,
                                                   Deliver deliver) {
  Handler* const* const handlers = list.data();
  const std::size_t count = list.size();
  if (count == 0) {
    return;
  }
  FrameWalk walk(*this, path, tFrameWalk);
  for (std::size_t i = 0; i < count; ++i) {
    walk.position = i;
    callContained([&deliver, handler = handlers[i]] { deliver(handler); },
                  [&walk] { handlerThrew(walk.path, walk.number()); });
  }
}

bool ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame(void* frame) {
  ZORV_SKIV_RECORD("Enter >>>>");
  // acquire: pairs with the enabling store, so the list collected before it is complete here.
  if (!m_EnableCapture.load(std::memory_order_acquire)) {
    ZORV_SKIV_RECORD("m_EnableCapture == false\n");
    // relaxed: the result only reports the flag; nothing is read on its strength.
    return m_EnableCapture.load(std::memory_order_relaxed);
  }
  // Every handler gets the frame once the walk has begun, whatever happens to the flag meanwhile.
  walkHandlers("capture", captureHandlers,
               [frame](IZorvRTCCaptureFrameHandler* handler) { handler->onCaptureFrame(frame); });
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  // relaxed: the result only reports the flag; nothing is read on its strength.
  const bool enabled = m_EnableCapture.load(std::memory_order_relaxed);
  if (m_DeleteWhenIdle) {
    deleteIfIdle();
  }
  return enabled;
}

bool ZorvRTCPluginVideoFrameObserver::onRenderVideoFrame(void* first, void* second) {
  ZORV_SKIV_RECORD("Enter >>>>");
  // acquire: pairs with the enabling store, so the list collected before it is complete here.
  if (!m_EnableRender.load(std::memory_order_acquire)) {
    ZORV_SKIV_RECORD("m_EnableRender == false\n");
    // relaxed: the result only reports the flag; nothing is read on its strength.
    return m_EnableRender.load(std::memory_order_relaxed);
  }
  // The flag is tested afresh before each handler; the walk always runs to the end of the list.
  walkHandlers("render", renderHandlers, [this, first, second](IZorvRTCRenderFrameHandler* handler) {
    // relaxed: the list was published at entry; this read only gates delivery.
    if (m_EnableRender.load(std::memory_order_relaxed)) {
      handler->onRenderFrame(first, second);
    }
  });
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  // relaxed: the result only reports the flag; nothing is read on its strength.
  const bool enabled = m_EnableRender.load(std::memory_order_relaxed);
  if (m_DeleteWhenIdle) {
    deleteIfIdle();
  }
  return enabled;
}

void ZorvRTCPluginVideoFrameObserver::handlerThrew(const char* path, unsigned number) {
  try {
    throw;
  } catch (const std::exception& error) {
    // At most kWhatBytes of it, on one line: a control byte would break the record's line.
    const char* what = error.what();
    char text[kWhatBytes + 4] = {};
    std::size_t length = 0;
    for (; what != nullptr && what[length] != '\0' && length < kWhatBytes; ++length) {
      const unsigned char byte = static_cast<unsigned char>(what[length]);
      text[length] = byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
    }
    if (what != nullptr && what[length] != '\0') {
      std::memcpy(text + length, "...", 3);
    }
    ZORV_SKIV_RECORD("%s handler #%u threw: %s", path, number, text);
  } catch (...) {
    ZORV_SKIV_RECORD("%s handler #%u threw something other than a std::exception", path, number);
  }
}

bool ZorvRTCPluginVideoFrameObserver::walkedOnThisThread() const {
  for (const FrameWalk* walk = tFrameWalk; walk != nullptr; walk = walk->outer) {
    if (walk->observer == this) {
      return true;
    }
  }
  return false;
}

void ZorvRTCPluginVideoFrameObserver::deleteWhenIdle(std::unique_ptr<ZorvRTCAvPluginContainer> plugins) {
  heldContainer = std::move(plugins);
  m_DeleteWhenIdle = true;
}

void ZorvRTCPluginVideoFrameObserver::deleteIfIdle() {
  if (walkedOnThisThread()) {
    return;  // an outer walk of this thread still reads the list; it deletes when it returns
  }
  // The observer first: its lists point into the container's plugins.
  ZorvRTCAvPluginContainer* const plugins = heldContainer.release();
  delete this;
  if (plugins != nullptr && plugins->busy()) {
    plugins->deleteWhenIdle();
  } else {
    delete plugins;
  }
}

bool ZorvRTCPluginVideoFrameObserver::queryFlagA() {
  ZORV_SKIV_RECORD("Enter >>>>");
  return true;
}

bool ZorvRTCPluginVideoFrameObserver::queryFlagB() {
  ZORV_SKIV_RECORD("Enter >>>>");
  return true;
}

// Writes only its Enter record, unlike setEnableRender: the sequence that readers of the log know.
bool ZorvRTCPluginVideoFrameObserver::setEnableCapture(bool enable) {
  ZORV_SKIV_RECORD("Enter >>>>");
  // release: publishes the list collected while the path was off to the frame that sees it enabled.
  m_EnableCapture.store(enable, std::memory_order_release);
  return enable;
}

bool ZorvRTCPluginVideoFrameObserver::setEnableRender(bool enable) {
  ZORV_SKIV_RECORD("Enter >>>>");
  // release: publishes the list collected while the path was off to the frame that sees it enabled.
  m_EnableRender.store(enable, std::memory_order_release);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  // relaxed: the result only reports the flag.
  return m_EnableRender.load(std::memory_order_relaxed);
}

namespace {

// Appends to handlers what each non-null plugin answers for identifier, in array order.
template <typename Handler>
void collectHandlers(IZorvRTCAvPlugin* const* plugins, std::int32_t count, std::uint32_t identifier,
                     std::vector<Handler*>& handlers) {
  if (plugins == nullptr) {
    return;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    IZorvRTCAvPlugin* plugin = plugins[i];
    if (plugin == nullptr) {
      continue;
    }
    if (void* handler = plugin->queryInterface(identifier)) {
      handlers.push_back(static_cast<Handler*>(handler));
    }
  }
}

}  // namespace

std::int32_t ZorvRTCPluginVideoFrameObserver::addCaptureHandlers(IZorvRTCAvPlugin* const* plugins,
                                                                 std::int32_t count) {
  ZORV_SKIV_RECORD("Enter >>>>");
  collectHandlers(plugins, count, kCaptureFrameHandlerId, captureHandlers);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCPluginVideoFrameObserver::addRenderHandlers(IZorvRTCAvPlugin* const* plugins,
                                                                std::int32_t count) {
  ZORV_SKIV_RECORD("Enter >>>>");
  collectHandlers(plugins, count, kRenderFrameHandlerId, renderHandlers);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

// ---------------------------------------------------------------------------------------------------
// ZorvRTCAvPluginManagerImp

ZorvRTCAvPluginManagerImp::ZorvRTCAvPluginManagerImp() {
  ZORV_SKIV_RECORD("Enter >>>>");
  container.reset(new ZorvRTCAvPluginContainer());
  observer.reset(new ZorvRTCPluginVideoFrameObserver());
  ZORV_SKIV_RECORD("Exit <<<<<\n");
}

ZorvRTCAvPluginManagerImp::~ZorvRTCAvPluginManagerImp() {
  {
    // From now on the factory builds a new manager instead of handing out this one, also to a plugin
    // destructor that calls it while the parts are being destroyed.
    std::lock_guard<std::mutex> lock(gManagerMutex);
    ZorvRTCAvPluginManagerImp* self = this;
    // relaxed: the lock orders the reset against a creation; a factory call that still reads this
    // manager meanwhile is a call during its destruction, which the host does not make.
    gManager.compare_exchange_strong(self, nullptr, std::memory_order_relaxed);
  }
  ZORV_SKIV_TEARDOWN_RECORD("Enter >>>>");
  destroyParts();
  ZORV_SKIV_TEARDOWN_RECORD("Exit <<<<<\n");
}

void ZorvRTCAvPluginManagerImp::destroyParts() {
  // Plugin destructors run in here and may delete this manager: after the parts, nothing touches it.
  const ZorvRTCAvPluginManagerImp* const outer = tPartsInTeardown;
  tPartsInTeardown = this;
  if (observer && observer->walkedOnThisThread()) {
    // Only the destructor gets here, called by a handler: its walk still reads the observer's list and
    // calls the container's plugins, so both go when it returns.
    ZORV_SKIV_TEARDOWN_RECORD("frame walk under way: deleted when it returns");
    observer.release()->deleteWhenIdle(std::move(container));
  }
  observer.reset();
  if (container && container->busy()) {
    // Only the destructor gets here, called by plugin code that the container is running.
    ZORV_SKIV_TEARDOWN_RECORD("container is busy: deleted when its call returns");
    container.release()->deleteWhenIdle();
  } else {
    container.reset();
  }
  tPartsInTeardown = outer;
}

void ZorvRTCAvPluginManagerImp::release() {
  ZORV_SKIV_RECORD("Enter >>>>");
  if (const FrameWalk* walk = tFrameWalk) {
    ZORV_SKIV_RECORD("%s handler #%u called release on the frame thread: refused", walk->path,
                     walk->number());
    return;
  }
  if (tPartsInTeardown == this || (container && container->busy())) {
    ZORV_SKIV_RECORD("container is busy: release refused");
    return;
  }
  destroyParts();
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  PluginCloseLog();
}

std::int32_t ZorvRTCAvPluginManagerImp::enableCapture(bool enable) {
  if (!observer) {
    ZORV_SKIV_RECORD("manager has been released");
    return 0;
  }
  ZORV_SKIV_RECORD("Enter >>>>");
  // Disabling stays allowed on the frame thread: the store publishes nothing and changes no list.
  const FrameWalk* const walk = tFrameWalk;
  if (enable && walk != nullptr) {
    ZORV_SKIV_RECORD("%s handler #%u called enableCapture(true) on the frame thread: refused", walk->path,
                     walk->number());
    return 0;
  }
  observer->setEnableCapture(enable);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginManagerImp::enableRender(bool enable) {
  if (!observer) {
    ZORV_SKIV_RECORD("manager has been released");
    return 0;
  }
  ZORV_SKIV_RECORD("Enter >>>>");
  // Disabling stays allowed on the frame thread: the store publishes nothing and changes no list.
  const FrameWalk* const walk = tFrameWalk;
  if (enable && walk != nullptr) {
    ZORV_SKIV_RECORD("%s handler #%u called enableRender(true) on the frame thread: refused", walk->path,
                     walk->number());
    return 0;
  }
  observer->setEnableRender(enable);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginManagerImp::attachToEngine(IZorvRTCEngine* engine) {
  if (!observer) {
    ZORV_SKIV_RECORD("manager has been released");
    return 0;
  }
  ZORV_SKIV_RECORD("Enter >>>>");
  if (engine == nullptr) {
    ZORV_SKIV_RECORD("engine == nullptr");
    return 0;
  }
  if (engine->getFrameSource() != nullptr) {
    // Asked again for the source it registers with; a source that vanished in between gets nothing.
    if (IZorvRTCFrameSource* source = engine->getFrameSource()) {
      source->registerVideoFrameObserver(observer.get());
    }
  }
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginManagerImp::addPlugin(const char* name, PluginFactory factory) {
  if (!container) {
    ZORV_SKIV_RECORD("manager has been released");
    return 0;
  }
  ZORV_SKIV_RECORD("Enter >>>>");
  container->addPlugin(name, factory);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

IZorvRTCAvPluginContainer* ZorvRTCAvPluginManagerImp::getPluginContainer() {
  return container.get();
}

std::int32_t ZorvRTCAvPluginManagerImp::setCapturePlugins(IZorvRTCAvPlugin* const* plugins,
                                                          std::int32_t count) {
  if (!observer) {
    ZORV_SKIV_RECORD("manager has been released");
    return 0;
  }
  ZORV_SKIV_RECORD("Enter >>>>");
  if (const FrameWalk* walk = tFrameWalk) {
    ZORV_SKIV_RECORD("%s handler #%u called setCapturePlugins on the frame thread: refused", walk->path,
                     walk->number());
    return 0;
  }
  observer->addCaptureHandlers(plugins, count);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginManagerImp::setRenderPlugins(IZorvRTCAvPlugin* const* plugins,
                                                         std::int32_t count) {
  if (!observer) {
    ZORV_SKIV_RECORD("manager has been released");
    return 0;
  }
  ZORV_SKIV_RECORD("Enter >>>>");
  if (const FrameWalk* walk = tFrameWalk) {
    ZORV_SKIV_RECORD("%s handler #%u called setRenderPlugins on the frame thread: refused", walk->path,
                     walk->number());
    return 0;
  }
  observer->addRenderHandlers(plugins, count);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginManagerImp::reservedOperation(std::intptr_t /*value*/) {
  return 0;
}

std::int32_t ZorvRTCAvPluginManagerImp::setHostValue(std::int32_t value) {
  hostValue = value;
  return 0;
}

}  // namespace skiv
}  // namespace zorv

extern "C" zorv::skiv::IZorvRTCAvPluginManager* createZorvRtcAvPluginManager() {
  using zorv::skiv::gManager;
  PluginOpenLog();
  ZORV_SKIV_RECORD("Enter >>>>");
  // acquire: a caller that finds the manager sees it built.
  zorv::skiv::ZorvRTCAvPluginManagerImp* manager = gManager.load(std::memory_order_acquire);
  bool built = false;
  if (manager == nullptr) {
    std::lock_guard<std::mutex> lock(zorv::skiv::gManagerMutex);
    manager = gManager.load(std::memory_order_relaxed);  // relaxed: the lock orders it
    if (manager == nullptr) {
      // Stored only once built: an allocation failure leaves the pointer null for a later call.
      manager = new zorv::skiv::ZorvRTCAvPluginManagerImp();
      gManager.store(manager, std::memory_order_release);  // release: publishes the built manager
      built = true;
    }
  }
  // The Exit record is written with no lock of the factory's held.
  if (built) {
    ZORV_SKIV_RECORD("Exit <<<<<\n");
    return manager;
  }
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return manager;
}
