// Reads traces that strace wrote with the socket watcher's options and names every destination in them
// that leaves loopback, for tests whose call runs outside a test program of C++, such as a browser's.
// A connect that the kernel refused for want of a route (ENETUNREACH, EADDRNOTAVAIL: what a network
// namespace with only lo answers to a route probe) sent nothing: it is named apart and does not fail.
// strace -ff writes a call and its result on one line, so that the result can be read.
// Exit status: 0 none leaves, 1 some do (one line each on stdout), 2 a trace cannot be read.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "SocketWatch.h"

int main(int argc, char** argv) {
  using namespace zorv::skiv::examples::calltest;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s TRACE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream file(argv[i], std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot read %s\n", argv[i]);
      return 2;
    }
    std::ostringstream text;
    text << file.rdbuf();
    std::vector<Destination> all = destinations(text.str());
    std::vector<Destination> sent;
    std::string refused;
    for (Destination& destination : all) {
      const bool noRoute = destination.line.find(") = -1 ENETUNREACH") != std::string::npos ||
                           destination.line.find(") = -1 EADDRNOTAVAIL") != std::string::npos;
      if (noRoute && destination.call == "connect" && !staysOnLoopback(destination)) {
        refused += "refused, nothing sent: " + destination.address + ": " + destination.line + "\n";
      } else {
        sent.push_back(std::move(destination));
      }
    }
    const std::string off = offLoopback(sent);
    std::printf("%s: %zu destinations named, %s\n", argv[i], all.size(),
                off.empty() ? "every one on loopback or refused" : "some not on loopback");
    std::fputs(refused.c_str(), stdout);
    std::fputs(off.c_str(), stdout);
    status = off.empty() ? status : 1;
  }
  return status;
}
