// Calls into plugin code that must not let an exception out: the frame walk's call of one handler.
#ifndef ZORV_SKIV_SRC_PLUGIN_HANDLERCALL_H
#define ZORV_SKIV_SRC_PLUGIN_HANDLERCALL_H

#include <exception>
#include <utility>

namespace zorv {
namespace skiv {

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
