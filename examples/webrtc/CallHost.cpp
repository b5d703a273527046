// A call host: one process is one participant of a video call. It captures, runs the capture path and
// sends VP8 over webrtcbin to every other participant, and renders each remote stream through the
// render path. --participants N starts a whole call on this machine: the signalling hub here, and N
// participant processes that join it; --join ADDRESS starts one participant of a call that runs.
#include <glib-unix.h>
#include <gst/gst.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "CallEngine.h"
#include "CommandLine.h"
#include "GStreamerSupport.h"
#include "HostSession.h"
#include "SignalChannel.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::examples;

constexpr unsigned kConnectSeconds = 5;   // to reach the hub
constexpr unsigned kWelcomeSeconds = 10;  // for the hub to take us in
constexpr unsigned kStartSeconds = 30;    // for the others to join and every link to come up
constexpr double kStallSeconds = 3;       // without a frame of a stream that had frames: it stopped
constexpr unsigned kWatchdogMs = 250;
constexpr double kDefaultDuration = 10;
constexpr double kLauncherGraceSeconds = 60;  // beyond the call's length, before the launcher gives up

struct Options {
  long participants = 0;
  std::string join;
  std::string signal = "127.0.0.1:0";
  double duration = 0;
  CallSettings call;
};

void printHelp(const char* program) {
  std::printf(
      "usage: %s --participants N [--signal ADDRESS] [options]\n"
      "       %s --join ADDRESS [options]\n"
      "\n"
      "A video call on this machine, one process per participant, with the plugin manager on both\n"
      "paths of each. Every participant captures, sends VP8 over webrtcbin to each other one, and\n"
      "renders each remote stream on a streaming thread of its own. Signalling is JSON lines over TCP\n"
      "on 127.0.0.1 or a Unix socket.\n"
      "\n"
      "  --participants N    start a call of N (2 to 4) processes in a full mesh, with the hub here\n"
      "  --signal ADDRESS    where the hub listens: 127.0.0.1:PORT (default: a free port) or unix:PATH\n"
      "  --join ADDRESS      be one participant of the call whose hub is at ADDRESS\n"
      "  --capture SOURCE    gst-launch description (default \"%s\");\n"
      "                      the participant's number is drawn in\n"
      "  --duration S        leave the call S seconds after it started (default %.0f unless --frames)\n"
      "  --frames N          leave the call after N captured frames\n"
      "  --snapshot-dir DIR  write a PNG of the sent and of each rendered stream every N frames\n"
      "  --snapshot-every N  (default 30); the same frame number on both sides of a stream\n"
      "  --raw-dir DIR       write every sent and every rendered frame as raw I420, one file per stream\n"
      "  --bitrate KBPS      VP8 target bitrate (default 1500)\n",
      program, program, CallSettings().capture.c_str(), kDefaultDuration);
  printHostOptionsHelp();
  std::printf(
      "\n"
      "A participant leaves at the end of its time, on SIGINT or SIGTERM, and when another one leaves;\n"
      "it stops its pipeline, then releases the manager and prints its summary.\n"
      "Exit status: 0 done; 2 bad usage or input (a signalling line that is not the protocol, a port in\n"
      "use, an element that is not installed); 1 a fault during the call (a participant that vanished,\n"
      "a stream that stopped, a link that never came up). The launcher exits with the worst of them.\n");
}

std::vector<CommandOption> callOptions(Options& options) {
  CallSettings& call = options.call;
  return {
      {"--participants", true,
       [&options](const char* value) {
         return parseCount(value, 2, SignalHub::kMaxParticipants, options.participants);
       }},
      {"--signal", true, textOption(options.signal)},
      {"--join", true, textOption(options.join)},
      {"--capture", true, textOption(call.capture)},
      {"--duration", true,
       [&options](const char* value) { return parseNumber(value, 0.1, 86400, options.duration); }},
      {"--frames", true, [&call](const char* value) { return parseCount(value, 1, 100000000, call.frames); }},
      {"--snapshot-dir", true, textOption(call.snapshotDirectory)},
      {"--snapshot-every", true,
       [&call](const char* value) { return parseCount(value, 1, 100000000, call.snapshotEvery); }},
      {"--raw-dir", true, textOption(call.rawDirectory)},
      {"--bitrate", true,
       [&call](const char* value) { return parseCount(value, 50, 100000, call.bitrateKbps); }},
  };
}

// ----- The launcher ----------------------------------------------------------------------------------

// Runs the hub and the participants; its status is the worst of theirs.
class Launcher {
 public:
  Launcher(const Options& given, int argc, char** argv)
      : options(given), hub(static_cast<int>(given.participants)) {
    // The participants get every argument but the launcher's own.
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--participants") == 0 || std::strcmp(argv[i], "--signal") == 0) {
        ++i;
      } else {
        forwarded.emplace_back(argv[i]);
      }
    }
  }

  int run() {
    std::string error;
    GSocketAddress* address = parseSignalAddress(options.signal, error);
    const bool listening = address != nullptr && hub.listen(address, error);
    if (address != nullptr) {
      g_object_unref(address);
    }
    if (!listening) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    std::printf("signalling on %s; another participant joins with --join %s\n", hub.address().c_str(),
                hub.address().c_str());
    std::fflush(stdout);
    loop = g_main_loop_new(nullptr, FALSE);
    for (long i = 0; i < options.participants; ++i) {
      if (!spawn(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        worst = 2;
        signalAll(SIGTERM);
        break;
      }
    }
    const guint sigint = g_unix_signal_add(SIGINT, onSignal, this);
    const guint sigterm = g_unix_signal_add(SIGTERM, onSignal, this);
    const double length = options.duration > 0      ? options.duration
                          : options.call.frames > 0 ? static_cast<double>(options.call.frames) / 5
                                                    : kDefaultDuration;
    const guint bound =
        g_timeout_add_seconds(static_cast<guint>(length + kLauncherGraceSeconds), onBound, this);
    if (running > 0) {
      g_main_loop_run(loop);
    }
    g_source_remove(sigint);
    g_source_remove(sigterm);
    g_source_remove(bound);
    g_main_loop_unref(loop);
    return worst;
  }

 private:
  bool spawn(std::string& error) {
    std::vector<std::string> arguments = {"/proc/self/exe", "--join", hub.address()};
    arguments.insert(arguments.end(), forwarded.begin(), forwarded.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
      argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    GPid pid = 0;
    GError* spawnError = nullptr;
    if (!g_spawn_async(nullptr, argv.data(), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN),
                       nullptr, nullptr, &pid, &spawnError)) {
      error =
          std::string("cannot start a participant: ") + (spawnError != nullptr ? spawnError->message : "");
      g_clear_error(&spawnError);
      return false;
    }
    children.push_back(pid);
    ++running;
    g_child_watch_add(pid, onChildExit, this);
    return true;
  }

  static void onChildExit(GPid pid, gint status, gpointer data) {
    Launcher& launcher = *static_cast<Launcher*>(data);
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 1;  // killed: a fault
    launcher.worst = std::max(launcher.worst, code);
    launcher.children.erase(std::remove(launcher.children.begin(), launcher.children.end(), pid),
                            launcher.children.end());
    g_spawn_close_pid(pid);
    if (--launcher.running == 0) {
      g_main_loop_quit(launcher.loop);
    }
  }

  void signalAll(int number) {
    for (GPid pid : children) {
      kill(pid, number);
    }
  }

  static gboolean onSignal(gpointer data) {
    static_cast<Launcher*>(data)->signalAll(SIGTERM);  // each leaves as on its own SIGTERM
    return G_SOURCE_CONTINUE;
  }

  static gboolean onBound(gpointer data) {
    Launcher& launcher = *static_cast<Launcher*>(data);
    std::fprintf(stderr, "participants still ran %.0f s after the call should have ended; killing them\n",
                 kLauncherGraceSeconds);
    launcher.signalAll(SIGKILL);
    launcher.worst = std::max(launcher.worst, 1);
    return G_SOURCE_CONTINUE;
  }

  const Options& options;
  SignalHub hub;
  std::vector<std::string> forwarded;
  std::vector<GPid> children;
  int running = 0;
  int worst = 0;
  GMainLoop* loop = nullptr;
};

// ----- One participant -------------------------------------------------------------------------------

class Participant {
 public:
  Participant(Options& given, HostSession& host) : options(given), session(host) {}

  int run() {
    std::string error;
    if (!CallEngine::checkElements(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    GSocketAddress* address = parseSignalAddress(options.join, error);
    if (address == nullptr) {
      std::fprintf(stderr, "--join: %s\n", error.c_str());
      return 2;
    }
    if (!session.createManager()) {
      g_object_unref(address);
      return 2;
    }
    link = SignalLink::connect(
        address, kConnectSeconds, [this](const std::string& line) { onLine(line); },
        [this] { end(1, "signalling: the hub closed the connection"); }, error);
    g_object_unref(address);
    if (link == nullptr) {
      std::fprintf(stderr, "%s\n", error.c_str());
      session.manager().release();
      return 2;
    }
    loop = g_main_loop_new(nullptr, FALSE);
    link->send(SignalMessage("join"));
    const guint sigint = g_unix_signal_add(SIGINT, onStopSignal, this);
    const guint sigterm = g_unix_signal_add(SIGTERM, onStopSignal, this);
    const guint watchdog = g_timeout_add(kWatchdogMs, onWatchdog, this);
    phaseDeadlineUs = g_get_monotonic_time() + kWelcomeSeconds * G_USEC_PER_SEC;
    g_main_loop_run(loop);
    for (guint source : {sigint, sigterm, watchdog}) {
      g_source_remove(source);
    }
    if (durationTimer != 0) {
      g_source_remove(durationTimer);
    }
    endUs = g_get_monotonic_time();
    return finish();
  }

 private:
  // Stops what runs, in the order a real client does, and prints the summary.
  int finish() {
    if (status == 0 && link != nullptr) {
      link->send(SignalMessage("bye"));
    }
    if (engine != nullptr) {
      engine->stop();  // no frame can reach the observer after this
    }
    IZorvRTCAvPluginManager& manager = session.manager();
    manager.enableCapture(false);
    manager.enableRender(false);
    manager.release();
    link.reset();
    g_main_loop_unref(loop);

    if (!reason.empty()) {
      std::fprintf(stderr, "participant %d: %s\n", number, reason.c_str());
    }
    const double seconds = startUs > 0 ? static_cast<double>(endUs - startUs) / 1e6 : 0;
    const long captured = engine != nullptr ? engine->capturedFrames() : 0;
    const long rendered = engine != nullptr ? engine->renderedFrames() : 0;
    session.printSummary("zorv_skiv webrtc participant " + std::to_string(number), seconds,
                         {{"capture", captured}, {"render", rendered}});
    for (const StreamStats& stream : engine != nullptr ? engine->streams() : std::vector<StreamStats>()) {
      std::printf("  stream from participant %d: %ld frames, %.1f fps, latency mean %.1f ms, worst %.1f ms",
                  stream.peer, stream.frames,
                  stream.seconds > 0 ? static_cast<double>(stream.frames - 1) / stream.seconds : 0,
                  stream.meanLatencyMs, stream.worstLatencyMs);
      if (stream.unstamped > 0) {
        std::printf(", %ld frames without a readable stamp", stream.unstamped);
      }
      std::printf("%s\n", stream.peer == stoppedPeer ? "; stopped" : "");
    }
    if (!reason.empty()) {
      std::printf("  ended: %s\n", reason.c_str());
    }
    if (engine != nullptr && !options.call.snapshotDirectory.empty()) {
      std::printf("  snapshots: %ld PNG files in %s\n", engine->snapshots(),
                  options.call.snapshotDirectory.c_str());
    }
    std::fflush(stdout);
    return status;
  }

  void end(int exitStatus, const std::string& why) {
    if (ending) {
      return;
    }
    ending = true;
    status = exitStatus;
    reason = why;
    g_main_loop_quit(loop);
  }

  void protocolError(const std::string& why) {
    end(2, "signalling: the hub sent a line that is not the protocol: " + why);
  }

  void onLine(const std::string& line) {
    if (ending) {
      return;
    }
    SignalMessage message;
    std::string error;
    if (!SignalMessage::decode(line, message, error)) {
      protocolError(error);
      return;
    }
    const std::string type = message.type();
    if (type == "welcome" && number == 0) {
      welcome(message);
    } else if (type == "full") {
      end(2, "signalling: the call is full");
    } else if (number == 0) {
      protocolError("\"" + type + "\" before \"welcome\"");
    } else if (type == "start" && !started) {
      started = true;
      expectedPeers = static_cast<int>(message.number("participants")) - 1;
      phaseDeadlineUs = g_get_monotonic_time() + kStartSeconds * G_USEC_PER_SEC;
      maybeStartCapture();
    } else if (type == "offer" || type == "answer" || type == "candidate") {
      routed(message);
    } else if (type == "left") {
      left(static_cast<int>(message.number("id")), message.flag("clean"));
    } else {
      protocolError("\"" + type + "\" out of place");
    }
  }

  void welcome(const SignalMessage& message) {
    std::vector<int> peers;
    if (!parsePeerList(message.text("peers"), peers) || message.number("id") < 1) {
      protocolError("a \"welcome\" with a bad id or peer list");
      return;
    }
    number = static_cast<int>(message.number("id"));
    options.call.participant = number;
    std::string error;
    CallEngine::Events events;
    events.signal = [this](int peer, const SignalMessage& out) {
      SignalMessage addressed = out;
      link->send(addressed.set("to", int64_t{peer}));
    };
    events.connected = [this](int) {
      ++connectedPeers;
      maybeStartCapture();
    };
    events.captureDone = [this] { end(0, ""); };
    events.failed = [this](const std::string& why) { end(1, why); };
    engine = std::make_unique<CallEngine>(options.call, events);
    if (!engine->build(error)) {
      end(2, error);
      return;
    }
    IZorvRTCAvPluginManager& manager = session.manager();
    manager.attachToEngine(engine.get());
    manager.enableCapture(true);
    manager.enableRender(true);
    if (!engine->play(error)) {
      end(2, error);
      return;
    }
    for (const int peer : peers) {
      engine->addPeer(peer, true);
    }
  }

  void routed(const SignalMessage& message) {
    const int from = static_cast<int>(message.number("from"));
    if (from < 1 || from == number) {
      protocolError("\"" + message.type() + "\" without a sender");
      return;
    }
    if (!engine->hasPeer(from)) {
      if (message.type() != "offer") {
        protocolError("\"" + message.type() + "\" from participant " + std::to_string(from) +
                      ", who made no offer");
        return;
      }
      engine->addPeer(from, false);
    }
    std::string error;
    if (!engine->onSignal(from, message, error)) {
      protocolError(error);
    }
  }

  void left(int peer, bool clean) {
    if (clean) {
      end(0, "participant " + std::to_string(peer) + " left the call");
      return;
    }
    // Gone without a word: its stream stops, which the watchdog tells within kStallSeconds.
    std::fprintf(stderr, "participant %d: participant %d lost its signalling connection\n", number, peer);
    lost.push_back(peer);
  }

  void maybeStartCapture() {
    if (!started || capturing || connectedPeers < expectedPeers) {
      return;
    }
    capturing = true;
    engine->startCapture();
    startUs = g_get_monotonic_time();
    const double duration =
        options.duration > 0 ? options.duration : (options.call.frames > 0 ? 0 : kDefaultDuration);
    if (duration > 0) {
      durationTimer = g_timeout_add(static_cast<guint>(duration * 1000), onDurationOver, this);
    }
  }

  static gboolean onDurationOver(gpointer data) {
    Participant& participant = *static_cast<Participant*>(data);
    participant.durationTimer = 0;
    participant.end(0, "");
    return G_SOURCE_REMOVE;
  }

  static gboolean onStopSignal(gpointer data) {
    static_cast<Participant*>(data)->end(0, "stopped by a signal");
    return G_SOURCE_CONTINUE;
  }

  // Every bounded wait ends here: the hub's welcome, the call's start, and each stream's next frame.
  static gboolean onWatchdog(gpointer data) {
    static_cast<Participant*>(data)->watch();
    return G_SOURCE_CONTINUE;
  }

  void watch() {
    const int64_t now = g_get_monotonic_time();
    if (!capturing && now > phaseDeadlineUs) {
      end(1, number == 0
                 ? "the hub did not take this participant in within " + std::to_string(kWelcomeSeconds) + " s"
                 : "only " + std::to_string(connectedPeers) + " of " + std::to_string(expectedPeers) +
                       " other participants connected within " + std::to_string(kStartSeconds) + " s");
      return;
    }
    if (!capturing) {
      return;
    }
    for (const StreamStats& stream : engine->streams()) {
      const bool gone = std::find(lost.begin(), lost.end(), stream.peer) != lost.end();
      // A stream that had frames may pause for kStallSeconds; a new one has the time a link takes.
      const bool flowing = stream.lastFrameUs > 0;
      const int64_t since = flowing ? stream.lastFrameUs : std::max(stream.addedUs, startUs);
      const double allowed = flowing ? kStallSeconds : kStartSeconds;
      if (static_cast<double>(now - since) > allowed * 1e6 || (gone && !flowing)) {
        stoppedPeer = stream.peer;
        char why[128];
        std::snprintf(why, sizeof why, "the stream from participant %d stopped: no frame for %.1f s",
                      stream.peer, static_cast<double>(now - since) / 1e6);
        end(1, why);
        return;
      }
    }
  }

  Options& options;
  HostSession& session;
  std::unique_ptr<SignalLink> link;
  std::unique_ptr<CallEngine> engine;
  GMainLoop* loop = nullptr;
  int number = 0;  // from the welcome
  bool started = false;
  bool capturing = false;
  int expectedPeers = 0;
  int connectedPeers = 0;
  std::vector<int> lost;
  int stoppedPeer = 0;
  int64_t phaseDeadlineUs = 0;
  int64_t startUs = 0;
  int64_t endUs = 0;
  guint durationTimer = 0;
  bool ending = false;
  int status = 0;
  std::string reason;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  HostSession session("mask,overlay,counter,luma,latency,render-counter");
  if (const int status = session.parse(argc, argv, callOptions(options), [&] { printHelp(argv[0]); });
      status >= 0) {
    return status;
  }
  if ((options.participants > 0) == !options.join.empty()) {
    std::fprintf(stderr, "give either --participants N or --join ADDRESS; see --help\n");
    return 2;
  }
  if (options.participants > 0) {
    return Launcher(options, argc, argv).run();
  }
  for (const auto& [directory, what] : {std::pair{options.call.snapshotDirectory, "snapshot"},
                                        std::pair{options.call.rawDirectory, "raw frame"}}) {
    if (!directory.empty() && !createOutputDirectory(directory, what)) {
      return 2;
    }
  }
  if (!initGStreamer()) {
    return 1;
  }
  const int status = Participant(options, session).run();
  gst_deinit();
  return status;
}
