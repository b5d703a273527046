#include "RunSummary.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "HostProcess.h"
#include "LibraryRecords.h"
#include "LogRecord.h"
#include "ToolText.h"

namespace zorv::skiv::examples {
namespace {

namespace fs = std::filesystem;

// The plugins' own records listed in the summary; a plugin that logs per frame is summed up.
constexpr std::size_t kOthersRecordsShown = 8;
// The different texts of plugin failures listed; the rest are counted with the first ones' records.
constexpr std::size_t kFaultTextsShown = 8;

// The name the library gives a log file opened now.
std::string logFileNameNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  char digits[32] = {};
  std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &local);
  return std::string("rtc_plugin_") + digits + ".log";
}

// The log files of the directory that this run may write to.
std::vector<fs::path> filesSince(const std::string& directory, const std::string& firstName) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("rtc_plugin_", 0) == 0 && name >= firstName && entry.is_regular_file(error)) {
      files.push_back(entry.path());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

LogWatch::LogWatch(std::string directoryToWatch) : directory(std::move(directoryToWatch)) {
  firstName = logFileNameNow();
  if (directory.empty()) {
    return;
  }
  std::error_code error;
  // The library refuses a directory that group or others may write to, so the one made here is owner
  // writable only, whatever the umask.
  if (fs::create_directories(directory, error) && !error) {
    fs::permissions(directory, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove,
                    error);
  }
  if (error) {
    std::fprintf(stderr, "cannot create the log directory %s: %s; the library will write no log there\n",
                 directory.c_str(), error.message().c_str());
  }
  for (const fs::path& file : filesSince(directory, firstName)) {
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error) {
      sizeAtStart[fs::weakly_canonical(file, error).string()] = size;
    }
  }
}

void LogWatch::findOpenedFile() {
#if defined(__linux__)
  std::error_code error;
  for (const auto& fd : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code unreadable;
    const fs::path target = fs::read_symlink(fd.path(), unreadable);
    const std::string name = target.filename().string();
    if (!unreadable && name.rfind("rtc_plugin_", 0) == 0 && target.extension() == ".log") {
      opened = target.string();
      return;
    }
  }
#endif
}

std::vector<std::string> LogWatch::files() const {
  if (!opened.empty()) {
    return {opened};
  }
  std::vector<std::string> list;
  if (!directory.empty()) {
    for (const fs::path& file : filesSince(directory, firstName)) {
      std::error_code error;
      list.push_back(fs::weakly_canonical(file, error).string());
    }
  }
  return list;
}

long LogWatch::print(std::FILE* out) const {
  const std::vector<std::string> logFiles = files();
  if (logFiles.empty()) {
#if defined(__linux__)
    std::fprintf(out, "  log: the library opened no log file, so this run left no records%s%s\n",
                 directory.empty() ? "" : "; none either in ", directory.c_str());
#else
    // Here the host cannot see which file the library opened: only a directory it is told.
    if (directory.empty()) {
      std::fprintf(out,
                   "  log: give --log-dir, the directory that library logs into, to count its records\n");
    } else {
      std::fprintf(out, "  no log records of this run in %s\n", directory.c_str());
    }
#endif
    return 0;
  }
  const std::vector<std::int32_t> threads = hostThreads();
  long files = 0;
  std::vector<std::string> others;                   // what the plugins wrote, shown after the counts
  std::vector<std::pair<std::string, long>> faults;  // each text once, in the order first seen
  long faultRecords = 0;
  for (const std::string& file : logFiles) {
    const auto known = sizeAtStart.find(file);
    std::ifstream in(file, std::ios::binary);
    if (known != sizeAtStart.end()) {
      in.seekg(static_cast<std::streamoff>(known->second));
    }
    long records = 0;
    for (std::string line; std::getline(in, line);) {
      logtool::Record record;
      const bool parsed = logtool::parseLine(line, record).status == logtool::LineStatus::Record;
      if (parsed && !threads.empty() && !std::binary_search(threads.begin(), threads.end(), record.thread)) {
        continue;  // another process's
      }
      ++records;
      if (!parsed) {
        continue;
      }
      const std::string message(record.message);
      if (record.tag != logtool::kLibraryTag) {
        others.push_back(std::string(record.tag) + ": " + message);
      } else if (logtool::isPluginFault(message)) {
        ++faultRecords;
        const auto same = std::find_if(faults.begin(), faults.end(),
                                       [&](const auto& fault) { return fault.first == message; });
        if (same != faults.end()) {
          ++same->second;
        } else if (faults.size() < kFaultTextsShown) {
          faults.emplace_back(message, 1);
        }
      }
    }
    if (records > 0) {
      std::fprintf(out, "  log file %s: %s of this run\n", file.c_str(),
                   counted(records, "record", "records").c_str());
      ++files;
    }
  }
  long listed = 0;
  for (const auto& [text, count] : faults) {
    std::fprintf(out, "  plugin failure recorded by the library: %s (%ld %s)\n",
                 tooltext::escapeForTerminal(text).c_str(), count, count == 1 ? "record" : "records");
    listed += count;
  }
  if (faultRecords > listed) {
    std::fprintf(out, "  and %s of plugin failures with other texts\n",
                 counted(faultRecords - listed, "more record", "more records").c_str());
  }
  const std::size_t shown = std::min<std::size_t>(others.size(), kOthersRecordsShown);
  for (std::size_t i = 0; i < shown; ++i) {
    std::fprintf(out, "  record of %s\n", tooltext::escapeForTerminal(others[i]).c_str());
  }
  if (others.size() > shown) {
    const std::size_t more = others.size() - shown;
    std::fprintf(out, "  and %zu more %s of the plugins\n", more, more == 1 ? "record" : "records");
  }
  if (files == 0) {
    std::fprintf(out, "  no log records of this run in %s\n", logFiles.front().c_str());
  }
  return faultRecords;
}

std::string counted(long count, const char* singular, const char* plural) {
  return std::to_string(count) + " " + (count == 1 ? singular : plural);
}

long printSummary(std::FILE* out, const std::string& title, double seconds,
                  const std::vector<PathFrames>& paths, const HostPlugins& plugins, const LogWatch& log) {
  const int registered = plugins.registeredCount();
  std::fprintf(out, "%s: %.2f s, %d %s registered\n", title.c_str(), seconds, registered,
               registered == 1 ? "plugin" : "plugins");
  std::fprintf(out, "  %-10s %8s %8s\n", "path", "frames", "fps");
  for (const PathFrames& path : paths) {
    std::fprintf(out, "  %-10s %8ld %8.1f\n", path.path, path.frames,
                 seconds > 0 ? static_cast<double>(path.frames) / seconds : 0.0);
  }
  plugins.printResults(out);
  return log.print(out);
}

}  // namespace zorv::skiv::examples
