// Calls into plugin code that must not let an exception out: the frame walk's call of one handler, a
// factory and queryInterface.
#ifndef ZORV_SKIV_SRC_PLUGIN_HANDLERCALL_H
#define ZORV_SKIV_SRC_PLUGIN_HANDLERCALL_H

#include <cstddef>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "log/OneLineText.h"

namespace zorv {
namespace skiv {

// Bytes of an exception's what() that its record keeps.
constexpr std::size_t kWhatBytes = 160;

// The exception being handled, for its record: true, with at most kWhatBytes of its what() on one line
// in text and "..." after a cut, for a std::exception; false otherwise. Call it only inside a catch.
inline bool describeThrown(char (&text)[kWhatBytes + 4]) {
  try {
    throw;
  } catch (const std::exception& error) {
    const char* what = error.what();
    const std::size_t length = copyOnOneLine(what, text, kWhatBytes);
    if (what != nullptr && what[length] != '\0') {
      std::memcpy(text + length, "...", 3);
    }
    return true;
  } catch (...) {
    return false;
  }
}

// For a report of callContained where an allocation failure must go on to the host: rethrows the
// exception being handled when it is a std::bad_alloc.
inline void passOnBadAlloc() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
  }
}

// Runs body() and keeps the C++ exception that it throws inside, reporting it; returns what the
// exception's destruction threw in turn, alive past its handler so that it does not leave, or null.
// What is not a C++ exception, and what report() throws, leave; see callContained.
template <typename Body, typename Report>
std::exception_ptr callReporting(Body&& body, Report& report) {
  bool reporting = false;
  try {
    try {
      body();
    } catch (...) {
      // No exception_ptr refers to a foreign exception, glibc's forced unwind among them. Testing
      // for it this way binds no reference to an object that it does not have.
      if (!std::current_exception()) {
        throw;
      }
      reporting = true;
      report();
      reporting = false;
    }  // the exception is destroyed here, and its destructor may throw
  } catch (...) {
    if (reporting || !std::current_exception()) {
      throw;
    }
    return std::current_exception();  // made before this handler's end, so it keeps the exception
  }
  return nullptr;
}

// Runs call() and keeps every C++ exception that it throws inside: report() runs in the handler of
// each one, where `throw;` rethrows it to be described. That includes what the destruction of a caught
// exception throws, however many times in a row: each is thrown again here and reported in turn, so
// that no handler's end lets one out. What is not a C++ exception goes on unwinding untouched: the
// thread's cancellation or pthread_exit (glibc's forced unwind, which must not be stopped), or another
// language's exception. An exception that report() itself throws, an allocation failure while writing
// its record, leaves too.
template <typename Call, typename Report>
void callContained(Call&& call, Report&& report) {
  std::exception_ptr thrown = callReporting(call, report);
  while (thrown) {
    thrown = callReporting(
        [&thrown] {
          // Only the thrown copy keeps it now: it is destroyed at the end of the handler that reports it.
          const std::exception_ptr again = std::move(thrown);
          thrown = nullptr;
          std::rethrow_exception(again);
        },
        report);
  }
}

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLUGIN_HANDLERCALL_H
