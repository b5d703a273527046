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

/// Applies each(N) to every placeholder position N of IZorvRTCEngine, 2 to 94, in order: for the
/// declarations below, and for an engine that overrides them all, such as a test's engine that reports
/// a call to one.
// clang-format off
#define ZORV_SKIV_ENGINE_PLACEHOLDERS(each) \
  each(2) each(3) each(4) each(5) each(6) each(7) each(8) each(9) \
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(each, 1) ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(each, 2) \
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(each, 3) ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(each, 4) \
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(each, 5) ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(each, 6) \
  ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(each, 7) ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(each, 8) \
  each(90) each(91) each(92) each(93) each(94)
/// Applies each(N) to the ten positions tens0 to tens9; a part of ZORV_SKIV_ENGINE_PLACEHOLDERS.
#define ZORV_SKIV_ENGINE_PLACEHOLDERS_TEN(each, tens) \
  each(tens##0) each(tens##1) each(tens##2) each(tens##3) each(tens##4) \
  each(tens##5) each(tens##6) each(tens##7) each(tens##8) each(tens##9)
/// Declares placeholderOperationN; undefined at the end of this header.
#define ZORV_SKIV_ENGINE_PLACEHOLDER(n) \
  virtual void placeholderOperation##n() {}
// clang-format on

/// The host's RTC engine, as far as the library sees it. Implemented by the engine author.
class IZorvRTCEngine {
 public:
  virtual ~IZorvRTCEngine() {}  ///< 1: never called by the library

  ///@{
  /// 2 to 94: placeholders, placeholderOperation2() to placeholderOperation94(). The library never
  /// calls them.
  ZORV_SKIV_ENGINE_PLACEHOLDERS(ZORV_SKIV_ENGINE_PLACEHOLDER)
  ///@}

  /// 95: the engine's frame source, or null when it has none. Called on the thread of attachToEngine;
  /// the library neither keeps nor releases the result.
  /// Called by the library inside IZorvRTCAvPluginManager::attachToEngine, once when it returns null
  /// and twice otherwise, while the manager is live.
  virtual IZorvRTCFrameSource* getFrameSource() = 0;
};

#undef ZORV_SKIV_ENGINE_PLACEHOLDER

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_IZORVRTCENGINE_H
