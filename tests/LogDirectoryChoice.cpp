// Which directory the library linked into this program logs into, with ZORV_SKIV_TEST_LOG_DIR set:
//   zorv_skiv_log_directory_choice compiled-in|variable
// writes one record and exits 0 when the record is in that directory and not in the other. The packaged
// library must ignore the variable, and its test copy must follow it.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>

#include "ZorvSkivLogDirectory.h"
#include "support/LogFiles.h"
#include "zorv_skiv/PluginLog.h"

namespace fs = std::filesystem;

namespace {

std::set<fs::path> filesIn(const fs::path& directory) {
  std::set<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    files.insert(entry.path());
  }
  return files;
}

bool holds(const fs::path& directory, const std::string& message) {
  for (const fs::path& file : filesIn(directory)) {
    if (zorv::skiv::test::readFile(file.string()).find(message) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Created as the library wants it, owner-writable only, whatever the umask.
void createDirectory(const fs::path& directory) {
  fs::create_directories(directory);
  fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);
}

}  // namespace

int main(int argc, char** argv) {
  const char* const variable = std::getenv("ZORV_SKIV_TEST_LOG_DIR");
  if (argc != 2 || variable == nullptr ||
      (std::strcmp(argv[1], "compiled-in") != 0 && std::strcmp(argv[1], "variable") != 0)) {
    std::fprintf(stderr, "usage: ZORV_SKIV_TEST_LOG_DIR=DIR/ %s compiled-in|variable\n", argv[0]);
    return 2;
  }
  const bool wantCompiled = std::strcmp(argv[1], "compiled-in") == 0;
  const fs::path compiled = zorv::skiv::kLogDirectory;
  createDirectory(compiled);
  createDirectory(variable);
  const std::set<fs::path> before = filesIn(compiled);

  const std::string message = "log directory probe of process " + std::to_string(getpid());
  if (!PluginOpenLog()) {
    std::fprintf(stderr, "the log did not open\n");
  }
  PluginLog("probe", __FILE__, __LINE__, "%s", message.c_str());
  PluginCloseLog();

  const bool inCompiled = holds(compiled, message);
  const bool inVariable = holds(variable, message);
  std::printf("record in the compiled-in directory %s: %s; in ZORV_SKIV_TEST_LOG_DIR %s: %s\n",
              compiled.string().c_str(), inCompiled ? "yes" : "no", variable, inVariable ? "yes" : "no");
  // Leaves the compiled-in directory as it found it.
  for (const fs::path& file : filesIn(compiled)) {
    if (before.count(file) == 0) {
      fs::remove(file);
    }
  }
  std::error_code error;
  fs::remove_all(variable, error);
  return inCompiled == wantCompiled && inVariable != wantCompiled ? 0 : 1;
}
