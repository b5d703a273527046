/*
 * Runs a whole call on this machine: the signalling hub and the web page live in this process, and
 * each participant is a child process running the same executable. The hub listens before a child
 * starts, because its address goes onto each child's command line. From then on one GLib main loop
 * delivers child exits, signals and the time limit, so these callbacks share the list of children,
 * the running count and the worst status without a lock. The loop ends when the last child has
 * exited, and the worst status becomes the launcher's own.
 */
#include "CallLauncher.h"

#include <glib-unix.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zorv::skiv::examples {
namespace {

constexpr double kLauncherGraceSeconds = 60;  // beyond the call's length, before the launcher gives up

}  // namespace

CallLauncher::CallLauncher(const CallOptions& given, int argc, char** argv)
    : options(given), hub(static_cast<int>(given.participants)) {
  // The participants get every argument but the launcher's own.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--participants") == 0 || std::strcmp(argv[i], "--signal") == 0 ||
        std::strcmp(argv[i], "--web") == 0) {
      // Steps over the option's value too, so that it isn't forwarded as a stray argument.
      ++i;
    } else {
      forwarded.emplace_back(argv[i]);
    }
  }
}

int CallLauncher::run() {
  std::string error;
  GSocketAddress* address = parseSignalAddress(options.signal, error);
  const bool listening = address != nullptr && hub.listen(address, error);
  if (address != nullptr) {
    g_object_unref(address);
  }
  if (!listening || !serveThePage(error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }
  std::printf("signalling on %s; another participant joins with --join %s\n", hub.address().c_str(),
              hub.address().c_str());
  if (options.web != "off") {
    std::printf("the page: %s (a browser joins there)\n", web.url().c_str());
  }
  // Stdout is block-buffered when it goes to a file or pipe; without the flush a reader could wait
  // for the addresses until the launcher ends.
  std::fflush(stdout);
  loop = g_main_loop_new(nullptr, FALSE);
  for (long i = 0; i < options.participants; ++i) {
    if (!spawn(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      worst = 2;
      // Participants already started are asked to leave, and the loop below still waits for them.
      signalAll(SIGTERM);
      break;
    }
  }
  const guint sigint = g_unix_signal_add(SIGINT, onSignal, this);
  const guint sigterm = g_unix_signal_add(SIGTERM, onSignal, this);
  // With no duration and 300 frames the length is 300 / 5 = 60 s, so the limit falls at 120 s.
  const double length = options.duration > 0      ? options.duration
                        : options.call.frames > 0 ? static_cast<double>(options.call.frames) / 5
                                                  : kDefaultCallSeconds;
  const guint bound =
      g_timeout_add_seconds(static_cast<guint>(length + kLauncherGraceSeconds), onBound, this);
  // Only a child's exit quits the loop: if the first spawn failed, running it would block forever.
  if (running > 0) {
    g_main_loop_run(loop);
  }
  g_source_remove(sigint);
  g_source_remove(sigterm);
  g_source_remove(bound);
  g_main_loop_unref(loop);
  return worst;
}

// At --web, or where a browser looks by default, or at a free port when that one is taken.
bool CallLauncher::serveThePage(std::string& error) {
  if (options.web == "off") {
    return true;
  }
  const bool chosen = !options.web.empty();
  const std::string where = chosen ? options.web : kDefaultWebAddress;
  GSocketAddress* address = where.rfind("unix:", 0) == 0 ? nullptr : parseSignalAddress(where, error);
  if (address == nullptr) {
    error = "--web: the page is served on 127.0.0.1:PORT only, not '" + where + "'";
    return false;
  }
  bool served = web.listen(address, error);
  g_object_unref(address);
  // Only the default address falls back to port 0, where the system picks a free port; an address
  // the user chose fails instead.
  if (!served && !chosen) {
    address = parseSignalAddress("127.0.0.1:0", error);
    served = web.listen(address, error);
    g_object_unref(address);
  }
  return served;
}

bool CallLauncher::spawn(std::string& error) {
  std::vector<std::string> arguments = {"/proc/self/exe", "--join", hub.address()};
  arguments.insert(arguments.end(), forwarded.begin(), forwarded.end());
  // These pointers lead into the strings of arguments, which must stay unchanged until the spawn
  // returns.
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* spawnError = nullptr;
  // The child watch below needs DO_NOT_REAP_CHILD: otherwise GLib reaps the child itself and its
  // exit status is lost.
  if (!g_spawn_async(nullptr, argv.data(), nullptr,
                     static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN),
                     nullptr, nullptr, &pid, &spawnError)) {
    error = std::string("cannot start a participant: ") + (spawnError != nullptr ? spawnError->message : "");
    g_clear_error(&spawnError);
    return false;
  }
  children.push_back(pid);
  ++running;
  g_child_watch_add(pid, onChildExit, this);
  return true;
}

void CallLauncher::onChildExit(GPid pid, gint status, gpointer data) {
  CallLauncher& launcher = *static_cast<CallLauncher*>(data);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;  // killed: a fault
  launcher.worst = std::max(launcher.worst, code);
  // A reaped pid may be reused by the system, so it must leave the list signalAll goes through.
  launcher.children.erase(std::remove(launcher.children.begin(), launcher.children.end(), pid),
                          launcher.children.end());
  g_spawn_close_pid(pid);
  if (--launcher.running == 0) {
    g_main_loop_quit(launcher.loop);
  }
}

void CallLauncher::signalAll(int number) {
  for (GPid pid : children) {
    kill(pid, number);
  }
}

gboolean CallLauncher::onSignal(gpointer data) {
  static_cast<CallLauncher*>(data)->signalAll(SIGTERM);  // each leaves as on its own SIGTERM
  return G_SOURCE_CONTINUE;
}

gboolean CallLauncher::onBound(gpointer data) {
  CallLauncher& launcher = *static_cast<CallLauncher*>(data);
  std::fprintf(stderr, "participants still ran %.0f s after the call should have ended; killing them\n",
               kLauncherGraceSeconds);
  launcher.signalAll(SIGKILL);
  launcher.worst = std::max(launcher.worst, 1);
  // The loop isn't quit here: the killed children's exits do that. Keeping the source also leaves
  // its id valid for run() to remove.
  return G_SOURCE_CONTINUE;
}

}  // namespace zorv::skiv::examples
