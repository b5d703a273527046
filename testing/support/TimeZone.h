// Test support: a test that changes TZ puts it back, for the tests that run after it in its process.
#ifndef ZORV_SKIV_TESTING_SUPPORT_TIMEZONE_H
#define ZORV_SKIV_TESTING_SUPPORT_TIMEZONE_H

#include <cstdlib>
#include <string>

#include <time.h>

#if defined(_WIN32)
#include <stdlib.h>
#endif

namespace zorv {
namespace skiv {
namespace test {

// Sets TZ, or removes it for null, and has the C library read it.
inline void setTimeZone(const char* zone) {
#if defined(_WIN32)
  ::_putenv_s("TZ", zone != nullptr ? zone : "");
  ::_tzset();
#else
  if (zone != nullptr) {
    ::setenv("TZ", zone, 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
#endif
}

// Puts TZ back as it was when it was made, and the C library's zone with it.
class SavedTimeZone {
 public:
  SavedTimeZone() {
    const char* zone = std::getenv("TZ");
    wasSet = zone != nullptr;
    value = wasSet ? zone : "";
  }
  ~SavedTimeZone() { setTimeZone(wasSet ? value.c_str() : nullptr); }
  SavedTimeZone(const SavedTimeZone&) = delete;
  SavedTimeZone& operator=(const SavedTimeZone&) = delete;

 private:
  bool wasSet = false;
  std::string value;
};

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_SUPPORT_TIMEZONE_H
