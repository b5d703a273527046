// A directory for a test's Unix sockets under /tmp, whatever the length of the build's path: a socket's
// path must fit in sun_path (108 bytes), and a build tree's may not. Removed, sockets and all, at the
// end of its scope.
#ifndef ZORV_SKIV_TESTING_SUPPORT_SOCKETDIRECTORY_H
#define ZORV_SKIV_TESTING_SUPPORT_SOCKETDIRECTORY_H

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace zorv::skiv::test {

struct SocketDirectory {
  SocketDirectory() {
    char temporary[] = "/tmp/zorv-sock-XXXXXX";
    if (mkdtemp(temporary) == nullptr) {
      std::perror("mkdtemp /tmp/zorv-sock-XXXXXX");
      std::abort();
    }
    path = temporary;
  }
  ~SocketDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  SocketDirectory(const SocketDirectory&) = delete;
  SocketDirectory& operator=(const SocketDirectory&) = delete;

  std::filesystem::path path;
};

}  // namespace zorv::skiv::test

#endif  // ZORV_SKIV_TESTING_SUPPORT_SOCKETDIRECTORY_H
