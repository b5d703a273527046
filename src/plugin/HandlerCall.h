// Calls into plugin code that must not let an exception out: the frame walk's call of one handler.
#ifndef ZORV_SKIV_SRC_PLUGIN_HANDLERCALL_H
#define ZORV_SKIV_SRC_PLUGIN_HANDLERCALL_H

#include <exception>
#include <utility>

namespace zorv {
namespace skiv {

// Runs call() and keeps every C++ exception that it throws inside: report() runs in the handler of
// each one, where `throw;` rethrows it to be described. That includes what the destruction of a caught
// exception throws, however many times in a row: each is kept alive past its handler, thrown again
// here and reported in turn, so that no handler's end lets it out. What is not a C++ exception goes on
// unwinding untouched: the thread's cancellation or pthread_exit (glibc's forced unwind, which must
// not be stopped), or another language's exception. An exception that report() itself throws, an
// allocation failure while writing its record, leaves too.
template <typename Call, typename Report>
void callContained(Call&& call, Report&& report) {
  std::exception_ptr destroyedThrew;  // what the destruction of the last one threw, until thrown again
  bool called = false;
  bool reporting = false;
  for (;;) {
    try {
      try {
        if (!called) {
          called = true;
          call();
        } else {
          // Only the thrown copy keeps it now: it is destroyed at the end of the handler below.
          const std::exception_ptr again = std::move(destroyedThrew);
          destroyedThrew = nullptr;
          std::rethrow_exception(again);
        }
        return;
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
      return;
    } catch (...) {
      destroyedThrew = std::current_exception();
      if (reporting || !destroyedThrew) {
        throw;
      }
    }
  }
}

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLUGIN_HANDLERCALL_H
