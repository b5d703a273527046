// Linked only into the shared library's test copy: the copy logs into the directory that
// ZORV_SKIV_TEST_LOG_DIR names, when it names one, so that tests that run the shared library side by
// side each log into a directory of their own. The packaged library has no such source and reads no
// variable.
#include <cstdlib>
#include <string>

#include "log/ZorvRTCLogManager.h"

namespace zorv {
namespace skiv {
namespace {

// Set when the copy is loaded, before any host can open the log. The text is never freed: the log
// manager keeps its pointer until the process ends, after every destructor of the copy.
const bool gTestLogDirectory = [] {
  const char* const given = std::getenv("ZORV_SKIV_TEST_LOG_DIR");
  if (given != nullptr && *given != '\0') {
    ZorvRTCLogManager::useDirectoryForTesting((new std::string(given))->c_str());
  }
  return true;
}();

}  // namespace
}  // namespace skiv
}  // namespace zorv
