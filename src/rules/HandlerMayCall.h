// What plugin code may call from inside a frame handler, on the frame's own thread: one table of the
// manager's and the container's calls and what each one gets there. The manager and the container
// refuse or put off what it says, the checked library names the rest, zorv-skiv-inspect's stand-in
// manager judges a handler by it, and docs/writing-a-plugin.md lists it for plugin authors.
#ifndef ZORV_SKIV_SRC_RULES_HANDLERMAYCALL_H
#define ZORV_SKIV_SRC_RULES_HANDLERMAYCALL_H

#include <cstddef>
#include <cstdint>

namespace zorv {
namespace skiv {

// A call of the manager or the container that a handler can make; the two switches count once per
// value, since disabling and enabling a path are judged apart.
enum class HandlerCall : std::int32_t {
  kManagerDeletion,
  kRelease,
  kEnableCaptureTrue,
  kEnableCaptureFalse,
  kEnableRenderTrue,
  kEnableRenderFalse,
  kAttachToEngine,
  kAddPlugin,
  kGetPluginContainer,
  kSetCapturePlugins,
  kSetRenderPlugins,
  kReservedOperation,
  kSetHostValue,
  kContainerDeletion,
  kClearPlugins,
  kGetPluginCount,
  kGetPlugin,
};

// What a handler's call gets on the frame's own thread.
enum class FromAHandler : std::int32_t {
  kAllowed,    // it may: the call takes effect as it would from the host
  kRefused,    // it must not: the library writes a record that names the handler and returns
  kDeferred,   // it must not: the library puts the effect off until the frame's walk returns
  kUnguarded,  // it must not: nothing stops it, and it races the host's own calls
};

struct HandlerCallRule {
  HandlerCall call;
  const char* operation;  // as the docs and the records name it: "release", "enableCapture(false)"
  const char* owner;      // "manager" or "container"
  FromAHandler rule;
};

// In the order of HandlerCall, so that kHandlerCallRules[i].call is HandlerCall(i).
inline constexpr HandlerCallRule kHandlerCallRules[] = {
    {HandlerCall::kManagerDeletion, "the destructor", "manager", FromAHandler::kDeferred},
    {HandlerCall::kRelease, "release", "manager", FromAHandler::kRefused},
    {HandlerCall::kEnableCaptureTrue, "enableCapture(true)", "manager", FromAHandler::kRefused},
    {HandlerCall::kEnableCaptureFalse, "enableCapture(false)", "manager", FromAHandler::kAllowed},
    {HandlerCall::kEnableRenderTrue, "enableRender(true)", "manager", FromAHandler::kRefused},
    {HandlerCall::kEnableRenderFalse, "enableRender(false)", "manager", FromAHandler::kAllowed},
    {HandlerCall::kAttachToEngine, "attachToEngine", "manager", FromAHandler::kUnguarded},
    {HandlerCall::kAddPlugin, "addPlugin", "manager", FromAHandler::kUnguarded},
    {HandlerCall::kGetPluginContainer, "getPluginContainer", "manager", FromAHandler::kUnguarded},
    {HandlerCall::kSetCapturePlugins, "setCapturePlugins", "manager", FromAHandler::kRefused},
    {HandlerCall::kSetRenderPlugins, "setRenderPlugins", "manager", FromAHandler::kRefused},
    {HandlerCall::kReservedOperation, "reservedOperation", "manager", FromAHandler::kUnguarded},
    {HandlerCall::kSetHostValue, "setHostValue", "manager", FromAHandler::kUnguarded},
    {HandlerCall::kContainerDeletion, "the destructor", "container", FromAHandler::kUnguarded},
    {HandlerCall::kClearPlugins, "clearPlugins", "container", FromAHandler::kRefused},
    {HandlerCall::kGetPluginCount, "getPluginCount", "container", FromAHandler::kUnguarded},
    {HandlerCall::kGetPlugin, "getPlugin", "container", FromAHandler::kUnguarded},
};
inline constexpr std::size_t kHandlerCallCount = sizeof kHandlerCallRules / sizeof kHandlerCallRules[0];

constexpr const HandlerCallRule& handlerCallRule(HandlerCall call) {
  return kHandlerCallRules[static_cast<std::size_t>(call)];
}
constexpr FromAHandler fromAHandler(HandlerCall call) {
  return handlerCallRule(call).rule;
}
constexpr bool handlerMayCall(HandlerCall call) {
  return fromAHandler(call) == FromAHandler::kAllowed;
}
// The call that enableCapture(enable) and enableRender(enable) are.
constexpr HandlerCall enableCaptureCall(bool enable) {
  return enable ? HandlerCall::kEnableCaptureTrue : HandlerCall::kEnableCaptureFalse;
}
constexpr HandlerCall enableRenderCall(bool enable) {
  return enable ? HandlerCall::kEnableRenderTrue : HandlerCall::kEnableRenderFalse;
}

namespace detail {
constexpr bool rulesInOrder() {
  for (std::size_t i = 0; i < kHandlerCallCount; ++i) {
    if (static_cast<std::size_t>(kHandlerCallRules[i].call) != i) {
      return false;
    }
  }
  return true;
}
}  // namespace detail
static_assert(detail::rulesInOrder(), "kHandlerCallRules follows the order of HandlerCall");

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_RULES_HANDLERMAYCALL_H
