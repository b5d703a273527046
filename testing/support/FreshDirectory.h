// Test support: an empty directory of one test's own, in the working directory that CTest gives it
// (the test's build folder), made afresh: what an earlier run left there goes first.
#ifndef ZORV_SKIV_TESTING_SUPPORT_FRESHDIRECTORY_H
#define ZORV_SKIV_TESTING_SUPPORT_FRESHDIRECTORY_H

#include <filesystem>
#include <string>

namespace zorv::skiv::test {

inline std::filesystem::path freshDirectory(const std::string& name) {
  const std::filesystem::path directory = std::filesystem::current_path() / name;
  std::filesystem::remove_all(directory);
  std::filesystem::create_directories(directory);
  return directory;
}

}  // namespace zorv::skiv::test

#endif  // ZORV_SKIV_TESTING_SUPPORT_FRESHDIRECTORY_H
