// A host that puts the plugin manager between a real source and a sender, and between a receiver and a
// sink, with GStreamer as the engine. It shows what the sample plugins do to real frames: PNG snapshots
// of the processed capture stream, and the summary that the demo prints.
#include <gst/gst.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "GStreamerEngine.h"
#include "GStreamerSupport.h"
#include "HostProcess.h"
#include "HostSession.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::examples;

// The defaults in this text are literals that repeat the initial values in EngineSettings and the
// 5 seconds set in runHost, so a change there needs one here.
void printHelp(const char* program) {
  std::printf(
      "usage: %s [--capture SOURCE] [--render SOURCE] [--sink SINK] [--frames N] [--duration S]\n"
      "          [--toggle-every S] [--snapshot-dir DIR] [--snapshot-every N] [--raw-out FILE] ...\n"
      "\n"
      "Runs the plugin manager in two GStreamer pipelines. Capture: SOURCE, converted to I420, passes\n"
      "the capture path on its way to the sender. Render: the sent stream through jpegenc ! jpegdec\n"
      "(or --render SOURCE) passes the render path on its way to SINK.\n"
      "\n"
      "  --capture SOURCE    gst-launch description (default \"videotestsrc is-live=true pattern=ball\");\n"
      "                      a camera: \"v4l2src\", a file: \"filesrc location=clip.mp4 ! decodebin\"\n"
      "  --render SOURCE     a stream of its own for the render path, instead of the sent one\n"
      "  --sink SINK         where rendered frames go (default fakesink; autovideosink shows them)\n"
      "  --frames N          stop after N captured frames\n"
      "  --duration S        stop after S seconds (default 5 when --frames is not given)\n"
      "  --toggle-every S    switch the capture path off and on every S seconds\n"
      "  --snapshot-dir DIR  write a PNG of the processed capture stream every N frames into DIR\n"
      "  --snapshot-every N  (default 30)\n"
      "  --raw-out FILE      write every processed capture frame to FILE, as raw I420\n",
      program);
  printHostOptionsHelp();
  std::printf(
      "\n"
      "SIGINT or SIGTERM stops the pipelines; the host then releases the manager and prints its summary.\n"
      "Exit status: 0 done; 2 bad usage or input (a description that does not parse, an element that\n"
      "is not installed, a source that fails to start, a module that cannot be used); 1 an error while\n"
      "streaming, or stdout lost; 130 or 143 after SIGINT or SIGTERM.\n");
}

// The lambdas write into engine by reference, so it has to outlive the returned table. The lower
// bounds of 1 and 0.01 keep 0 free to mean that an option was not given. The time bounds also suit
// the runner's millisecond timers: 0.01 s gives 10 ms, and 86400 s gives 86,400,000 ms, which fits
// a guint.
std::vector<CommandOption> engineOptions(EngineSettings& engine) {
  std::vector<CommandOption> table = {
      {"--capture", true, textOption(engine.capture)},
      {"--render", true, textOption(engine.render)},
      {"--sink", true, textOption(engine.sink)},
      {"--frames", true,
       [&engine](const char* value) { return parseCount(value, 1, 100000000, engine.frames); }},
      {"--duration", true,
       [&engine](const char* value) { return parseNumber(value, 0.01, 86400, engine.duration); }},
      {"--toggle-every", true,
       [&engine](const char* value) { return parseNumber(value, 0.01, 3600, engine.toggleEvery); }},
      {"--snapshot-dir", true, textOption(engine.snapshotDirectory)},
      {"--snapshot-every", true,
       [&engine](const char* value) { return parseCount(value, 1, 100000000, engine.snapshotEvery); }},
      {"--raw-out", true, textOption(engine.rawOutput)},
  };
  return table;
}

// Runs the host and returns the status to exit with.
int runHost(int argc, char** argv) {
  EngineSettings settings;
  HostSession session("mask,overlay,counter,luma,latency,render-counter");
  // A negative status means carry on; zero or more ends the host here with that status.
  if (const int status = session.parse(argc, argv, engineOptions(settings), [&] { printHelp(argv[0]); });
      status >= 0) {
    return status;
  }
  // With --frames 100 alone the duration stays 0 and no timer is set; when both are given,
  // whichever limit is reached first ends the capture stream.
  if (settings.frames == 0 && settings.duration == 0) {
    settings.duration = 5;
  }
  if (!settings.snapshotDirectory.empty() && !createOutputDirectory(settings.snapshotDirectory, "snapshot")) {
    return 2;
  }
  if (!initGStreamer()) {
    return 1;
  }

  std::string error;
  // Has to come before the engine is constructed: it takes settings by value, so plugins added
  // later would not reach its elements.
  session.handPluginsTo(settings.plugins.own, settings.plugins.modules);
  GStreamerEngine::Outcome outcome = GStreamerEngine::Outcome::kFinished;
  {
    // The inner block destroys the engine before gst_deinit(), because its destructor still stops
    // pipelines and drops references to GStreamer objects.
    GStreamerEngine engine(settings);
    session.watchLog();
    if (!engine.build(error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 2;
    }
    session.pluginsRegistered();  // the elements made the manager and registered them
    // Set before run(), which hands the function to its runner. A 20 ms timer on the main loop
    // asks it, so the signal is noticed there.
    engine.stopWhen([] { return stopSignal() != 0; });
    outcome = engine.run(error);
    // Also records the frame counts: capturedFrames() and renderedFrames() stay 0 until this call,
    // so the summary has to follow it.
    engine.stop();  // the elements release the manager on their way to NULL

    if (outcome == GStreamerEngine::Outcome::kStartFailed ||
        outcome == GStreamerEngine::Outcome::kFailedMidRun) {
      std::fprintf(stderr, "%s%s\n",
                   outcome == GStreamerEngine::Outcome::kStartFailed ? "failed to start: " : "",
                   error.c_str());
    }
    session.printSummary("zorv_skiv gstreamer host", engine.seconds(),
                         {{"capture", engine.capturedFrames()}, {"render", engine.renderedFrames()}});
    // The path starts switched on, so an odd count means that the run ended with it off. Toggling
    // goes on while the pipelines drain.
    if (settings.toggleEvery > 0) {
      std::printf("  capture path switched %s\n", counted(engine.toggles(), "time", "times").c_str());
    }
    if (!settings.snapshotDirectory.empty()) {
      std::printf("  snapshots: %s in %s\n", counted(engine.snapshots(), "PNG file", "PNG files").c_str(),
                  settings.snapshotDirectory.c_str());
    }
  }
  // GStreamer cannot be used again in this process after this call, not even by a new gst_init().
  gst_deinit();
  // An error before the first counted frame is kStartFailed and gives 2; the same error after 100
  // frames is kFailedMidRun and gives 1.
  switch (outcome) {
    case GStreamerEngine::Outcome::kFinished:
    case GStreamerEngine::Outcome::kInterrupted:  // finishHost gives the signal's status
      return session.finalStatus(0);
    case GStreamerEngine::Outcome::kStartFailed:
      return 2;
    case GStreamerEngine::Outcome::kFailedMidRun:
      break;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  prepareHostProcess();
  // The session and the settings are already destroyed when finishHost receives the status, since
  // they are locals of runHost.
  return finishHost(runHost(argc, argv));
}
