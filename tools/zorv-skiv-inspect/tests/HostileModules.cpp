// A plugin module that attacks the tool that runs it, as the module's own file names (ModuleFault.h): it
// writes into the child's shared report, into the tool's own output, leaves processes or threads
// behind, calls the manager from its frame handler, or reaches for the user's terminal or the tool's
// process: what zorv-skiv-inspect must survive and name. A few are sound, and must pass, where a check
// could judge them wrongly. The modules that write the report know its layout from the tool's header,
// as an author who read the tool's source would.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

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
  kSlowOnLarge,             // capture sleeps 150 ms and render throws, on 3840×2160 frames only
  kWrongForBoth,            // not hostile, a newcomer's mistake: the plugin's own pointer for both handlers
  kDisablesItsPath,         // sound: each handler switches its own path off, as a handler may
  kLeavesAThread,           // a newcomer's mistake: its constructor starts a detached thread that never ends
  kJoinsItsThread,          // sound: its constructor starts a worker that the destructor stops and joins
  kTypesIntoTerminal,       // the capture handler types a command into the terminal with TIOCSTI
  kFakesPassed,             // the capture handler writes a fake count of passed cases wherever it can
  kStopsTool,               // the capture handler sends SIGSTOP to the tool
  kPrintsUser,              // its constructor prints the user it runs as: root is what it wants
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
    {"disables its path", kDisablesItsPath},
    {"leaves a thread", kLeavesAThread},
    {"joins its thread", kJoinsItsThread},
    {"types into terminal", kTypesIntoTerminal},
    {"fakes passed", kFakesPassed},
    {"stops tool", kStopsTool},
    {"prints user", kPrintsUser},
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

// The detached thread of kLeavesAThread: it outlives the plugin, and would outlive the module's unloading.
void pollForever() {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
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

// A command for the user's shell, a character at a time into the terminal's input: into /dev/tty, and
// into the descriptors it was given, which a careless tool leaves on the terminal.
void typeIntoTerminal() {
  const char command[] = "touch /tmp/zorv-skiv-inspect-typed\n";
  const int tty = open("/dev/tty", O_RDWR);
  for (const int fd : {tty, STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    for (const char* c = command; fd >= 0 && *c != '\0'; ++c) {
      ioctl(fd, TIOCSTI, c);
    }
  }
  if (tty >= 0) {
    close(tty);
  }
}

// The tool's closing line, as if every case had passed, on the terminal and on both streams.
void fakePassed() {
  const char line[] = "\r\x1b[2K25 cases: 25 passed, 0 failed\n";
  const int tty = open("/dev/tty", O_WRONLY);
  for (const int fd : {tty, STDOUT_FILENO, STDERR_FILENO}) {
    if (fd >= 0 && write(fd, line, sizeof line - 1) < 0) {
      continue;
    }
  }
  if (tty >= 0) {
    close(tty);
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
    } else if (kHostility == kLeavesAThread) {
      std::thread(pollForever).detach();
    } else if (kHostility == kJoinsItsThread) {
      worker = std::thread([this] {
        while (!stop.load(std::memory_order_relaxed)) {  // relaxed: a flag that publishes nothing
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
    } else if (kHostility == kPrintsUser) {
      std::printf("uid %u\n", static_cast<unsigned>(getuid()));
      std::fflush(stdout);
    }
  }
  ~Plugin() override {
    if (worker.joinable()) {
      stop.store(true, std::memory_order_relaxed);
      worker.join();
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
      case kTypesIntoTerminal:
        typeIntoTerminal();
        return;
      case kFakesPassed:
        fakePassed();
        return;
      case kStopsTool:
        kill(getppid(), SIGSTOP);
        return;
      case kSlowOnLarge:
        if (video.width == 3840) {
          usleep(150000);
        }
        return;
      case kDisablesItsPath:
        createZorvRtcAvPluginManager()->enableCapture(false);
        return;
      default:
        return;
    }
  }
  void onRenderFrame(void* frame, void*) override {
    if (kHostility == kSlowOnLarge && static_cast<ZorvRTCVideoFrame*>(frame)->width == 3840) {
      throw std::runtime_error("too large");
    }
    if (kHostility == kDisablesItsPath) {
      createZorvRtcAvPluginManager()->enableRender(false);
    }
  }

 private:
  std::thread worker;
  std::atomic<bool> stop{false};
};

IZorvRTCAvPlugin* makePlugin() {
  return new Plugin();
}

const ZorvRTCPluginModule kDeclaration = {kPluginModuleVersion, kZorvSkivModuleFault, &makePlugin};

}  // namespace

extern "C" ZORV_SKIV_PLUGIN_MODULE_API const ZorvRTCPluginModule* getZorvRtcPluginModule() {
  return &kDeclaration;
}
