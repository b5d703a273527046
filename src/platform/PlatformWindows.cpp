// Windows implementation of the platform layer.
#include "platform/Platform.h"

#include <cerrno>
#include <climits>
#include <cstring>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shlwapi.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <time.h>

namespace zorv {
namespace skiv {
namespace platform {

// The local date and time to the second packed into one number, field by field in bits of their own.
constexpr int kSecondBits = 6, kMinuteBits = 6, kHourBits = 5, kDayBits = 5, kMonthBits = 4;

ClockReading readClock() noexcept {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::int64_t packed = now.wYear;
  packed = packed << kMonthBits | now.wMonth;
  packed = packed << kDayBits | now.wDay;
  packed = packed << kHourBits | now.wHour;
  packed = packed << kMinuteBits | now.wMinute;
  packed = packed << kSecondBits | now.wSecond;
  return ClockReading{packed, now.wMilliseconds};
}

LocalTime localTimeOf(const ClockReading& reading) noexcept {
  std::int64_t packed = reading.second;
  const auto field = [&packed](int bits) {
    const int value = static_cast<int>(packed & ((std::int64_t{1} << bits) - 1));
    packed >>= bits;
    return value;
  };
  LocalTime local{};
  local.second = field(kSecondBits);
  local.minute = field(kMinuteBits);
  local.hour = field(kHourBits);
  local.day = field(kDayBits);
  local.month = field(kMonthBits);
  local.year = static_cast<int>(packed);
  local.millisecond = reading.millisecond;
  return local;
}

LocalTime localTimeNow() noexcept {
  return localTimeOf(readClock());
}

std::int32_t currentThreadId() noexcept {
  // A DWORD, in practice far below 2^31, so the signed value is the decimal that debuggers show.
  return static_cast<std::int32_t>(GetCurrentThreadId());
}

bool canonicalizePath(const char* path, char* out, std::size_t outSize) noexcept {
  if (path == nullptr || out == nullptr || outSize == 0) {
    return false;
  }
  // PathCanonicalizeA writes up to MAX_PATH bytes and fails when the path or its result needs more.
  // A smaller caller buffer gets a copy of the result when it fits.
  if (outSize >= MAX_PATH) {
    return PathCanonicalizeA(out, path) != FALSE;
  }
  char canonical[MAX_PATH] = {};
  if (PathCanonicalizeA(canonical, path) == FALSE) {
    return false;
  }
  const std::size_t length = std::strlen(canonical);
  if (length >= outSize) {
    return false;
  }
  std::memcpy(out, canonical, length + 1);
  return true;
}

int openLogFile(const char* path) noexcept {
  // Append, never truncate; raw bytes; keep the descriptor out of children. _open shares the file
  // with every other opener (deny-none). Windows honours only _S_IWRITE: the file is not read-only.
  constexpr int kFlags = _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY | _O_NOINHERIT;
  constexpr int kOwnerReadWrite = _S_IREAD | _S_IWRITE;  // 0x180
  const int fd = ::_open(path, kFlags, kOwnerReadWrite);
  return fd < 0 ? -1 : fd;
}

bool appendToFile(int fd, const char* data, std::size_t size) noexcept {
  // _write in append mode seeks to the end and then writes, and another process's append can come
  // between the two. Every writer of a log file holds this lock around its record's writes (a lock
  // shared between processes, held for nothing else). It covers one byte far past any end of file, so
  // that it never blocks a reader or writer of the data.
  const HANDLE file = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  OVERLAPPED lockedByte{};
  lockedByte.Offset = 0xFFFFFFFEu;
  lockedByte.OffsetHigh = 0x7FFFFFFFu;
  const bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lockedByte) != FALSE;
  bool whole = true;
  while (size > 0) {
    // _write takes an unsigned count and answers with an int; a larger record goes out in pieces.
    const unsigned int count =
        size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<unsigned int>(size);
    const int written = ::_write(fd, data, count);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      whole = false;  // an error, or no progress at all
      break;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  if (locked) {
    UnlockFileEx(file, 0, 1, 0, &lockedByte);
  }
  return whole;
}

std::atomic<std::uint32_t>& processWord() noexcept {
  // Windows processes do not fork, so the word is 0 only until its first write.
  static std::atomic<std::uint32_t> word{0};  // constant-initialised: no guard
  return word;
}

void closeFile(int fd) noexcept {
  ::_close(fd);
}

bool identityOf(int fd, FileIdentity& out) noexcept {
  const intptr_t handle = ::_get_osfhandle(fd);
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == -1 || GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle), &info) == FALSE) {
    return false;
  }
  out.device = info.dwVolumeSerialNumber;
  out.file = std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow;
  return true;
}

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
