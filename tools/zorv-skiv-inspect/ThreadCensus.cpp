#include "ThreadCensus.h"

#if defined(__linux__)
#include <cxxabi.h>
#include <dirent.h>
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <thread>

#include "ToolText.h"
#endif

namespace zorv {
namespace skiv {
namespace inspect {

#if !defined(__linux__)

std::vector<int> threadIds() {
  return {};
}

std::vector<int> threadsBeforePlugin() {
  return {};
}

std::vector<LeftThread> threadsLeftRunning(const std::vector<int>&, const std::string&) {
  return {};
}

#else

namespace {

// How long threads that are ending get to end, and how long a thread gets to show its stack.
constexpr auto kEndingTime = std::chrono::milliseconds(100);
constexpr auto kAnswerTime = std::chrono::milliseconds(200);
// How long all the asking may take: a thread that answers costs a millisecond or so, one that blocks
// the signal the whole kAnswerTime, so a library's pool of many threads is still told apart.
constexpr auto kAskingTime = 4 * kAnswerTime;

// The stack of the thread that the signal asked, written by that thread in its handler. A thread that
// answers after its time was up must not write over the next one's: the asked thread's id is claimed
// by the one handler whose thread it is, which writes the frames and then hands the word back as 0.
constexpr int kMaxFrames = 128;
void* gFrames[kMaxFrames];
int gFrameCount = -1;        // the frames written; what gAsked orders
std::atomic<int> gAsked{0};  // the asked thread's id; minus it while that thread writes; 0: none is asked

void showStack(int) {
  const int saved = errno;
  const int self = static_cast<int>(syscall(SYS_gettid));
  int asked = self;
  // acquire: the asker's reset of the count comes before; release below: the frames come before the 0.
  if (gAsked.compare_exchange_strong(asked, -self, std::memory_order_acquire)) {
    gFrameCount = backtrace(gFrames, kMaxFrames);
    gAsked.store(0, std::memory_order_release);
  }
  errno = saved;
}

// A function's symbol in the object file's own symbol table, which holds the hidden ones that the
// dynamic table leaves out. Empty when the file has none, as a stripped module has.
struct Symbols {
  struct Function {
    std::uintptr_t start;
    std::uintptr_t size;
    std::string name;
  };
  std::vector<Function> functions;
};

bool readAt(int fd, void* to, std::size_t size, off_t at) {
  return pread(fd, to, size, at) == static_cast<ssize_t>(size);
}

Symbols readSymbols(const char* file) {
  Symbols symbols;
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return symbols;
  }
  ElfW(Ehdr) header;
  if (readAt(fd, &header, sizeof header, 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32) &&
      header.e_shentsize == sizeof(ElfW(Shdr)) && header.e_shnum > 0 && header.e_shnum < 4096) {
    std::vector<ElfW(Shdr)> sections(header.e_shnum);
    if (readAt(fd, sections.data(), sections.size() * sizeof(ElfW(Shdr)),
               static_cast<off_t>(header.e_shoff))) {
      for (const ElfW(Shdr) & table : sections) {
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= sections.size() ||
            table.sh_entsize != sizeof(ElfW(Sym)) || table.sh_size > (64u << 20)) {
          continue;
        }
        const ElfW(Shdr)& strings = sections[table.sh_link];
        if (strings.sh_size > (64u << 20)) {
          continue;
        }
        std::vector<ElfW(Sym)> entries(table.sh_size / sizeof(ElfW(Sym)));
        std::string names(strings.sh_size, '\0');
        if (!readAt(fd, entries.data(), entries.size() * sizeof(ElfW(Sym)),
                    static_cast<off_t>(table.sh_offset)) ||
            !readAt(fd, names.data(), names.size(), static_cast<off_t>(strings.sh_offset))) {
          continue;
        }
        for (const ElfW(Sym) & entry : entries) {
          if (ELF64_ST_TYPE(entry.st_info) == STT_FUNC && entry.st_value != 0 &&
              entry.st_name < names.size()) {
            symbols.functions.push_back({static_cast<std::uintptr_t>(entry.st_value),
                                         static_cast<std::uintptr_t>(entry.st_size),
                                         std::string(names.c_str() + entry.st_name)});
          }
        }
      }
    }
  }
  close(fd);
  return symbols;
}

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && text ? std::string(text.get()) : std::string(name);
}

std::string baseName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// One frame of a thread's stack: its object file and the function it lies in.
struct Frame {
  std::string file;
  ino_t inode = 0;
  dev_t device = 0;
  std::string function;  // "pollForever()", or "libx.so+0x1234" when no symbol covers it
};

Frame frameAt(void* returnAddress) {
  static std::map<std::string, Symbols> symbolsOf;
  Frame frame;
  // The call's own address: the return address can be the first byte of the next function.
  void* const address = static_cast<char*>(returnAddress) - 1;
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
    frame.function = tooltext::format("%p", returnAddress);
    return frame;
  }
  frame.file = info.dli_fname;
  struct stat status {};
  if (stat(info.dli_fname, &status) == 0) {
    frame.inode = status.st_ino;
    frame.device = status.st_dev;
  }
  const std::uintptr_t offset =
      reinterpret_cast<std::uintptr_t>(address) - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  if (info.dli_sname != nullptr && info.dli_saddr != nullptr) {
    frame.function = demangled(info.dli_sname);
    return frame;
  }
  auto found = symbolsOf.find(frame.file);
  if (found == symbolsOf.end()) {
    found = symbolsOf.emplace(frame.file, readSymbols(info.dli_fname)).first;
  }
  for (const Symbols::Function& function : found->second.functions) {
    if (offset >= function.start && offset < function.start + std::max<std::uintptr_t>(function.size, 1)) {
      frame.function = demangled(function.name.c_str());
      return frame;
    }
  }
  frame.function =
      tooltext::format("%s+0x%zx", baseName(info.dli_fname).c_str(), static_cast<std::size_t>(offset));
  return frame;
}

// The thread's stack, outermost frame first, or empty when it did not show it in time.
std::vector<Frame> stackOf(int thread) {
  gFrameCount = -1;
  gAsked.store(thread, std::memory_order_release);  // release: the reset comes before
  if (syscall(SYS_tgkill, getpid(), thread, SIGRTMAX - 1) != 0) {
    gAsked.store(0, std::memory_order_relaxed);  // relaxed: no handler may claim it
    return {};
  }
  const auto deadline = std::chrono::steady_clock::now() + kAnswerTime;
  while (gAsked.load(std::memory_order_acquire) != 0) {  // acquire: the frames of the 0
    int unclaimed = thread;
    // Past the time, the question is withdrawn, unless the thread is writing its answer: that is
    // waited for, as it is quick.
    if (std::chrono::steady_clock::now() >= deadline &&
        gAsked.compare_exchange_strong(unclaimed, 0,
                                       std::memory_order_relaxed)) {  // relaxed: it wrote nothing
      return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const int count = gFrameCount;
  std::vector<Frame> stack;
  for (int i = count - 1; i >= 0; --i) {
    stack.push_back(frameAt(gFrames[i]));
  }
  return stack;
}

// "X, run by a std::thread" for the body of a std::thread whose callable was inlined into it.
std::string plainName(const std::string& function) {
  static const char kPrefix[] = "std::thread::_State_impl<std::thread::_Invoker<std::tuple<";
  static const char kSuffix[] = "> > >::_M_run()";
  const std::size_t prefix = sizeof kPrefix - 1;
  const std::size_t suffix = sizeof kSuffix - 1;
  if (function.size() > prefix + suffix && function.compare(0, prefix, kPrefix) == 0 &&
      function.compare(function.size() - suffix, suffix, kSuffix) == 0) {
    return function.substr(prefix, function.size() - prefix - suffix) + ", run by a std::thread";
  }
  return function;
}

// Whether a demangled function is the C++ library's own, such as the std::thread plumbing that calls a
// thread's function: its qualified name, after any return type and before its parameters, is in std.
bool inStd(std::string function) {
  static const std::string kAnonymous = "(anonymous namespace)";
  for (std::size_t at = function.find(kAnonymous); at != std::string::npos; at = function.find(kAnonymous)) {
    function.replace(at, kAnonymous.size(), "anonymous");
  }
  int angles = 0;
  std::size_t nameStart = 0;
  for (std::size_t i = 0; i < function.size(); ++i) {
    const char c = function[i];
    if (c == '<') {
      ++angles;
    } else if (c == '>') {
      --angles;
    } else if (angles == 0 && c == ' ') {
      nameStart = i + 1;  // what came before was the return type
    } else if (angles == 0 && c == '(') {
      break;
    }
  }
  return function.compare(nameStart, 5, "std::") == 0;
}

// Where the thread started: the outermost function of the module's own code, leaving out the C++
// library's thread plumbing; for a thread with no frame in the module, the outermost one past the C
// and C++ runtime, in whatever library started it.
LeftThread describe(int thread, const std::vector<Frame>& stack, const struct stat& module) {
  LeftThread left;
  left.id = thread;
  if (stack.empty()) {
    left.modules = true;  // it did not say: counted as the plugin's, which a check must not pass over
    return left;
  }
  const Frame* first = nullptr;
  const Frame* named = nullptr;
  for (const Frame& frame : stack) {
    if (frame.inode == module.st_ino && frame.device == module.st_dev) {
      first = first != nullptr ? first : &frame;
      if (!inStd(frame.function)) {
        named = &frame;
        break;
      }
    }
  }
  if (first != nullptr) {
    left.modules = true;
    const Frame& frame = named != nullptr ? *named : *first;
    left.routine = plainName(frame.function) + " in " + baseName(frame.file.c_str());
    return left;
  }
  // The outermost frame is the C library's clone; the C++ library's frames follow it.
  const std::string runtime = stack.front().file;
  Dl_info cxx{};
  dladdr(reinterpret_cast<void*>(&std::thread::hardware_concurrency), &cxx);
  for (const Frame& frame : stack) {
    if (frame.file != runtime && (cxx.dli_fname == nullptr || frame.file != cxx.dli_fname)) {
      left.routine = plainName(frame.function) + " in " + baseName(frame.file.c_str());
      return left;
    }
  }
  left.routine = "one of " + baseName(runtime.c_str()) + "'s own";  // the C library's helper thread
  return left;
}

}  // namespace

std::vector<int> threadIds() {
  std::vector<int> ids;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) {
    return ids;
  }
  while (const dirent* entry = readdir(tasks)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && id > 0) {
      ids.push_back(static_cast<int>(id));
    }
  }
  closedir(tasks);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<int> threadsBeforePlugin() {
  std::thread([] {}).join();
  return threadIds();
}

std::vector<LeftThread> threadsLeftRunning(const std::vector<int>& before, const std::string& modulePath) {
  std::vector<int> left;
  const auto until = std::chrono::steady_clock::now() + kEndingTime;
  for (;;) {
    const std::vector<int> now = threadIds();
    left.clear();
    std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(left));
    if (left.empty() || std::chrono::steady_clock::now() >= until) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::vector<LeftThread> named;
  if (left.empty()) {
    return named;
  }
  struct stat module {};
  stat(modulePath.c_str(), &module);
  void* warm[1];
  backtrace(warm, 1);  // loads the unwinder here, not in a signal handler
  struct sigaction ask {};
  ask.sa_handler = showStack;
  ask.sa_flags = SA_RESTART;
  sigemptyset(&ask.sa_mask);
  sigaction(SIGRTMAX - 1, &ask, nullptr);
  const auto askedUntil = std::chrono::steady_clock::now() + kAskingTime;
  for (std::size_t i = 0; i < left.size(); ++i) {
    // A thread that blocks the signal costs the whole wait: threads are asked within the case's time
    // limit, and those left unasked are counted as the plugin's.
    named.push_back(std::chrono::steady_clock::now() < askedUntil
                        ? describe(left[i], stackOf(left[i]), module)
                        : LeftThread{left[i], true, ""});
  }
  return named;
}

#endif

}  // namespace inspect
}  // namespace skiv
}  // namespace zorv
