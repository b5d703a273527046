#include "plugin/ZorvRTCAvPluginContainer.h"

#include <cstring>
#include <utility>

#include "check/HostChecks.h"
#include "plugin/FrameWalk.h"
#include "plugin/HandlerCall.h"
#include "plugin/PluginRecord.h"

namespace zorv {
namespace skiv {
namespace {

bool sameName(const char* a, const char* b) {
  return a == b || std::strcmp(a, b) == 0;
}

}  // namespace

ZorvRTCAvPluginContainer::Busy::Busy(ZorvRTCAvPluginContainer* busyContainer)
    : container(busyContainer), outer(busyContainer != nullptr && busyContainer->runningPluginCode) {
  if (container != nullptr) {
    container->runningPluginCode = true;
  }
}

ZorvRTCAvPluginContainer::Busy::~Busy() {
  if (container == nullptr || outer) {
    return;  // the outer call still runs plugin code, and deletes the container if need be
  }
  container->runningPluginCode = false;
  if (container->deletePending) {
    container->deletePending = false;  // its destructor clears the plugins with a mark of its own
    delete container;
  }
}

ZorvRTCAvPluginContainer::ZorvRTCAvPluginContainer() {
  ZORV_SKIV_RECORD("Enter >>>>");
  ZORV_SKIV_RECORD("Exit <<<<<\n");
}

ZorvRTCAvPluginContainer::~ZorvRTCAvPluginContainer() {
  check::containerDeleted(this);
  ZORV_SKIV_TEARDOWN_RECORD("Enter >>>>");
  destroying = true;
  clearPlugins();
  ZORV_SKIV_TEARDOWN_RECORD("Exit <<<<<\n");
}

std::int32_t ZorvRTCAvPluginContainer::addPlugin(const char* name, PluginFactory factory) {
  ZORV_SKIV_RECORD("Enter >>>>");
  if (runningPluginCode) {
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
  const Busy busy(this);
  // Owned from here on: should appending fail for lack of memory, the new object is deleted.
  std::unique_ptr<IZorvRTCAvPlugin> plugin;
  bool threw = false;
  callContained([factory, &plugin] { plugin.reset(factory()); },
                [&threw] {
                  passOnBadAlloc();
                  threw = true;
                  char text[kWhatBytes + 4] = {};
                  if (describeThrown(text)) {
                    ZORV_SKIV_RECORD("plugin factory threw: %s", text);
                  } else {
                    ZORV_SKIV_RECORD("plugin factory threw something other than a std::exception");
                  }
                });
  if (threw) {
    return -1;
  }
  if (!plugin) {
    ZORV_SKIV_RECORD("pc.plugin == nullptr");
    return -1;
  }
  pluginInfos.push_back(PluginInfo{name, std::move(plugin)});
  check::pluginNamed(pluginInfos.back().plugin.get(), name);
  ++count;
  ZORV_SKIV_RECORD("create plugin info success \n");
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return 0;
}

std::int32_t ZorvRTCAvPluginContainer::getPluginCount() {
  const check::HostCall call("getPluginCount");
  ZORV_SKIV_RECORD("Enter >>>>");
  ZORV_SKIV_RECORD("Exit <<<<<\n");
  return count;
}

IZorvRTCAvPlugin* ZorvRTCAvPluginContainer::getPlugin(std::int32_t index) {
  const check::HostCall call("getPlugin");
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
  const check::HostCall call("clearPlugins");
  ZORV_SKIV_TEARDOWN_RECORD("Enter >>>>");
  // The destructor's call is not refused: the plugins go with the container, whatever runs.
  if (runningPluginCode && !destroying) {
    ZORV_SKIV_TEARDOWN_RECORD("container is busy: clearPlugins refused");
    return;
  }
  if (const FrameWalk* walk = tFrameWalk; walk != nullptr && !destroying) {
    ZORV_SKIV_RECORD("%s handler #%u called clearPlugins on the frame thread: refused", walk->path,
                     walk->number());
    return;
  }
  const check::WalkPause pause = check::WalkPause::pluginTeardown("clearPlugins");
  if (!pause.mayProceed()) {
    return;
  }
  const Busy busy(this);
  count = 0;  // the plugins' destructors find the registry empty
  for (PluginInfo& info : pluginInfos) {
    info.plugin.reset();  // registration order, one after another
  }
  pluginInfos.clear();  // keeps the storage for later registrations
  ZORV_SKIV_TEARDOWN_RECORD("Exit <<<<<\n");
}

}  // namespace skiv
}  // namespace zorv
