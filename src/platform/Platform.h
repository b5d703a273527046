// The small platform layer: clock, thread identity, path canonicalisation and descriptor I/O.
// Nothing else in the library knows which operating system it runs on.
#ifndef ZORV_SKIV_SRC_PLATFORM_PLATFORM_H
#define ZORV_SKIV_SRC_PLATFORM_PLATFORM_H

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>

#if !defined(_WIN32)
#include <time.h>
#include <unistd.h>
#endif

namespace zorv {
namespace skiv {
namespace platform {

// The local wall-clock time, broken down, with milliseconds.
struct LocalTime {
  int year;
  int month;  // 1 to 12
  int day;    // 1 to 31
  int hour;
  int minute;
  int second;
  int millisecond;  // 0 to 999
};

// One reading of the wall clock.
struct ClockReading {
  std::int64_t second;  // changes exactly with the local second; only the platform layer does sums with it
  int millisecond;      // 0 to 999
};

// Reads the wall clock once. Inline on POSIX, where the record path reads it on every record.
#if defined(_WIN32)
ClockReading readClock() noexcept;
#else
inline ClockReading readClock() noexcept {
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  return ClockReading{now.tv_sec, static_cast<int>(now.tv_nsec / 1000000)};
}
#endif

// The local time of reading: its second as the local date and time, and its millisecond. Never waits
// on a lock, also in a child forked while another thread held the C library's time-zone lock. Follows a
// change of TZ at once; TZ may change only while no other thread reads the environment.
LocalTime localTimeOf(const ClockReading& reading) noexcept;

// Reads the local time once: localTimeOf(readClock()). The one source of local time for the records
// and the file names.
LocalTime localTimeNow() noexcept;

// The first byte of text that is byte, or its terminating NUL: one pass where the C library has one.
inline const char* findByteOrEnd(const char* text, char byte) noexcept {
#if defined(__GLIBC__)
  return strchrnul(text, byte);
#else
  const char* const found = std::strchr(text, byte);
  return found != nullptr ? found : text + std::strlen(text);
#endif
}

// The calling thread's identifier as the operating system's tools show it. Asks the system on every
// call; callers that need it often keep it per thread.
std::int32_t currentThreadId() noexcept;

// The most bytes, with the NUL, of a path that the platform opens: MAX_PATH on Windows, where
// PathCanonicalizeA needs the path to fit it, and the system's PATH_MAX elsewhere.
#if defined(_WIN32)
constexpr std::size_t kPathBytes = 260;
#else
constexpr std::size_t kPathBytes = PATH_MAX;
#endif

// Resolves "." and ".." segments of path lexically into out, NUL-terminated. False when the result, or
// a step on the way to it, does not fit outSize bytes with its NUL: a segment that a later ".." removes
// is written out first, and Windows' PathCanonicalizeA also needs the whole path to fit MAX_PATH.
bool canonicalizePath(const char* path, char* out, std::size_t outSize) noexcept;

// Opens path for appending, creating it owner-read-write when missing. Returns -1 on failure, and also
// refuses, as a failure, what others could have planted. On POSIX: anything but a regular file of this
// user with one link, in a directory of this user or root that no one else may write to; every
// directory above it owned by this user or root and writable by no one else unless sticky; a symbolic
// link on the way only when root owns it.
int openLogFile(const char* path) noexcept;

// Appends data at the end of the file as one piece that other processes' appends to the same file do
// not split: one write call in the normal case, going on with the rest after an interrupted or partial
// one. True when all of it was written; a write that fails drops the rest.
#if defined(_WIN32)
bool appendToFile(int fd, const char* data, std::size_t size) noexcept;
#else
// What is left of an append after a first write that wrote written bytes of size, or failed.
bool appendRest(int fd, const char* data, std::size_t size, ssize_t written) noexcept;
// Inline, as the record path appends once per record: one write in the normal case.
inline bool appendToFile(int fd, const char* data, std::size_t size) noexcept {
  const ssize_t written = ::write(fd, data, size);
  return static_cast<std::size_t>(written) == size || appendRest(fd, data, size, written);
}
#endif

void closeFile(int fd) noexcept;

// What tells one open file from another, whatever number it is open under.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;

  bool operator==(const FileIdentity& other) const noexcept {
    return device == other.device && file == other.file;
  }
};

// The identity of the file open at fd. False when nothing is open there.
bool identityOf(int fd, FileIdentity& out) noexcept;

// A process-wide word that reads 0 in every process that has not written it yet: at first, and in each
// child made by fork, _Fork or a raw clone, whether or not fork handlers run. On a kernel that cannot
// wipe a page on fork, only children of fork() see it reset.
std::atomic<std::uint32_t>& processWord() noexcept;

// Calls found(path, context) once for each other loaded object than the one holding own that defines
// the library's exports: another copy of the library, whose log is not this one, in any namespace of
// the loader. Takes no lock that a module constructor can be waiting behind, so a host may hold its
// own locks around the call; does nothing in a forked child. Paths are the loader's, NUL-terminated,
// valid during the call only.
void forEachOtherLoadedCopy(const void* own, void (*found)(const char* path, void* context),
                            void* context) noexcept;

}  // namespace platform
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLATFORM_PLATFORM_H
