// The setups that the scenario program runs, and what their logs hold, shared with the tests.
#ifndef ZORV_SKIV_TOOLS_LOG_TESTS_LOGSCENARIOS_H
#define ZORV_SKIV_TOOLS_LOG_TESTS_LOGSCENARIOS_H

namespace zorv {
namespace skiv {
namespace logtool {
namespace scenario {

constexpr const char* kGood = "good";
constexpr const char* kCaptureNeverEnabled = "capture-never-enabled";
constexpr const char* kDuplicatePluginName = "duplicate-plugin-name";
constexpr const char* kNullFactory = "null-factory";
constexpr const char* kCapturePluginsNeverSet = "capture-plugins-never-set";
constexpr const char* kNeverAttached = "never-attached";
constexpr const char* kEngineWithoutFrameSource = "engine-without-frame-source";
constexpr const char* kFramesStopWhileEnabled = "frames-stop-while-enabled";
constexpr const char* kCallsAfterRelease = "calls-after-release";
constexpr const char* kHandlerFaults = "handler-faults";
constexpr const char* kPluginsSetWhileEnabled = "plugins-set-while-enabled";
constexpr const char* kNeverReleased = "never-released";
constexpr const char* kDiesInHandler = "dies-in-handler";
constexpr const char* kManyPlugins = "many-plugins";
constexpr const char* kHandlerSetsPlugins = "handler-sets-plugins";
constexpr const char* kSlowHandler = "slow-handler";
constexpr const char* kOverBudgetHandler = "over-budget-handler";
constexpr const char* kDeletedFromHandler = "deleted-from-handler";
constexpr const char* kDeletedAfterStop = "deleted-after-stop";
constexpr const char* kAttachedTwice = "attached-twice";
constexpr const char* kAll[] = {kGood,
                                kCaptureNeverEnabled,
                                kDuplicatePluginName,
                                kNullFactory,
                                kCapturePluginsNeverSet,
                                kNeverAttached,
                                kEngineWithoutFrameSource,
                                kFramesStopWhileEnabled,
                                kCallsAfterRelease,
                                kHandlerFaults,
                                kPluginsSetWhileEnabled,
                                kNeverReleased,
                                kDiesInHandler,
                                kManyPlugins,
                                kHandlerSetsPlugins,
                                kSlowHandler,
                                kOverBudgetHandler,
                                kDeletedFromHandler,
                                kDeletedAfterStop,
                                kAttachedTwice};

constexpr char kPluginTag[] = "sample plugin";  // the record each of the scenarios' plugins writes when made
constexpr int kFrames = 40;                     // per path, delivered as fast as the engine thread can
constexpr int kPauseMillis = 1300;              // frames-stop-while-enabled: no frame, both paths on
constexpr int kDyingFrame = 20;  // dies-in-handler: the capture frame whose handler ends the process
constexpr int kManyPluginCount = 7;
constexpr int kSlowFrame = 10;  // slow-handler: the capture frame whose handler takes long
constexpr int kSlowMillis = 1300;
constexpr int kOverBudgetMillis = 50;  // over-budget-handler: the capture frame kSlowFrame takes this long

}  // namespace scenario
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TESTS_LOGSCENARIOS_H
