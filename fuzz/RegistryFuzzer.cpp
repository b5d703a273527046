// Fuzzes the plugin registry and the video frame observer together: the input is decoded into a
// sequence of calls, each run against the library and against a small model, and the two must agree on
// every result, every factory call, query and deletion, and every delivery in order.
//
// Input: a sequence of operations, each an operation byte (value % 6) followed by its argument bytes.
//   0 addPlugin    name/factory byte: bits 0-2 pick the name, bits 3-4 the factory (0 makes a plugin,
//                  1 makes nothing, 2 is null); then a plugin byte: bit 0 capture handler, bit 1 render
//                  handler, bit 2 its capture handler switches capture off, bit 3 likewise for render
//   1 getPlugin    index byte, signed
//   2 clearPlugins
//   3 collect      byte: bit 0 render, bits 1-3 entry count n, bits 4-5 0 array / 1 null array /
//                  2 negative count; then n entry bytes, each a registry position (past the end: null)
//   4 enable       byte: bit 0 render, bit 1 on
//   5 frame        byte: bit 0 render; then two value bytes
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "plugin/ZorvRTCAvPluginContainer.h"
#include "plugin/ZorvRTCPluginVideoFrameObserver.h"

namespace {

using namespace zorv::skiv;

struct Delivery {
  int slot;
  bool render;
  void* first;
  void* second;
  bool operator==(const Delivery& other) const {
    return slot == other.slot && render == other.render && first == other.first && second == other.second;
  }
};

ZorvRTCPluginVideoFrameObserver* gObserver = nullptr;
std::vector<Delivery> gDeliveries;  // what the handlers received, in order
std::vector<int> gDeletions;        // slots whose plugin was deleted, in order
int gFactoryCalls = 0;

struct Slot;

struct CaptureHandler final : IZorvRTCCaptureFrameHandler {
  Slot* slot = nullptr;
  void onCaptureFrame(void* frame) override;
};

struct RenderHandler final : IZorvRTCRenderFrameHandler {
  Slot* slot = nullptr;
  void onRenderFrame(void* first, void* second) override;
};

// One plugin that a factory made. The slot outlives its plugin, so that handlers still listed after
// clearPlugins stay callable.
struct Slot {
  int id = 0;
  std::uint8_t traits = 0;  // the plugin byte of its addPlugin
  int queries = 0;
  int deletions = 0;
  IZorvRTCAvPlugin* plugin = nullptr;
  CaptureHandler capture;
  RenderHandler render;
  bool hasCapture() const { return (traits & 1) != 0; }
  bool hasRender() const { return (traits & 2) != 0; }
  bool stopsCapture() const { return (traits & 4) != 0; }
  bool stopsRender() const { return (traits & 8) != 0; }
};

std::deque<Slot> gSlots;  // stable addresses
std::uint8_t gNextTraits = 0;

void CaptureHandler::onCaptureFrame(void* frame) {
  gDeliveries.push_back(Delivery{slot->id, false, frame, nullptr});
  if (slot->stopsCapture()) {
    gObserver->setEnableCapture(false);
  }
}

void RenderHandler::onRenderFrame(void* first, void* second) {
  gDeliveries.push_back(Delivery{slot->id, true, first, second});
  if (slot->stopsRender()) {
    gObserver->setEnableRender(false);
  }
}

class FuzzPlugin final : public IZorvRTCAvPlugin {
 public:
  explicit FuzzPlugin(Slot& owner) : slot(owner) {}
  ~FuzzPlugin() override {
    ++slot.deletions;
    gDeletions.push_back(slot.id);
  }
  void* queryInterface(std::uint32_t identifier) override {
    ++slot.queries;
    if (identifier == kCaptureFrameHandlerId && slot.hasCapture()) {
      return static_cast<IZorvRTCCaptureFrameHandler*>(&slot.capture);
    }
    if (identifier == kRenderFrameHandlerId && slot.hasRender()) {
      return static_cast<IZorvRTCRenderFrameHandler*>(&slot.render);
    }
    return nullptr;
  }

 private:
  Slot& slot;
};

IZorvRTCAvPlugin* makePlugin() {
  ++gFactoryCalls;
  gSlots.emplace_back();
  Slot& slot = gSlots.back();
  slot.id = static_cast<int>(gSlots.size()) - 1;
  slot.traits = gNextTraits;
  slot.capture.slot = &slot;
  slot.render.slot = &slot;
  slot.plugin = new FuzzPlugin(slot);
  return slot.plugin;
}

IZorvRTCAvPlugin* makeNothing() {
  ++gFactoryCalls;
  return nullptr;
}

// Names that collide by pointer, by bytes only, or not at all (case and prefix), and the null name.
char gAlphaCopy[] = "alpha";
const char* const kNames[8] = {"alpha", gAlphaCopy, "Alpha", "alph", "", "beta", nullptr, "alpha "};

// What the library should hold.
struct Model {
  struct Entry {
    std::string name;
    int slot;
  };
  std::vector<Entry> registry;
  std::vector<int> captureList;
  std::vector<int> renderList;
  bool captureOn = false;
  bool renderOn = false;

  bool hasName(const char* name) const {
    for (const Entry& entry : registry) {
      if (entry.name == name) {
        return true;
      }
    }
    return false;
  }
};

// Reads the input's bytes; past the end every byte is 0.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool done() const { return at >= size; }
  std::uint8_t next() { return at < size ? data[at++] : 0; }
};

void* valueOf(std::uint8_t byte) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(byte) * 0x1001u);
}

void addPlugin(ZorvRTCAvPluginContainer& container, Model& model, Reader& in) {
  const std::uint8_t choice = in.next();
  gNextTraits = in.next();
  const char* name = kNames[choice & 7];
  const int factoryKind = (choice >> 3) % 3;
  const PluginFactory factory = factoryKind == 0 ? makePlugin : factoryKind == 1 ? makeNothing : nullptr;

  const int callsBefore = gFactoryCalls;
  const std::size_t slotsBefore = gSlots.size();
  const std::int32_t result = container.addPlugin(name, factory);
  const bool refused = name == nullptr || factory == nullptr || model.hasName(name);
  FUZZ_CHECK(gFactoryCalls - callsBefore == (refused ? 0 : 1), "the factory is called once unless refused");
  if (refused || factoryKind == 1) {
    FUZZ_CHECK(result == -1, "a refused registration answers -1");
    FUZZ_CHECK(gSlots.size() == slotsBefore, "no plugin made");
    return;
  }
  FUZZ_CHECK(result == 0, "a registration answers 0");
  model.registry.push_back(Model::Entry{name, gSlots.back().id});
}

void getPlugin(ZorvRTCAvPluginContainer& container, const Model& model, Reader& in) {
  const std::int32_t index = static_cast<std::int8_t>(in.next());
  IZorvRTCAvPlugin* const plugin = container.getPlugin(index);
  if (index < 0 || static_cast<std::size_t>(index) >= model.registry.size()) {
    FUZZ_CHECK(plugin == nullptr, "out of range gives null");
  } else {
    FUZZ_CHECK(plugin == gSlots[model.registry[index].slot].plugin, "the plugin at its position");
  }
}

void clearPlugins(ZorvRTCAvPluginContainer& container, Model& model) {
  gDeletions.clear();
  container.clearPlugins();
  FUZZ_CHECK(gDeletions.size() == model.registry.size(), "every plugin deleted");
  for (std::size_t i = 0; i < gDeletions.size(); ++i) {
    FUZZ_CHECK(gDeletions[i] == model.registry[i].slot, "deleted in registration order");
  }
  model.registry.clear();
}

void collect(ZorvRTCAvPluginContainer& container, ZorvRTCPluginVideoFrameObserver& observer, Model& model,
             Reader& in) {
  const std::uint8_t how = in.next();
  const bool render = (how & 1) != 0;
  const int entries = (how >> 1) & 7;
  const int shape = (how >> 4) & 3;
  std::vector<IZorvRTCAvPlugin*> plugins;
  std::vector<int> slots;  // -1 for a null entry
  for (int i = 0; i < entries; ++i) {
    const std::size_t position = in.next();
    if (position < model.registry.size()) {
      plugins.push_back(container.getPlugin(static_cast<std::int32_t>(position)));
      slots.push_back(model.registry[position].slot);
    } else {
      plugins.push_back(nullptr);
      slots.push_back(-1);
    }
  }
  std::vector<int> queriesBefore;
  for (const Slot& slot : gSlots) {
    queriesBefore.push_back(slot.queries);
  }
  std::int32_t count = entries;
  IZorvRTCAvPlugin* const* array = plugins.data();
  if (shape == 1) {
    array = nullptr;
  } else if (shape == 2) {
    count = -entries - 1;
  }
  const std::int32_t result =
      render ? observer.addRenderHandlers(array, count) : observer.addCaptureHandlers(array, count);
  FUZZ_CHECK(result == 0, "collecting answers 0");

  std::vector<int> expectedQueries = queriesBefore;
  if (array != nullptr && count > 0) {
    std::vector<int>& list = render ? model.renderList : model.captureList;
    for (int slot : slots) {
      if (slot < 0) {
        continue;
      }
      ++expectedQueries[slot];
      if (render ? gSlots[slot].hasRender() : gSlots[slot].hasCapture()) {
        list.push_back(slot);
      }
    }
  }
  for (std::size_t i = 0; i < gSlots.size(); ++i) {
    FUZZ_CHECK(gSlots[i].queries == expectedQueries[i], "one query per non-null entry");
  }
}

void enable(ZorvRTCPluginVideoFrameObserver& observer, Model& model, Reader& in) {
  const std::uint8_t how = in.next();
  const bool render = (how & 1) != 0;
  const bool on = (how & 2) != 0;
  const bool result = render ? observer.setEnableRender(on) : observer.setEnableCapture(on);
  FUZZ_CHECK(result == on, "the setter answers the flag as stored");
  (render ? model.renderOn : model.captureOn) = on;
}

void frame(ZorvRTCPluginVideoFrameObserver& observer, Model& model, Reader& in) {
  const bool render = (in.next() & 1) != 0;
  void* const first = valueOf(in.next());
  void* const second = valueOf(in.next());
  std::vector<Delivery> expected;
  if (render) {
    // The flag is tested before every handler; a handler may switch it off for those after it.
    if (model.renderOn) {
      for (int slot : model.renderList) {
        if (model.renderOn) {
          expected.push_back(Delivery{slot, true, first, second});
          model.renderOn = !gSlots[slot].stopsRender();
        }
      }
    }
  } else if (model.captureOn) {
    // The flag is tested once: every handler gets the frame, whatever they do to the flag.
    for (int slot : model.captureList) {
      expected.push_back(Delivery{slot, false, first, nullptr});
      if (gSlots[slot].stopsCapture()) {
        model.captureOn = false;
      }
    }
  }
  gDeliveries.clear();
  const bool result =
      render ? observer.onRenderVideoFrame(first, second) : observer.onCaptureVideoFrame(first);
  FUZZ_CHECK(gDeliveries == expected, "the deliveries, in order");
  FUZZ_CHECK(result == (render ? model.renderOn : model.captureOn), "the frame answers the flag at its end");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr int kMaxOperations = 128;  // long enough to reach any state, short enough to run fast
  gSlots.clear();
  gDeliveries.clear();
  gDeletions.clear();
  gFactoryCalls = 0;
  Model model;
  {
    ZorvRTCAvPluginContainer container;
    ZorvRTCPluginVideoFrameObserver observer;
    gObserver = &observer;
    Reader in{data, size};
    for (int operation = 0; operation < kMaxOperations && !in.done(); ++operation) {
      switch (in.next() % 6) {
        case 0:
          addPlugin(container, model, in);
          break;
        case 1:
          getPlugin(container, model, in);
          break;
        case 2:
          clearPlugins(container, model);
          break;
        case 3:
          collect(container, observer, model, in);
          break;
        case 4:
          enable(observer, model, in);
          break;
        default:
          frame(observer, model, in);
          break;
      }
      FUZZ_CHECK(container.getPluginCount() == static_cast<std::int32_t>(model.registry.size()), "the count");
    }
    gDeletions.clear();
    // Destroyed in the manager's order: the observer, then the container with its plugins.
  }
  gObserver = nullptr;
  FUZZ_CHECK(gDeletions.size() == model.registry.size(), "the container deletes what is left");
  for (std::size_t i = 0; i < model.registry.size(); ++i) {
    FUZZ_CHECK(i < gDeletions.size() && gDeletions[i] == model.registry[i].slot,
               "the container deletes what is left, in order");
  }
  for (const Slot& slot : gSlots) {
    FUZZ_CHECK(slot.deletions == 1, "every plugin made is deleted exactly once");
  }
  return 0;
}
