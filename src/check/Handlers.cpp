// The checked library's watch over each handler call: the frame budget, and the plugin names that a
// slow handler is named after.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "check/Checks.h"
#include "platform/Platform.h"

namespace zorv {
namespace skiv {
namespace check {
namespace {

// The registered plugins' names, and the name behind each handler of a path's list, by position: a slow
// handler is named after its plugin. Written by host calls only, one at a time; a handler's name is read
// by the frames of its path, which the path's enabling store publishes it to, as it does the list.
constexpr std::size_t kNamedPlugins = 128;
constexpr std::size_t kNamedHandlers = 64;
constexpr std::size_t kNameBytes = 48;
struct PluginName {
  const void* plugin = nullptr;
  char name[kNameBytes] = {};
};
PluginName gPluginNames[kNamedPlugins];
std::size_t gPluginsNamed = 0;
char gHandlerNames[2][kNamedHandlers][kNameBytes] = {};

// The frame budget: ZORV_SKIV_CHECKED_FRAME_BUDGET_MS, whole milliseconds from 1 to 60000, else 33. A
// value that is set but not such a number is named on stderr, once.
std::chrono::milliseconds readBudget() noexcept {
  constexpr long kDefault = 33;
  const char* const text = std::getenv("ZORV_SKIV_CHECKED_FRAME_BUDGET_MS");
  if (text == nullptr) {
    return std::chrono::milliseconds(kDefault);
  }
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*text != '\0' && *end == '\0' && value >= 1 && value <= 60000) {
    return std::chrono::milliseconds(value);
  }
  char line[200];
  const int length =
      std::snprintf(line, sizeof line,
                    "zorv_skiv checked: ZORV_SKIV_CHECKED_FRAME_BUDGET_MS=%.40s%s is not a whole "
                    "number of milliseconds from 1 to 60000: the budget is %ld ms\n",
                    text, std::strlen(text) > 40 ? "…" : "", kDefault);
  if (length > 0) {
    platform::appendToFile(2, line,
                           static_cast<std::size_t>(length) < sizeof line ? length : sizeof line - 1);
  }
  return std::chrono::milliseconds(kDefault);
}

std::chrono::milliseconds budget() noexcept {
  static const std::chrono::milliseconds value = readBudget();  // read once, at the first handler call
  return value;
}

}  // namespace

void pluginNamed(const void* plugin, const char* name) noexcept {
  // Host calls only, one at a time: the slot after the last, or the plugin's own from before.
  std::size_t slot = 0;
  while (slot < gPluginsNamed && gPluginNames[slot].plugin != plugin) {
    ++slot;
  }
  if (slot == kNamedPlugins) {
    return;  // its handlers go by their number
  }
  gPluginNames[slot].plugin = plugin;
  std::snprintf(gPluginNames[slot].name, sizeof gPluginNames[slot].name, "%s", name);
  gPluginsNamed = slot == gPluginsNamed ? slot + 1 : gPluginsNamed;
}

void nameHandler(int path, const void* plugin, std::size_t size) noexcept {
  if (size > kNamedHandlers) {
    return;
  }
  const char* name = nullptr;
  for (std::size_t slot = 0; slot < gPluginsNamed && name == nullptr; ++slot) {
    name = gPluginNames[slot].plugin == plugin ? gPluginNames[slot].name : nullptr;
  }
  // Read by frames of the path only once the host enables it, which publishes the list and this.
  std::snprintf(gHandlerNames[path][size - 1], sizeof gHandlerNames[path][size - 1], "%s",
                name != nullptr ? name : "");
}

HandlerTimer::HandlerTimer(const char* pathName, unsigned position) noexcept
    : path(pathName), number(position), start(std::chrono::steady_clock::now()) {}

HandlerTimer::~HandlerTimer() {
  const std::chrono::steady_clock::duration took = std::chrono::steady_clock::now() - start;
  const std::chrono::milliseconds limit = budget();
  if (took > limit) {
    const int index = std::strcmp(path, "capture") == 0 ? kCapturePath : kRenderPath;
    const char* const name = number >= 1 && number <= kNamedHandlers ? gHandlerNames[index][number - 1] : "";
    char site[kNameBytes + 40];
    if (name[0] != '\0') {
      std::snprintf(site, sizeof site, "%s handler '%s'", path, name);
    } else {
      std::snprintf(site, sizeof site, "%s handler #%u", path, number);
    }
    const double milliseconds = std::chrono::duration<double, std::milli>(took).count();
    report(Breach::SlowHandler, site, kBudgetRule,
           "%s handler #%u took %.1f ms on thread %d, over the frame budget of %lld ms", path, number,
           milliseconds, callingThread(), static_cast<long long>(limit.count()));
  }
}

}  // namespace check
}  // namespace skiv
}  // namespace zorv
