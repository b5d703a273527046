/*
 * Turns a file or stream into lines: open() checks that the first bytes look like text, then
 * next() cuts lines out of a buffer that refill() loads. A line that lies whole in the buffer is
 * handed out as a view of it; one that crosses a refill is gathered in partial first. For a file
 * still being written, refill() can reopen the path where reading stopped, and restartIfReplaced()
 * decides whether to begin again. Both lean on consumed and head, which refill() keeps and reset()
 * clears. open() must succeed before next() or restartIfReplaced() is called.
 */
#include "LineSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kSniffSize = 4096;    // the bytes that decide whether a file is text
constexpr std::size_t kOverlongKept = 256;  // what is kept of an overlong line, for the report
constexpr std::size_t kHeadKept = 128;      // enough for the first record, its thread included

// The device and inode of an open file and of the file at a path. Windows has no inode numbers in
// these calls, so there a replaced file shows by its size and its first bytes only.
struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator!=(const Identity& other) const { return device != other.device || inode != other.inode; }
};

#if defined(_WIN32)
using FileStatus = struct _stat64;
int statusOf(std::FILE* file, FileStatus& status) {
  return _fstat64(_fileno(file), &status);
}
#else
using FileStatus = struct stat;
int statusOf(std::FILE* file, FileStatus& status) {
  return fstat(fileno(file), &status);
}
#endif

bool identityOf(std::FILE* file, Identity& identity) {
  FileStatus status;
  if (statusOf(file, status) != 0) {
    return false;
  }
  identity.device = static_cast<std::uint64_t>(status.st_dev);
  identity.inode = static_cast<std::uint64_t>(status.st_ino);
  return true;
}

// The regular file at path, opened for reading; null when there is none. A FIFO that took the file's
// place is not opened, as that would wait for a writer.
std::FILE* openRegularFile(const std::string& path) {
#if defined(_WIN32)
  return std::fopen(path.c_str(), "rb");
#else
  // O_NONBLOCK lets open return at once for a FIFO without a writer. The type is then checked on
  // the descriptor, so it is that of what was opened, whatever the path names by then.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0) {
    return nullptr;
  }
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  std::FILE* file = fdopen(fd, "rb");
  // fdopen takes over the descriptor only when it succeeds.
  if (file == nullptr) {
    ::close(fd);
  }
  return file;
#endif
}

bool identityOf(const std::string& path, Identity& identity) {
  std::FILE* file = openRegularFile(path);
  if (file == nullptr) {
    return false;
  }
  const bool known = identityOf(file, identity);
  std::fclose(file);
  return known;
}

bool isStreamMode(std::uint64_t mode) {
#if defined(_WIN32)
  return (mode & _S_IFMT) == _S_IFCHR || (mode & _S_IFMT) == _S_IFIFO;
#else
  return S_ISFIFO(mode) || S_ISCHR(mode) || S_ISSOCK(mode);
#endif
}

// Escape counts as text, so the colour sequences in a log do not add to the control bytes that
// open() counts.
bool isTextControl(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f' || byte == 0x1b;
}

}  // namespace

LineSource::~LineSource() {
  if (file != nullptr && ownsFile) {
    std::fclose(file);
  }
}

bool LineSource::namesStream(const std::string& name) {
  if (name == "-") {
    return true;
  }
#if defined(_WIN32)
  struct _stat64 status;
  return _stat64(name.c_str(), &status) == 0 && isStreamMode(static_cast<std::uint64_t>(status.st_mode));
#else
  struct stat status;
  return stat(name.c_str(), &status) == 0 && isStreamMode(static_cast<std::uint64_t>(status.st_mode));
#endif
}

void LineSource::reset() {
  // An empty range makes the next call of next() refill before it looks for a line.
  begin = end = 0;
  partial.clear();
  current.clear();
  skipping = false;
  lineNumber = 0;
  consumed = 0;
  head.clear();
}

bool LineSource::open(const std::string& name, std::string& error, bool allowEmpty) {
  path = name;
  std::error_code code;
  if (name == "-") {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    file = stdin;
    ownsFile = false;
    // Holds even when stdin is redirected from a regular file: there is no path to reopen or to
    // compare.
    stream = true;
  } else if (std::filesystem::is_directory(name, code)) {
    error = name + " is a directory, not a log file";
    return false;
  } else {
    errno = 0;
    file = std::fopen(name.c_str(), "rb");
    if (file == nullptr) {
      // Copied first, as building the message may change errno.
      const int cause = errno;
      error = "cannot read " + name + ": " +
              (cause == ENOENT ? std::string("no such file") : std::string(std::strerror(cause)));
      return false;
    }
    FileStatus status;
    stream = statusOf(file, status) == 0 && isStreamMode(static_cast<std::uint64_t>(status.st_mode));
  }
  buffer.resize(kBufferSize);
  // Must come before refill(), which adds to consumed and head.
  reset();
  if (!refill(false)) {
    if (std::ferror(file) != 0) {
      error = "cannot read " + name + ": " + std::strerror(errno);
      return false;
    }
    if (!allowEmpty) {
      error = name + " is empty: it holds no records";
      return false;
    }
    return true;
  }
  // Looking does not move begin, so next() still hands out these bytes; a stream could not be read
  // a second time.
  const std::size_t sniffed = std::min(end, kSniffSize);
  std::size_t controls = 0;
  for (std::size_t i = 0; i < sniffed; ++i) {
    const unsigned char byte = static_cast<unsigned char>(buffer[i]);
    if (byte == 0) {
      error = name + " is not a log: it holds binary data (a NUL byte at offset " + std::to_string(i) + ")";
      return false;
    }
    if (byte < 0x20 && !isTextControl(byte)) {
      ++controls;
    }
  }
  // More than one byte in ten: of 4096 bytes, 409 controls pass (4090) and 410 do not (4100).
  // Bytes from 0x80 up are not counted, so UTF-8 text passes.
  if (controls * 10 > sniffed) {
    error = name + " is not a log: it holds binary data (control bytes in its first " +
            std::to_string(sniffed) + ")";
    return false;
  }
  return true;
}

// Opens path again at offset: some C runtimes keep to the end of a file once they have met it.
bool LineSource::reopenAt(std::uint64_t offset, bool sameFile) {
  std::FILE* reopened = openRegularFile(path);
  if (reopened == nullptr) {
    return false;
  }
  Identity before;
  Identity now;
  // Compares the two open handles, not the path, which may change again in between.
  if (sameFile && (!identityOf(file, before) || !identityOf(reopened, now) || before != now)) {
    std::fclose(reopened);  // replaced meanwhile: restartIfReplaced starts over
    return false;
  }
#if defined(_WIN32)
  const int moved = _fseeki64(reopened, static_cast<long long>(offset), SEEK_SET);
#else
  const int moved = fseeko(reopened, static_cast<off_t>(offset), SEEK_SET);
#endif
  if (moved != 0) {
    std::fclose(reopened);
    return false;
  }
  // The old file is closed only once the new one stands at offset, so a failure above leaves
  // reading as it was. It is never stdin, as both callers turn streams away first.
  std::fclose(file);
  file = reopened;
  return true;
}

bool LineSource::refill(bool following) {
  std::clearerr(file);  // a file being written has more after an end of file
  std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file);
  std::error_code code;
  // file_size returns the largest value when it fails, which would pass the comparison; hence the
  // test of code after it.
  if (read == 0 && following && !stream && std::filesystem::file_size(path, code) > consumed && !code &&
      reopenAt(consumed, true)) {
    read = std::fread(buffer.data(), 1, buffer.size(), file);
  }
  // Overwrites the buffer, so it may be called only when begin has reached end.
  begin = 0;
  end = read;
  // Gathers over short reads: reads of 50 and then 100 bytes add 50 and 78.
  if (head.size() < kHeadKept) {
    head.append(buffer.data(), std::min(read, kHeadKept - head.size()));
  }
  consumed += read;
  return read > 0;
}

bool LineSource::next(Line& line, bool holdPartial) {
  for (;;) {
    if (begin < end) {
      const char* start = buffer.data() + begin;
      const void* feed = std::memchr(start, '\n', end - begin);
      if (feed != nullptr) {
        const std::size_t length = static_cast<std::size_t>(static_cast<const char*>(feed) - start);
        begin += length + 1;
        line.number = ++lineNumber;
        line.terminated = true;
        line.overlong = skipping;
        if (skipping || !partial.empty()) {
          if (!skipping) {
            partial.append(start, length);
          }
          // The view must point into current, since partial is emptied for the next line.
          current.swap(partial);
          partial.clear();
          skipping = false;
          line.text = current;
        } else {
          // No copy: the view lasts until the buffer is refilled. A carriage return before the
          // line feed stays in the text.
          line.text = std::string_view(start, length);
        }
        return true;
      }
      if (!skipping) {
        partial.append(start, end - begin);
        // For a line of 2.5 MiB that starts a full buffer, the first 1 MiB is kept, the second
        // makes 2 MiB and cuts partial to 256 bytes, and the rest is dropped up to the line feed.
        if (partial.size() > kMaxLine) {
          partial.resize(kOverlongKept);
          skipping = true;
        }
      }
      begin = end;
    }
    if (!refill(holdPartial)) {
      // A held line stays in partial and takes its number only when it is handed out, so a later
      // call goes on with it.
      if ((partial.empty() && !skipping) || holdPartial) {
        return false;
      }
      line.number = ++lineNumber;
      line.terminated = false;
      line.overlong = skipping;
      current.swap(partial);
      partial.clear();
      skipping = false;
      line.text = current;
      return true;
    }
  }
}

bool LineSource::stillRegularFile() const {
  if (stream) {
    return false;
  }
#if defined(_WIN32)
  struct _stat64 status;
  return _stat64(path.c_str(), &status) != 0 || (status.st_mode & _S_IFMT) == _S_IFREG;
#else
  struct stat status {};
  return stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
#endif
}

bool LineSource::restartIfReplaced() {
  if (stream) {
    return false;
  }
  Identity open;
  Identity atPath;
  if (!identityOf(path, atPath)) {
    return false;  // nothing at the path for now: what was read stands
  }
  bool replaced = !identityOf(file, open) || open != atPath;
  std::error_code code;
  const std::uintmax_t size = std::filesystem::file_size(path, code);
  // With 5000 bytes read, a file of 1200 was cut short; one of exactly 5000 just has nothing new.
  replaced = replaced || (!code && size < consumed);
  // Catches a file rewritten in place that has already grown past consumed, which neither identity
  // nor size shows. With nothing read yet there is nothing to compare.
  if (!replaced && !head.empty()) {
    std::FILE* again = openRegularFile(path);
    if (again != nullptr) {
      std::string first(head.size(), '\0');
      first.resize(std::fread(&first[0], 1, first.size(), again));
      std::fclose(again);
      replaced = first.size() == head.size() && first != head;
    }
  }
  // When the reopen fails, position and held text stay, and a later call can try again.
  if (!replaced || !reopenAt(0, false)) {
    return false;
  }
  // Only after the reopen: it drops a held partial line of the old content and numbers lines from
  // 1 again.
  reset();
  return true;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
