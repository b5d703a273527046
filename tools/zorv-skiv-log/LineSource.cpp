#include "LineSource.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

constexpr std::size_t kBufferSize = 1 << 20;
constexpr std::size_t kSniffSize = 4096;    // the bytes that decide whether a file is text
constexpr std::size_t kOverlongKept = 256;  // what is kept of an overlong line, for the report

bool isTextControl(unsigned char byte) {
  return byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' || byte == '\f' || byte == 0x1b;
}

}  // namespace

LineSource::~LineSource() {
  if (file != nullptr) {
    std::fclose(file);
  }
}

void LineSource::reset() {
  begin = end = 0;
  partial.clear();
  current.clear();
  skipping = false;
  lineNumber = 0;
  consumed = 0;
}

bool LineSource::open(const std::string& name, std::string& error, bool allowEmpty) {
  path = name;
  std::error_code code;
  if (std::filesystem::is_directory(name, code)) {
    error = name + " is a directory, not a log file";
    return false;
  }
  errno = 0;
  file = std::fopen(name.c_str(), "rb");
  if (file == nullptr) {
    const int cause = errno;
    error = "cannot read " + name + ": " +
            (cause == ENOENT ? std::string("no such file") : std::string(std::strerror(cause)));
    return false;
  }
  buffer.resize(kBufferSize);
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
  if (controls * 10 > sniffed) {
    error = name + " is not a log: it holds binary data (control bytes in its first " +
            std::to_string(sniffed) + ")";
    return false;
  }
  return true;
}

// Opens path again at offset: some C runtimes keep to the end of a file once they have met it.
bool LineSource::reopenAt(std::uint64_t offset) {
  std::FILE* reopened = std::fopen(path.c_str(), "rb");
  if (reopened == nullptr) {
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
  std::fclose(file);
  file = reopened;
  return true;
}

bool LineSource::refill(bool following) {
  std::clearerr(file);  // a file being written has more after an end of file
  std::size_t read = std::fread(buffer.data(), 1, buffer.size(), file);
  std::error_code code;
  if (read == 0 && following && std::filesystem::file_size(path, code) > consumed && !code &&
      reopenAt(consumed)) {
    read = std::fread(buffer.data(), 1, buffer.size(), file);
  }
  begin = 0;
  end = read;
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
          current.swap(partial);
          partial.clear();
          skipping = false;
          line.text = current;
        } else {
          line.text = std::string_view(start, length);
        }
        return true;
      }
      if (!skipping) {
        partial.append(start, end - begin);
        if (partial.size() > kMaxLine) {
          partial.resize(kOverlongKept);
          skipping = true;
        }
      }
      begin = end;
    }
    if (!refill(holdPartial)) {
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

bool LineSource::rewindIfShrunk() {
  std::error_code code;
  const std::uintmax_t size = std::filesystem::file_size(path, code);
  if (code || size >= consumed || !reopenAt(0)) {
    return false;
  }
  reset();
  return true;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
