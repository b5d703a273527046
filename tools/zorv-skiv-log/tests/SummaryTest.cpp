// Summaries of logs that real runs of the library wrote, one run per setup: each broken setup must
// bring the warning that names its mistake, at the line that shows it, and the good run none.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "LogScenarios.h"
#include "ToolTestSupport.h"
#include "support/TextMatch.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

using test::operationAt;
using test::readLog;
using test::scenarioLog;

// Takes logs of named setups from scenarioLog, reads them with readLog into a Summary, and
// compares its warnings, counts and rendered text with what the setup did. The first test walks a
// table of setups; later ones look closer at single setups or make their own logs, by shifting
// source lines, moving the clock, renumbering threads or writing records by hand. Where the exit
// status or the printed output matters, the test goes through runTool instead. Expected frame
// counts come from LogScenarios.h, so they follow a change of kFrames there.
struct ScenarioCase {
  const char* scenario;
  // Compared as a whole list, so a missing, extra or reordered warning fails the case, and a kind
  // that is due twice must stand here twice.
  std::vector<WarningKind> warnings;  // all the warnings its summary gives, in order
  // Only the first warning is traced to its record. Cases without warnings leave this and the
  // phrase empty, and the test skips both checks for them.
  const char* operation;              // the operation of the record at the first warning's line
  const char* phrase;                 // in the first warning's text
};
// Two setups of scenario::kAll have no row here, handler-sets-plugins and slow-handler: their
// warnings hold counts or times, which tests of their own check further down. A new setup needs a
// row or a test by hand, as nothing here walks kAll.
const ScenarioCase kScenarioCases[] = {
    {scenario::kGood, {}, "", ""},
    {scenario::kCaptureNeverEnabled,
     {WarningKind::FramesWhileDisabled},
     "ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame",
     "enableCapture was never called"},
    {scenario::kDuplicatePluginName,
     {WarningKind::DuplicatePluginName},
     "ZorvRTCAvPluginManagerImp::addPlugin",
     "name is registered already"},
    {scenario::kNullFactory,
     {WarningKind::NullPluginFactory},
     "ZorvRTCAvPluginManagerImp::addPlugin",
     "factory returned null"},
    {scenario::kCapturePluginsNeverSet,
     {WarningKind::PathWithoutPlugins},
     "ZorvRTCAvPluginManagerImp::enableCapture",
     "setCapturePlugins was never called"},
    {scenario::kNeverAttached,
     {WarningKind::NeverAttached},
     "ZorvRTCAvPluginManagerImp::enableCapture",
     "attachToEngine was never called"},
    {scenario::kEngineWithoutFrameSource,
     {WarningKind::NoFrameAfterAttach},
     "ZorvRTCAvPluginManagerImp::attachToEngine",
     "no frame source"},
    {scenario::kFramesStopWhileEnabled,
     {WarningKind::FramesStopped, WarningKind::FramesStopped},
     "ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame",
     "stopped for"},
    {scenario::kCallsAfterRelease,
     {WarningKind::CallAfterRelease, WarningKind::CallAfterRelease},
     "ZorvRTCAvPluginManagerImp::addPlugin",
     "called after release"},
    {scenario::kHandlerFaults,
     {WarningKind::HandlerFault, WarningKind::HandlerFault},
     "ZorvRTCPluginVideoFrameObserver::handlerThrew",
     "capture handler #3 threw: camera unplugged"},
    {scenario::kPluginsSetWhileEnabled,
     {WarningKind::PluginsSetWhileEnabled},
     "ZorvRTCAvPluginManagerImp::setCapturePlugins",
     "setCapturePlugins was called while the capture path was enabled"},
    {scenario::kNeverReleased,
     {WarningKind::NoRelease},
     "ZorvRTCAvPluginManagerImp::enableRender",
     "the log ends without release"},
    {scenario::kDiesInHandler,
     {WarningKind::DiedInHandler},
     "ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame",
     "the last capture frame never returned: the host died in a handler"},
    {scenario::kManyPlugins, {}, "", ""},
    {scenario::kOverBudgetHandler,
     {WarningKind::OverBudgetFrames},
     "ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame",
     "longer than the frame budget of 33.3 ms at 30 fps"},
    {scenario::kDeletedFromHandler,
     {WarningKind::DeletedFromPluginCode},
     "ZorvRTCAvPluginManagerImp::destroyParts",
     "a render handler deleted the manager during a frame on thread"},
    // Deleting the manager in place of release, once the frames have stopped, is allowed.
    {scenario::kDeletedAfterStop, {}, "", ""},
    {scenario::kAttachedTwice,
     {WarningKind::SecondAttach},
     "ZorvRTCAvPluginManagerImp::attachToEngine",
     "attachToEngine was called again for a manager already attached at line"},
};

TEST(SummaryTest, NamesTheMistakeOfEachBrokenSetupAndNoneForTheGoodRun) {
  for (const ScenarioCase& c : kScenarioCases) {
    const std::string log = scenarioLog(c.scenario);
    const auto read = readLog({log});
    // A log that cannot be read ends the whole test with its errors, so that a summary of nothing
    // never passes for one without warnings.
    ASSERT_EQ(read->status, 0) << c.scenario << ": " << read->errors;
    const std::vector<Warning> warnings = read->summary.warnings();
    std::vector<WarningKind> kinds;
    for (const Warning& warning : warnings) {
      kinds.push_back(warning.kind);
    }
    // Rendered before the comparison, since the failure message prints the full summary and the
    // last check of the loop searches it.
    std::ostringstream text;
    read->summary.render(text);
    EXPECT_EQ(kinds, c.warnings) << c.scenario << ":\n" << text.str();
    // A mismatch above does not stop the loop, so warnings[0] may be absent here even if the case
    // expects one. When just one of the lists is empty, the comparison has already reported it.
    if (warnings.empty() || c.warnings.empty()) {
      continue;
    }
    // Goes back from the warning to the log: the line it gives is looked up in the file, so a
    // warning of the right kind that points at the wrong record still fails.
    EXPECT_EQ(operationAt(log, warnings[0].at.line), c.operation)
        << c.scenario << ", line " << warnings[0].at.line;
    EXPECT_NE(warnings[0].text.find(c.phrase), std::string::npos) << c.scenario << ": " << warnings[0].text;
    // The rendered text must show the same place. The added space makes the place end there, so
    // that one ending in 12 does not match another ending in 123.
    EXPECT_NE(text.str().find(read->summary.where(warnings[0].at) + " "), std::string::npos) << c.scenario;
  }
}

TEST(SummaryTest, CountsTheGoodRunsFramesPluginsAndOtherModules) {
  const auto read = readLog({scenarioLog(scenario::kGood)});
  const Summary& summary = read->summary;
  for (const Summary::Path path : {Summary::kCapture, Summary::kRender}) {
    const Summary::PathStats& stats = summary.path(path);
    // With kFrames at 40, both paths must show 40 calls entered and 40 passed, with none found
    // disabled.
    EXPECT_EQ(stats.entered, static_cast<std::uint64_t>(scenario::kFrames));
    EXPECT_EQ(stats.passed, static_cast<std::uint64_t>(scenario::kFrames));
    EXPECT_EQ(stats.disabled, 0u);
    EXPECT_EQ(stats.threads.size(), 1u);
    // Stops the test unless there are exactly two switch calls, as both are indexed next. A
    // switch's value is worked out from the frames that follow it: 1 when they passed, -1 when no
    // later frame shows what it did.
    ASSERT_EQ(stats.switches.size(), 2u);
    EXPECT_EQ(stats.switches[0].value, 1);   // frames passed after it: on
    EXPECT_EQ(stats.switches[1].value, -1);  // no frame after it tells
  }
  ASSERT_EQ(summary.plugins().size(), 2u);
  EXPECT_EQ(summary.plugins()[0].outcome, PluginOutcome::Registered);
  EXPECT_EQ(summary.plugins()[1].outcome, PluginOutcome::Registered);
  // Each path saw one thread, and the log has two in all with the host's, so capture and render
  // frames share the engine's thread.
  EXPECT_EQ(summary.threadCount(), 2u);  // the host's and the engine's

  std::ostringstream text;
  summary.render(text);
  EXPECT_NE(text.str().find(std::string(scenario::kPluginTag) + " "), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Warnings: none"), std::string::npos);
}

// A refused addPlugin call still gets its entry in plugins(), which is why the size is 3 in these
// setups. The third entry is the refused one, and its outcome tells a taken name, a factory that
// gave null and a released manager apart.
TEST(SummaryTest, TellsEachRefusedPluginsReason) {
  const auto duplicate = readLog({scenarioLog(scenario::kDuplicatePluginName)});
  ASSERT_EQ(duplicate->summary.plugins().size(), 3u);
  EXPECT_EQ(duplicate->summary.plugins()[2].outcome, PluginOutcome::Duplicate);
  const auto null = readLog({scenarioLog(scenario::kNullFactory)});
  ASSERT_EQ(null->summary.plugins().size(), 3u);
  EXPECT_EQ(null->summary.plugins()[2].outcome, PluginOutcome::NullFactory);
  const auto late = readLog({scenarioLog(scenario::kCallsAfterRelease)});
  ASSERT_EQ(late->summary.plugins().size(), 3u);
  EXPECT_EQ(late->summary.plugins()[2].outcome, PluginOutcome::Refused);
  EXPECT_EQ(late->summary.plugins()[2].message, "manager has been released");
}

TEST(SummaryTest, NamesEachFaultyHandlerByPathAndPosition) {
  const auto read = readLog({scenarioLog(scenario::kHandlerFaults)});
  const std::vector<Warning> warnings = read->summary.warnings();
  ASSERT_EQ(warnings.size(), 2u);
  // Faults of one handler are joined into one warning with a count, so a handler that fails on
  // each of the 40 frames gives a single text ending in " (40 times)".
  const std::string times = " (" + std::to_string(scenario::kFrames) + " times)";
  EXPECT_EQ(warnings[0].text, "capture handler #3 threw: camera unplugged" + times);
  EXPECT_EQ(warnings[1].text, "render handler #3 called release on the frame thread: refused" + times);
  // The same position, #3, is at fault on both paths, so the path's name in the text is what tells
  // the two warnings apart.
  EXPECT_EQ(read->summary.path(Summary::kCapture).passed, static_cast<std::uint64_t>(scenario::kFrames))
      << "every frame keeps its Exit record";
  EXPECT_EQ(read->summary.path(Summary::kRender).passed, static_cast<std::uint64_t>(scenario::kFrames));
}

TEST(SummaryTest, CountsFramesOnADisabledPathApartFromFailures) {
  const test::ToolRun run = test::runTool({"summary", scenarioLog(scenario::kCaptureNeverEnabled)});
  for (const std::string& line : test::splitLines(run.out)) {
    // Matching at position 0, with the two leading spaces and the class name, picks the row of the
    // operations table and not the note about disabled calls, which is checked after the loop.
    if (line.rfind("  ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame ", 0) == 0) {
      // Splits the row at white space, so column widths do not matter. The third column holds the
      // failures, and "-" stands for none.
      std::istringstream columns(line);
      std::string name, calls, failed;
      columns >> name >> calls >> failed;
      EXPECT_EQ(failed, "-") << line;
    }
  }
  EXPECT_NE(run.out.find("onCaptureVideoFrame: " + std::to_string(scenario::kFrames) +
                         " calls found the capture path disabled, which is no failure"),
            std::string::npos)
      << run.out;
}

// The 40 frames must all be accounted for: entered 40, passed 0, disabled 40. The render path,
// which this setup does enable, still passes its own 40.
TEST(SummaryTest, CountsFramesThatArriveWhileDisabled) {
  const auto read = readLog({scenarioLog(scenario::kCaptureNeverEnabled)});
  const Summary::PathStats& capture = read->summary.path(Summary::kCapture);
  EXPECT_EQ(capture.entered, static_cast<std::uint64_t>(scenario::kFrames));
  EXPECT_EQ(capture.passed, 0u);
  EXPECT_EQ(capture.disabled, static_cast<std::uint64_t>(scenario::kFrames));
  EXPECT_EQ(read->summary.path(Summary::kRender).passed, static_cast<std::uint64_t>(scenario::kFrames));
}

// Every record of the library moved by some lines, as in a build with other sources.
std::string shiftLibraryLines(const std::string& text, int by) {
  std::vector<std::string> lines = test::splitLines(text);
  for (std::string& line : lines) {
    // Records of other modules lack this tag and stay as they are.
    const std::size_t tag = line.find("|rtc plugin log|");
    if (tag == std::string::npos) {
      continue;
    }
    // The search starts at the tag, past the colons of the time stamp, so the first colon found is
    // the one before the source line. Shifted by 1000, "|rtc plugin log|a.cpp:120|7] " becomes
    // "|rtc plugin log|a.cpp:1120|7] "; the number may grow by a digit, since the rest of the line
    // moves along.
    const std::size_t number = line.find(':', tag) + 1;
    const std::size_t bar = line.find('|', number);
    line.replace(number, bar - number, std::to_string(std::stoi(line.substr(number, bar - number)) + by));
  }
  return test::joinLines(lines);
}

TEST(SummaryTest, SaysSoOfAnotherBuildsLogAndStillSummarisesWhatItCan) {
  const std::string log = test::scratchFile("other-build.log");
  // The setup with a known mistake is used, so the test can show that its warning survives when
  // source lines no longer identify the records.
  test::writeText(log, shiftLibraryLines(test::readFile(scenarioLog(scenario::kCaptureNeverEnabled)), 1000));
  const auto read = readLog({log});
  EXPECT_GT(read->summary.otherBuildRecords(), 0u);
  // The disabled record's text names its operation in any build, so the mistake still shows.
  EXPECT_EQ(read->summary.path(Summary::kCapture).disabled, static_cast<std::uint64_t>(scenario::kFrames));
  const std::vector<Warning> warnings = read->summary.warnings();
  EXPECT_TRUE(std::any_of(warnings.begin(), warnings.end(),
                          [](const Warning& w) { return w.kind == WarningKind::FramesWhileDisabled; }));

  const test::ToolRun run = test::runTool({"summary", log});
  // Status 2 does not mean an empty output: the tool reports the other build on stderr and still
  // prints its tables, with operations it cannot name listed by source file and line.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("another build"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("ZorvRTCPluginVideoFrameObserver.cpp:"), std::string::npos)
      << run.out;  // operations by site
  EXPECT_NE(run.out.find("Frame paths"), std::string::npos);
}

// The checked library's records of a host's breaches, and the record of another copy of the library:
// each kind of breach is one warning with its highest count, and each copy one warning with its path.
TEST(SummaryTest, NamesTheHostsBreachesAndAnotherCopyOfTheLibrary) {
  const std::string copy = test::siteRecord("2026-12-23 10:45:01.500", 7, "namedOtherCopy",
                                            "another copy of this library is loaded: "
                                            "/opt/other/libzorv_skiv_plugin_manager.so.1: records of modules "
                                            "bound to it do not reach this log");
  // An empty record would leave out the cause of the first warning, so the test stops here and not
  // later at a puzzling count.
  ASSERT_FALSE(copy.empty());
  const std::string breach = "[2026-12-23 10:45:01.600|rtc plugin check|Checks.cpp:300|7] ";
  const std::string log = test::scratchFile("breaches.log");
  // Four records must give three warnings. The two of "a call after release" join into one that
  // takes the highest count seen, 2, and not the sum of 1 and 2, while its text quotes the first
  // of them, enableCapture. The record of the other copy and the slow handler give one warning
  // each.
  test::writeText(log,
                  test::joinLines({copy,
                                   breach + "a call after release: enableCapture on thread 7 after release "
                                            "(rule: after release the host calls only release); seen 1 time",
                                   breach + "a call after release: enableRender on thread 7 after release "
                                            "(rule: after release the host calls only release); seen 2 times",
                                   breach + "a slow handler: capture handler #1 took 50.0 ms on thread 8, "
                                            "over the frame budget of 33 ms (rule: a frame handler returns "
                                            "within the frame budget); seen 1 time"}));
  const std::vector<Warning> warnings = readLog({log})->summary.warnings();
  ASSERT_EQ(warnings.size(), 3u);
  EXPECT_EQ(warnings[0].kind, WarningKind::OtherLibraryCopy);
  EXPECT_NE(
      warnings[0].text.find("/opt/other/libzorv_skiv_plugin_manager.so.1: the records of modules bound"),
      std::string::npos)
      << warnings[0].text;
  EXPECT_EQ(warnings[1].kind, WarningKind::HostBreach);
  EXPECT_NE(warnings[1].text.find("\"a call after release\" 2 times, the first: enableCapture on thread 7"),
            std::string::npos)
      << warnings[1].text;
  EXPECT_EQ(warnings[2].kind, WarningKind::HostBreach);
  EXPECT_NE(warnings[2].text.find("\"a slow handler\" 1 time"), std::string::npos) << warnings[2].text;
  // The check records share the log's record format, so they could also be listed as one more
  // module beside the library; this makes sure that they are not.
  const std::string summary = test::runTool({"summary", log}).out;
  EXPECT_EQ(summary.find("rtc plugin check"), std::string::npos)
      << "not another module's records: " << summary;
}

TEST(SummaryTest, ShowsNoRawControlByteOfTheLog) {
  // A module whose tag clears the screen, and a failure of another build that sets the title.
  const std::string log = test::scratchFile("hostile.log");
  // The literal is split after \x9b because a hex escape takes in as many hex digits as follow,
  // and the 2 of "2J" would become part of it.
  test::writeText(log,
                  "[2026-12-23 10:45:01.500|\x1b[H\x1b[2Jevil|m.cpp:1|1] \x9b"
                  "2J\n"
                  "[2026-12-23 10:45:01.501|rtc plugin log|ZorvRTCAvPluginManagerImp.cpp:99999|1] "
                  "gone\x1b]0;owned\x07\xc2\x9b\n");
  for (const char* command : {"summary", "check"}) {
    const test::ToolRun run = test::runTool({command, log});
    for (const char byte : run.out) {
      // Where char is signed, 0x9b is a negative number, and the comparisons below would go wrong
      // without this cast.
      const unsigned char code = static_cast<unsigned char>(byte);
      // Of the control bytes, only the line feeds that end the tool's own lines may appear. 0x9b
      // is the one-byte form of ESC [, which some terminals obey as well.
      EXPECT_TRUE(code == '\n' || (code >= 0x20 && code != 0x7f && code != 0x9b))
          << command << ": " << run.out;
    }
    EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos) << command;
  }
  const std::string summary = test::runTool({"summary", log}).out;
  // The text must be shown escaped, not dropped, so that the reader still sees which module and
  // which message the log held.
  EXPECT_NE(summary.find("\\x1b[H\\x1b[2Jevil"), std::string::npos) << summary;
  EXPECT_NE(summary.find("gone\\x1b]0;owned\\x07\\xc2\\x9b"), std::string::npos) << summary;
}

TEST(SummaryTest, CountsTheDurationAcrossAClockSetBack) {
  // The good log over 8 s, its second half an hour earlier on the clock.
  std::vector<std::string> lines = test::splitLines(test::readFile(scenarioLog(scenario::kGood)));
  // Eight seconds before 03:00, so the last line would fall on 03:00:00.000 and, set back by an
  // hour, falls on 02:00:00.000.
  const Millis start = toMillis(2026, 10, 25, 2, 59, 52, 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Spreads the lines evenly: line i comes i * 8000 / (count - 1) ms after the start, so the
    // first is at 0 and the last at exactly 8000. From the middle on, an hour is taken off.
    // Subtracting the first stamp from the last would give -3592 s, where the summary must give
    // 8.000 s.
    const Millis time = start + static_cast<Millis>(i) * 8000 / static_cast<Millis>(lines.size() - 1) -
                        (i >= lines.size() / 2 ? 3600 * 1000 : 0);
    // The stamp fills the 23 characters after the opening bracket, as in "2026-10-25
    // 02:59:52.000".
    lines[i].replace(1, 23, formatDateTime(time));
  }
  const std::string log = test::scratchFile("daylight-saving.log");
  test::writeText(log, test::joinLines(lines));
  const test::ToolRun run = test::runTool({"summary", log});
  EXPECT_NE(run.out.find("2026-10-25 02:59:52.000 to 02:00:00.000 (8.000 s)"), std::string::npos) << run.out;
  // The first line that was set back has index count / 2, and the log's lines are counted from 1,
  // hence the added 1.
  EXPECT_NE(
      run.out.find("note: the clock was set back by 1 h at line " + std::to_string(lines.size() / 2 + 1)),
      std::string::npos)
      << run.out;
}

TEST(SummaryTest, SaysWhatItsMemoryBoundsLeftUncounted) {
  // Threads that died inside a frame call, more than are kept, and a line too long to hold.
  std::string text;
  // Each thread writes just the record that enters the frame call and never the one that leaves
  // it, so 20000 calls stay open at once.
  for (std::int32_t thread = 1; thread <= 20000; ++thread) {
    text += test::captureFrameRecord("2026-12-24 10:00:00.000", thread, true) + "\n";
  }
  // 2 << 20 is 2097152 bytes of text, twice the limit of 1048576 that the note names, so this line
  // is skipped and counted although it begins like a valid record.
  text += "[2026-12-24 10:00:01.000|m|m.cpp:1|1] " + std::string(2 << 20, 'x') + "\n";
  const std::string log = test::scratchFile("open-calls.log");
  test::writeText(log, text);
  const test::ToolRun run = test::runTool({"summary", log});
  EXPECT_NE(run.out.find("open calls given up at their thread's last record"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("note: 1 line longer than 1048576 bytes left unread"), std::string::npos) << run.out;
}

// Two processes that ran the good setup into one file: the second set up its manager, the first ran
// and released its own, then the second went on. Its records carry other thread numbers.
TEST(SummaryTest, ReadsTwoProcessesInOneFileAsTwoManagersThatEachRelease) {
  const std::vector<std::string> lines = test::splitLines(test::readFile(scenarioLog(scenario::kGood)));
  // Matches the thread number that closes a record's header, with its bar, bracket and space, as
  // in "|7] ".
  const skiv::test::Pattern thread(R"(\|([0-9]+)\] )");
  std::vector<std::string> second;
  for (const std::string& line : lines) {
    skiv::test::Match match;
    ASSERT_TRUE(thread.search(line, &match)) << line;
    // Rebuilds the line around the match, so "|7] " becomes "|1000007] " and the message stays the
    // same. The large offset keeps the second process's numbers apart from the first's.
    second.push_back(line.substr(0, match.position) + "|" + std::to_string(std::stol(match[1]) + 1000000) +
                     "] " + line.substr(match.position + match[0].size()));
  }
  // Cuts the second process's log after a third of its lines. The whole log of the first goes in
  // between, so each process keeps its own order while the time stamps, equal in both copies, can
  // run backwards where the pieces meet.
  const auto setUp = second.begin() + static_cast<std::ptrdiff_t>(second.size() / 3);
  std::vector<std::string> both(second.begin(), setUp);
  both.insert(both.end(), lines.begin(), lines.end());
  both.insert(both.end(), setUp, second.end());
  const std::string log = test::scratchFile("two-processes.log");
  test::writeText(log, test::joinLines(both));
  const auto read = readLog({log});
  // Two threads for each of the two processes: the host's and the engine's.
  EXPECT_EQ(read->summary.threadCount(), 4u);
  std::ostringstream text;
  read->summary.render(text);
  EXPECT_TRUE(read->summary.warnings().empty()) << text.str();  // the first release leaves the other live
}

// A handler that calls setCapturePlugins on every frame: the library refuses each call, which the
// summary tells once with its count, and a refused call changed no handler list.
TEST(SummaryTest, TellsRefusedSetPluginsCallsOnceAndNotAsAChange) {
  const auto read = readLog({scenarioLog(scenario::kHandlerSetsPlugins)});
  std::ostringstream text;
  read->summary.render(text);
  const std::vector<Warning> warnings = read->summary.warnings();
  // Forty refused calls give one warning, counted as a handler's fault and not as plugins set
  // while the path was enabled, because the handler list stayed the same.
  ASSERT_EQ(warnings.size(), 1u) << text.str();
  EXPECT_EQ(warnings[0].kind, WarningKind::HandlerFault);
  EXPECT_NE(warnings[0].text.find("setCapturePlugins"), std::string::npos) << warnings[0].text;
  EXPECT_NE(warnings[0].text.find("(" + std::to_string(scenario::kFrames) + " times)"), std::string::npos)
      << warnings[0].text;
  EXPECT_EQ(text.str().find("changed under frames"), std::string::npos) << text.str();
}

// A handler that holds one frame for over a second: the summary names that call, not a stall of the
// engine.
TEST(SummaryTest, NamesASlowFrameCallWithItsTimeThreadAndTheFrameBudget) {
  const auto read = readLog({scenarioLog(scenario::kSlowHandler)});
  std::ostringstream text;
  read->summary.render(text);
  const std::vector<Warning> warnings = read->summary.warnings();
  ASSERT_EQ(warnings.size(), 1u) << text.str();
  EXPECT_EQ(warnings[0].kind, WarningKind::SlowFrameCall);
  // The handler holds its frame for 1300 ms, so the pattern asks for 1 s and any three decimals,
  // which leaves room for a slow machine up to 1.999 s. The multiple is left open for the same
  // reason; 1.3 s is about 39 times the budget of 33.3 ms, which is 1000 / 30.
  EXPECT_TRUE(::zorv::skiv::test::search(
      warnings[0].text,
      R"(^a capture frame call took 1\.[0-9]{3} s on thread [0-9]+, [0-9]+ times the frame )"
      R"(budget of 33\.3 ms at 30 fps)"))
      << warnings[0].text;
  // The pause of frames-stop-while-enabled is just as long, 1300 ms, but falls between calls. Here
  // the time passes inside a call that has entered and not yet returned, so it must not also be
  // told as frames that stopped.
  EXPECT_EQ(text.str().find("stopped for"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
