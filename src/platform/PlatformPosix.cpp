// POSIX implementation of the platform layer, but for local time (LocalTimePosix.cpp).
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

#include "platform/ForkWipedWords.h"

namespace zorv {
namespace skiv {
namespace platform {

namespace {

// The words; set once, from null, by the first caller. No static guard: a child forked while another
// thread was inside one would wait for it forever.
std::atomic<ForkWipedWords*> gForkWipedWords{nullptr};

// Where the kernel cannot wipe a page on fork: ordinary words that fork()'s child handler clears.
ForkWipedWords gFallbackWords;

void clearFallbackWords() {
  // relaxed: the child has one thread at this point
  gFallbackWords.process.store(0, std::memory_order_relaxed);
  gFallbackWords.zone.store(0, std::memory_order_relaxed);
}

// A page of its own that every child gets zero-filled, whatever made it (MADV_WIPEONFORK, Linux 4.14).
ForkWipedWords* mapForkWipedWords() noexcept {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped != MAP_FAILED) {
    if (::madvise(mapped, page, MADV_WIPEONFORK) == 0) {
      return ::new (mapped) ForkWipedWords();
    }
    ::munmap(mapped, page);
  }
  pthread_atfork(nullptr, nullptr, clearFallbackWords);
  return &gFallbackWords;
}

}  // namespace

ForkWipedWords& forkWipedWords() noexcept {
  // acquire: a caller that finds the pointer set sees the words it points to built.
  ForkWipedWords* words = gForkWipedWords.load(std::memory_order_acquire);
  if (words != nullptr) {
    return *words;
  }
  ForkWipedWords* const mine = mapForkWipedWords();
  // acq_rel on success publishes ours; acquire on failure reads the winner's.
  if (gForkWipedWords.compare_exchange_strong(words, mine, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
    return *mine;
  }
  if (mine != &gFallbackWords) {
    ::munmap(mine, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  }
  return *words;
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

// A directory on the way to the log file in which no one but its owner, or root, can swap or plant
// entries: owned by this user or root, and writable by no one else unless the sticky bit keeps others to
// their own entries. The log's own directory may not be writable by others even then.
bool isTrustedDirectory(const struct stat& directory, bool isLogDirectory) {
  const bool othersMayWrite = (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = (directory.st_mode & S_ISVTX) != 0;
  return S_ISDIR(directory.st_mode) && (directory.st_uid == ::geteuid() || directory.st_uid == 0) &&
         (!othersMayWrite || (sticky && !isLogDirectory));
}

int openRetrying(int directory, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// O_PATH: enough to look at an entry and open in it, without the right to list it.
constexpr int kLookFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMostLinks = 40;  // symbolic links followed in one walk, as the kernel allows

// Opens the directory path, which is absolute, one component at a time from the root down, and checks
// each one that it passes as it stands: every one must be trusted; a symbolic link is followed only
// when root owns it (as /tmp or /var/run can be on some systems), and its target is walked the same way.
// The log's own directory, the last one, must be its owner's alone. Returns the descriptor or -1.
int openTrustedDirectory(const char* path) noexcept {
  char pending[PATH_MAX];  // what is still to walk
  char scratch[PATH_MAX];
  const std::size_t length = std::strlen(path);
  if (path[0] != '/' || length >= sizeof pending) {
    return -1;
  }
  std::memcpy(pending, path, length + 1);
  int directory = -1;
  const char* next = pending;
  bool fromRoot = true;  // at first, and after a link to an absolute target
  int links = 0;
  struct stat current {};  // of directory
  struct stat info {};
  for (;;) {
    if (fromRoot) {
      fromRoot = false;
      if (directory >= 0) {
        ::close(directory);
      }
      directory = openRetrying(AT_FDCWD, "/", kLookFlags | O_DIRECTORY, 0);
      if (directory < 0 || ::fstat(directory, &current) != 0 || !isTrustedDirectory(current, false)) {
        break;
      }
    }
    while (*next == '/') {
      ++next;
    }
    if (*next == '\0') {
      // The log's own directory: checked again, now as the last one.
      if (isTrustedDirectory(current, true)) {
        return directory;
      }
      break;
    }
    const char* end = next;
    while (*end != '\0' && *end != '/') {
      ++end;
    }
    char name[NAME_MAX + 1];
    const std::size_t nameLength = static_cast<std::size_t>(end - next);
    if (nameLength > NAME_MAX) {
      break;
    }
    std::memcpy(name, next, nameLength);
    name[nameLength] = '\0';
    next = end;
    if (std::strcmp(name, ".") == 0) {
      continue;
    }
    const int entry = openRetrying(directory, name, kLookFlags, 0);
    if (entry < 0 || ::fstat(entry, &info) != 0) {
      if (entry >= 0) {
        ::close(entry);
      }
      break;
    }
    if (S_ISLNK(info.st_mode)) {
      // The target, then what was left after the link: walked from the root or from here.
      const ssize_t target =
          info.st_uid == 0 && ++links <= kMostLinks ? ::readlinkat(entry, "", scratch, sizeof scratch) : -1;
      ::close(entry);
      const std::size_t rest = std::strlen(next);
      if (target <= 0 || static_cast<std::size_t>(target) + rest >= sizeof scratch) {
        break;
      }
      std::memcpy(scratch + target, next, rest + 1);
      std::memcpy(pending, scratch, static_cast<std::size_t>(target) + rest + 1);
      next = pending;  // a relative target goes on from the directory that holds the link
      fromRoot = *next == '/';
      continue;
    }
    ::close(directory);
    directory = entry;
    current = info;
    if (!isTrustedDirectory(current, false)) {
      break;
    }
  }
  if (directory >= 0) {
    ::close(directory);
  }
  return -1;
}

}  // namespace

int openLogFile(const char* path) noexcept {
  // The directory part, then the name in it: the checks apply to the directory that was opened.
  const char* const slash = std::strrchr(path, '/');
  char directoryPath[PATH_MAX];
  const char* name = path;
  std::size_t start = 0;
  if (path[0] != '/') {  // relative: from the working directory, which is checked from the root too
    if (::getcwd(directoryPath, sizeof directoryPath) == nullptr) {
      return -1;
    }
    start = std::strlen(directoryPath);
    if (start + 1 >= sizeof directoryPath) {
      return -1;  // no room for the '/' and the NUL after it
    }
    directoryPath[start++] = '/';
  }
  if (slash != nullptr) {
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (start + length >= sizeof directoryPath) {
      return -1;
    }
    std::memcpy(directoryPath + start, path, length);
    start += length;
    name = slash + 1;
  }
  directoryPath[start] = '\0';
  const int directory = openTrustedDirectory(directoryPath);
  if (directory < 0) {
    return -1;
  }
  // Append, never truncate; keep the descriptor out of children; refuse a planted symbolic link.
  // Non-blocking, so that a planted FIFO cannot hold the open (a regular file ignores the flag).
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  constexpr mode_t kOwnerReadWrite = 0600;
  int fd = openRetrying(directory, name, kFlags, kOwnerReadWrite);
  ::close(directory);
  // Only a regular file of this user with no other name: not one that another user created in advance
  // for us to fill, nor a hard link to a file that others can read.
  struct stat fileInfo {};
  if (fd >= 0 && (::fstat(fd, &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode) ||
                  fileInfo.st_uid != ::geteuid() || fileInfo.st_nlink != 1)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

bool appendRest(int fd, const char* data, std::size_t size, ssize_t written) noexcept {
  // O_APPEND makes each write land whole at the end of the file, whatever other processes write.
  for (;;) {
    if (written < 0 && errno == EINTR) {
      written = ::write(fd, data, size);
      continue;
    }
    if (written <= 0) {
      return size == 0;  // an error, or no progress at all; nothing was left to write
    }
    data += written;
    size -= static_cast<std::size_t>(written);
    if (size == 0) {
      return true;
    }
    written = ::write(fd, data, size);
  }
}

std::atomic<std::uint32_t>& processWord() noexcept {
  return forkWipedWords().process;
}

void closeFile(int fd) noexcept {
  ::close(fd);
}

bool identityOf(int fd, FileIdentity& out) noexcept {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return false;
  }
  out.device = static_cast<std::uint64_t>(info.st_dev);
  out.file = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
