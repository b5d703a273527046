// The frame walk: which handler of which observer this thread is calling. The observer marks each walk;
// the container and the manager look it up to refuse, from a handler, what would change the walk.
#ifndef ZORV_SKIV_SRC_PLUGIN_FRAMEWALK_H
#define ZORV_SKIV_SRC_PLUGIN_FRAMEWALK_H

#include <cstddef>

namespace zorv {
namespace skiv {

class ZorvRTCPluginVideoFrameObserver;
struct FrameWalk;

// The innermost frame walk of this thread, or null outside the frame operations. Only its own thread
// reads or writes it, so it needs no atomic. Defined inline with its constant initialiser, so that every
// file that reaches it sees that it needs no dynamic initialisation, and calls no wrapper for it.
inline thread_local const FrameWalk* tFrameWalk = nullptr;

// One frame's walk over its handlers, marked for its length on the thread that walks: plugin code that
// a handler runs finds it there, and the manager and the container refuse what would change the walk.
struct FrameWalk {
  // thisThread is tFrameWalk, looked up once per frame: in a shared library each lookup is a call.
  FrameWalk(const ZorvRTCPluginVideoFrameObserver& walked, const char* pathName, const FrameWalk*& thisThread)
      : observer(&walked), path(pathName), outer(thisThread), slot(thisThread) {
    slot = this;
  }
  ~FrameWalk() { slot = outer; }
  FrameWalk(const FrameWalk&) = delete;
  FrameWalk& operator=(const FrameWalk&) = delete;

  // The handler's position as records show it, from 1.
  unsigned number() const { return static_cast<unsigned>(position + 1); }

  const ZorvRTCPluginVideoFrameObserver* const observer;
  const char* const path;        // "capture" or "render"
  std::size_t position = 0;      // of the handler being called, from 0
  const FrameWalk* const outer;  // a walk that this one runs inside, on the same thread
  const FrameWalk*& slot;
};

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_PLUGIN_FRAMEWALK_H
