#include "SocketWatch.h"

#include <cctype>
#include <cstddef>
#include <sstream>

namespace zorv::skiv::examples::calltest {
namespace {

constexpr const char* kSendingCalls[] = {"connect", "sendto", "sendmsg", "sendmmsg"};

// The call a line of strace is about: "name(", after "PID " where one file holds many processes (-f),
// or "PID <... name resumed>"; empty otherwise.
std::string callOf(const std::string& line) {
  std::size_t at = 0;
  if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
    // strace pads the process id to five columns.
    at = line.find(' ');
    at = at == std::string::npos ? at : line.find_first_not_of(' ', at);
    if (at == std::string::npos) {
      return "";
    }
  }
  const std::string resumed = "<... ";
  if (line.compare(at, resumed.size(), resumed) == 0) {
    at += resumed.size();
  }
  std::size_t end = at;
  while (end < line.size() && (std::isalnum(static_cast<unsigned char>(line[end])) || line[end] == '_')) {
    ++end;
  }
  return line.substr(at, end - at);
}

// The text between the quotes that follow marker at or after from; empty when there is none.
std::string quotedAfter(const std::string& line, const std::string& marker, std::size_t from) {
  const std::size_t at = line.find(marker, from);
  if (at == std::string::npos) {
    return "";
  }
  const std::size_t start = at + marker.size();
  const std::size_t end = line.find('"', start);
  return end == std::string::npos ? "" : line.substr(start, end - start);
}

}  // namespace

std::vector<Destination> destinations(const std::string& trace) {
  std::vector<Destination> found;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    const std::string call = callOf(line);
    bool sending = false;
    for (const char* name : kSendingCalls) {
      sending = sending || call == name;
    }
    if (!sending) {
      continue;
    }
    // Every address the call names: sendmmsg names one per message.
    const std::string family = "sa_family=";
    for (std::size_t at = line.find(family); at != std::string::npos; at = line.find(family, at + 1)) {
      std::size_t end = at + family.size();
      while (end < line.size() && line[end] != ',' && line[end] != '}') {
        ++end;
      }
      Destination destination{call, line.substr(at + family.size(), end - at - family.size()), "", line};
      if (destination.family == "AF_INET") {
        destination.address = quotedAfter(line, "inet_addr(\"", end);
      } else if (destination.family == "AF_INET6") {
        destination.address = quotedAfter(line, "inet_pton(AF_INET6, \"", end);
      }
      found.push_back(destination);
    }
  }
  return found;
}

bool staysOnLoopback(const Destination& destination) {
  const std::string& address = destination.address;
  if (destination.family == "AF_UNIX" || destination.family == "AF_NETLINK" ||
      destination.family == "AF_UNSPEC") {  // AF_UNSPEC: a connect that undoes a datagram socket's peer
    return true;
  }
  if (destination.family == "AF_INET") {
    return address.rfind("127.", 0) == 0;
  }
  if (destination.family == "AF_INET6") {
    return address == "::1" || address.rfind("::ffff:127.", 0) == 0;
  }
  return false;
}

std::vector<std::string> watcherOptions(const std::string& file) {
  // Only the calls that name a destination. No seccomp filter (--seccomp-bpf): a launcher traced with
  // one loses its participants' exit statuses now and then.
  std::string calls = "trace=";
  for (const char* name : kSendingCalls) {
    calls += std::string(calls.back() == '=' ? "" : ",") + name;
  }
  return {"-f", "-qq", "-s", "64", "-e", calls, "-e", "signal=none", "-o", file, "--"};
}

std::string offLoopback(const std::vector<Destination>& all) {
  std::string text;
  for (const Destination& destination : all) {
    if (!staysOnLoopback(destination)) {
      text += destination.call + " to " + destination.family + " " + destination.address + ": " +
              destination.line + "\n";
    }
  }
  return text;
}

}  // namespace zorv::skiv::examples::calltest
