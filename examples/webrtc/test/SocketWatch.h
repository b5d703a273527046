// Where the processes of a call sent their traffic, read from strace's record of their network calls:
// every destination that a connect, sendto, sendmsg or sendmmsg named, and which of them leave this
// machine's loopback.
#ifndef ZORV_SKIV_EXAMPLES_WEBRTC_TEST_SOCKETWATCH_H
#define ZORV_SKIV_EXAMPLES_WEBRTC_TEST_SOCKETWATCH_H

#include <string>
#include <vector>

namespace zorv::skiv::examples::calltest {

struct Destination {
  std::string call;     // connect, sendto, sendmsg or sendmmsg
  std::string family;   // AF_INET, AF_INET6, AF_UNIX...
  std::string address;  // the IP address, empty for other families
  std::string line;     // strace's line, for the message
};

// The destinations in a trace written by strace with watcherOptions.
std::vector<Destination> destinations(const std::string& trace);
// Unix sockets, netlink (the kernel, asked for the interfaces), 127.0.0.0/8 and ::1 (also as
// ::ffff:127.x.y.z) stay on this machine; anything else leaves it.
bool staysOnLoopback(const Destination& destination);
// The strace options that record every call of a process and all its children that names a
// destination (connect, sendto, sendmsg, sendmmsg) into file, before the command.
std::vector<std::string> watcherOptions(const std::string& file);
// One line per destination of trace that leaves loopback; empty when none does.
std::string offLoopback(const std::vector<Destination>& all);

}  // namespace zorv::skiv::examples::calltest

#endif  // ZORV_SKIV_EXAMPLES_WEBRTC_TEST_SOCKETWATCH_H
