// Shared by the fuzz targets: a check that stops the run with a message libFuzzer keeps as a crash.
#ifndef ZORV_SKIV_FUZZ_FUZZCHECK_H
#define ZORV_SKIV_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                      \
  do {                                                                   \
    if (!(condition)) {                                                  \
      std::fprintf(stderr, "check failed: %s (%s)\n", what, #condition); \
      std::abort();                                                      \
    }                                                                    \
  } while (false)

#endif  // ZORV_SKIV_FUZZ_FUZZCHECK_H
