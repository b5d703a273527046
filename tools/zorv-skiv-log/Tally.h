// The summary's counts: what a log's records and calls add up to as the timeline reads them, kept
// within bounds however long the log. The warnings and the renderers read them; only the tally writes.
#ifndef ZORV_SKIV_TOOLS_LOG_TALLY_H
#define ZORV_SKIV_TOOLS_LOG_TALLY_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ClockSteps.h"
#include "ThreadSet.h"
#include "Timeline.h"
#include "Warning.h"

namespace zorv {
namespace skiv {
namespace logtool {

enum class PluginOutcome { Registered, Duplicate, NullFactory, Refused, Unknown };

struct PluginRegistration {
  std::uint64_t number;  // from 1, in the order of the addPlugin calls
  Millis time;
  Position at;
  PluginOutcome outcome;
  std::string message;  // for Refused: the failure's text
  bool afterRelease;    // made after release, which its own warning names
};

// How often something happened, and when and where it first did.
struct Occurrences {
  std::uint64_t count = 0;
  Millis firstTime = 0;
  Position firstAt;

  // Counts one at time and at; true for the first, whose time and place are kept.
  bool add(Millis time, Position at) {
    if (count++ != 0) {
      return false;
    }
    firstTime = time;
    firstAt = at;
    return true;
  }
  // Counts those of other too, whose first is the first where this has none.
  void add(const Occurrences& other) {
    if (count == 0) {
      firstTime = other.firstTime;
      firstAt = other.firstAt;
    }
    count += other.count;
  }
};

// Everything the tally counted.
struct TallyCounts {
  enum Path { kCapture, kRender };

  // Bounds that keep the counts' memory flat however long the log, which the notes name.
  static constexpr std::size_t kFailureLimit = 1024;
  static constexpr std::size_t kChartSecondsLimit = 7u * 24u * 3600u;

  struct PathStats {
    struct Switch {
      Millis time;
      Position at;
      int value;  // 1 on, 0 off, -1 unknown: the next frame's outcome tells
    };
    std::uint64_t entered = 0;
    std::uint64_t passed = 0;
    std::uint64_t disabled = 0;
    std::uint64_t disabledBeforePassing = 0;  // disabled frames before the first that passed
    Millis firstDisabledTime = 0;
    Position firstDisabledAt;
    Millis firstPassedTime = 0;
    Position firstPassedAt;
    Millis lastPassedTime = 0;
    Position lastPassedAt;
    std::uint64_t enableCalls = 0;
    std::vector<Switch> switches;  // the first enable calls, up to a bound
    std::uint64_t setPluginCalls = 0;
    // The path as the host last left it: 1 on, 0 off, -1 switched by an enable call that no frame has
    // shown yet. set...Plugins calls made while it is -1 wait for the next frame to tell.
    int state = 0;
    Position lastEnableAt;
    Occurrences setCallsWhileUnknown;
    // set...Plugins calls that went through while the path was on, told on one line: a refused call
    // changes nothing.
    Occurrences setCallsWhileEnabled;
    // The frame call that was still open when the file ended, if any.
    bool openAtEnd = false;
    Millis openAtEndTime = 0;
    Position openAtEndAt;
    ThreadSet threads;
    std::vector<std::uint32_t> perSecond;  // frames entered in each second from the run's first
    // The stretch of passed frames since the path was last seen switched: frames stop when a gap
    // grows past both a second and five times the stretch's mean interval.
    bool flowing = false;
    Millis stretchStart = 0;
    std::uint64_t stretchFrames = 0;
    // The same stretch per thread, so that one thread's frames that stop show while other threads'
    // go on: a render thread per remote stream, or several processes in one file. Up to a bound.
    struct ThreadStretch {
      Millis start;
      Millis last;
      Position lastAt;
      std::uint64_t frames;
    };
    std::map<std::int32_t, ThreadStretch> threadStretches;
  };

  struct OperationStats {
    std::uint64_t calls = 0;
    std::uint64_t failures = 0;
    std::uint64_t disabled = 0;  // frame calls that found their path disabled: no failure
    std::uint64_t timed = 0;     // calls from Enter to Exit
    Millis totalTime = 0;
    Millis maxTime = 0;
    ThreadSet threads;
    std::size_t order = 0;  // first seen
  };

  struct TagStats {
    std::uint64_t count = 0;
    Position firstAt;
  };
  struct FailureStats {
    const Operation* operation;
    std::string message;
    std::uint64_t count = 0;
    Millis time = 0;
    Position at;
  };
  // The breaches of one kind that the checked library named ("rtc plugin check" records), by the
  // words before the record's first colon; count is the highest "seen N times" they give.
  struct HostBreach {
    std::string breach;
    std::string first;  // what the first record says happened, with the rule
    std::uint64_t count = 0;
    Millis time = 0;
    Position at;
  };
  static constexpr std::size_t kBreachKindsLimit = 16;
  // The checked library's true counts ("a slow handler in all: SITE; seen N times"), by breach and site.
  // A process writes them at release and at its end, each time the count changed, and they only grow;
  // a forked child's start again from its own. The log does not say which process wrote a record, so
  // each site keeps the runs of growing counts it shows, one a process: a record goes on the run of its
  // own thread, else on the run with the highest count not above its own, else starts a run. A kind's
  // true count is the sum of its runs' latest counts.
  struct CountRun {
    std::int32_t thread;
    std::uint64_t latest;
  };
  static constexpr std::size_t kBreachSitesLimit = 1024;
  static constexpr std::size_t kRunsPerSiteLimit = 64;
  std::map<std::pair<std::string, std::string>, std::vector<CountRun>> breachSiteCounts;
  Position lastCheckRecordAt;  // a checker's record is no call of the library's, whatever its site
  // Another copy of the library that was loaded where the log opened, by its path.
  struct OtherCopy {
    std::string path;
    Millis time = 0;
    Position at;
  };
  static constexpr std::size_t kOtherCopiesLimit = 16;
  struct AfterRelease {
    std::uint64_t count = 0;
    Millis time = 0;
    Position at;
    std::size_t order = 0;
  };

  explicit TallyCounts(std::vector<std::string> fileNames);

  std::string where(Position at) const;  // "line 12", or "name.log:12" with several files

  std::vector<std::string> files;
  std::vector<std::uint64_t> fileRecords;
  // Each file's first and last time; the last on a clock that runs on across the clock's steps back,
  // and as the log shows it.
  std::vector<Millis> fileFirst, fileLast, fileLastShown;
  ClockSteps clock;  // of the current file
  std::uint64_t clockSteps = 0;
  Millis firstStep = 0;
  Position firstStepAt;
  std::uint64_t recordCount = 0;
  bool anyRecord = false;
  Millis firstTime = 0;
  Millis lastTime = 0;
  Position lastAt;
  Millis chartStart = 0;  // the run's first second
  ThreadSet allThreads{4096};

  std::map<const Operation*, OperationStats> operations;
  std::map<std::string, TagStats, std::less<>> tags;
  std::uint64_t otherTagRecords = 0;  // of tags beyond the bound
  std::uint64_t otherBuild = 0;
  Position firstOtherBuildAt;
  std::string firstOtherBuildSite;
  std::uint64_t torn = 0;
  std::uint64_t invalid = 0;
  std::uint64_t overlong = 0;  // lines too long to hold, left unread
  // What the bounds on memory left uncounted.
  std::uint64_t callsGivenUp = 0;
  std::uint64_t failuresBeyondBound = 0;
  std::uint64_t framesBeyondChart = 0;
  Position firstBadLine;

  std::array<PathStats, 2> paths;
  // The last frame call of either path that took kSlowCallMillis or more. A gap in a path's frames that
  // it fills mostly is its handlers' doing, not the engine's, and is told once.
  static constexpr Millis kSlowCallMillis = 500;
  struct SlowCall {
    bool seen = false;
    bool told = false;
    Path path = kCapture;
    Millis begin = 0;
    Millis end = 0;
    std::int32_t thread = 0;
    Position at;
  };
  SlowCall lastSlowCall;
  // Frame calls of each path that took longer than the frame budget, and the longest of them.
  struct OverBudget {
    std::uint64_t calls = 0;
    Millis longest = 0;
    Millis time = 0;
    std::int32_t thread = 0;
    Position at;
  };
  std::array<OverBudget, 2> overBudget;

  // Frame calls open on each thread, and the path of the innermost, up to a bound: a host call on a
  // thread in a frame is a handler's call, and a teardown finds the frames of other threads.
  struct OpenFrames {
    std::uint32_t depth = 0;
    Path path = kCapture;
  };
  std::map<std::int32_t, OpenFrames> openFrames;
  // Host calls on the manager or the container open on each thread: their depth, and the outermost.
  struct OpenHostCall {
    std::vector<const Operation*> stack;  // the outermost first
    Millis begin = 0;
  };
  std::map<std::int32_t, OpenHostCall> openHostCalls;
  std::size_t openWritingHostCalls = 0;  // of them, those whose outermost call is not read-only
  // Host calls that began while another thread's ran: how many, and the first pair.
  struct Overlap {
    std::uint64_t count = 0;
    Millis time = 0;
    Position at;
    std::string text;
  };
  Overlap overlaps;
  // Release or the manager's deletion while the engine still delivered frames: the first such
  // teardown, and the frame of another thread that ran inside it.
  struct Teardown {
    bool open = false;
    const Operation* operation = nullptr;
    std::int32_t thread = 0;
    Millis begin = 0;
    Position beginAt;
  };
  Teardown teardown;
  struct UnderFrames {
    bool seen = false;
    std::string operation;
    std::int32_t teardownThread = 0;
    Millis teardownTime = 0;
    Position teardownAt;
    Path path = kCapture;
    std::int32_t frameThread = 0;
    Millis frameTime = 0;
    Position frameAt;
    std::uint64_t frames = 0;  // frames of other threads inside it, or open when it began
    bool endedInside = false;  // the log ended inside the teardown
  };
  UnderFrames underFrames;
  // The manager deleted from plugin code, which the library put off: from a handler during a frame, or
  // from plugin code that the container ran.
  struct DeferredDeletion {
    std::uint64_t count = 0;
    bool fromHandler = true;
    Path path = kCapture;
    std::int32_t thread = 0;
    Millis time = 0;
    Position at;
  };
  DeferredDeletion deferredDeletion;
  // attachToEngine calls that registered the observer of a manager already attached.
  std::uint64_t liveAttaches = 0;
  Occurrences secondAttaches;
  Position attachBeforeSecondAt;
  Position lastAttachAt;
  std::uint64_t factoryCalls = 0;
  Occurrences attachCalls;
  std::uint64_t framesAfterAttach = 0;

  std::uint64_t addPluginCalls = 0;
  std::vector<PluginRegistration> registrations;  // the first ones, up to a bound
  std::array<std::uint64_t, 5> outcomes{};
  std::unordered_map<std::int32_t, std::pair<PluginOutcome, std::string>> innerOutcome;  // by thread

  // Several processes may write one file: a call is after release only once every manager that the
  // log saw built has been released.
  bool released = false;
  std::uint64_t liveManagers = 0;
  std::map<const Operation*, AfterRelease> afterRelease;
  std::map<std::pair<const Operation*, std::string>, FailureStats> failures;
  std::vector<HostBreach> hostBreaches;
  std::vector<OtherCopy> otherCopies;
  Millis releasedTime = 0;
  Position releasedAt;
  bool stillWritten = false;
  std::vector<Warning> foundWhileReading;  // such as frames that stopped and came back
  std::uint64_t foundBeyondBound = 0;
};

bool isFrame(Role role);
TallyCounts::Path pathOf(Role role);
// How long a gap in a stretch of frames may grow before the frames count as stopped: a second, or five
// times the stretch's mean interval when that is longer.
Millis stallThreshold(Millis start, Millis last, std::uint64_t frames);
Millis stallThreshold(const TallyCounts::PathStats& path);

// Counts a log as the timeline reads it, and keeps, up to a bound, the warnings that only show while
// reading: frames that stopped and came back, plugins set while frames were in flight.
// It writes its counts as members of its own; everyone else reads them through counts().
class Tally : public TimelineListener, private TallyCounts {
 public:
  using TallyCounts::kCapture;
  using TallyCounts::kRender;
  using TallyCounts::OperationStats;
  using TallyCounts::Path;
  using TallyCounts::PathStats;
  using TallyCounts::where;

  explicit Tally(std::vector<std::string> fileNames) : TallyCounts(std::move(fileNames)) {}

  void fileStarted(std::uint32_t file) override;
  void recordRead(const Record& record, const Classification& what, Position at) override;
  void callEnded(const Call& call) override;
  void lineRejected(Position at, LineStatus status) override;

  // While a file is still being written its end is no end of the run: the warnings about how the log
  // ends wait until it is read whole.
  void setStillWritten(bool written) { stillWritten = written; }
  // True once release has ended and the log is closed: nothing of the library follows.
  bool closed() const { return released; }
  Millis releaseTime() const { return releasedTime; }
  Position releaseAt() const { return releasedAt; }

  const TallyCounts& counts() const { return *this; }
  const PathStats& path(Path which) const { return paths[which]; }
  const std::vector<PluginRegistration>& plugins() const { return registrations; }
  std::uint64_t records() const { return recordCount; }
  std::size_t threadCount() const { return allThreads.size(); }
  std::uint64_t otherBuildRecords() const { return otherBuild; }
  Position firstOtherBuildRecord() const { return firstOtherBuildAt; }

 private:
  void countFile(const Record& record, Position at);
  void countOtherModule(const Record& record, Position at);
  void countHostBreach(const Record& record, Position at);
  void countRun(std::string breach, std::string site, std::int32_t thread, std::uint64_t seen);
  void countOtherCopy(const Record& record, Position at);
  void countAfterRelease(const Record& record, const Classification& what, Position at);
  void countEnter(const Record& record, Role role, Position at);
  void countSetPlugins(Path which, const Call& call);
  void countReleaseExit(const Record& record, Position at);
  // A warning found while reading, kept up to a bound.
  void warnWhileReading(Warning warning);
  void pathStateKnown(Path which, int state);
  void endStretch(Path which, const char* until, Millis time, Position at);
  // The path's frames stopped from its last one up to time: tells the slow call that held them, or
  // the stop with what came then.
  void framesStopped(Path which, Millis time, const std::string& then);
  void countFrame(Path which, const Call& call);
  void countSwitchOutcome(Path which, int value, Position at);
  void countPassed(Path which, const Call& call, Position at);
  void countDisabled(Path which, const Call& call, Position at);
  void countAddPlugin(const Call& call);
  void countManagerAddPlugin(const Call& call);
  void addRegistration(const Call& call, PluginOutcome outcome, std::string_view message);
  void countFailure(const Call& call);
  // TallyHostCalls.cpp: how the host's calls met the frames and each other.
  void hostCallEntered(const Record& record, const Classification& what, Position at);
  void hostCallEnded(const Call& call);
  void frameEntered(const Record& record, Path which, Position at);
  void frameEnded(const Call& call);
  void teardownEntered(const Record& record, const Operation* operation, Position at);
  void teardownEnded(const Call& call);
  void attachEnded(const Call& call);
  bool countDeferredDeletion(const Call& call);
  void managerEnded();
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_TALLY_H
