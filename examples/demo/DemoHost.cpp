// A demo host: loads the plugin manager library as an RTC client would, registers sample plugins, runs a
// simulated engine that delivers frames from a thread of its own, then tears everything down and prints
// what each handler received and where the log went.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.h"
#include "HostProcess.h"
#include "HostSession.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/ZorvRTCVideoFrame.h"

namespace {

using namespace zorv::skiv;
using namespace zorv::skiv::examples;
using Clock = std::chrono::steady_clock;

std::int64_t nowMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
}

// A synthetic I420 picture whose pixels the engine owns.
class SyntheticPicture {
 public:
  SyntheticPicture(int32_t width, int32_t height)
      : pixels(static_cast<std::size_t>(width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2))) {
    const int32_t chromaWidth = (width + 1) / 2;
    const std::size_t lumaSize = static_cast<std::size_t>(width * height);
    const std::size_t chromaSize = static_cast<std::size_t>(chromaWidth * ((height + 1) / 2));
    frame.width = width;
    frame.height = height;
    frame.planes[kZorvRTCPlaneY] = pixels.data();
    frame.planes[kZorvRTCPlaneU] = pixels.data() + lumaSize;
    frame.planes[kZorvRTCPlaneV] = pixels.data() + lumaSize + chromaSize;
    frame.strides[kZorvRTCPlaneY] = width;
    frame.strides[kZorvRTCPlaneU] = chromaWidth;
    frame.strides[kZorvRTCPlaneV] = chromaWidth;
    frame.writable = 1;
  }

  // Paints a moving diagonal gradient on grey chroma, so that the mean luma changes from frame to frame.
  ZorvRTCVideoFrame& paint(int index) {
    for (int32_t y = 0; y < frame.height; ++y) {
      for (int32_t x = 0; x < frame.width; ++x) {
        frame.planes[kZorvRTCPlaneY][y * frame.width + x] = static_cast<std::uint8_t>((x + y + index) & 0xFF);
      }
    }
    std::fill(frame.planes[kZorvRTCPlaneU], pixels.data() + pixels.size(), std::uint8_t{128});
    frame.presentationTimeUs = nowMicros();
    return frame;
  }

 private:
  std::vector<std::uint8_t> pixels;  // Y, then U, then V
  ZorvRTCVideoFrame frame{};
};

// Delivers one capture frame and then renders it, once per tick, at a set rate, on a thread of its own.
class SimulatedFrameSource final : public IZorvRTCFrameSource {
 public:
  int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* newObserver) override {
    observer = newObserver;  // before start(): the engine thread begins after this store
    return 0;
  }
  void start(double framesPerSecond) {
    running.store(true, std::memory_order_relaxed);
    worker = std::thread([this, framesPerSecond] { run(framesPerSecond); });
  }
  void stop() {
    running.store(false, std::memory_order_relaxed);  // relaxed: only ends the loop; join orders the rest
    if (worker.joinable()) {
      worker.join();
    }
  }
  long ticks = 0;  // engine thread only, read after it is joined

 private:
  void run(double framesPerSecond) {
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / framesPerSecond));
    noteFrameThread();  // its log records are this host's
    SyntheticPicture picture(320, 180);
    auto next = Clock::now();
    for (int index = 0; running.load(std::memory_order_relaxed); ++index) {
      ZorvRTCVideoFrame& frame = picture.paint(index);
      if (observer != nullptr) {
        observer->onCaptureVideoFrame(&frame);
        std::int64_t renderMicros = nowMicros();
        observer->onRenderVideoFrame(&frame, &renderMicros);
      }
      ++ticks;
      next += period;
      std::this_thread::sleep_until(next);
    }
  }

  IZorvRTCVideoFrameObserver* observer = nullptr;
  std::atomic<bool> running{false};
  std::thread worker;
};

class SimulatedEngine final : public IZorvRTCEngine {
 public:
  IZorvRTCFrameSource* getFrameSource() override { return &source; }
  SimulatedFrameSource source;
};

struct DemoOptions {
  double rate = 30;
  double duration = 2;
};

void printHelp(const char* program) {
  std::printf(
      "usage: %s [--rate FPS] [--duration SECONDS] [--plugins LIST] [--mask X,Y,W,H]\n"
      "          [--plugin-module PATH]... [--library PATH] [--log-dir DIR]\n"
      "\n"
      "Loads the plugin manager library, registers sample plugins, and runs a simulated engine that\n"
      "paints one 320x180 I420 frame per tick, hands it to the capture path, then renders it.\n"
      "\n"
      "  --rate FPS          frames per second the engine delivers (default 30, 1 to 1000)\n"
      "  --duration SECONDS  how long frames flow (default 2, up to 3600); SIGINT or SIGTERM ends them\n"
      "                      early, and the demo still releases the manager and prints its summary\n",
      program);
  printHostOptionsHelp();
  std::printf(
      "\n"
      "Exit status: 0 done; 1 stdout lost (closed, full, a broken pipe); 2 bad usage, or a library or\n"
      "plugin module that cannot be used; 130 or 143 after SIGINT or SIGTERM.\n");
}

// Runs the demo and returns the status to exit with. A stop signal ends the frames early; the
// teardown and the summary are the same.
int runDemo(int argc, char** argv) {
  DemoOptions options;
  HostSession session("mask,overlay,counter,luma,latency,render-counter");
  const std::vector<CommandOption> table = {
      {"--rate", true, [&](const char* value) { return parseNumber(value, 1, 1000, options.rate); }},
      {"--duration", true, [&](const char* value) { return parseNumber(value, 0, 3600, options.duration); }},
  };
  if (const int status = session.parse(argc, argv, table, [&] { printHelp(argv[0]); }); status >= 0) {
    return status;
  }
  if (!session.createManager()) {
    return 2;
  }
  IZorvRTCAvPluginManager& manager = session.manager();
  SimulatedEngine engine;
  manager.attachToEngine(&engine);
  manager.enableCapture(true);
  manager.enableRender(true);
  const auto started = Clock::now();
  engine.source.start(options.rate);
  sleepUnlessStopped(options.duration);
  engine.source.stop();  // joined: no frame can reach the observer any more
  const std::chrono::duration<double> ran = Clock::now() - started;
  manager.enableCapture(false);
  manager.enableRender(false);
  manager.release();

  session.printSummary("zorv_skiv demo host", ran.count(),
                       {{"capture", engine.source.ticks}, {"render", engine.source.ticks}});
  return session.finalStatus(0);
}

}  // namespace

int main(int argc, char** argv) {
  prepareHostProcess();
  return finishHost(runDemo(argc, argv));
}
