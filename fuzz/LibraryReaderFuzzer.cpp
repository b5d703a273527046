// Fuzzes zorv-skiv-log's --library reader: arbitrary bytes as a library file. It may read a table or
// refuse the file in one line, never crash, read outside the bytes, or take more than a bounded part
// of memory and time for their size (libFuzzer's -rss_limit_mb and -timeout catch those).
//
// Input: the bytes of the library file.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "LibraryCallSites.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<zorv::skiv::logtool::CallSite> sites;
  std::string error;
  const bool read = zorv::skiv::logtool::readCallSitesOf(
      std::string(reinterpret_cast<const char*>(data), size), sites, error);
  FUZZ_CHECK(read == error.empty(), "a table, or one reason");
  FUZZ_CHECK(error.find('\n') == std::string::npos, "the reason is one line");
  return 0;
}
