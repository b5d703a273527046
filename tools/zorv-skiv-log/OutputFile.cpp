#include "OutputFile.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "PrintableText.h"

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <unistd.h>
#else
#include <io.h>
#endif

namespace fs = std::filesystem;

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// As many links as the kernel follows on one name before it gives up (ELOOP).
constexpr int kMostLinks = 40;

// The permission bits that every input allows: a trace of logs that only their owner may read is
// readable by the owner only. 0666 when no input has a mode to read, as for stdin.
int mostRestrictive(const std::vector<std::string>& inputs) {
  fs::perms allowed = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
  for (const std::string& input : inputs) {
    std::error_code code;
    const fs::file_status status = input == "-" ? fs::file_status() : fs::status(input, code);
    if (!code && fs::is_regular_file(status)) {
      allowed &= status.permissions();
    }
  }
  return static_cast<int>(allowed);
}

std::string reason(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

}  // namespace

StdioBuffer::int_type StdioBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) {
    return traits_type::not_eof(c);
  }
  return std::fputc(traits_type::to_char_type(c), file) == EOF ? traits_type::eof() : c;
}

std::streamsize StdioBuffer::xsputn(const char* text, std::streamsize size) {
  return static_cast<std::streamsize>(std::fwrite(text, 1, static_cast<std::size_t>(size), file));
}

int StdioBuffer::sync() {
  return std::fflush(file) == 0 ? 0 : -1;
}

std::string inputNamedBy(const std::string& path, const std::vector<std::string>& inputs) {
  for (const std::string& input : inputs) {
    std::error_code code;
    if (fs::equivalent(path, input, code) && !code) {
      return input;
    }
  }
  return std::string();
}

#if !defined(_WIN32)
std::string refusedLink(const std::string& path) {
  std::string name = path;
  for (int hop = 0; hop < kMostLinks; ++hop) {
    struct stat link {};
    if (lstat(name.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      return std::string();  // the end of the chain, or a name of /proc's own (pipe:[...]) that open resolves
    }
    std::string directory = fs::path(name).parent_path().string();
    if (directory.empty()) {
      directory = ".";
    }
    struct stat parent {};
    if (stat(directory.c_str(), &parent) != 0) {
      return std::string();  // open fails on its own
    }
    const uid_t owner = link.st_uid;
    if ((parent.st_mode & S_IWOTH) != 0 && owner != geteuid() && owner != 0 && owner != parent.st_uid) {
      return format(
          "%s is a symbolic link of another user (uid %u) in %s, a directory that others may "
          "write: it is not followed; remove it or name another file",
          name == path ? path.c_str() : (path + ", through " + name).c_str(), static_cast<unsigned>(owner),
          directory.c_str());
    }
    std::string next(std::max<std::size_t>(static_cast<std::size_t>(link.st_size) + 1, 4096), '\0');
    const ssize_t length = readlink(name.c_str(), &next[0], next.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= next.size()) {
      return std::string();
    }
    next.resize(static_cast<std::size_t>(length));
    name = next[0] == '/' ? next : directory + "/" + next;
  }
  return std::string();
}
#else
std::string refusedLink(const std::string&) {
  return std::string();
}
#endif

OutputFile::~OutputFile() {
  closeAll();
  if (!temporary.empty()) {
    std::error_code code;
    fs::remove(temporary, code);
  }
}

void OutputFile::closeAll() {
  if (file != nullptr) {
    std::fclose(file);
    file = nullptr;
  }
  if (held >= 0) {
    ::close(held);
    held = -1;
  }
}

bool OutputFile::open(const std::string& path, const std::vector<std::string>& inputs, std::string& error) {
  target = path;
  const int mode = mostRestrictive(inputs);
  std::error_code code;
  const fs::file_status named = fs::symlink_status(path, code);
  if (fs::is_directory(named)) {
    error = path + " is a directory";
    return false;
  }
  if (fs::is_symlink(named)) {
    error = refusedLink(path);
    if (!error.empty()) {
      return false;
    }
    return openThrough(path, mode, error);
  }
  if (fs::exists(named) && !fs::is_regular_file(named)) {
    return openThrough(path, mode, error);  // a FIFO, a device: into what is there, as `cat > path` would
  }
  // A file that is replaced stays as private as it was: its bits are kept where they are fewer.
  const int kept =
      fs::is_regular_file(named) ? static_cast<int>(named.permissions() & fs::perms(0666)) : 0666;
  return openReplacement(path, mode & kept, error);
}

bool OutputFile::openThrough(const std::string& path, int mode, std::string& error) {
#if !defined(_WIN32)
  held = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
  if (held < 0) {
    error = reason("cannot write " + path);
    return false;
  }
  struct stat opened {};
  struct stat named {};
  // A link swapped between the look and the open: what the name leads to now must be what was opened,
  // and still be allowed.
  if (fstat(held, &opened) != 0 || stat(path.c_str(), &named) != 0 || opened.st_dev != named.st_dev ||
      opened.st_ino != named.st_ino) {
    error = "cannot write " + path + ": it changed while it was opened";
    return false;
  }
  error = refusedLink(path);
  if (!error.empty()) {
    return false;
  }
  struct stat standardOutput {};
  isStandardOutput = fstat(STDOUT_FILENO, &standardOutput) == 0 && standardOutput.st_dev == opened.st_dev &&
                     standardOutput.st_ino == opened.st_ino;
  if (S_ISREG(opened.st_mode)) {
    file = std::tmpfile();  // the text waits here until commit(), so that a refused run leaves the file
    if (file == nullptr) {
      error = reason("cannot write " + path + ": no spool for its text");
      return false;
    }
  } else {
    isStream = true;
    file = fdopen(held, "w");
    if (file == nullptr) {
      error = reason("cannot write " + path);
      return false;
    }
    held = -1;  // the stream owns it now
  }
#else
  (void)mode;
  isStream = true;
  file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = reason("cannot write " + path);
    return false;
  }
#endif
  buffer.attach(file);
  return true;
}

bool OutputFile::openReplacement(const std::string& path, int mode, std::string& error) {
  // A name of its own beside the target, so that the rename stays within one file system. O_EXCL
  // neither follows nor reuses anything that stands at the name.
  std::random_device entropy;
  std::mt19937_64 pick((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
  for (int attempt = 0; attempt < 16; ++attempt) {
    const std::string candidate = path + format(".%016llx.tmp", static_cast<unsigned long long>(pick()));
#if !defined(_WIN32)
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
#else
    (void)mode;  // Windows keeps no such bits
    const int fd =
        ::_open(candidate.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#endif
    if (fd < 0 && errno == EEXIST) {
      continue;
    }
    if (fd < 0) {
      break;
    }
    temporary = candidate;
    file = fdopen(fd, "wb");
    if (file == nullptr) {
      ::close(fd);
      break;
    }
    buffer.attach(file);
    return true;
  }
  error = "cannot write " + path + ": no file can be made beside it";
  return false;
}

bool OutputFile::copySpool(std::string& error) {
#if !defined(_WIN32)
  if (std::fflush(file) != 0 || std::ferror(file) != 0) {
    error = "writing " + target + " failed (is the disk full?); it stays as it was";
    return false;
  }
  std::rewind(file);
  if (ftruncate(held, 0) != 0) {
    error = reason("cannot write " + target);
    return false;
  }
  char chunk[1 << 16];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
    for (std::size_t done = 0; done < got;) {
      const ssize_t wrote = ::write(held, chunk + done, got - done);
      if (wrote < 0 && errno == EINTR) {
        continue;
      }
      if (wrote <= 0) {
        error = reason("writing " + target + " failed; it holds part of the trace");
        return false;
      }
      done += static_cast<std::size_t>(wrote);
    }
  }
  if (std::ferror(file) != 0) {
    error = "writing " + target + " failed: its spool could not be read back";
    return false;
  }
#else
  (void)error;
#endif
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (held >= 0) {
    const bool copied = copySpool(error);
    const bool closed = ::close(held) == 0;
    held = -1;
    closeAll();
    if (copied && !closed) {
      error = reason("writing " + target + " failed");
    }
    return copied && closed;
  }
  const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  file = nullptr;
  if (temporary.empty()) {
    if (!written || !closed) {
      error = "writing " + target + " failed";
      return false;
    }
    return true;
  }
  if (!written || !closed) {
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
