// What a participant's streams share, its own and the remote ones: its number, which names their
// files, the plugins that their zorvskivfilter elements register, their snapshots, and one warning for
// their raw files.
#ifndef ZORV_SKIV_EXAMPLES_STREAMCONTEXT_H
#define ZORV_SKIV_EXAMPLES_STREAMCONTEXT_H

#include <atomic>

#include "GStreamerSupport.h"
#include "Snapshots.h"

namespace zorv::skiv::examples {

struct StreamContext {
  int participant;
  const FilterPlugins& plugins;
  Snapshots& snapshots;
  std::atomic<bool>& rawWarned;  // see warnOnce
};

}  // namespace zorv::skiv::examples

#endif  // ZORV_SKIV_EXAMPLES_STREAMCONTEXT_H
