// zorv-skiv-log: reads the plugin manager's log as a person would. See --help.
#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <io.h>
#define ZORV_SKIV_ISATTY _isatty
#else
#include <unistd.h>
#define ZORV_SKIV_ISATTY isatty
#endif

#include "Tool.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  zorv::skiv::logtool::FollowOptions follow;
  // Descriptor 1 is standard output: the option is on only when that is a terminal, and off for a
  // pipe or a file. The test is against 0 because any nonzero value means yes.
  follow.clearScreen = ZORV_SKIV_ISATTY(1) != 0;
  try {
    return zorv::skiv::logtool::runTool(arguments, std::cout, std::cerr, follow);
  } catch (const std::bad_alloc&) {
    std::cerr << "zorv-skiv-log: out of memory\n";
    return 2;
  }
}
