// Linked only into the shared library's test copy: the copy logs into the directory that
// ZORV_SKIV_TEST_LOG_DIR names, when it names one, so that tests that run the shared library side by
// side each log into a directory of their own. The packaged library has no such source and reads no
// variable.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "log/LogTestSeams.h"

namespace zorv {
namespace skiv {
namespace {

// The text lives as long as the copy, without a destructor or an allocation: the log manager keeps its
// pointer until the copy is unloaded.
char gDirectory[4096];

// Set when the copy is loaded, before any host can open the log.
const bool gTestLogDirectory = [] {
  const char* const given = std::getenv("ZORV_SKIV_TEST_LOG_DIR");
  if (given == nullptr || *given == '\0') {
    return false;
  }
  if (std::strlen(given) >= sizeof gDirectory) {
    std::fprintf(stderr, "ZORV_SKIV_TEST_LOG_DIR is longer than %zu bytes; the compiled-in directory stays\n",
                 sizeof gDirectory - 1);
    return false;
  }
  std::strcpy(gDirectory, given);
  useLogDirectoryForTesting(gDirectory);
  return true;
}();

}  // namespace
}  // namespace skiv
}  // namespace zorv
