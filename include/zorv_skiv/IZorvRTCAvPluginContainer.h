/// \file
/// The registry of the host's plugins, handed to the host by IZorvRTCAvPluginManager::getPluginContainer.
/// Implemented by the library. Plugins are registered through the manager, not through this interface.
#ifndef ZORV_SKIV_IZORVRTCAVPLUGINCONTAINER_H
#define ZORV_SKIV_IZORVRTCAVPLUGINCONTAINER_H

#include <stdint.h>

#include "zorv_skiv/IZorvRTCAvPlugin.h"

namespace zorv {
namespace skiv {

/// The registered plugins, in registration order. The host calls it on its own threads, one manager
/// or container call at a time, while the manager is live; getPluginContainer returns null after
/// release, so there is no container to call then.
/// Binary contract: the order of the virtual operations below must never change.
class IZorvRTCAvPluginContainer {
 public:
  /// 1: the manager destroys the container; the host never does.
  virtual ~IZorvRTCAvPluginContainer() {}
  /// 2: deletes every registered plugin, first registered first, and frees every name. The manager's
  /// observer keeps the handlers it collected from them, so after this call the host must never enable a
  /// path that had handlers of these plugins again; release the manager instead. Called from a factory,
  /// a queryInterface or a plugin destructor that the library is running, or from a frame handler on its
  /// frame's thread, it does nothing but write a record.
  /// Call it only while no frame can reach those handlers: the engine has stopped, or both paths are
  /// disabled and no frame is in flight. Returns nothing.
  virtual void clearPlugins() = 0;
  /// 3: the number of registered plugins; 0 while clearPlugins deletes them.
  virtual int32_t getPluginCount() = 0;
  /// 4: the plugin at position index (0 is the first registered), or null when index is out of range.
  /// The container keeps owning it.
  virtual IZorvRTCAvPlugin* getPlugin(int32_t index) = 0;
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_IZORVRTCAVPLUGINCONTAINER_H
