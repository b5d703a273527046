#include "RunSummary.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ToolText.h"

namespace zorv::skiv::examples {
namespace {

namespace fs = std::filesystem;

// The plugins' own records listed in the summary; a plugin that logs per frame is summed up.
constexpr std::size_t kOthersRecordsShown = 8;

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

// "tag: message" of a record that a plugin or another module wrote, or empty for the library's own.
std::string othersRecord(const std::string& record) {
  const std::size_t tagStart = record.find('|');
  const std::size_t tagEnd = tagStart == std::string::npos ? tagStart : record.find('|', tagStart + 1);
  const std::size_t messageStart = tagEnd == std::string::npos ? tagEnd : record.find("] ", tagEnd);
  if (messageStart == std::string::npos) {
    return {};
  }
  const std::string tag = record.substr(tagStart + 1, tagEnd - tagStart - 1);
  return tag == "rtc plugin log" ? std::string() : tag + ": " + record.substr(messageStart + 2);
}

}  // namespace

LogWatch::LogWatch(std::string directoryToWatch) : directory(std::move(directoryToWatch)) {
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
    std::fprintf(stderr, "cannot create the log directory %s: %s; the library will write no log\n",
                 directory.c_str(), error.message().c_str());
  }
  firstName = logFileNameNow();
  for (const fs::path& file : filesSince(directory, firstName)) {
    const std::uintmax_t size = fs::file_size(file, error);
    if (!error) {
      sizeAtStart[file.filename().string()] = size;
    }
  }
}

void LogWatch::print(std::FILE* out) const {
  if (directory.empty()) {
    std::fprintf(out, "  log: give --log-dir to count the records of the library loaded\n");
    return;
  }
  long files = 0;
  std::vector<std::string> others;  // what the plugins wrote, shown after the counts
  for (const fs::path& file : filesSince(directory, firstName)) {
    const auto known = sizeAtStart.find(file.filename().string());
    std::ifstream in(file, std::ios::binary);
    if (known != sizeAtStart.end()) {
      in.seekg(static_cast<std::streamoff>(known->second));
    }
    long records = 0;
    for (std::string record; std::getline(in, record); ++records) {
      std::string other = othersRecord(record);
      if (!other.empty()) {
        others.push_back(std::move(other));
      }
    }
    if (records > 0) {
      std::fprintf(out, "  log file %s: %ld records of this run\n", file.string().c_str(), records);
      ++files;
    }
  }
  const std::size_t shown = std::min<std::size_t>(others.size(), kOthersRecordsShown);
  for (std::size_t i = 0; i < shown; ++i) {
    std::fprintf(out, "  record of %s\n", tooltext::escapeForTerminal(others[i]).c_str());
  }
  if (others.size() > shown) {
    std::fprintf(out, "  and %zu more records of the plugins\n", others.size() - shown);
  }
  if (files == 0) {
    std::fprintf(out, "  no log records were written to %s\n", directory.c_str());
  }
}

void printSummary(std::FILE* out, const std::string& title, double seconds,
                  const std::vector<PathFrames>& paths, const HostPlugins& plugins, const LogWatch& log) {
  std::fprintf(out, "%s: %.2f s, %d plugins registered\n", title.c_str(), seconds, plugins.registeredCount());
  std::fprintf(out, "  %-10s %8s %8s\n", "path", "frames", "fps");
  for (const PathFrames& path : paths) {
    std::fprintf(out, "  %-10s %8ld %8.1f\n", path.path, path.frames,
                 seconds > 0 ? static_cast<double>(path.frames) / seconds : 0.0);
  }
  plugins.printResults(out);
  log.print(out);
}

}  // namespace zorv::skiv::examples
