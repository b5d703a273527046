/// \file
/// The two interfaces of the host's RTC engine that the library calls. An engine author implements them;
/// the library reaches the engine only through the pointer passed to IZorvRTCAvPluginManager::attachToEngine.
///
/// Binary contract: callers reach each operation by its position in declaration order, counted from 1
/// with the destructor as 1. getFrameSource is the 95th operation of IZorvRTCEngine and
/// registerVideoFrameObserver the 3rd of IZorvRTCFrameSource. The placeholders before them hold those
/// positions; the library never calls a placeholder.
#ifndef ZORV_SKIV_IZORVRTCENGINE_H
#define ZORV_SKIV_IZORVRTCENGINE_H

#include "zorv_skiv/IZorvRTCVideoFrameObserver.h"

namespace zorv {
namespace skiv {

/// The engine's source of video frames, implemented by the engine author.
class IZorvRTCFrameSource {
 public:
  virtual ~IZorvRTCFrameSource() {}  ///< 1: never called by the library
  /// 2: placeholder.
  virtual void placeholderOperation2() {}
  /// 3: from now on, call observer's frame operations for every captured and rendered frame, on the
  /// engine's threads, until the host has the engine stop. Called on the thread of attachToEngine;
  /// the result is not used.
  /// Called by the library inside IZorvRTCAvPluginManager::attachToEngine, while the manager is live.
  /// The observer lives until the manager's release or destructor, and nothing withdraws it: the
  /// engine must make no call on it after that.
  virtual int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* observer) = 0;
};

/// Declares placeholderOperationN for the positions N given.
// clang-format off
#define ZORV_SKIV_ENGINE_PLACEHOLDER(n) \
  virtual void placeholderOperation##n() {}
/// Declares the ten placeholders tens0 to tens9. Both macros are undefined at the end of this header.
#define ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(tens) \
  ZORV_SKIV_ENGINE_PLACEHOLDER(tens##0) \
  ZORV_SKIV_ENGINE_PLACEHOLDER(tens##1) \
  ZORV_SKIV_ENGINE_PLACEHOLDER(tens##2) \
  ZORV_SKIV_ENGINE_PLACEHOLDER(tens##3) \
  ZORV_SKIV_ENGINE_PLACEHOLDER(tens##4) \
  ZORV_SKIV_ENGINE_PLACEHOLDER(tens##5) \
  ZORV_SKIV_ENGINE_PLACEHOLDER(tens##6) \
  ZORV_SKIV_ENGINE_PLACEHOLDER(tens##7) \
  ZORV_SKIV_ENGINE_PLACEHOLDER(tens##8) \
  ZORV_SKIV_ENGINE_PLACEHOLDER(tens##9)
// clang-format on

/// The host's RTC engine, as far as the library sees it. Implemented by the engine author.
class IZorvRTCEngine {
 public:
  virtual ~IZorvRTCEngine() {}  ///< 1: never called by the library

  ///@{
  /// 2 to 94: placeholders, placeholderOperation2() to placeholderOperation94(). The library never
  /// calls them.
  ZORV_SKIV_ENGINE_PLACEHOLDER(2)
  ZORV_SKIV_ENGINE_PLACEHOLDER(3)
  ZORV_SKIV_ENGINE_PLACEHOLDER(4)
  ZORV_SKIV_ENGINE_PLACEHOLDER(5)
  ZORV_SKIV_ENGINE_PLACEHOLDER(6)
  ZORV_SKIV_ENGINE_PLACEHOLDER(7)
  ZORV_SKIV_ENGINE_PLACEHOLDER(8)
  ZORV_SKIV_ENGINE_PLACEHOLDER(9)
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(1)
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(2)
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(3)
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(4)
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(5)
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(6)
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(7)
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(8)
  ZORV_SKIV_ENGINE_PLACEHOLDER(90)
  ZORV_SKIV_ENGINE_PLACEHOLDER(91)
  ZORV_SKIV_ENGINE_PLACEHOLDER(92)
  ZORV_SKIV_ENGINE_PLACEHOLDER(93)
  ZORV_SKIV_ENGINE_PLACEHOLDER(94)
  ///@}

  /// 95: the engine's frame source, or null when it has none. Called on the thread of attachToEngine;
  /// the library neither keeps nor releases the result.
  /// Called by the library inside IZorvRTCAvPluginManager::attachToEngine, once when it returns null
  /// and twice otherwise, while the manager is live.
  virtual IZorvRTCFrameSource* getFrameSource() = 0;
};

#undef ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN
#undef ZORV_SKIV_ENGINE_PLACEHOLDER

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_IZORVRTCENGINE_H
