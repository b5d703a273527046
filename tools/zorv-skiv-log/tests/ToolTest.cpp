// The command line: bad usage and bad input give one clear line and status 2, never a crash; several
// files read as one run; and --follow, which reads a file while it is still written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "LogScenarios.h"
#include "Tool.h"
#include "ToolTestSupport.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

using test::readFile;
using test::scenarioLog;
using test::scratchFile;
using test::writeText;

// The arguments come from a function, not a ready list, so the files a case needs are made when
// the test loop calls it and not while the table is initialised before main.
struct BadInputCase {
  const char* name;
  std::function<std::vector<std::string>()> arguments;  // makes the input it needs
  const char* phrase;                                   // in the one line on stderr
};

// The content is a std::string, so it may hold NUL bytes or be empty; the result is a whole
// command line of the command and the path just written.
std::vector<std::string> withFile(const char* command, const char* name, const std::string& content) {
  const std::string path = scratchFile(name);
  writeText(path, content);
  return {command, path};
}

// The usage cases name files such as x.log that no case creates. Their phrases are about the
// usage, so the tool has to refuse the command line before it complains of a file.
const BadInputCase kBadInputCases[] = {
    {"missing file",
     [] {
       return std::vector<std::string>{"summary", scratchFile("missing.log")};
     },
     "no such file"},
    {"directory",
     [] {
       const std::string path = scratchFile("a-directory");
       // An existing directory is no error here, so the case also works when the scratch directory
       // is still there from an earlier run.
       std::filesystem::create_directories(path);
       return std::vector<std::string>{"check", path};
     },
     "is a directory"},
    {"empty file", [] { return withFile("summary", "empty.log", ""); }, "is empty"},
    {"binary file",
     [] {
       // The literal is split after \x7f because a hex escape takes in every hex digit that
       // follows, and the E would become part of it. The length 10 is given because the text holds
       // NUL bytes: without it the string would end at the first one, after 7 bytes.
       std::vector<std::string> arguments = withFile("trace", "binary.log",
                                                     std::string("\x7f"
                                                                 "ELF\x02\x01\x01\0\0\0",
                                                                 10));
       // trace without -o is a usage error, as a later case checks, so the output is named here to
       // let the run get as far as the input's bytes.
       arguments.insert(arguments.end(), {"-o", scratchFile("unused.json")});
       return arguments;
     },
     "binary data"},
    {"file of control bytes", [] { return withFile("check", "controls.log", std::string(64, '\x02')); },
     "binary data"},
    {"no command", [] { return std::vector<std::string>{}; }, "no command"},
    {"unknown command",
     [] {
       return std::vector<std::string>{"summarize", "x.log"};
     },
     "unknown command summarize"},
    {"no file", [] { return std::vector<std::string>{"check"}; }, "needs at least one log file"},
    {"trace without output",
     [] {
       return std::vector<std::string>{"trace", "x.log"};
     },
     "-o OUT"},
    {"output without name",
     [] {
       return std::vector<std::string>{"trace", "x.log", "-o"};
     },
     "needs a file name"},
    {"follow of two files",
     [] {
       return std::vector<std::string>{"summary", "--follow", "a.log", "b.log"};
     },
     "one file"},
    {"unknown option",
     [] {
       return std::vector<std::string>{"summary", "--colour", "a.log"};
     },
     "unknown option --colour"},
};

TEST(ToolTest, RefusesBadUsageAndBadInputInOneLine) {
  for (const BadInputCase& c : kBadInputCases) {
    const test::ToolRun run = test::runTool(c.arguments());
    EXPECT_EQ(run.status, kBadInput) << c.name;
    EXPECT_NE(run.err.find(c.phrase), std::string::npos) << c.name << ": " << run.err;
    // The first newline must also be the last character, which allows exactly one line. An empty
    // err would pass this check, since npos equals 0 - 1 in size_t; the phrase check above catches
    // that.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.name << ": " << run.err;
    EXPECT_EQ(run.out, "") << c.name;
  }
}

// The missing file comes first, so the tool must go on past it. The status still reports the
// failure although a full summary is printed.
TEST(ToolTest, SummarisesTheFilesItCanReadAndSaysWhichItCannot) {
  const std::string missing = scratchFile("gone.log");
  const test::ToolRun run = test::runTool({"summary", missing, scenarioLog(scenario::kGood)});
  EXPECT_EQ(run.status, kBadInput);
  EXPECT_NE(run.err.find("cannot read " + missing), std::string::npos) << run.err;
  EXPECT_NE(run.out.find("Warnings: none"), std::string::npos) << run.out;
}

TEST(ToolTest, ReadsSeveralFilesAsOneRunAndNamesThemInPositions) {
  // The run up to its release in one file; the factory call after it, and what follows, in another.
  const std::vector<std::string> lines =
      test::splitLines(readFile(scenarioLog(scenario::kCallsAfterRelease)));
  const auto refused = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find("] manager has been released") != std::string::npos;
  });
  // The iterator is moved and dereferenced below, so a scenario without this record has to stop
  // the test here.
  ASSERT_NE(refused, lines.end());
  const auto split = refused - 2;  // the factory's Enter, then the Exit of the branch that found the manager
  ASSERT_NE(split->find("] Enter >>>>"), std::string::npos) << *split;
  const std::string first = scratchFile("run.log");
  const std::string second = scratchFile("after.log");
  writeText(first, test::joinLines(std::vector<std::string>(lines.begin(), split)));
  writeText(second, test::joinLines(std::vector<std::string>(split, lines.end())));

  const test::ToolRun run = test::runTool({"summary", first, second});
  EXPECT_EQ(run.status, kDone) << run.err;
  // The position counts lines within after.log, from 1; a count running on from run.log would be
  // higher. The blank after the 3 keeps 30 to 39 from matching.
  EXPECT_NE(run.out.find("after.log:3 "), std::string::npos) << run.out;
  // The release stands in the first file and the call in the second, so this is found only if the
  // state is carried from one file to the next.
  EXPECT_NE(run.out.find("called after release"), std::string::npos) << run.out;
}

// What trace -o must leave alone: each case makes an input and an output, and the output's bytes
// must be what they were before the run.
struct KeptOutputCase {
  const char* name;
  // Makes the files in dir and returns the arguments.
  std::function<std::vector<std::string>(const std::string& log, const std::string& dir)> arguments;
  const char* phrase;  // in the one line on stderr
};

// Each function puts the output last in its list, where the test picks it up with back(), and
// returns an empty list when the platform cannot make the case.
const KeptOutputCase kKeptOutputCases[] = {
    {"output is the input",
     [](const std::string& log, const std::string&) {
       return std::vector<std::string>{"trace", log, "-o", log};
     },
     "is the input"},
    {"output is a link to the input",
     [](const std::string& log, const std::string& dir) {
       std::error_code error;  // Wine has no symbolic links
       std::filesystem::create_symlink(log, dir + "/link.json", error);
       return error ? std::vector<std::string>{}
                    : std::vector<std::string>{"trace", log, "-o", dir + "/link.json"};
     },
     "is the input"},
    {"output is another name of the input",
     [](const std::string& log, const std::string& dir) {
       // A hard link has a path of its own and is no symbolic link, so neither comparing nor
       // resolving paths shows that both names are one file. This overload throws when the link
       // cannot be made, so the case is not skipped like those with symbolic links.
       std::filesystem::create_hard_link(log, dir + "/hard.json");
       return std::vector<std::string>{"trace", log, "-o", dir + "/hard.json"};
     },
     "is the input"},
    {"input is missing",
     [](const std::string&, const std::string& dir) {
       writeText(dir + "/old.json", "an earlier trace");
       return std::vector<std::string>{"trace", dir + "/missing.log", "-o", dir + "/old.json"};
     },
     "no such file"},
    {"input is missing, output is a link",
     [](const std::string&, const std::string& dir) {
       writeText(dir + "/old.json", "an earlier trace");
       std::error_code error;
       // The target is relative and is looked up from the link's own directory, so it means
       // old.json in dir whatever the working directory is.
       std::filesystem::create_symlink("old.json", dir + "/latest.json", error);
       return error ? std::vector<std::string>{}
                    : std::vector<std::string>{"trace", dir + "/missing.log", "-o", dir + "/latest.json"};
     },
     "no such file"},
};

TEST(ToolTest, TraceNeverTruncatesAnInputOrAnOutputItCannotReplace) {
  for (const KeptOutputCase& c : kKeptOutputCases) {
    const std::string dir = scratchFile("kept-output");
    std::filesystem::create_directories(dir);
    const std::string log = dir + "/run.log";
    writeText(log, readFile(scenarioLog(scenario::kGood)));
    const std::vector<std::string> arguments = c.arguments(log, dir);
    if (arguments.empty()) {
      continue;  // the platform cannot make this case
    }
    const std::string output = arguments.back();
    // Reading follows links, so for a linked output these are the bytes of its target.
    const std::string before = readFile(output);

    const test::ToolRun run = test::runTool(arguments);
    EXPECT_EQ(run.status, kBadInput) << c.name;
    EXPECT_NE(run.err.find(c.phrase), std::string::npos) << c.name << ": " << run.err;
    EXPECT_EQ(readFile(output), before) << c.name;
    EXPECT_EQ(readFile(log), readFile(scenarioLog(scenario::kGood))) << c.name;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
      // Adding 100 for a .tmp file folds two facts into one number: the few files made here stay
      // far below 100, while 3 files and one .tmp give 103 and fail.
      files += entry.path().extension() == ".tmp" ? 100 : 1;  // no temporary file is left behind
    }
    EXPECT_LT(files, 100u) << c.name;
  }
}

TEST(ToolTest, TraceWritesThroughALinkAndKeepsTheLinkAndItsTarget) {
  const std::string dir = scratchFile("linked-output");
  std::filesystem::create_directories(dir);
  writeText(dir + "/trace.json", "old");
  std::error_code error;
  std::filesystem::create_symlink("trace.json", dir + "/latest.json", error);
  if (error) {
    GTEST_SKIP() << "no symbolic links here: " << error.message();
  }
  std::filesystem::permissions(dir + "/trace.json", std::filesystem::perms(0644));
  const std::string log = dir + "/run.log";
  writeText(log, readFile(scenarioLog(scenario::kGood)));
  // The input gets a mode other than the output's 0644, so a trace file that took over the input's
  // mode would fail the check below.
  std::filesystem::permissions(log, std::filesystem::perms(0600));
  const test::ToolRun run = test::runTool({"trace", log, "-o", dir + "/latest.json"});
  EXPECT_EQ(run.status, kDone) << run.err;
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/latest.json"));
  // With start 0, rfind looks at position 0 alone, so this asks whether the text starts with the
  // key. It reads the target by its own name, which shows that the trace went through the link and
  // not into a new file beside it.
  EXPECT_EQ(readFile(dir + "/trace.json").rfind("{\"displayTimeUnit\"", 0), 0u);
  EXPECT_EQ(std::filesystem::status(dir + "/trace.json").permissions(), std::filesystem::perms(0644))
      << "written in place: the file that the link's owner chose keeps its mode";
  EXPECT_NE(run.out.find("latest.json: "), std::string::npos) << run.out;
}

// A stream buffer that refuses every byte, as a full disk or a closed descriptor does.
class LostOutput final : public std::streambuf {
 protected:
  // Both functions are needed: with no buffer set, single characters arrive in overflow and
  // strings in xsputn. Either result puts the stream into a failed state. Flushing is not
  // overridden and still succeeds, so the loss shows only in the writes.
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(ToolTest, EveryCommandFailsWithAMessageWhenItsOutputIsLost) {
  const std::string log = scenarioLog(scenario::kGood);
  const std::vector<std::vector<std::string>> commands = {
      {"summary", log}, {"check", log}, {"sites"}, {"trace", log, "-o", "-"}, {"--help"}};
  for (const std::vector<std::string>& arguments : commands) {
    // The stream is made anew for each command because a failed state stays, and the next command
    // would start with a stream that had failed before it wrote.
    LostOutput lost;
    std::ostream out(&lost);
    std::ostringstream err;
    // The tool's own runTool is called here, not the helper in test, because the test has to pass
    // in the stream that fails.
    EXPECT_EQ(logtool::runTool(arguments, out, err), kBadInput) << arguments[0];
    EXPECT_NE(err.str().find("writing the output failed"), std::string::npos)
        << arguments[0] << ": " << err.str();
  }
}

// The line with which --follow ends by itself.
constexpr const char* kFollowEnds = "zorv-skiv-log: following ends: release closed the log at ";

// The last summary in what --follow wrote, without the line that says why it ended.
std::string lastUpdate(const std::string& out) {
  // The last heading starts the last summary. Text without a heading is returned from its
  // beginning, so a failed comparison shows what was written instead.
  const std::size_t start = out.rfind("zorv-skiv-log summary\n");
  std::string last = start == std::string::npos ? out : out.substr(start);
  const std::size_t ends = last.find(kFollowEnds);
  return ends == std::string::npos ? last : last.substr(0, ends);
}

TEST(ToolTest, FollowsAFileWhileItIsWrittenToTheSameSummaryAsAtTheEnd) {
  const std::string path = scratchFile("growing.log");
  writeText(path, "");
  // The file grows by one piece after each update, some pieces ending inside a line, so that every
  // update but the last reads a file that is still being written.
  const std::string text = readFile(scenarioLog(scenario::kGood));
  constexpr std::size_t kPieces = 5;
  std::ofstream writer(path, std::ios::binary | std::ios::app);
  FollowOptions follow;
  follow.interval = std::chrono::milliseconds(1);
  // The callback runs after the update whose number it gets, counting from 0. Update 0 reads the
  // empty file and piece 0 follows it; update 4 is followed by the last piece, and update 5 reads
  // the whole log.
  follow.keepGoing = [&](int update) {
    const std::size_t piece = static_cast<std::size_t>(update);
    if (piece < kPieces) {
      // Multiplying before dividing makes each piece start where the one before ended and the last
      // end at the text's end. For 1003 bytes the bounds are 0, 200, 401, 601, 802 and 1003.
      const std::size_t from = text.size() * piece / kPieces;
      const std::size_t to = text.size() * (piece + 1) / kPieces;
      writer << text.substr(from, to - from);
      // Without the flush the bytes could stay in the writer's buffer, and the next update would
      // read the file without them.
      writer.flush();
    }
    return piece <= kPieces;  // the update after the last piece reads the release that ends it
  };
  std::ostringstream out;
  std::ostringstream err;
  const int status = followSummary(path, out, err, follow);
  EXPECT_EQ(status, kDone) << err.str();

  const test::ToolRun whole = test::runTool({"summary", path});
  EXPECT_EQ(lastUpdate(out.str()), whole.out);
  EXPECT_NE(out.str().find(kFollowEnds), std::string::npos) << "the release in the last piece ends it";
  std::size_t updates = 0;
  for (std::size_t at = out.str().find("zorv-skiv-log summary\n"); at != std::string::npos;
       at = out.str().find("zorv-skiv-log summary\n", at + 1)) {
    ++updates;
  }
  EXPECT_EQ(updates, kPieces + 1) << "one summary of the file as it was before each piece, and at the end";
  EXPECT_EQ(out.str().find("torn"), std::string::npos);  // a line still being written waited
}

TEST(ToolTest, FollowEndsByItselfOnceReleaseClosesTheLog) {
  const std::string path = scratchFile("closed.log");
  writeText(path, readFile(scenarioLog(scenario::kGood)));
  FollowOptions follow;
  follow.interval = std::chrono::milliseconds(1);
  int asked = 0;
  follow.keepGoing = [&](int update) {
    ++asked;
    // The bound is there for a failing run: if the release did not end the following, the test
    // would still stop and report.
    return update < 20;
  };
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(followSummary(path, out, err, follow), kDone) << err.str();
  // The first update already reads the release, so followSummary has to return before it asks
  // whether to go on.
  EXPECT_EQ(asked, 0);
  EXPECT_NE(out.str().find(kFollowEnds), std::string::npos) << out.str();
  EXPECT_EQ(lastUpdate(out.str()), test::runTool({"summary", path}).out);
}

// The first lines of a scenario's log: a run that goes on.
std::string startOf(const char* name, std::size_t numerator, std::size_t denominator) {
  const std::vector<std::string> lines = test::splitLines(readFile(scenarioLog(name)));
  // The count is rounded down, so a quarter of 50 lines is 12. The fraction must not exceed 1, or
  // the range would run past the end of lines.
  return test::joinLines(
      std::vector<std::string>(lines.begin(), lines.begin() + lines.size() * numerator / denominator));
}

struct ReplacedCase {
  const char* name;
  // Between two updates; false when the platform does not let a file that is open be replaced.
  std::function<bool(const std::string& path)> replace;
  std::string content;  // what stands at the path afterwards
};

TEST(ToolTest, FollowStartsOverWhenTheFileIsReplaced) {
  const std::string larger = readFile(scenarioLog(scenario::kManyPlugins));
  const std::string shorter = startOf(scenario::kNullFactory, 1, 4);
  const ReplacedCase cases[] = {
      {"shrunk",
       [&](const std::string& path) {
         writeText(path, shorter);
         return true;
       },
       shorter},
      {"renamed over by a larger file",
       [&](const std::string& path) {
         // The new file is written in full under another name and then renamed, so the path never
         // shows a half-written one.
         writeText(path + ".new", larger);
         std::error_code error;  // Windows keeps a file that is open in its place
         std::filesystem::rename(path + ".new", path, error);
         return !error;
       },
       larger},
      {"truncated and regrown larger",
       [&](const std::string& path) {
         // Truncating and writing both happen between two updates. The follower finds the same
         // path with a larger file, as after plain growth, so the size alone does not tell it to
         // start over.
         writeText(path, larger);
         return true;
       },
       larger},
  };
  for (const ReplacedCase& c : cases) {
    const std::string path = scratchFile("replaced.log");
    writeText(path, startOf(scenario::kDuplicatePluginName, 1, 2));  // no release yet
    FollowOptions follow;
    follow.interval = std::chrono::milliseconds(1);
    bool replaced = true;
    follow.keepGoing = [&](int update) {
      if (update == 0) {
        replaced = c.replace(path);
      }
      // This allows three updates at most: update 0 reads the old content, the replacement follows
      // it, and the later ones read the new content. Content that holds a release may end the run
      // sooner.
      return update < 2;
    };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(followSummary(path, out, err, follow), kDone) << c.name;
    if (!replaced) {
      continue;
    }
    // The old log's warning must appear somewhere, which proves that an update read the old file;
    // below, its absence from the last summary proves that nothing of it was kept.
    EXPECT_NE(out.str().find("name is registered already"), std::string::npos) << c.name;
    const std::string last = lastUpdate(out.str());
    EXPECT_EQ(last.find("name is registered already"), std::string::npos) << c.name << ":\n" << last;
    // The count must be that of the new content alone, one record to a line. The colon and blank
    // before it keep 12 from matching inside 112.
    const std::string records = ": " + std::to_string(test::splitLines(c.content).size()) + " records, ";
    EXPECT_NE(last.find(records), std::string::npos) << c.name << ":\n" << last;
  }
}

TEST(ToolTest, FollowOnATerminalFitsTheSmallestScreen) {
  const std::string path = scratchFile("screen.log");
  writeText(path, startOf(scenario::kManyPlugins, 9, 10));
  FollowOptions follow;
  follow.interval = std::chrono::milliseconds(1);
  follow.clearScreen = true;
  follow.keepGoing = [](int update) { return update < 1; };
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(followSummary(path, out, err, follow), kDone);
  // These are the terminal sequences for moving the cursor to the top left and for clearing the
  // screen; each update starts with them, so they serve as separators below.
  const std::string clear = "\x1b[H\x1b[2J";
  std::size_t screens = 0;
  for (std::size_t at = out.str().find(clear); at != std::string::npos; ++screens) {
    const std::size_t next = out.str().find(clear, at + clear.size());
    // After the last clear, next is npos and the length becomes huge; substr cuts it to the end of
    // the text, and at = next then ends the loop.
    const std::string screen = out.str().substr(at + clear.size(), next - at - clear.size());
    const std::vector<std::string> lines = test::splitLines(screen);
    EXPECT_LE(lines.size(), 23u) << screen;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), 80u) << line;
    }
    EXPECT_NE(screen.find("Plugins: 7 addPlugin calls"), std::string::npos) << screen;
    at = next;
  }
  // Updates 0 and 1 make two screens. The count also catches output without a clear sequence, for
  // which the loop and its checks would not run at all.
  EXPECT_EQ(screens, 2u);
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
