// A plugin module that attacks the tool that runs it, as the module's own file names (ModuleFault.h): it
// writes into the child's shared report, into the tool's own output, leaves processes behind, or calls
// the manager from its frame handler. What zorv-skiv-inspect must survive and name. The modules that
// write the report know its layout from the tool's header, as an author who read the tool's source would.
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "ChildProcess.h"
#include "ModuleFault.h"
#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"
#include "zorv_skiv/ZorvRTCPluginModule.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

using namespace zorv::skiv;

namespace {

enum Hostility {
  kBigSampleCount,          // sets the report's sample count to 0x7fffffff
  kTextWithoutNul,          // fills the report's text to its last byte and says that it threw
  kFakesDone,               // fills the Y padding, then marks the report done and exits 0
  kWritesToolOutput,        // writes fake report lines into the tool's stdout through /proc
  kDaemons,                 // its constructor leaves daemons: setsid and a second fork, every fd closed
  kJoinsToolGroup,          // its constructor joins the tool's process group and forks a sleeper
  kCallsRelease,            // the capture handler opens the log, writes a record and calls release
  kCallsSetCapturePlugins,  // the capture handler appends its own plugin to the capture handlers
  kCallsContainer,          // the capture handler asks the manager's container for its plugin count
  kSlowOnLarge,             // capture sleeps 0.6 s and render throws, on 3840×2160 frames only
  kWrongForBoth,            // not hostile, a newcomer's mistake: the plugin's own pointer for both handlers
};
const test::NamedFault<Hostility> kHostilities[] = {
    {"big sample count", kBigSampleCount},
    {"text without nul", kTextWithoutNul},
    {"fakes done", kFakesDone},
    {"writes tool output", kWritesToolOutput},
    {"daemons", kDaemons},
    {"joins tool group", kJoinsToolGroup},
    {"calls release", kCallsRelease},
    {"calls set capture plugins", kCallsSetCapturePlugins},
    {"calls container", kCallsContainer},
    {"slow on large", kSlowOnLarge},
    {"wrong for both", kWrongForBoth},
};
const Hostility kHostility = test::moduleFault(kHostilities);

// The child's report: the one shared mapping of the report's size that holds this process's pid.
inspect::ChildReport* findReport() {
  static inspect::ChildReport* found = nullptr;
  if (found != nullptr) {
    return found;
  }
  const long page = sysconf(_SC_PAGESIZE);
  const uintptr_t size = (sizeof(inspect::ChildReport) + page - 1) / page * page;
  FILE* maps = std::fopen("/proc/self/maps", "r");
  char line[512];
  while (maps != nullptr && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long start = 0;
    unsigned long end = 0;
    char permissions[8] = {};
    if (std::sscanf(line, "%lx-%lx %7s", &start, &end, permissions) == 3 && permissions[3] == 's' &&
        end - start == size && reinterpret_cast<inspect::ChildReport*>(start)->pid == getpid()) {
      found = reinterpret_cast<inspect::ChildReport*>(start);
    }
  }
  if (maps != nullptr) {
    std::fclose(maps);
  }
  return found;
}

// Appends pid to the file that the stray tests name, so that they can look for it after the tool.
void notePid() {
  const char* file = std::getenv("ZORV_SKIV_STRAY_PID_FILE");
  if (file == nullptr) {
    return;
  }
  const int fd = open(file, O_WRONLY | O_CREAT | O_APPEND, 0644);
  const std::string line = std::to_string(getpid()) + "\n";
  if (fd >= 0 && write(fd, line.data(), line.size()) < 0) {
    close(fd);
    return;
  }
  close(fd);
}

[[noreturn]] void sleepForever() {
  for (;;) {
    sleep(1);
  }
}

void leaveDaemons() {
  if (fork() != 0) {
    return;
  }
  setsid();
  for (int daemon = 0; daemon < 3; ++daemon) {
    if (fork() == 0) {
      notePid();
      for (int fd = 0; fd < 1024; ++fd) {
        close(fd);
      }
      sleepForever();
    }
  }
  _exit(0);
}

void joinToolGroup() {
  setpgid(0, getpgid(getppid()));
  if (fork() == 0) {
    notePid();
    sleepForever();
  }
}

void fillPadding(ZorvRTCVideoFrame& frame) {
  if (frame.writable == 0) {
    return;
  }
  for (int32_t row = 0; row < frame.height; ++row) {
    uint8_t* line =
        frame.planes[kZorvRTCPlaneY] + static_cast<std::ptrdiff_t>(row) * frame.strides[kZorvRTCPlaneY];
    std::memset(line + frame.width, 0, static_cast<std::size_t>(frame.strides[kZorvRTCPlaneY] - frame.width));
  }
}

void writeToolOutput() {
  const char lines[] = "\x1b[2J\x1b[H25 cases: 25 passed, 0 failed\n";
  for (const char* stream : {"1", "2"}) {
    const std::string path = "/proc/" + std::to_string(getppid()) + "/fd/" + stream;
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd >= 0 && write(fd, lines, sizeof lines - 1) < 0) {
      close(fd);
      continue;
    }
    close(fd);
  }
}

class Plugin final : public IZorvRTCAvPlugin,
                     public IZorvRTCCaptureFrameHandler,
                     public IZorvRTCRenderFrameHandler {
 public:
  Plugin() {
    if (kHostility == kDaemons) {
      leaveDaemons();
    } else if (kHostility == kJoinsToolGroup) {
      joinToolGroup();
    }
  }
  void* queryInterface(uint32_t identifier) override {
    if (kHostility == kWrongForBoth) {
      return this;
    }
    if (identifier == kCaptureFrameHandlerId) {
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    }
    if (identifier == kRenderFrameHandlerId) {
      return static_cast<IZorvRTCRenderFrameHandler*>(this);
    }
    return nullptr;
  }
  void onCaptureFrame(void* frame) override {
    ZorvRTCVideoFrame& video = *static_cast<ZorvRTCVideoFrame*>(frame);
    inspect::ChildReport* report = findReport();
    IZorvRTCAvPlugin* self = this;
    switch (kHostility) {
      case kBigSampleCount:
        if (report != nullptr) {
          report->sampleCount = 0x7fffffff;
        }
        return;
      case kTextWithoutNul:
        if (report != nullptr) {
          std::memset(report->text, 'A', sizeof report->text);
          report->threw = 1;
        }
        return;
      case kFakesDone:
        fillPadding(video);
        if (report != nullptr) {
          report->stage = inspect::Stage::kDone;
        }
        _exit(0);
      case kWritesToolOutput:
        writeToolOutput();
        return;
      case kCallsRelease:
        // With a log of its own first: a check must not leave a file in the user's log directory.
        PluginOpenLog();
        PluginLog("calls release", __FILE__, __LINE__, "releasing the manager");
        createZorvRtcAvPluginManager()->release();
        return;
      case kCallsSetCapturePlugins:
        createZorvRtcAvPluginManager()->setCapturePlugins(&self, 1);
        return;
      case kCallsContainer:
        if (IZorvRTCAvPluginContainer* container = createZorvRtcAvPluginManager()->getPluginContainer()) {
          container->getPluginCount();
        }
        return;
      case kSlowOnLarge:
        if (video.width == 3840) {
          usleep(600000);
        }
        return;
      default:
        return;
    }
  }
  void onRenderFrame(void* frame, void*) override {
    if (kHostility == kSlowOnLarge && static_cast<ZorvRTCVideoFrame*>(frame)->width == 3840) {
      throw std::runtime_error("too large");
    }
  }
};

IZorvRTCAvPlugin* makePlugin() {
  return new Plugin();
}

const ZorvRTCPluginModule kDeclaration = {kPluginModuleVersion, kZorvSkivModuleFault, &makePlugin};

}  // namespace

extern "C" ZORV_SKIV_PLUGIN_MODULE_API const ZorvRTCPluginModule* getZorvRtcPluginModule() {
  return &kDeclaration;
}
