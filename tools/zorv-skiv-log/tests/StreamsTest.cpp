// Where the trace goes and where the logs come from, when that is not a regular file: an output that
// is a FIFO, a character device or /dev/stdout stays what it was and gets the trace; a regular output
// is replaced, wherever it stands, with the mode of the most restrictive input and of the file it
// replaces; a link is written
// through unless another user planted it where others may write; a FIFO or stdin as input is read to
// its end, and --follow refuses one. POSIX only (FIFOs, terminals, descriptors, owners).
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Json.h"
#include "Tool.h"
#include "ToolTestSupport.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// A small log of one capture frame call, with the mode that the library gives its files.
std::string smallLog(mode_t mode) {
  const std::string log = test::scratchFile("small.log");
  test::writeText(log, test::captureFrameRecord("2026-10-25 02:00:00.100", 7, true) + "\n" +
                           test::captureFrameRecord("2026-10-25 02:00:00.200", 7, false) + "\n");
  chmod(log.c_str(), mode);
  return log;
}

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
}

bool isTrace(const std::string& text) {
  test::JsonValue trace;
  std::size_t errorAt = 0;
  return test::parseJson(text, trace, errorAt) && trace.find("traceEvents") != nullptr;
}

// An output target that is no regular file: made, then read from while the tool writes into it.
struct Target {
  std::string path;
  mode_t type;                  // S_IFIFO or S_IFCHR, what the path must still be afterwards
  std::function<void()> close;  // ends the reader's side, so that it reads to the end
  std::thread reader;
  std::string received;
};

// A FIFO in the test's own directory, read to its end by a thread.
void makeFifo(Target& target) {
  target.path = test::scratchFile("trace.fifo");
  ASSERT_EQ(mkfifo(target.path.c_str(), 0600), 0);
  target.type = S_IFIFO;
  target.reader = std::thread([&target] {
    const int fd = open(target.path.c_str(), O_RDONLY);
    target.received = drain(fd);
    close(fd);
  });
  target.close = [] {};
}

// A pseudo-terminal's slave, a character device, in raw mode so that bytes pass as they are; its
// master is read until the tool's writes stop.
void makeTerminal(Target& target) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  target.path = ptsname(master);
  target.type = S_IFCHR;
  const int slave = open(target.path.c_str(), O_RDWR | O_NOCTTY);  // held, so the master never hangs up
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  target.reader = std::thread([&target, master] { target.received = drain(master); });
  target.close = [slave] { close(slave); };  // the master then reads EIO: the end
}

TEST(StreamsTest, WritesATraceIntoAFifoAndATerminalAndLeavesThemWhatTheyWere) {
  const std::string log = smallLog(0600);
  for (auto make : {makeFifo, makeTerminal}) {
    Target target;
    make(target);
    ASSERT_FALSE(target.path.empty());
    const test::ToolRun run = test::runTool({"trace", log, "-o", target.path});
    target.close();
    target.reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "") << "the target gets the trace alone";
    struct stat status {};
    ASSERT_EQ(stat(target.path.c_str(), &status), 0) << target.path;
    EXPECT_EQ(status.st_mode & S_IFMT, target.type) << target.path << " is no longer what it was";
    EXPECT_TRUE(isTrace(target.received)) << target.path << " got: " << target.received.substr(0, 200);
  }
}

TEST(StreamsTest, WritesATraceThroughDevStdoutIntoWhatStdoutIs) {
  const std::string log = smallLog(0600);
  const std::string capture = test::scratchFile("stdout.json");
  struct stat before {};
  ASSERT_EQ(lstat("/dev/stdout", &before), 0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  const int file = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  dup2(file, STDOUT_FILENO);
  close(file);
  const test::ToolRun run = test::runTool({"trace", log, "-o", "/dev/stdout"});
  dup2(saved, STDOUT_FILENO);
  close(saved);
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat after {};
  ASSERT_EQ(lstat("/dev/stdout", &after), 0);
  EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT) << "/dev/stdout was replaced";
  EXPECT_EQ(after.st_ino, before.st_ino) << "/dev/stdout was replaced";
  EXPECT_TRUE(isTrace(test::readFile(capture)));
}

// A file that is replaced is no less private than it was.
TEST(StreamsTest, GivesARegularOutputTheModeOfTheMostRestrictiveInput) {
  struct ModeCase {
    mode_t first;
    mode_t second;
    mode_t existing;  // the output's before the run; 0: there is none
    mode_t expected;
  };
  const ModeCase cases[] = {{0600, 0600, 0, 0600},    {0640, 0604, 0, 0600},    {0660, 0640, 0, 0640},
                            {0644, 0644, 0600, 0600}, {0664, 0644, 0660, 0640}, {0600, 0600, 0644, 0600}};
  const mode_t mask = umask(0);
  umask(mask);
  for (const ModeCase& c : cases) {
    const std::string first = smallLog(c.first);
    const std::string second = test::scratchFile("second.log");
    test::writeText(second, test::readFile(first));
    chmod(second.c_str(), c.second);
    const std::string output = test::scratchFile("trace.json");
    if (c.existing != 0) {
      test::writeText(output, "an earlier trace");
      chmod(output.c_str(), c.existing);
    }
    const test::ToolRun run = test::runTool({"trace", first, second, "-o", output});
    EXPECT_EQ(run.status, 0) << run.err;
    struct stat status {};
    ASSERT_EQ(stat(output.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, c.expected & ~mask)
        << std::oct << c.first << " and " << c.second << " over " << c.existing;
  }
}

TEST(StreamsTest, ReplacesAnExistingRegularFileWhereverItStands) {
  // /dev/shm is a directory of regular files like any other: its files are replaced too.
  const std::string log = smallLog(0600);
  std::vector<std::string> outputs = {test::scratchFile("existing.json")};
  struct stat shm {};
  if (stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0) {
    outputs.push_back("/dev/shm/zorv-skiv-log-test-" + std::to_string(getpid()) + ".json");
  }
  for (const std::string& output : outputs) {
    test::writeText(output, "an earlier trace");
    chmod(output.c_str(), 0644);
    const test::ToolRun run = test::runTool({"trace", log, "-o", output});
    struct stat after {};
    const bool there = stat(output.c_str(), &after) == 0;
    const std::string text = test::readFile(output);
    unlink(output.c_str());
    EXPECT_EQ(run.status, 0) << output << ": " << run.err;
    ASSERT_TRUE(there) << output;
    EXPECT_TRUE(S_ISREG(after.st_mode)) << output;
    EXPECT_EQ(after.st_mode & 0777, 0600u) << output << ": written in place, keeping its mode";
    EXPECT_TRUE(isTrace(text)) << output;
  }
}

// A file of root's in a directory that only root may enter, and the links that lead to it.
struct LinkCase {
  const char* name;
  mode_t linkDirectory;  // the mode of the directory that holds the link
  bool otherOwnsDirectory;
  bool otherOwnsLink;
  bool throughOwnLink;  // the name given is the caller's own link to the link of the case
  bool followed;
};

// The second user: nobody, as on Debian.
constexpr uid_t kOtherUser = 65534;

const LinkCase kLinkCases[] = {
    {"another user's link in a sticky directory that all may write", 01777, false, true, false, false},
    {"another user's link in a directory that all may write", 0777, false, true, false, false},
    {"the caller's link to another user's link where all may write", 01777, false, true, true, false},
    {"the caller's own link where all may write", 01777, false, false, false, true},
    {"another user's link in a directory only root may write", 0755, false, true, false, true},
    {"a link of the directory's own owner where all may write", 01777, true, true, false, true},
};

TEST(StreamsTest, FollowsNoLinkThatAnotherUserPlantedWhereOthersMayWrite) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to make links and directories of a second user (uid " << kOtherUser << ")";
  }
  const std::string log = smallLog(0600);
  for (const LinkCase& c : kLinkCases) {
    const std::string vault = test::scratchFile("vault");
    ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    const std::string secret = vault + "/secret";
    test::writeText(secret, "kept");
    chmod(secret.c_str(), 0644);
    struct stat before {};
    ASSERT_EQ(stat(secret.c_str(), &before), 0);

    const std::string shared = test::scratchFile("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), c.linkDirectory), 0);
    if (c.otherOwnsDirectory) {
      ASSERT_EQ(chown(shared.c_str(), kOtherUser, kOtherUser), 0);
    }
    const std::string planted = shared + "/x.json";
    ASSERT_EQ(symlink(secret.c_str(), planted.c_str()), 0);
    if (c.otherOwnsLink) {
      ASSERT_EQ(lchown(planted.c_str(), kOtherUser, kOtherUser), 0);
    }
    std::string output = planted;
    if (c.throughOwnLink) {
      output = test::scratchFile("mine.json");
      ASSERT_EQ(symlink(planted.c_str(), output.c_str()), 0);
    }

    const test::ToolRun run = test::runTool({"trace", log, "-o", output});
    struct stat after {};
    ASSERT_EQ(stat(secret.c_str(), &after), 0) << c.name;
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name << ": the file was replaced, not written";
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    struct stat link {};
    ASSERT_EQ(lstat(planted.c_str(), &link), 0) << c.name;
    EXPECT_TRUE(S_ISLNK(link.st_mode)) << c.name << ": the link was replaced";
    if (c.followed) {
      EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
      EXPECT_TRUE(isTrace(test::readFile(secret))) << c.name;
    } else {
      EXPECT_EQ(run.status, 2) << c.name;
      EXPECT_EQ(test::readFile(secret), "kept") << c.name;
      EXPECT_NE(run.err.find("is a symbolic link of another user (uid 65534) in " + shared +
                             ", a directory that others may write: it is not followed"),
                std::string::npos)
          << c.name << ": " << run.err;
    }
    for (const auto& entry : std::filesystem::directory_iterator(shared)) {
      EXPECT_EQ(entry.path().extension(), ".json") << c.name << ": left " << entry.path();
    }
  }
}

// The names of a link chain are other users' text: the refusal shows them escaped.
TEST(StreamsTest, ShowsAPlantedLinksNameEscaped) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root, to make a link of a second user (uid " << kOtherUser << ")";
  }
  const std::string shared = test::scratchFile("shared");
  ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string planted = shared + "/\x1b]0;owned\x07.json";
  ASSERT_EQ(symlink("/nowhere", planted.c_str()), 0);
  ASSERT_EQ(lchown(planted.c_str(), kOtherUser, kOtherUser), 0);
  const std::string output = test::scratchFile("mine.json");
  ASSERT_EQ(symlink(planted.c_str(), output.c_str()), 0);
  const test::ToolRun run = test::runTool({"trace", smallLog(0600), "-o", output});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_NE(run.err.find(shared + "/\\x1b]0;owned\\x07.json is a symbolic link of another user"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.err.find('\x1b'), std::string::npos);
}

TEST(StreamsTest, ReadsAFifoAndStdinToTheirEnd) {
  const std::string log = smallLog(0600);
  const std::string text = test::readFile(log);
  // A FIFO, written by a thread in pieces.
  const std::string fifo = test::scratchFile("log.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (std::size_t at = 0; at < text.size(); at += 7) {
      const std::string piece = text.substr(at, 7);
      EXPECT_EQ(write(fd, piece.data(), piece.size()), static_cast<ssize_t>(piece.size()));
    }
    close(fd);
  });
  const test::ToolRun fromFifo = test::runTool({"check", fifo});
  writer.join();
  EXPECT_EQ(fromFifo.status, 0) << fromFifo.err;
  EXPECT_EQ(fromFifo.out, fifo + ": clean, 2 records\n");

  // Stdin, given as "-", with one record: its count is a singular.
  const std::string one = test::scratchFile("one.log");
  test::writeText(one, test::captureFrameRecord("2026-10-25 02:00:00.100", 7, true) + "\n");
  const int saved = dup(STDIN_FILENO);
  const int file = open(one.c_str(), O_RDONLY);
  ASSERT_GE(file, 0);
  dup2(file, STDIN_FILENO);
  close(file);
  clearerr(stdin);
  const test::ToolRun fromStdin = test::runTool({"check", "-"});
  dup2(saved, STDIN_FILENO);
  close(saved);
  clearerr(stdin);
  EXPECT_EQ(fromStdin.status, 0) << fromStdin.err;
  EXPECT_EQ(fromStdin.out, "-: clean, 1 record\n");
}

TEST(StreamsTest, FollowRefusesAFifoAndStdinWithoutWaitingForAWriter) {
  const std::string fifo = test::scratchFile("follow.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& input : {fifo, std::string("-")}) {
    const test::ToolRun run = test::runTool({"summary", "--follow", input});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "zorv-skiv-log: --follow watches a file that is still being written; " + input +
                           " is a stream (a FIFO, a device or stdin): read it without --follow\n");
  }
}

TEST(StreamsTest, FollowEndsInOneLineWhenTheNameStopsBeingARegularFile) {
  const struct {
    const char* name;
    std::function<void(const std::string& path)> replace;
  } cases[] = {
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }},
      {"a directory", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); }},
  };
  for (const auto& c : cases) {
    const std::string path = test::scratchFile("followed.log");
    test::writeText(path, test::captureFrameRecord("2026-10-25 02:00:00.100", 7, true) + "\n");
    FollowOptions follow;
    follow.interval = std::chrono::milliseconds(1);
    int updates = 0;
    follow.keepGoing = [&](int update) {
      updates = update + 1;
      if (update == 0) {
        unlink(path.c_str());
        c.replace(path);
      }
      return update < 50;
    };
    // Should the tool open the FIFO and wait for a writer, this one lets it go, so the test ends.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!done && std::chrono::steady_clock::now() < until) {
        const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
          close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    });
    std::ostringstream out;
    std::ostringstream err;
    const auto started = std::chrono::steady_clock::now();
    const int status = followSummary(path, out, err, follow);
    const auto took = std::chrono::steady_clock::now() - started;
    done = true;
    rescue.join();
    EXPECT_EQ(status, 2) << c.name;
    EXPECT_EQ(err.str(),
              "zorv-skiv-log: following ends: " + path +
                  " is no longer a regular file (a FIFO, a device or a directory stands at its name)\n")
        << c.name;
    EXPECT_EQ(updates, 1) << c.name << ": it went on after the name changed";
    EXPECT_LT(took, std::chrono::seconds(10)) << c.name << ": it waited on the FIFO";
    std::filesystem::remove_all(path);
  }
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
#endif
