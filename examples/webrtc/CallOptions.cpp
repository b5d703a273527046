/*
 * Prints the call host's help and builds the table that turns its command-line options into fields
 * of CallOptions and the CallSettings inside it. Each table entry pairs an option's name with a
 * handler that checks the value's text and stores it, and a numeric option carries its accepted
 * range there. The handlers keep references to the options passed in, so that object has to
 * outlive the table. Nothing here checks options against each other, such as --participants given
 * together with --join.
 */
#include "CallOptions.h"

#include <gio/gio.h>

#include <cstdio>

#include "SignalChannel.h"

namespace zorv::skiv::examples {
namespace {

// An IPv4 or IPv6 address in numbers: ICE gathers on an interface's address, not on a name.
bool isNumericAddress(const char* text) {
  GInetAddress* address = g_inet_address_new_from_string(text);
  if (address == nullptr) {
    return false;
  }
  g_object_unref(address);
  return true;
}

}  // namespace

void printCallHelp(const char* program) {
  // The arguments fill the conversions in order: the program twice, the web address, the capture
  // description and the duration. The capture default is read from a fresh CallSettings, so the
  // help follows a change of that default; the temporary lives until printf returns. The ranges in
  // the text, such as 2 to 4, are written out by hand and have to be kept in step with the table
  // below.
  std::printf(
      "usage: %s --participants N [--signal ADDRESS] [options]\n"
      "       %s --join ADDRESS [options]\n"
      "\n"
      "A video call on this machine, one process per participant, with the plugin manager on both\n"
      "paths of each. Every participant captures, sends VP8 over webrtcbin to each other one, and\n"
      "renders each remote stream on a streaming thread of its own. Signalling is JSON lines over TCP\n"
      "on 127.0.0.1 or a Unix socket, and the same messages over a WebSocket for a browser.\n"
      "\n"
      "  --participants N    start a call of N (2 to 4) processes in a full mesh, with the hub here\n"
      "  --signal ADDRESS    where the hub listens: 127.0.0.1:PORT (default: a free port) or unix:PATH\n"
      "  --web ADDRESS       serve the page, with which a browser joins, at 127.0.0.1:PORT (default\n"
      "                      %s, or a free port when that one is taken); off: not at all\n"
      "  --join ADDRESS      be one participant of the call whose hub is at ADDRESS\n"
      "  --capture SOURCE    gst-launch description (default \"%s\");\n"
      "                      the participant's number is drawn in\n"
      "  --duration S        leave the call S seconds after it started (default %.0f unless --frames)\n"
      "  --frames N          leave the call after N captured frames\n"
      "  --start-timeout S   end with status 1 when not every other participant has connected within S\n"
      "                      seconds of joining (default 30)\n"
      "  --snapshot-dir DIR  write a PNG of the sent and of each rendered stream every N frames\n"
      "  --snapshot-every N  (default 30); the same frame number on both sides of a stream\n"
      "  --raw-dir DIR       write every sent and every rendered frame as raw I420, one file per stream\n"
      "  --bitrate KBPS      VP8 target bitrate (default 1500)\n"
      "  --ice-address ADDR  gather ICE candidates on this address only; may be repeated (default\n"
      "                      127.0.0.1: the call stays on this machine)\n"
      "  --ice-tcp           offer TCP candidates besides UDP\n",
      program, program, kDefaultWebAddress, CallSettings().capture.c_str(), kDefaultCallSeconds);
  printHostOptionsHelp();
  std::printf(
      "\n"
      "A participant leaves at the end of its time, on SIGINT or SIGTERM, and when another one leaves;\n"
      "it stops its pipeline, then releases the manager and prints its summary.\n"
      "Exit status: 0 done; 2 bad usage or input (a signalling line that is not the protocol, a port in\n"
      "use, an element that is not installed); 1 a fault during the call (a participant that vanished,\n"
      "a stream that stopped, a link that never came up). The launcher exits with the worst of them.\n");
}

// The handlers write straight into options as the arguments are parsed, so values stored before a
// bad argument stay stored.
std::vector<CommandOption> callOptionTable(CallOptions& options) {
  CallSettings& call = options.call;
  return {
      {"--participants", true,
       [&options](const char* value) {
         // One participant is no call, so the count starts at 2; the upper bound is the hub's own
         // limit, the same one a participant applies to a "start" message.
         return parseCount(value, 2, SignalHub::kMaxParticipants, options.participants);
       }},
      {"--signal", true, textOption(options.signal)},
      {"--web", true, textOption(options.web)},
      {"--join", true, textOption(options.join)},
      {"--capture", true, textOption(call.capture)},
      {"--duration", true,
       [&options](const char* value) { return parseNumber(value, 0.1, 86400, options.duration); }},
      {"--frames", true, [&call](const char* value) { return parseCount(value, 1, 100000000, call.frames); }},
      {"--start-timeout", true,
       [&options](const char* value) { return parseCount(value, 1, 3600, options.startSeconds); }},
      {"--snapshot-dir", true, textOption(call.snapshotDirectory)},
      {"--snapshot-every", true,
       [&call](const char* value) { return parseCount(value, 1, 100000000, call.snapshotEvery); }},
      {"--raw-dir", true, textOption(call.rawDirectory)},
      {"--bitrate", true,
       [&call](const char* value) { return parseCount(value, 50, 100000, call.bitrateKbps); }},
      {"--ice-address", true,
       [&call](const char* value) {
         // Refusing the text before the list is touched keeps iceAddresses free of names. Each
         // accepted use appends, so giving the option twice leaves two addresses in the order
         // given.
         if (!isNumericAddress(value)) {
           return false;
         }
         call.iceAddresses.emplace_back(value);
         return true;
       }},
      {"--ice-tcp", false, [&call](const char*) { return call.iceTcp = true; }},
  };
}

}  // namespace zorv::skiv::examples
