#include "plugin/ZorvRTCAvPluginManagerImp.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "check/HostChecks.h"
#include "plugin/FrameWalk.h"
#include "plugin/PluginRecord.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

// The process-wide manager. The mutex serialises the factory's first creation against concurrent host
// threads and the destructor's reset; a factory call that finds the manager built takes no lock, so a
// child forked meanwhile never inherits it taken. It is never taken on the frame path.
std::mutex gManagerMutex;
std::atomic<ZorvRTCAvPluginManagerImp*> gManager{nullptr};  // changed only under gManagerMutex

// The manager whose parts this thread is destroying; plugin destructors that call release meanwhile are
// refused. Not a member, because such a destructor may also delete the manager.
thread_local const ZorvRTCAvPluginManagerImp* tPartsInTeardown = nullptr;

// True, with refused's record, when a handler on this thread makes the call: it would change what the
// thread's frame walk reads.
bool refusedOnFrameThread(const CallSiteEntry& refused) {
  const FrameWalk* const walk = tFrameWalk;
  if (walk == nullptr) {
    return false;
  }
  writeFormattedRecord(&refused, walk->path, walk->number());
  return true;
}

}  // namespace

bool ZorvRTCAvPluginManagerImp::started(const OperationStart& sites, const char* name, bool released) {
  if (released) {
    check::callAfterRelease(name);
    writeRecord(sites.released);
    return false;
  }
  writeRecord(sites.enter);
  return true;
}

bool ZorvRTCAvPluginManagerImp::started(const WalkChangingStart& sites, const char* name,
                                        bool changesWalk) const {
  return started(sites.start, name, !observer) &&
         !(changesWalk && refusedOnFrameThread(sites.refusedOnFrameThread));
}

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
    ZorvRTCAvPluginManagerImp* expected = this;
    // relaxed: the lock orders the reset against a creation; a factory call that still reads this
    // manager meanwhile is a call during its destruction, which the host does not make.
    gManager.compare_exchange_strong(expected, nullptr, std::memory_order_relaxed);
  }
  const check::HostCall call("the manager's deletion");
  ZORV_SKIV_TEARDOWN_RECORD("Enter >>>>");
  const check::Teardown teardown("the manager's deletion", observer.get(), true);
  teardown.keepPartsAlive(observer, container);
  destroyParts();
  ZORV_SKIV_TEARDOWN_RECORD("Exit <<<<<\n");
}

void ZorvRTCAvPluginManagerImp::destroyParts() {
  // Plugin destructors run in here and may delete this manager: after the parts, nothing touches it.
  const ZorvRTCAvPluginManagerImp* const outer = tPartsInTeardown;
  tPartsInTeardown = this;
  liveContainer();  // one that is gone already is not deleted twice
  if (observer && observer->walkedOnThisThread()) {
    // Only the destructor gets here, called by a handler: its walk still reads the observer's list and
    // calls the container's plugins, so both go when it returns.
    ZORV_SKIV_TEARDOWN_RECORD("frame walk under way: deleted when it returns");
    observer.release()->deleteWhenIdle(std::move(container));
  } else if (observer && observer->collecting()) {
    // Only the destructor gets here, called by a queryInterface: the collection still appends to the
    // observer's list and asks the container's plugins, so both go when it returns.
    ZORV_SKIV_TEARDOWN_RECORD("container is busy: deleted when its call returns");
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

ZorvRTCAvPluginContainer* ZorvRTCAvPluginManagerImp::liveContainer() {
  if (check::deletedByHost(container.get())) {
    container.release();  // the host deleted it already
  }
  return container.get();
}

void ZorvRTCAvPluginManagerImp::release() {
  const check::HostCall call("release");
  ZORV_SKIV_RECORD("Enter >>>>");
  static const CallSiteEntry kRefused ZORV_SKIV_CALL_SITES =
      ZORV_SKIV_RECORD_SITE("%s handler #%u called release on the frame thread: refused");
  if (refusedOnFrameThread(kRefused)) {
    return;
  }
  ZorvRTCAvPluginContainer* const plugins = liveContainer();  // neither asked nor deleted twice when gone
  if (tPartsInTeardown == this || (plugins != nullptr && plugins->busy())) {
    ZORV_SKIV_RECORD("container is busy: release refused");
    return;
  }
  const check::Teardown teardown("release", observer.get(), false);
  teardown.keepPartsAlive(observer, container);
  destroyParts();
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  PluginCloseLog();
}

std::int32_t ZorvRTCAvPluginManagerImp::enableCapture(bool enable) {
  const check::HostCall call("enableCapture");
  static const WalkChangingStart kStart ZORV_SKIV_CALL_SITES = {
      {
          ZORV_SKIV_RECORD_SITE("manager has been released"),
          ZORV_SKIV_RECORD_SITE("Enter >>>>"),
      },
      ZORV_SKIV_RECORD_SITE("%s handler #%u called enableCapture(true) on the frame thread: refused"),
  };
  // Disabling stays allowed on the frame thread: the store publishes nothing and changes no list.
  if (!started(kStart, "enableCapture", enable)) {
    return 0;
  }
  observer->setEnableCapture(enable);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginManagerImp::enableRender(bool enable) {
  const check::HostCall call("enableRender");
  static const WalkChangingStart kStart ZORV_SKIV_CALL_SITES = {
      {
          ZORV_SKIV_RECORD_SITE("manager has been released"),
          ZORV_SKIV_RECORD_SITE("Enter >>>>"),
      },
      ZORV_SKIV_RECORD_SITE("%s handler #%u called enableRender(true) on the frame thread: refused"),
  };
  // Disabling stays allowed on the frame thread: the store publishes nothing and changes no list.
  if (!started(kStart, "enableRender", enable)) {
    return 0;
  }
  observer->setEnableRender(enable);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginManagerImp::attachToEngine(IZorvRTCEngine* engine) {
  const check::HostCall call("attachToEngine");
  static const OperationStart kStart ZORV_SKIV_CALL_SITES = {
      ZORV_SKIV_RECORD_SITE("manager has been released"),
      ZORV_SKIV_RECORD_SITE("Enter >>>>"),
  };
  if (!started(kStart, "attachToEngine", !observer)) {
    return 0;
  }
  if (engine == nullptr) {
    ZORV_SKIV_RECORD("engine == nullptr");
    return 0;
  }
  if (engine->getFrameSource() != nullptr) {
    // Asked again for the source it registers with; a source that vanished in between gets nothing.
    if (IZorvRTCFrameSource* source = engine->getFrameSource()) {
      source->registerVideoFrameObserver(check::engineObserver(observer.get()));
    }
  }
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginManagerImp::addPlugin(const char* name, PluginFactory factory) {
  const check::HostCall call("addPlugin");
  static const OperationStart kStart ZORV_SKIV_CALL_SITES = {
      ZORV_SKIV_RECORD_SITE("manager has been released"),
      ZORV_SKIV_RECORD_SITE("Enter >>>>"),
  };
  if (!started(kStart, "addPlugin", !container)) {
    return 0;
  }
  container->addPlugin(name, factory);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

IZorvRTCAvPluginContainer* ZorvRTCAvPluginManagerImp::getPluginContainer() {
  return container.get();
}

std::int32_t ZorvRTCAvPluginManagerImp::setCapturePlugins(IZorvRTCAvPlugin* const* plugins,
                                                          std::int32_t count) {
  const check::HostCall call("setCapturePlugins");
  static const WalkChangingStart kStart ZORV_SKIV_CALL_SITES = {
      {
          ZORV_SKIV_RECORD_SITE("manager has been released"),
          ZORV_SKIV_RECORD_SITE("Enter >>>>"),
      },
      ZORV_SKIV_RECORD_SITE("%s handler #%u called setCapturePlugins on the frame thread: refused"),
  };
  if (!started(kStart, "setCapturePlugins", true)) {
    return 0;
  }
  // Each queryInterface is plugin code, which may call back: the container is busy meanwhile.
  const ZorvRTCAvPluginContainer::Busy busy(liveContainer());
  observer->addCaptureHandlers(plugins, count);
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginManagerImp::setRenderPlugins(IZorvRTCAvPlugin* const* plugins,
                                                         std::int32_t count) {
  const check::HostCall call("setRenderPlugins");
  static const WalkChangingStart kStart ZORV_SKIV_CALL_SITES = {
      {
          ZORV_SKIV_RECORD_SITE("manager has been released"),
          ZORV_SKIV_RECORD_SITE("Enter >>>>"),
      },
      ZORV_SKIV_RECORD_SITE("%s handler #%u called setRenderPlugins on the frame thread: refused"),
  };
  if (!started(kStart, "setRenderPlugins", true)) {
    return 0;
  }
  // Each queryInterface is plugin code, which may call back: the container is busy meanwhile.
  const ZorvRTCAvPluginContainer::Busy busy(liveContainer());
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
  const zorv::skiv::check::FactoryCall call;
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
  // The Exit record is written with no lock of the factory's held, from one call site for a manager
  // built here and another for one found: the record's line tells the two apart.
  if (built) {
    ZORV_SKIV_RECORD("Exit <<<<<\n");
    return manager;
  }
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return manager;
}
