// Hooks of the checked library into the plugin unit. The checked library is the same sources built with
// ZORV_SKIV_CHECKED=1: it names each breach of the host's duties instead of trusting the host. In the
// production library every hook below expands to nothing, so its code stays exactly as it is.
#ifndef ZORV_SKIV_SRC_CHECK_HOSTCHECKS_H
#define ZORV_SKIV_SRC_CHECK_HOSTCHECKS_H

#if defined(ZORV_SKIV_CHECKED) && ZORV_SKIV_CHECKED

#include "check/Checks.h"

// A host operation of the manager or the container, named for the breach of two at once.
#define ZORV_SKIV_CHECK_HOST_CALL(operation) const ::zorv::skiv::check::HostCall zorvSkivHostCall(operation)
// The first call of the factory against any other that arrives before it completes.
#define ZORV_SKIV_CHECK_FACTORY_CALL() const ::zorv::skiv::check::FactoryCall zorvSkivFactoryCall
// In a branch that the manager takes only after release.
#define ZORV_SKIV_CHECK_CALL_AFTER_RELEASE(operation) ::zorv::skiv::check::callAfterRelease(operation)
// The observer that attachToEngine registers: the checked library stands an engine observer in front
// of the library's own, which outlives it and names the frames that come after release.
#define ZORV_SKIV_CHECK_ENGINE_OBSERVER(observer) ::zorv::skiv::check::engineObserver(observer)
// Where the manager lets go of its observer, released or deleted.
#define ZORV_SKIV_CHECK_OBSERVER_GONE(observer, deleted) ::zorv::skiv::check::observerGone(observer, deleted)
// Once a frame call of path (kCapturePath, kRenderPath) has found it enabled, before it reads the list:
// a frame that comes while the host changes the list or the plugins returns dropped at once.
#define ZORV_SKIV_CHECK_FRAME_WALKS(path, dropped)                                        \
  const ::zorv::skiv::check::FrameWalkCount zorvSkivWalkCount(::zorv::skiv::check::path); \
  if (!zorvSkivWalkCount.admitted())                                                      \
  return dropped
// After a change of path's handler list, which now has size entries.
#define ZORV_SKIV_CHECK_LIST_SIZE(path, size) ::zorv::skiv::check::listSize(::zorv::skiv::check::path, size)
// Around one handler call of a walk.
#define ZORV_SKIV_CHECK_HANDLER_TIME(path, number) \
  const ::zorv::skiv::check::HandlerTimer zorvSkivHandlerTimer(path, number)
// Before a change of path's handler list by operation; enabled is the path's flag. Returns refused from
// the enclosing function when walks of the path were still under way at the end of the bounded wait.
#define ZORV_SKIV_CHECK_LIST_CHANGE(operation, path, pathName, enabled, refused)                    \
  const ::zorv::skiv::check::WalkPause zorvSkivWalkPause(operation, ::zorv::skiv::check::kListRule, \
                                                         1u << ::zorv::skiv::check::path,           \
                                                         (enabled) ? pathName : nullptr);           \
  if (!zorvSkivWalkPause.mayProceed())                                                              \
  return refused
// Before the host destroys the plugins, with the observer alive: a pause of the paths with handlers.
#define ZORV_SKIV_CHECK_PLUGIN_TEARDOWN(operation)                                                          \
  const ::zorv::skiv::check::WalkPause zorvSkivWalkPause(operation, ::zorv::skiv::check::kPluginsRule,      \
                                                         ::zorv::skiv::check::kPathsWithHandlers, nullptr); \
  if (!zorvSkivWalkPause.mayProceed())                                                                      \
  return
// Before release or the deletion destroys the parts; ZORV_SKIV_CHECK_TEARDOWN_MAY_PROCEED() is false
// when frames were still in flight at the end of the bounded wait, and nothing may then be destroyed.
#define ZORV_SKIV_CHECK_PARTS_TEARDOWN(operation) \
  const ::zorv::skiv::check::Teardown zorvSkivTeardown(operation)
#define ZORV_SKIV_CHECK_TEARDOWN_MAY_PROCEED() zorvSkivTeardown.mayProceed()

#else

#define ZORV_SKIV_CHECK_HOST_CALL(operation)
#define ZORV_SKIV_CHECK_FACTORY_CALL()
#define ZORV_SKIV_CHECK_CALL_AFTER_RELEASE(operation)
#define ZORV_SKIV_CHECK_ENGINE_OBSERVER(observer) (observer)
#define ZORV_SKIV_CHECK_OBSERVER_GONE(observer, deleted)
#define ZORV_SKIV_CHECK_FRAME_WALKS(path, dropped)
#define ZORV_SKIV_CHECK_LIST_SIZE(path, size)
#define ZORV_SKIV_CHECK_HANDLER_TIME(path, number)
#define ZORV_SKIV_CHECK_LIST_CHANGE(operation, path, pathName, enabled, refused)
#define ZORV_SKIV_CHECK_PLUGIN_TEARDOWN(operation)
#define ZORV_SKIV_CHECK_PARTS_TEARDOWN(operation)
#define ZORV_SKIV_CHECK_TEARDOWN_MAY_PROCEED() true

#endif

#endif  // ZORV_SKIV_SRC_CHECK_HOSTCHECKS_H
