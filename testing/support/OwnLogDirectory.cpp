// Test support: each test process logs into a directory of its own, beside the compiled-in one, so that
// tests run side by side. The directory is "p<process id>" in place of the compiled-in directory's
// parent's child, with the same last name; the processes such a test starts inherit it through
// ZORV_SKIV_TEST_LOG_DIR, and so does the library's test copy, which reads it when it is loaded. Built
// with ZORV_SKIV_TEST_LINKS_THE_OBJECTS for a program that links the library's objects, which hands the
// directory to the log manager itself.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#if defined(_WIN32)
#include <process.h>
#else
#include <unistd.h>
#endif

#include "ZorvSkivLogDirectory.h"
#if defined(ZORV_SKIV_TEST_LINKS_THE_OBJECTS)
#include "log/LogTestSeams.h"
#endif
#include "support/LogFiles.h"

namespace zorv {
namespace skiv {
namespace test {
namespace {

constexpr char kVariable[] = "ZORV_SKIV_TEST_LOG_DIR";

int processId() {
#if defined(_WIN32)
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

// The compiled-in directory with "p<id>" inserted before its last name: ".../test-logs/p42/pluginlog/".
std::string ownDirectory(int id) {
  const std::string compiled = kLogDirectory;
  const char separator = compiled.back();
  const std::size_t nameStart = compiled.find_last_of(separator, compiled.size() - 2) + 1;
  return compiled.substr(0, nameStart) + "p" + std::to_string(id) + separator + compiled.substr(nameStart);
}

// Sets the directory before main, and removes the process's own one at exit, in that process only.
class OwnLogDirectory {
 public:
  OwnLogDirectory() {
    const char* const inherited = std::getenv(kVariable);
    directory = inherited != nullptr && *inherited != '\0' ? inherited : ownDirectory(creator);
    if (inherited == nullptr) {
#if defined(_WIN32)
      _putenv_s(kVariable, directory.c_str());
#else
      ::setenv(kVariable, directory.c_str(), 1);
#endif
      owned = true;
    }
#if defined(ZORV_SKIV_TEST_LINKS_THE_OBJECTS)
    useLogDirectoryForTesting(directory.c_str());
#endif
    useLogDirectory(directory.c_str());
  }
  ~OwnLogDirectory() {
    if (owned && processId() == creator) {  // not in a forked child that returns from main
      std::error_code error;
      std::filesystem::remove_all(std::filesystem::path(directory).parent_path().parent_path(), error);
    }
  }
  OwnLogDirectory(const OwnLogDirectory&) = delete;
  OwnLogDirectory& operator=(const OwnLogDirectory&) = delete;

 private:
  const int creator = processId();
  std::string directory;
  bool owned = false;
};

const OwnLogDirectory gOwnLogDirectory;

}  // namespace
}  // namespace test
}  // namespace skiv
}  // namespace zorv
