// Faults around the log file: no usable directory, a directory the process may not write to, entries
// and directories that another user could have planted, a write cut short by the file size limit, a
// change of time zone, and a fork while another thread writes. In every case the library must not
// crash, must print nothing, and must go on logging once the fault is gone.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "log/LogTestSeams.h"
#include "log/ZorvRTCLogManager.h"
#include "support/FakePlugins.h"
#include "support/LogFiles.h"
#include "support/TextMatch.h"
#include "support/TimeZone.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The log directory without its trailing separator: the name a file or link can take.
std::string directoryEntry() {
  std::string path = test::logDirectory();
  path.pop_back();
  return path;
}

// Runs body with standard output and standard error sent to a scratch file; returns what was printed.
std::string printedBy(const std::function<void()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* scratch = std::tmpfile();
  if (scratch == nullptr) {
    ADD_FAILURE() << "no scratch file";
    body();
    return std::string();
  }
  const int savedOut = ::dup(1);
  const int savedErr = ::dup(2);
  ::dup2(::fileno(scratch), 1);
  ::dup2(::fileno(scratch), 2);
  body();
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(savedOut, 1);
  ::dup2(savedErr, 2);
  ::close(savedOut);
  ::close(savedErr);
  std::string printed;
  std::rewind(scratch);
  for (int c = std::fgetc(scratch); c != EOF; c = std::fgetc(scratch)) {
    printed.push_back(static_cast<char>(c));
  }
  std::fclose(scratch);
  return printed;
}

// Opens the log, writes one record and closes it: the open must succeed silently and keep the record
// when accepted, and fail silently, keeping nothing, when not.
void expectOpenAccepted(bool accepted) {
  const std::string printed = printedBy([] {
    const bool opened = PluginOpenLog();
    PluginLog("fault", __FILE__, __LINE__, "opened");
    PluginCloseLog();
    std::printf("%s", opened ? "" : "refused");
  });
  EXPECT_EQ(printed, accepted ? "" : "refused");
  EXPECT_EQ(test::logMessages(), accepted ? Strings{"opened"} : Strings{});
}

// What a host does while the log cannot be used: every entry point, a whole manager run included.
// Nothing may be printed and no file may appear.
void useTheLibraryWhileTheLogFails() {
  const std::string printed = printedBy([] {
    EXPECT_FALSE(PluginOpenLog());
    PluginLog("fault", __FILE__, __LINE__, "dropped %d", 1);
    PluginLog(nullptr, nullptr, 0, nullptr);
    IZorvRTCAvPluginManager* manager = createZorvRtcAvPluginManager();
    manager->addPlugin("a", test::makePlugin<1>);
    manager->enableCapture(true);
    manager->release();
    delete manager;  // resets the process-wide manager for the tests after this one
    PluginCloseLog();
  });
  test::Events::take();
  EXPECT_EQ(printed, "");
}

// Once the fault is gone, the next open writes a file of whole records again.
void expectLoggingResumes() {
  ASSERT_TRUE(PluginOpenLog());
  PluginLog("fault", __FILE__, __LINE__, "resumed");
  PluginCloseLog();
  EXPECT_EQ(test::logMessages(), Strings{"resumed"});
}

// Runs body in a forked child, so that what it changes about the process dies with it. Returns the
// child's exit status: 0 when body passed, kSkipped when it could not set up its fault.
constexpr int kSkipped = 77;
int inChild(const std::function<int()>& body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int status = body();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status != 0 ? status : ::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  EXPECT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child died of signal "
                                 << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class LogFaultTest : public test::LogDirectoryTest {
 protected:
  void TearDown() override {
    std::error_code error;
    fs::remove(directoryEntry(), error);  // a file or link left in the directory's place
    ::chmod(test::logDirectory().c_str(), 0755);
    LogDirectoryTest::TearDown();
  }
};

// One way for the directory to be unusable, and how it is put right.
struct PlacementFault {
  const char* name;
  void (*inject)();
  void (*repair)();
};

void writeFileAt(const std::string& path, const std::string& bytes) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr) << path;
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

const PlacementFault kPlacementFaults[] = {
    {"the directory is missing", [] { test::removeLogDirectory(); }, [] { test::createLogDirectory(); }},
    {"a file stands where the directory should be",
     [] {
       test::removeLogDirectory();
       writeFileAt(directoryEntry(), "not a directory\n");
     },
     [] {
       EXPECT_EQ(test::readFile(directoryEntry()), "not a directory\n") << "the file was changed";
       fs::remove(directoryEntry());
       test::createLogDirectory();
     }},
    {"a dangling symbolic link stands where the directory should be",
     [] {
       test::removeLogDirectory();
       ASSERT_EQ(::symlink((directoryEntry() + ".nowhere").c_str(), directoryEntry().c_str()), 0);
     },
     [] {
       EXPECT_FALSE(fs::exists(directoryEntry() + ".nowhere")) << "the library created the link's target";
       fs::remove(directoryEntry());
       test::createLogDirectory();
     }},
};

TEST_F(LogFaultTest, NoUsableDirectoryDropsRecordsSilentlyUntilRepaired) {
  for (const PlacementFault& fault : kPlacementFaults) {
    SCOPED_TRACE(fault.name);
    test::removeLogDirectory();
    test::createLogDirectory();
    fault.inject();
    useTheLibraryWhileTheLogFails();
    EXPECT_FALSE(fs::is_directory(test::logDirectory())) << "the library must never create the directory";
    fault.repair();
    expectLoggingResumes();
  }
}

// Makes the log directory unwritable for this process, in a child: as a non-root user by taking away
// the write permission, as root by running as nobody, or else through a read-only bind mount in a
// mount namespace of the child's own. Says in why how it was done, or why it could not be.
bool makeDirectoryUnwritable(std::string& why) {
  const std::string directory = test::logDirectory();
  if (::geteuid() != 0) {
    if (::chmod(directory.c_str(), 0555) != 0) {
      why = "chmod failed";
      return false;
    }
    if (::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0) {
      why = "write permission taken away";
      return true;
    }
    why = "this user may write to a read-only directory";
    return false;
  }
  const passwd* nobody = ::getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  if (::chmod(directory.c_str(), 0755) == 0 && ::setegid(gid) == 0 && ::seteuid(uid) == 0) {
    // Effective ids only, so that the repair can return to root.
    if (::faccessat(AT_FDCWD, directory.c_str(), X_OK, AT_EACCESS) == 0 &&
        ::faccessat(AT_FDCWD, directory.c_str(), W_OK, AT_EACCESS) != 0) {
      why = "running as nobody";
      return true;
    }
    why = "nobody cannot reach the directory; ";
  } else {
    why = "cannot become nobody; ";
  }
  if (::seteuid(0) != 0 || ::setegid(0) != 0) {
    why += "cannot return to root";
    return false;
  }
  if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
      ::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
      ::mount(nullptr, directory.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0) {
    why += "so through a read-only bind mount";
    return true;
  }
  why += "no read-only bind mount either (" + std::string(std::strerror(errno)) + ")";
  return false;
}

void makeDirectoryWritableAgain() {
  const std::string directory = test::logDirectory();
  if (::geteuid() != 0 && ::getuid() != 0) {
    ASSERT_EQ(::chmod(directory.c_str(), 0755), 0);
  } else if (::geteuid() != 0) {
    ASSERT_EQ(::seteuid(0), 0);
    ASSERT_EQ(::setegid(0), 0);
  } else {
    ASSERT_EQ(::umount2(directory.c_str(), MNT_DETACH), 0) << std::strerror(errno);
  }
}

TEST_F(LogFaultTest, UnwritableDirectoryDropsRecordsSilentlyUntilRepaired) {
  const int status = inChild([] {
    std::string why;
    if (!makeDirectoryUnwritable(why)) {
      std::printf("cannot make the log directory unwritable here: %s\n", why.c_str());
      return kSkipped;
    }
    std::printf("log directory unwritable: %s\n", why.c_str());
    useTheLibraryWhileTheLogFails();
    EXPECT_TRUE(test::logFiles().empty());
    makeDirectoryWritableAgain();
    expectLoggingResumes();
    return 0;
  });
  if (status == kSkipped) {
    GTEST_SKIP() << "neither a non-root user nor a read-only mount is available to make the log "
                    "directory unwritable (see the child's output above)";
  }
  EXPECT_EQ(status, 0);
}

// nobody's ids, for the tests that give what they plant to another user.
void nobodyIds(uid_t& uid, gid_t& gid) {
  const passwd* nobody = ::getpwnam("nobody");
  uid = nobody != nullptr ? nobody->pw_uid : 65534;
  gid = nobody != nullptr ? nobody->pw_gid : 65534;
}

// Gives path to nobody. False when this process may not give files away (it is not root).
bool giveToNobody(const std::string& path) {
  uid_t uid = 0;
  gid_t gid = 0;
  nobodyIds(uid, gid);
  return ::lchown(path.c_str(), uid, gid) == 0;
}

// Something that another user, or a mistake, left at the log file's name before the open.
struct PlantedEntry {
  const char* name;
  bool (*plant)(const std::string& path);  // false when this process cannot plant it
  void (*expectUntouched)(const std::string& path);
};

const PlantedEntry kPlantedEntries[] = {
    {"a file of another user, writable by all",
     [](const std::string& path) {
       writeFileAt(path, "planted\n");
       return ::chmod(path.c_str(), 0666) == 0 && giveToNobody(path);
     },
     [](const std::string& path) { EXPECT_EQ(test::readFile(path), "planted\n"); }},
    {"a file of another user in a directory that all may write to, with the sticky bit",
     [](const std::string& path) {
       writeFileAt(path, "planted\n");
       return ::chmod(test::logDirectory().c_str(), 01777) == 0 && ::chmod(path.c_str(), 0666) == 0 &&
              giveToNobody(path);
     },
     [](const std::string& path) { EXPECT_EQ(test::readFile(path), "planted\n"); }},
    {"a FIFO without a reader", [](const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; },
     [](const std::string& path) { EXPECT_EQ(fs::status(path).type(), fs::file_type::fifo); }},
    {"a directory", [](const std::string& path) { return fs::create_directory(path); },
     [](const std::string& path) { EXPECT_TRUE(fs::is_empty(path)); }},
    {"a hard link to a file of this user that all may read",
     [](const std::string& path) {
       const std::string readable = directoryEntry() + ".readable";
       writeFileAt(readable, "planted\n");
       return ::chmod(readable.c_str(), 0666) == 0 && ::link(readable.c_str(), path.c_str()) == 0;
     },
     [](const std::string& path) {
       EXPECT_EQ(test::readFile(path), "planted\n");
       fs::remove(directoryEntry() + ".readable");
     }},
};

TEST_F(LogFaultTest, EntryPlantedAtTheFileNameIsRefusedAsAFailedOpen) {
  for (const PlantedEntry& entry : kPlantedEntries) {
    SCOPED_TRACE(entry.name);
    test::removeLogDirectory();
    test::createLogDirectory();
    const int status = inChild([&entry] {
      ::alarm(10);  // an open that waits for a FIFO's reader dies here instead of hanging the test
      std::string path;
      bool opened = true;
      const std::string printed = printedBy([&] {
        for (int attempt = 0; attempt < 3; ++attempt) {  // the name must not change second under us
          const std::string name = ZorvRTCLogManager::logFileName();
          path = test::logDirectory() + name;
          if (!entry.plant(path)) {
            std::printf("cannot plant %s here\n", entry.name);
            return;
          }
          opened = PluginOpenLog();
          const bool sameSecond = ZorvRTCLogManager::logFileName() == name;
          PluginLog("fault", __FILE__, __LINE__, "must not reach the planted entry");
          PluginCloseLog();
          if (sameSecond) {
            return;
          }
          fs::remove_all(path);
        }
      });
      if (printed.rfind("cannot plant", 0) == 0) {
        std::printf("%s", printed.c_str());
        return kSkipped;
      }
      EXPECT_EQ(printed, "");
      EXPECT_FALSE(opened);
      entry.expectUntouched(path);
      fs::remove_all(path);
      ::chmod(test::logDirectory().c_str(), 0755);
      expectLoggingResumes();
      return 0;
    });
    if (status != kSkipped) {
      EXPECT_EQ(status, 0);
    }
  }
}

// A state of the log directory itself, and whether the log may be opened in it.
struct DirectoryCase {
  const char* name;
  mode_t mode;
  bool ownedByNobody;
  bool accepted;
};

const DirectoryCase kDirectoryCases[] = {
    {"writable by others, without the sticky bit", 0777, false, false},
    {"writable by its group, without the sticky bit", 0775, false, false},
    {"owned by another user", 0755, true, false},
    {"owned by another user, writable by all, with the sticky bit", 01777, true, false},
    {"writable by all, with the sticky bit: others could still plant the next file's name", 01777, false,
     false},
    {"the owner's alone", 0700, false, true},
};

TEST_F(LogFaultTest, DirectoryThatOthersMayChangeIsRefusedAsAFailedOpen) {
  const std::string directory = test::logDirectory();
  for (const DirectoryCase& c : kDirectoryCases) {
    SCOPED_TRACE(c.name);
    test::removeLogDirectory();
    test::createLogDirectory();
    ASSERT_EQ(::chmod(directory.c_str(), c.mode), 0);
    if (c.ownedByNobody && !giveToNobody(directory)) {
      std::printf("cannot give the log directory to nobody here: %s not checked\n", c.name);
      continue;
    }
    expectOpenAccepted(c.accepted);
    ASSERT_EQ(::lchown(directory.c_str(), ::geteuid(), ::getegid()), 0);
  }
}

// A log directory by its length with the trailing slash, and whether the log opens in it: the
// directory, the longest file name (29 bytes) and the NUL must fit the system's PATH_MAX.
struct DirectoryLength {
  const char* name;
  std::size_t bytes;
  bool accepted;
};

const DirectoryLength kDirectoryLengths[] = {
    {"240 bytes, more than a Windows path leaves room for", 240, true},
    {"the longest that PATH_MAX leaves room for", PATH_MAX - 30, true},
    {"a byte longer", PATH_MAX - 29, false},
};

// start (which ends with its separator) with names of 1 to 200 bytes below it, bytes long in all. No
// name is empty: an empty one ("//") would be collapsed by the system, and the path would be shorter
// than it looks. bytes must not be start's length plus 1, which no name can fill.
std::string directoryOfLength(const std::string& start, std::size_t bytes) {
  std::string directory = start;
  while (directory.size() < bytes) {
    const std::size_t left = bytes - directory.size();
    std::size_t name = std::min<std::size_t>(200, left - 1);
    if (left - (name + 1) == 1) {
      --name;  // leave two bytes, for a name of one and its separator
    }
    directory += std::string(name, 'd') + "/";
  }
  return directory;
}

// Whatever the length of the directory it starts in, which holds the process id: each length is
// reached exactly, with no empty name and no name over 200 bytes.
TEST(LogFaultTestSupport, DirectoryOfLengthReachesEveryLengthWithoutAnEmptyName) {
  for (std::size_t startLength = 1; startLength <= 200; ++startLength) {
    const std::string start = std::string(startLength - 1, 's') + "/";
    for (const DirectoryLength& c : kDirectoryLengths) {
      SCOPED_TRACE(std::to_string(startLength) + " bytes to start, then " + c.name);
      const std::string directory = directoryOfLength(start, c.bytes);
      ASSERT_EQ(directory.size(), c.bytes);
      ASSERT_EQ(directory.compare(0, start.size(), start), 0);
      EXPECT_EQ(directory.find("//", start.size() - 1), std::string::npos);
      std::size_t longest = 0;
      for (std::size_t at = start.size(), next; at < directory.size(); at = next + 1) {
        next = directory.find('/', at);
        longest = std::max(longest, next - at);
      }
      EXPECT_LE(longest, 200u);
    }
  }
}

TEST_F(LogFaultTest, DirectoryAsLongAsTheSystemOpensLogsAndALongerOneIsRefused) {
  static std::string directory;  // outlives each open that uses it
  static const std::string own = test::logDirectory();
  for (const DirectoryLength& c : kDirectoryLengths) {
    SCOPED_TRACE(c.name);
    directory = directoryOfLength(own, c.bytes);
    ASSERT_EQ(directory.size(), c.bytes);
    fs::create_directories(directory);
    useLogDirectoryForTesting(directory.c_str());
    const bool opened = PluginOpenLog();
    PluginLog("fault", __FILE__, __LINE__, "opened");
    PluginCloseLog();
    useLogDirectoryForTesting(own.c_str());
    EXPECT_EQ(opened, c.accepted);
    Strings contents;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
      contents.push_back(test::readFile(entry.path().string()));
    }
    EXPECT_EQ(contents.size(), c.accepted ? 1u : 0u);
    if (contents.size() == 1) {
      EXPECT_NE(contents[0].find("] opened\n"), std::string::npos) << contents[0];
    }
    fs::remove_all(own + directory.substr(own.size(), directory.find('/', own.size()) - own.size()));
  }
}

// The directory that holds the log directory, and a private one of this user beside it.
std::string parentEntry() {
  return fs::path(directoryEntry()).parent_path().string();
}
std::string privateEntry() {
  return parentEntry() + "/private";
}

// Makes the log directory a link, owned by owner, to a private directory of this user.
bool linkToPrivate(uid_t owner) {
  test::removeLogDirectory();
  fs::create_directory(privateEntry());
  return ::chmod(privateEntry().c_str(), 0700) == 0 && ::symlink("private", directoryEntry().c_str()) == 0 &&
         ::lchown(directoryEntry().c_str(), owner, static_cast<gid_t>(-1)) == 0;
}

// A way for the path above the log file to be steered, and whether the log may be opened through it.
struct SteeredPath {
  const char* name;
  bool (*steer)();  // false when this process cannot set it up
  bool accepted;
};

const SteeredPath kSteeredPaths[] = {
    {"the directory above belongs to another user", [] { return giveToNobody(parentEntry()); }, false},
    {"the directory above is writable by its group", [] { return ::chmod(parentEntry().c_str(), 0775) == 0; },
     false},
    {"the directory above is writable by all, with the sticky bit, as /tmp is",
     [] { return ::chmod(parentEntry().c_str(), 01777) == 0; }, true},
    {"the log directory is another user's link, in a sticky directory, to a private one of this user",
     [] {
       uid_t uid = 0;
       gid_t gid = 0;
       nobodyIds(uid, gid);
       return ::chmod(parentEntry().c_str(), 01777) == 0 && linkToPrivate(uid);
     },
     false},
    {"the log directory is root's link to a private directory of this user", [] { return linkToPrivate(0); },
     true},
    {"a directory further up is another user's link",
     [] {
       const std::string real = parentEntry() + ".real";
       return ::rename(parentEntry().c_str(), real.c_str()) == 0 &&
              ::symlink(real.c_str(), parentEntry().c_str()) == 0 && giveToNobody(parentEntry());
     },
     false},
};

// Puts the path above the log file back as it was before a SteeredPath, with a fresh log directory.
void unsteer() {
  std::error_code error;
  const std::string real = parentEntry() + ".real";
  if (fs::is_symlink(parentEntry(), error)) {
    fs::remove(parentEntry(), error);
    ::rename(real.c_str(), parentEntry().c_str());
  }
  fs::remove(directoryEntry(), error);  // a link in the log directory's place
  fs::remove_all(privateEntry(), error);
  ::chmod(parentEntry().c_str(), 0755);
  ::lchown(parentEntry().c_str(), ::geteuid(), ::getegid());
  test::removeLogDirectory();
  test::createLogDirectory();
}

TEST_F(LogFaultTest, PathThatOthersMaySteerAboveTheFileIsRefusedAsAFailedOpen) {
  for (const SteeredPath& c : kSteeredPaths) {
    SCOPED_TRACE(c.name);
    unsteer();
    if (!c.steer()) {
      std::printf("cannot set up here, not checked: %s\n", c.name);
      unsteer();
      continue;
    }
    expectOpenAccepted(c.accepted);
    std::error_code error;
    if (!c.accepted && fs::is_directory(privateEntry(), error)) {
      EXPECT_TRUE(fs::is_empty(privateEntry())) << "a record reached the private directory";
    }
    unsteer();
  }
}

// The size of the one log file in the directory.
off_t logFileSize() {
  const Strings files = test::logFiles();
  struct stat info {};
  if (files.size() != 1 || ::stat(files[0].c_str(), &info) != 0) {
    ADD_FAILURE() << files.size() << " log files";
    return 0;
  }
  return info.st_size;
}

TEST_F(LogFaultTest, WriteCutShortByTheFileSizeLimitKeepsTheFileAndGoesOnAfterIt) {
  constexpr int kAllowed = 20;  // "[YYYY-MM-DD hh:mm:ss" of the record that is cut
  const int status = inChild([] {
    std::signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead of killing the process
    EXPECT_TRUE(PluginOpenLog());
    PluginLog("fault", __FILE__, __LINE__, "whole before the limit");
    rlimit original{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &original), 0);
    rlimit limited = original;
    limited.rlim_cur = static_cast<rlim_t>(logFileSize() + kAllowed);
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const std::string printed = printedBy([] {
      PluginLog("fault", __FILE__, __LINE__, "cut by the limit, %s", std::string(200, 'x').c_str());
      PluginLog("fault", __FILE__, __LINE__, "refused at the limit");
      EXPECT_FALSE(PluginOpenLog()) << "the file must stay open after a failed write";
    });
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &original), 0);
    EXPECT_EQ(printed, "");
    PluginLog("fault", __FILE__, __LINE__, "after the limit was lifted");
    PluginCloseLog();
    return 0;
  });
  ASSERT_EQ(status, 0);

  // The whole first record, the start of the cut one, and the next record right after it.
  const Strings files = test::logFiles();
  ASSERT_EQ(files.size(), 1u);
  const std::string bytes = test::readFile(files[0]);
  const std::size_t firstEnd = bytes.find('\n');
  ASSERT_NE(firstEnd, std::string::npos);
  test::Record record;
  ASSERT_TRUE(test::parseRecord(bytes.substr(0, firstEnd), record)) << bytes;
  EXPECT_EQ(record.message, "whole before the limit");
  const std::string rest = bytes.substr(firstEnd + 1);
  ASSERT_GT(rest.size(), static_cast<std::size_t>(kAllowed)) << bytes;
  EXPECT_TRUE(
      test::Pattern(R"(\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})").matchesWhole(rest.substr(0, kAllowed)))
      << rest;
  const std::string next = rest.substr(kAllowed);
  ASSERT_EQ(next.find('\n'), next.size() - 1) << rest;
  ASSERT_TRUE(test::parseRecord(next.substr(0, next.size() - 1), record)) << rest;
  EXPECT_EQ(record.message, "after the limit was lifted");
}

// Waits until the calendar second after `after` has begun, and returns it.
std::time_t nextSecondAfter(std::time_t after) {
  std::time_t now = std::time(nullptr);
  while (now <= after) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = std::time(nullptr);
  }
  return now;
}

// True when the record's date and time are those of some second from `from` to `to`, shifted east of
// UTC by `offset` seconds.
bool showsTimeIn(const test::Record& record, std::time_t from, std::time_t to, long offset) {
  for (std::time_t second = from; second <= to; ++second) {
    const std::time_t shifted = second + offset;
    std::tm fields{};
    ::gmtime_r(&shifted, &fields);
    if (record.year == fields.tm_year + 1900 && record.month == fields.tm_mon + 1 &&
        record.day == fields.tm_mday && record.hour == fields.tm_hour && record.minute == fields.tm_min &&
        record.second == fields.tm_sec) {
      return true;
    }
  }
  return false;
}

// The log's name for the given second, shifted east of UTC by `offset` seconds.
std::string fileNameIn(std::time_t second, long offset) {
  const std::time_t shifted = second + offset;
  std::tm fields{};
  ::gmtime_r(&shifted, &fields);
  char digits[32] = {};
  std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &fields);
  return test::logDirectory() + "rtc_plugin_" + digits + ".log";
}

TEST_F(LogFaultTest, TimeZoneChangeReachesTheNextSecondsRecordsAndTheNextFileName) {
  constexpr long kJapan = 9 * 3600;
  const int status = inChild([] {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    const std::time_t utcOpen = nextSecondAfter(std::time(nullptr));
    EXPECT_TRUE(PluginOpenLog());
    PluginLog("tz", __FILE__, __LINE__, "in UTC");
    const std::time_t utcDone = std::time(nullptr);

    ::setenv("TZ", "JST-9", 1);  // as a host changes it: no tzset of its own
    const std::time_t japanFrom = nextSecondAfter(utcDone);
    PluginLog("tz", __FILE__, __LINE__, "in Japan");
    PluginCloseLog();
    const std::time_t japanOpen = std::time(nullptr);
    EXPECT_TRUE(PluginOpenLog());
    const std::time_t japanDone = std::time(nullptr);
    PluginCloseLog();

    const Strings files = test::logFiles();
    EXPECT_EQ(files.size(), 2u);
    EXPECT_TRUE(std::find(files.begin(), files.end(), fileNameIn(utcOpen, 0)) != files.end() ||
                std::find(files.begin(), files.end(), fileNameIn(utcOpen + 1, 0)) != files.end());
    EXPECT_TRUE(std::find(files.begin(), files.end(), fileNameIn(japanOpen, kJapan)) != files.end() ||
                std::find(files.begin(), files.end(), fileNameIn(japanDone, kJapan)) != files.end())
        << "the second file is not named after the time in Japan";
    const std::vector<test::Record> records = test::logRecords();
    EXPECT_EQ(records.size(), 2u);
    if (records.size() == 2) {
      EXPECT_TRUE(showsTimeIn(records[0], utcOpen, utcDone, 0)) << records[0].hour;
      EXPECT_TRUE(showsTimeIn(records[1], japanFrom, japanOpen, kJapan))
          << "the record after the change shows hour " << records[1].hour;
    }
    return 0;
  });
  EXPECT_EQ(status, 0);
}

// Two TZ values for the same zones, and the zone file that the second needs, if any.
struct ZonePair {
  const char* name;
  const char* utc;
  const char* japan;
  const char* needs;
};

const ZonePair kZonePairs[] = {
    {"offsets_written_out", "UTC0", "JST-9", nullptr},
    {"zone_files", "Etc/UTC", "Asia/Tokyo", "/usr/share/zoneinfo/Asia/Tokyo"},
};

// gtest prints a row by its name, which the test's name also ends in.
void PrintTo(const ZonePair& zones, std::ostream* out) {
  *out << zones.name;
}

class LogZoneTest : public LogFaultTest, public ::testing::WithParamInterface<ZonePair> {};

// In this process, not a child: this one is the first to ask the C library for the zone. One process
// per pair, so that the pairs wait for their second boundaries side by side.
TEST_P(LogZoneTest, ZoneThatAShortLivedThreadSetAndTheHostSetBackGivesEveryThreadTheRightHour) {
  constexpr long kJapan = 9 * 3600;
  const ZonePair& zones = GetParam();
  if (zones.needs != nullptr && !fs::exists(zones.needs)) {
    GTEST_SKIP() << "no " << zones.needs << " here";
  }
  const test::SavedTimeZone saved;
  ::setenv("TZ", zones.utc, 1);
  const std::time_t utcOpen = std::time(nullptr);
  ASSERT_TRUE(PluginOpenLog());
  PluginLog("tz", __FILE__, __LINE__, "main thread");
  std::thread([&zones] {
    ::setenv("TZ", zones.japan, 1);
    PluginLog("tz", __FILE__, __LINE__, "short-lived thread");
  }).join();
  const std::time_t japanDone = std::time(nullptr);
  std::thread([&zones] { ::setenv("TZ", zones.utc, 1); }).join();  // the host sets it back
  // A later second than the short-lived thread's record, so that the main thread's next record cannot
  // reuse a conversion made for that second.
  const std::time_t utcAgain = nextSecondAfter(japanDone);
  PluginLog("tz", __FILE__, __LINE__, "main thread again");
  PluginCloseLog();
  const std::time_t reopen = nextSecondAfter(std::time(nullptr));  // a name of its own
  ASSERT_TRUE(PluginOpenLog());
  const std::time_t reopenDone = std::time(nullptr);
  PluginCloseLog();

  // The name of a file opened from one second to another: either's, or one between them.
  const auto namedIn = [](const std::string& file, std::time_t from, std::time_t to) {
    for (std::time_t second = from; second <= to; ++second) {
      if (file == fileNameIn(second, 0)) {
        return true;
      }
    }
    return false;
  };
  const Strings files = test::logFiles();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_TRUE(namedIn(files[0], utcOpen, japanDone)) << files[0];
  EXPECT_TRUE(namedIn(files[1], reopen, reopenDone)) << "the next file is not named after UTC: " << files[1];
  const std::vector<test::Record> records = test::logRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(showsTimeIn(records[0], utcOpen, japanDone, 0)) << records[0].hour;
  EXPECT_TRUE(showsTimeIn(records[1], utcOpen, japanDone, kJapan)) << records[1].hour;
  EXPECT_TRUE(showsTimeIn(records[2], utcAgain, reopen, 0))
      << "the main thread's record after the host set UTC back shows hour " << records[2].hour;
}

INSTANTIATE_TEST_SUITE_P(Zones, LogZoneTest, ::testing::ValuesIn(kZonePairs),
                         [](const ::testing::TestParamInfo<ZonePair>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(LogFaultTest, ChildForkedWhileAnotherThreadWritesCanStillLog) {
  ASSERT_TRUE(PluginOpenLog());
  std::atomic<bool> writing{true};  // relaxed is enough: only ends the writer's loop
  std::atomic<bool> wrote{false};   // relaxed: a handshake that publishes nothing
  std::thread writer([&] {
    while (writing.load(std::memory_order_relaxed)) {
      PluginLog("fault", __FILE__, __LINE__, "parent keeps writing");
      wrote.store(true, std::memory_order_relaxed);
    }
  });
  // The writer holds the log's lock most of the time, so once it writes, some forks land while it is
  // taken.
  while (!wrote.load(std::memory_order_relaxed)) {
    std::this_thread::yield();
  }
  for (int i = 0; i < 40; ++i) {
    const int status = inChild([] {
      ::alarm(5);  // a child stuck on an inherited lock dies of SIGALRM instead of hanging the test
      PluginLog("fault", __FILE__, __LINE__, "child writes");
      PluginCloseLog();
      return 0;
    });
    EXPECT_EQ(status, 0) << "fork " << i;
    if (status != 0) {
      break;  // the writer must still be joined
    }
  }
  writing.store(false, std::memory_order_relaxed);
  writer.join();
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
