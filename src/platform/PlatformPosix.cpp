// POSIX implementation of the platform layer.
#include "platform/Platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zorv {
namespace skiv {
namespace platform {

namespace {

// What this thread last converted: the broken-down fields of a second, and the TZ value it had then.
// Converting once per second keeps localtime_r, which takes the time-zone lock, off the record path.
struct ConvertedSecond {
  std::time_t second = -1;
  LocalTime fields{};
  bool zoneSet = false;  // whether TZ was set, to zone below or to a longer value
  char zone[64] = {};    // its value; "" when it was empty or longer, which calls tzset each second
};
thread_local ConvertedSecond tConvertedSecond;

// localtime_r keeps the zone it first read; tzset reads TZ again. It takes glibc's time-zone lock (and,
// with TZ unset, reads the zone file's status under it), which a child forked while another thread held
// it would wait for forever. So it runs only when TZ has changed since this thread last looked.
void followTimeZone(ConvertedSecond& converted) noexcept {
  const char* const zone = std::getenv("TZ");
  const bool same = zone == nullptr ? !converted.zoneSet
                                    : converted.zoneSet && converted.zone[0] != '\0' &&
                                          std::strcmp(zone, converted.zone) == 0;
  if (same) {
    return;
  }
  tzset();
  converted.zoneSet = zone != nullptr;
  const std::size_t length = zone == nullptr ? 0 : std::strlen(zone);
  const std::size_t kept = length < sizeof converted.zone ? length : 0;  // a longer one: tzset each time
  std::memcpy(converted.zone, zone == nullptr ? "" : zone, kept);
  converted.zone[kept] = '\0';
}

// The process word; set once, from null, by the first caller. No static guard: a child forked while
// another thread was inside one would wait for it forever.
std::atomic<std::atomic<std::uint32_t>*> gProcessWord{nullptr};

// Where the kernel cannot wipe a page on fork: an ordinary word that fork()'s child handler clears.
std::atomic<std::uint32_t> gFallbackWord{0};

void clearFallbackWord() {
  gFallbackWord.store(0, std::memory_order_relaxed);  // the child has one thread at this point
}

// A page of its own that every child gets zero-filled, whatever made it (MADV_WIPEONFORK, Linux 4.14).
std::atomic<std::uint32_t>* mapProcessWord() noexcept {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped != MAP_FAILED) {
    if (::madvise(mapped, page, MADV_WIPEONFORK) == 0) {
      return ::new (mapped) std::atomic<std::uint32_t>(0);
    }
    ::munmap(mapped, page);
  }
  pthread_atfork(nullptr, nullptr, clearFallbackWord);
  return &gFallbackWord;
}

}  // namespace

ClockReading readClock() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return ClockReading{now.tv_sec, static_cast<int>(now.tv_nsec / 1000000)};
}

LocalTime localTimeOf(const ClockReading& reading) noexcept {
  ConvertedSecond& converted = tConvertedSecond;
  if (reading.second != converted.second) {
    followTimeZone(converted);
    const std::time_t second = static_cast<std::time_t>(reading.second);
    std::tm fields{};
    localtime_r(&second, &fields);
    converted.fields = LocalTime{fields.tm_year + 1900,
                                 fields.tm_mon + 1,
                                 fields.tm_mday,
                                 fields.tm_hour,
                                 fields.tm_min,
                                 fields.tm_sec,
                                 0};
    converted.second = static_cast<std::time_t>(reading.second);
  }
  LocalTime local = converted.fields;
  local.millisecond = reading.millisecond;
  return local;
}

LocalTime localTimeNow() noexcept {
  return localTimeOf(readClock());
}

bool toLocalCalendarTime(std::time_t time, std::tm& out) noexcept {
  followTimeZone(tConvertedSecond);
  return localtime_r(&time, &out) != nullptr;
}

std::int32_t currentThreadId() noexcept {
  return static_cast<std::int32_t>(gettid());
}

bool canonicalizePath(const char* path, char* out, std::size_t outSize) noexcept {
  if (path == nullptr || out == nullptr || outSize == 0) {
    return false;
  }
  const bool absolute = path[0] == '/';
  const std::size_t root = absolute ? 1 : 0;  // out[0] is the root slash of an absolute path
  std::size_t length = 0;
  auto append = [&](const char* bytes, std::size_t count) {
    if (length + count >= outSize) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      out[length++] = bytes[i];
    }
    return true;
  };
  if (absolute && !append("/", 1)) {
    return false;
  }
  const char* segment = path;
  for (;;) {
    while (*segment == '/') {
      ++segment;
    }
    if (*segment == '\0') {
      break;
    }
    const char* end = segment;
    while (*end != '\0' && *end != '/') {
      ++end;
    }
    const std::size_t size = static_cast<std::size_t>(end - segment);
    const bool dot = size == 1 && segment[0] == '.';
    const bool dotDot = size == 2 && segment[0] == '.' && segment[1] == '.';
    if (dotDot) {
      std::size_t last = length;  // start of the last kept segment
      while (last > root && out[last - 1] != '/') {
        --last;
      }
      const bool lastIsDotDot = length - last == 2 && out[last] == '.' && out[last + 1] == '.';
      if (length > root && !lastIsDotDot) {
        length = last > root ? last - 1 : root;  // drop the segment with the slash before it
      } else if (!absolute) {
        // A relative path keeps the ".." that climbs above its start; "/.." stays "/".
        if ((length > root && !append("/", 1)) || !append("..", 2)) {
          return false;
        }
      }
    } else if (!dot) {
      if ((length > root && !append("/", 1)) || !append(segment, size)) {
        return false;
      }
    }
    segment = end;
  }
  const bool trailingSlash = path[0] != '\0' && segment[-1] == '/';
  if (trailingSlash && length > root && !append("/", 1)) {
    return false;
  }
  out[length] = '\0';
  return true;
}

namespace {

// A directory in which no one but its owner, or root, can swap or plant entries: owned by this user or
// root, and writable by no one else unless the sticky bit keeps others to their own entries.
bool isTrustedDirectory(const struct stat& directory) {
  const bool othersMayWrite = (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return S_ISDIR(directory.st_mode) && (directory.st_uid == ::geteuid() || directory.st_uid == 0) &&
         (!othersMayWrite || (directory.st_mode & S_ISVTX) != 0);
}

int openRetrying(int directory, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int openLogFile(const char* path) noexcept {
  // The directory part, then the name in it: the checks apply to the directory that was opened.
  const char* const slash = std::strrchr(path, '/');
  char directoryPath[PATH_MAX];
  const char* name = path;
  if (slash == nullptr) {
    std::strcpy(directoryPath, ".");
  } else {
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (length >= sizeof directoryPath) {
      return -1;
    }
    std::memcpy(directoryPath, path, length);
    directoryPath[length] = '\0';
    name = slash + 1;
  }
  // O_PATH: enough to look at the directory and open in it, without the right to list it.
  const int directory = openRetrying(AT_FDCWD, directoryPath, O_PATH | O_DIRECTORY | O_CLOEXEC, 0);
  if (directory < 0) {
    return -1;
  }
  struct stat directoryInfo {};
  int fd = -1;
  if (::fstat(directory, &directoryInfo) == 0 && isTrustedDirectory(directoryInfo)) {
    // Append, never truncate; keep the descriptor out of children; refuse a planted symbolic link.
    // Non-blocking, so that a planted FIFO cannot hold the open (a regular file ignores the flag).
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    constexpr mode_t kOwnerReadWrite = 0600;
    fd = openRetrying(directory, name, kFlags, kOwnerReadWrite);
  }
  ::close(directory);
  // Only a regular file of this user: not one that another user created in advance for us to fill.
  struct stat fileInfo {};
  if (fd >= 0 &&
      (::fstat(fd, &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode) || fileInfo.st_uid != ::geteuid())) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

bool appendToFile(int fd, const char* data, std::size_t size) noexcept {
  // O_APPEND makes each write land whole at the end of the file, whatever other processes write.
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;  // an error, or no progress at all
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::atomic<std::uint32_t>& processWord() noexcept {
  // acquire: a caller that finds the pointer set sees the word it points to built.
  std::atomic<std::uint32_t>* word = gProcessWord.load(std::memory_order_acquire);
  if (word != nullptr) {
    return *word;
  }
  std::atomic<std::uint32_t>* const mine = mapProcessWord();
  // acq_rel on success publishes ours; acquire on failure reads the winner's.
  if (gProcessWord.compare_exchange_strong(word, mine, std::memory_order_acq_rel,
                                           std::memory_order_acquire)) {
    return *mine;
  }
  if (mine != &gFallbackWord) {
    ::munmap(mine, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  }
  return *word;
}

void closeFile(int fd) noexcept {
  ::close(fd);
}

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
