// One warning of the summary, the type that the rules make and the renderers show: what kind of mistake
// it names, where the log shows it, and its words.
#ifndef ZORV_SKIV_TOOLS_LOG_WARNING_H
#define ZORV_SKIV_TOOLS_LOG_WARNING_H

#include <string>

#include "Timeline.h"

namespace zorv {
namespace skiv {
namespace logtool {

enum class WarningKind {
  FramesWhileDisabled,  // frames of a path that was never enabled, or not yet
  PathWithoutPlugins,   // a path enabled, but no set...Plugins call
  NoFrameAfterAttach,   // attachToEngine registered nothing: the engine had no frame source
  NeverAttached,        // the paths were set up, but no attachToEngine call
  FramesStopped,        // frames stopped while their path stayed enabled
  SlowFrameCall,        // they stopped because one frame call took that long
  CallAfterRelease,
  DuplicatePluginName,
  NullPluginFactory,
  HandlerFault,            // a frame handler that threw, or made a call that its frame thread may not make
  PluginsSetWhileEnabled,  // set...Plugins while its path was enabled: the handler list changed under frames
  NoRelease,               // the log of a manager ends without release
  DiedInHandler,           // the log ends inside a frame call: the host died in a handler
  OtherFailure,            // any other failure record
  OtherLibraryCopy,        // another copy of the library was loaded: modules bound to it log elsewhere
  HostBreach,              // a breach of the host's duties, named by the checked library
  TeardownUnderFrames,     // release or the manager's deletion while the engine still delivered frames
  OverlappingHostCalls,    // host calls on the manager that ran at once on two threads
  OverBudgetFrames,        // frame calls that took longer than the frame budget
  DeletedFromPluginCode,   // a handler or other plugin code deleted the manager, which the library put off
  SecondAttach,            // attachToEngine again for one manager: the engine holds the observer twice
};

struct Warning {
  WarningKind kind;
  Millis time;
  Position at;
  std::string text;
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_WARNING_H
