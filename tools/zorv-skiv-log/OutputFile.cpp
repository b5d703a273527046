#include "OutputFile.h"

#include <cstdint>
#include <filesystem>
#include <random>
#include <system_error>

#include "Text.h"

namespace fs = std::filesystem;

namespace zorv {
namespace skiv {
namespace logtool {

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

bool OutputFile::open(const std::string& path, std::string& error) {
  std::error_code code;
  fs::path resolved = fs::weakly_canonical(path, code);
  if (code) {
    resolved = path;
  }
  if (fs::is_directory(resolved, code)) {
    error = path + " is a directory";
    return false;
  }
  target = resolved.string();
  // A name of its own beside the target, so that the rename stays within one file system.
  std::random_device entropy;
  std::mt19937_64 pick((static_cast<std::uint64_t>(entropy()) << 32) ^ entropy());
  for (int attempt = 0; attempt < 16; ++attempt) {
    fs::path candidate = resolved;
    candidate += format(".%016llx.tmp", static_cast<unsigned long long>(pick()));
    if (fs::exists(fs::symlink_status(candidate, code))) {
      continue;
    }
    file.open(candidate, std::ios::binary | std::ios::trunc);
    if (file) {
      temporary = candidate.string();
      return true;
    }
    break;
  }
  error = "cannot write " + path + ": no file can be made beside it";
  return false;
}

bool OutputFile::commit(std::string& error) {
  file.close();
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
