#include "OutputFile.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

#include "PrintableText.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// A path that names a stream or a device, whatever it resolves to: /dev/stdout, /proc/self/fd/1.
bool namesDeviceOrProcess(const std::string& path) {
  return path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0;
}

// The permission bits that every input allows: a trace of logs that only their owner may read is
// readable by the owner only. 0666 when no input has a mode to read, as for stdin.
fs::perms mostRestrictive(const std::vector<std::string>& inputs) {
  fs::perms allowed = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
  for (const std::string& input : inputs) {
    std::error_code code;
    const fs::file_status status = input == "-" ? fs::file_status() : fs::status(input, code);
    if (!code && fs::is_regular_file(status)) {
      allowed &= status.permissions();
    }
  }
  return allowed;
}

// Creates the file at path, empty, with mode (less what the umask takes); false when it exists.
bool createWithMode(const fs::path& path, fs::perms mode) {
#if defined(_WIN32)
  (void)mode;
  std::ofstream created(path, std::ios::binary | std::ios::trunc);
  return static_cast<bool>(created);
#else
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) {
    return false;
  }
  ::close(fd);
  return true;
#endif
}

}  // namespace

std::string inputNamedBy(const std::string& path, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    std::error_code code;
    if (fs::equivalent(path, input, code) && !code) {
      return input;
    }
  }
  return std::string();
}

OutputFile::~OutputFile() {
  if (!temporary.empty()) {
    file.close();
    std::error_code code;
    fs::remove(temporary, code);
  }
}

bool OutputFile::open(const std::string& path, const std::vector<std::string>& inputs, std::string& error) {
  std::error_code code;
  const fs::file_status existing = fs::status(path, code);
  if (fs::is_directory(existing)) {
    error = path + " is a directory";
    return false;
  }
  if (namesDeviceOrProcess(path) || (fs::exists(existing) && !fs::is_regular_file(existing))) {
    // As `cat > path` would: into what is there, which stays a FIFO, a device or the caller's stdout.
    target = path;
    writesInPlace = true;
    file.open(path, std::ios::binary | std::ios::out);
    if (!file) {
      error = "cannot write " + path;
      return false;
    }
    return true;
  }
  fs::path resolved = fs::weakly_canonical(path, code);
  if (code) {
    resolved = path;
  }
  target = resolved.string();
  const fs::perms mode = mostRestrictive(inputs);
  // A name of its own beside the target, so that the rename stays within one file system.
  std::random_device entropy;
  std::mt19937_64 pick((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = resolved;
    candidate += format(".%016llx.tmp", static_cast<unsigned long long>(pick()));
    if (fs::exists(fs::symlink_status(candidate, code))) {
      continue;
    }
    if (!createWithMode(candidate, mode)) {
      break;
    }
    temporary = candidate.string();
    file.open(candidate, std::ios::binary | std::ios::trunc);
    if (file) {
      return true;
    }
    break;
  }
  error = "cannot write " + path + ": no file can be made beside it";
  return false;
}

bool OutputFile::commit(std::string& error) {
  file.close();
  if (writesInPlace) {
    if (!file) {
      error = "writing " + target + " failed";
      return false;
    }
    return true;
  }
  if (!file) {
    error = "writing " + target + " failed (is the disk full?); it stays as it was";
    return false;
  }
  std::error_code code;
  fs::rename(temporary, target, code);
  if (code) {
    error = "cannot replace " + target + ": " + code.message() + "; it stays as it was";
    return false;
  }
  temporary.clear();
  return true;
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
