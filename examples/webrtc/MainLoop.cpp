#include "MainLoop.h"

#include <glib.h>

#include <deque>
#include <mutex>
#include <utility>

namespace zorv::skiv::examples {
namespace {

// Process-wide, so that a wake-up still queued when an engine goes finds it.
struct MainLoopQueue {
  std::mutex mutex;  // guards work: GLib's own locking of its sources is hidden from ThreadSanitizer
  std::deque<std::function<void()>> work;

  static gboolean drain(gpointer data) {
    auto& queue = *static_cast<MainLoopQueue*>(data);
    std::deque<std::function<void()>> taken;
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      taken.swap(queue.work);
    }
    for (std::function<void()>& item : taken) {
      item();
    }
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

void onMainLoop(std::function<void()> work) {
  // Never destroyed: webrtcbin's threads may still post while the process exits, after main returned.
  static MainLoopQueue& queue = *new MainLoopQueue;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(queue.mutex);
    wake = queue.work.empty();
    queue.work.push_back(std::move(work));
  }
  if (wake) {
    g_idle_add(MainLoopQueue::drain, &queue);
  }
}

}  // namespace zorv::skiv::examples
