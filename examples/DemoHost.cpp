// A demo host: loads the plugin manager library as an RTC client would, registers three sample plugins,
// runs a simulated engine that delivers frames from a thread of its own, then tears everything down
// and prints what each handler received and where the log went.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "zorv_skiv/IZorvRTCAvPluginManager.h"

namespace {

using namespace zorv::skiv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ----- The synthetic video the engine produces ----------------------------------------------------

// One I420 frame: a full-resolution luma plane and two quarter-size chroma planes.
struct I420Frame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> planes;  // Y, then U, then V
  std::int64_t captureMicros = 0;    // steady clock, when the engine captured it
  const std::uint8_t* luma() const { return planes.data(); }
};

// Only differences between two of these values mean anything. The steady clock does not jump when
// the wall clock is set, so a later reading is not smaller than an earlier one.
std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// Paints a moving diagonal gradient, so the mean luma changes from frame to frame.
void paint(I420Frame& frame, int index) {
  // Each chroma plane has a quarter of the luma size, so the two together add half: 320 x 180
  // gives 57600 luma bytes plus 28800 chroma bytes, 86400 in all. The halving relies on even
  // dimensions.
  const int lumaSize = frame.width * frame.height;
  frame.planes.resize(static_cast<std::size_t>(lumaSize + lumaSize / 2));
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) {
      // The mask wraps the sum into a byte: x = 300, y = 100, index = 0 gives 400, stored as 144.
      frame.planes[static_cast<std::size_t>(y * frame.width + x)] =
          static_cast<std::uint8_t>((x + y + index) & 0xFF);
    }
  }
  // 128 is the neutral chroma value, so the picture is grey and only the luma moves.
  std::fill(frame.planes.begin() + lumaSize, frame.planes.end(), std::uint8_t{128});
  // Stamped after painting, so the time spent painting does not count towards the latency that
  // RenderLatencyProbe measures.
  frame.captureMicros = nowMicros();
}

// ----- Sample plugins -------------------------------------------------------------------------------

// Counts captured and rendered frames.
class FrameCounter final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler, IZorvRTCRenderFrameHandler {
 public:
  // The counters are static so that main can read them after the manager is released, without
  // touching a plugin object. All instances of the class add to the same totals.
  static std::atomic<long> captured;  // relaxed: counters, read after the engine thread is joined
  static std::atomic<long> rendered;
  void* queryInterface(std::uint32_t id) override {
    // The cast to the handler type must come before the conversion to void*. Each base of this
    // class has its own address within the object, and the caller can only turn the void* back
    // into the interface it asked for.
    if (id == kCaptureFrameHandlerId)
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    if (id == kRenderFrameHandlerId)
      return static_cast<IZorvRTCRenderFrameHandler*>(this);
    return nullptr;
  }
  void onCaptureFrame(void*) override { captured.fetch_add(1, std::memory_order_relaxed); }
  void onRenderFrame(void*, void*) override { rendered.fetch_add(1, std::memory_order_relaxed); }
};
std::atomic<long> FrameCounter::captured{0};
std::atomic<long> FrameCounter::rendered{0};

// Reads the luma plane of every captured frame and keeps the running mean brightness.
class LumaMeter final : public IZorvRTCAvPlugin, IZorvRTCCaptureFrameHandler {
 public:
  static long frames;  // touched only by the engine's one thread, read after it is joined
  static double meanLumaSum;
  void* queryInterface(std::uint32_t id) override {
    // Null tells the caller that this plugin does not handle the asked path; main offers every
    // plugin for both paths and relies on this answer.
    return id == kCaptureFrameHandlerId ? static_cast<IZorvRTCCaptureFrameHandler*>(this) : nullptr;
  }
  void onCaptureFrame(void* value) override {
    // The cast holds only because the simulated engine passes an I420Frame to onCaptureVideoFrame.
    // An engine with another frame type would need another meter.
    const I420Frame& frame = *static_cast<const I420Frame*>(value);
    const std::size_t pixels = static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height);
    std::uint64_t sum = 0;
    // Stops after width x height bytes, where the luma plane ends and the chroma begins. The
    // division below needs at least one pixel, which the engine's fixed frame size provides.
    for (std::size_t i = 0; i < pixels; ++i) {
      sum += frame.luma()[i];
    }
    // Adds up one mean per frame; main divides by frames for the final figure. Frames with means
    // 100 and 110 leave 210 here and print as 105.0.
    meanLumaSum += static_cast<double>(sum) / static_cast<double>(pixels);
    ++frames;
  }
};
long LumaMeter::frames = 0;
double LumaMeter::meanLumaSum = 0;

// Measures how long after capture each frame is rendered; receives both render values.
class RenderLatencyProbe final : public IZorvRTCAvPlugin, IZorvRTCRenderFrameHandler {
 public:
  static long frames;  // engine thread only, read after it is joined
  static std::int64_t totalMicros;
  static std::int64_t worstMicros;
  void* queryInterface(std::uint32_t id) override {
    return id == kRenderFrameHandlerId ? static_cast<IZorvRTCRenderFrameHandler*>(this) : nullptr;
  }
  void onRenderFrame(void* first, void* second) override {
    const I420Frame& frame = *static_cast<const I420Frame*>(first);
    // The second value points to a time from nowMicros, the same clock as captureMicros; otherwise
    // the subtraction would be meaningless.
    const std::int64_t renderMicros = *static_cast<const std::int64_t*>(second);
    const std::int64_t latency = renderMicros - frame.captureMicros;
    totalMicros += latency;
    worstMicros = std::max(worstMicros, latency);
    ++frames;
  }
};
long RenderLatencyProbe::frames = 0;
std::int64_t RenderLatencyProbe::totalMicros = 0;
std::int64_t RenderLatencyProbe::worstMicros = 0;

// Main also compares the addresses of these factories to tell which report to print, so each
// sample needs a factory of its own.
IZorvRTCAvPlugin* makeFrameCounter() {
  return new FrameCounter();
}
IZorvRTCAvPlugin* makeLumaMeter() {
  return new LumaMeter();
}
IZorvRTCAvPlugin* makeRenderLatencyProbe() {
  return new RenderLatencyProbe();
}

// ----- The simulated engine ------------------------------------------------------------------------

// Delivers one capture frame and one render call per tick, at a set rate, on a thread of its own.
class SimulatedFrameSource final : public IZorvRTCFrameSource {
 public:
  int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* newObserver) override {
    // One slot, so a later registration replaces the earlier one. The pointer is not atomic: it
    // must be set before start, whose thread creation makes it visible to the worker.
    observer = newObserver;
    return 0;
  }
  void start(double framesPerSecond) {
    // Set before the thread exists; otherwise run could read false and end without a single tick.
    running.store(true, std::memory_order_relaxed);
    // The thread works on this object, so stop must be called before the source is destroyed.
    // Destroying a std::thread that is still joinable ends the process.
    worker = std::thread([this, framesPerSecond] { run(framesPerSecond); });
  }
  void stop() {
    running.store(false, std::memory_order_relaxed);  // relaxed: only ends the loop; join orders the rest
    // The check lets stop be called without a start, or twice.
    if (worker.joinable()) {
      worker.join();
    }
  }
  // Written by the worker without synchronisation, so read it only after stop has joined.
  long ticks = 0;

 private:
  void run(double framesPerSecond) {
    // The rate must be above zero; parseOptions admits 1 to 1000. At 30 frames per second the
    // period is about 33.3 ms.
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond));
    I420Frame frame;
    frame.width = 320;
    frame.height = 180;
    auto next = Clock::now();
    for (int index = 0; running.load(std::memory_order_relaxed); ++index) {
      paint(frame, index);
      if (observer != nullptr) {
        // The same frame object is repainted on the next tick, so a handler that kept the pointer
        // would see other pixels later.
        observer->onCaptureVideoFrame(&frame);
        // Taken after the capture call has returned, so the measured latency includes the time
        // spent in the capture handlers.
        std::int64_t renderMicros = nowMicros();
        observer->onRenderVideoFrame(&frame, &renderMicros);
      }
      ++ticks;
      // Counts from the previous deadline, not from now, so the work done in a tick does not slow
      // the rate. After a late tick sleep_until returns at once until the schedule is caught up.
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  IZorvRTCVideoFrameObserver* observer = nullptr;
  // Atomic because main clears it while the worker is reading it.
  std::atomic<bool> running{false};
  std::thread worker;
};

class SimulatedEngine final : public IZorvRTCEngine {
 public:
  IZorvRTCFrameSource* getFrameSource() override { return &source; }
  SimulatedFrameSource source;
};

// ----- Loading the library -------------------------------------------------------------------------

using CreateManager = IZorvRTCAvPluginManager* (*)();

// Returns null when the library cannot be loaded or lacks the symbol. The handle is not kept, so
// the library stays loaded until the process ends and the manager's code remains mapped.
CreateManager loadFactory(const std::string& path) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s (error %lu)\n", path.c_str(), GetLastError());
    return nullptr;
  }
  return reinterpret_cast<CreateManager>(
      reinterpret_cast<void*>(GetProcAddress(module, "createZorvRtcAvPluginManager")));
#else
  // RTLD_NOW makes unresolved symbols fail here, where they can be reported, and not in the middle
  // of a frame. RTLD_LOCAL keeps the library's names out of the global scope, so the factory is
  // reached through dlsym.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path.c_str(), dlerror());
    return nullptr;
  }
  return reinterpret_cast<CreateManager>(dlsym(module, "createZorvRtcAvPluginManager"));
#endif
}

// ----- Options -------------------------------------------------------------------------------------

struct Options {
  // The help text repeats these defaults for rate, duration and plugins by hand; change both
  // together.
  double rate = 30;
  double duration = 2;
  std::string plugins = "counter,luma,latency";
  std::string library = ZORV_SKIV_DEMO_LIBRARY;
};

void printHelp(const char* program) {
  std::printf(
      "usage: %s [--rate FPS] [--duration SECONDS] [--plugins LIST] [--library PATH]\n"
      "\n"
      "Loads the plugin manager library, registers sample plugins, and runs a simulated engine that\n"
      "delivers one captured and one rendered frame per tick.\n"
      "\n"
      "  --rate FPS          frames per second the engine delivers (default 30, 1 to 1000)\n"
      "  --duration SECONDS  how long frames flow (default 2, up to 3600)\n"
      "  --plugins LIST      comma-separated sample plugins (default counter,luma,latency):\n"
      "                        counter  counts captured and rendered frames\n"
      "                        luma     reads the luma plane of each captured I420 frame\n"
      "                        latency  measures capture-to-render time from both render values\n"
      "  --library PATH      the shared library to load (default %s)\n"
      "\n"
      "The log goes to %s, which the demo creates if it is missing.\n",
      program, ZORV_SKIV_DEMO_LIBRARY, ZORV_SKIV_DEMO_LOG_DIR);
}

bool parseNumber(const char* text, double low, double high, double& out) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Rejects text without a number, trailing characters as in "30fps", and values outside the
  // range. The range test is negated so that NaN, which fails every comparison, is refused too. On
  // failure out keeps its old value.
  if (end == text || *end != '\0' || !(value >= low && value <= high)) {
    return false;
  }
  out = value;
  return true;
}

// 0 to go on, otherwise the exit status.
int parseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      printHelp(argv[0]);
      // Main turns this negative status into exit status 0, as asking for help is not an error.
      return -1;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "%s needs a value; see --help\n", option.c_str());
      return 2;
    }
    // Takes the next argument as the value whatever it looks like, and moves i past it.
    const char* value = argv[++i];
    bool ok = true;
    if (option == "--rate") {
      ok = parseNumber(value, 1, 1000, options.rate);
    } else if (option == "--duration") {
      ok = parseNumber(value, 0, 3600, options.duration);
    } else if (option == "--plugins") {
      options.plugins = value;
    } else if (option == "--library") {
      options.library = value;
    } else {
      std::fprintf(stderr, "unknown option %s; see --help\n", option.c_str());
      return 2;
    }
    if (!ok) {
      std::fprintf(stderr, "bad value for %s: %s\n", option.c_str(), value);
      return 2;
    }
  }
  return 0;
}

// The key is what the user types after --plugins; the name is what the manager is given.
struct SamplePlugin {
  const char* key;
  const char* name;
  PluginFactory factory;
};
// A new sample also needs a line in the help text and a branch in main's report, where the last
// else takes whatever is not a counter or a luma meter.
const SamplePlugin kSamples[] = {
    {"counter", "frame counter", makeFrameCounter},
    {"luma", "luma meter", makeLumaMeter},
    {"latency", "render latency probe", makeRenderLatencyProbe},
};

// The log files that this run may have written to: those named after a second since it started.
void summariseLog(const std::string& firstName) {
  long records = 0;
  std::error_code error;
  // With the error code overload a directory that cannot be opened gives an empty loop instead of
  // an exception, and the summary then says that no log file was written.
  for (const fs::directory_entry& entry : fs::directory_iterator(ZORV_SKIV_DEMO_LOG_DIR, error)) {
    const std::string name = entry.path().filename().string();
    // The digits run from year to second at fixed width, so comparing names as text compares their
    // times: a name ending in 05.log sorts before one ending in 10.log.
    if (name.rfind("rtc_plugin_", 0) != 0 || name < firstName) {
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    // Counts newlines, so a last line without one is not included.
    const long lines = static_cast<long>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
    std::printf("  log file %s: %ld records\n", entry.path().string().c_str(), lines);
    records += lines;
  }
  if (records == 0) {
    std::printf("  no log file was written to %s\n", ZORV_SKIV_DEMO_LOG_DIR);
  }
}

std::string logFileNameNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  // The pattern yields 14 digits for a four-digit year, well within the buffer with its
  // terminator.
  char digits[32] = {};
  std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &local);
  return std::string("rtc_plugin_") + digits + ".log";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int status = parseOptions(argc, argv, options)) {
    return status < 0 ? 0 : status;
  }
  std::vector<const SamplePlugin*> chosen;
  // The added comma ends the last key like the others: "counter,luma" becomes "counter,luma," and
  // yields two keys.
  std::string rest = options.plugins + ",";
  for (std::size_t comma; (comma = rest.find(',')) != std::string::npos; rest.erase(0, comma + 1)) {
    const std::string key = rest.substr(0, comma);
    if (key.empty()) {
      // Skips empty keys, as in "counter,,luma"; the loop's erase still runs, so the scan moves
      // on. An empty list runs the engine without plugins.
      continue;
    }
    const auto found = std::find_if(std::begin(kSamples), std::end(kSamples),
                                    [&](const SamplePlugin& sample) { return key == sample.key; });
    if (found == std::end(kSamples)) {
      std::fprintf(stderr, "unknown plugin '%s'; see --help\n", key.c_str());
      return 2;
    }
    chosen.push_back(found);
  }

  // A developer turning logging on creates the directory; the library never does.
  std::error_code error;
  fs::create_directories(ZORV_SKIV_DEMO_LOG_DIR, error);
  // Taken before the library is loaded, so that a log file named during this run cannot sort
  // before it.
  const std::string firstLogName = logFileNameNow();

  const CreateManager create = loadFactory(options.library);
  if (create == nullptr) {
    return 1;
  }
  IZorvRTCAvPluginManager* manager = create();
  for (const SamplePlugin* sample : chosen) {
    manager->addPlugin(sample->name, sample->factory);
  }
  IZorvRTCAvPluginContainer* container = manager->getPluginContainer();
  std::vector<IZorvRTCAvPlugin*> plugins;
  // Asks the container for the plugins, since the factories hand their objects to the manager and
  // main holds no pointers of its own.
  for (std::int32_t i = 0; i < container->getPluginCount(); ++i) {
    plugins.push_back(container->getPlugin(i));
  }
  const std::int32_t count = static_cast<std::int32_t>(plugins.size());
  // Both lists are filled while the paths are still off and no frames flow.
  manager->setCapturePlugins(plugins.data(), count);
  manager->setRenderPlugins(plugins.data(), count);

  SimulatedEngine engine;
  // Must come before start, because the worker reads the observer pointer without a lock.
  manager->attachToEngine(&engine);
  manager->enableCapture(true);
  manager->enableRender(true);
  engine.source.start(options.rate);
  std::this_thread::sleep_for(std::chrono::duration<double>(options.duration));
  // The worker may still be delivering frames here; turning the paths off does not stop it, only
  // the join in stop does.
  manager->enableCapture(false);
  manager->enableRender(false);
  engine.source.stop();  // no frame may reach the observer after release
  // The manager, the container and the plugin pointers must not be used from here on; the report
  // reads only static totals and the engine.
  manager->release();

  // Prints the requested rate and duration, not measured ones; the tick count shows what was
  // really delivered.
  std::printf("zorv_skiv demo host: %ld engine ticks at %.0f fps over %.1f s, %d plugins\n",
              engine.source.ticks, options.rate, options.duration, static_cast<int>(chosen.size()));
  for (const SamplePlugin* sample : chosen) {
    if (sample->factory == makeFrameCounter) {
      std::printf("  frame counter: %ld captured, %ld rendered\n", FrameCounter::captured.load(),
                  FrameCounter::rendered.load());
    } else if (sample->factory == makeLumaMeter) {
      std::printf(
          "  luma meter: %ld captured frames, mean luma %.1f\n", LumaMeter::frames,
          LumaMeter::frames > 0 ? LumaMeter::meanLumaSum / static_cast<double>(LumaMeter::frames) : 0.0);
    } else {
      // The check for zero frames avoids a division by zero when the run ends before anything is
      // rendered.
      std::printf("  render latency probe: %ld rendered frames, mean %.1f us, worst %lld us\n",
                  RenderLatencyProbe::frames,
                  RenderLatencyProbe::frames > 0 ? static_cast<double>(RenderLatencyProbe::totalMicros) /
                                                       static_cast<double>(RenderLatencyProbe::frames)
                                                 : 0.0,
                  static_cast<long long>(RenderLatencyProbe::worstMicros));
    }
  }
  summariseLog(firstLogName);
  return 0;
}
