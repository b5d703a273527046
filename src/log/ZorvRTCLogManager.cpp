#include "log/ZorvRTCLogManager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "ZorvSkivLogDirectory.h"
#include "platform/Platform.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

// The process-wide log manager; set once from null and never cleared.
std::atomic<ZorvRTCLogManager*> gInstance{nullptr};

constexpr std::size_t kCanonicalPathBytes = 260;  // includes the terminating NUL

bool isTrailingSpace(char byte) {
  // isspace() of the default locale, without asking the locale: bytes at or above 0x80 never count.
  return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\v' || byte == '\f' || byte == '\r';
}

const char* baseName(const char* file) {
  const char* base = file;
  for (const char* p = file; *p != '\0'; ++p) {
    if (*p == '/' || *p == '\\') {
      base = p + 1;
    }
  }
  return base;
}

// Ends a started va_list on every way out of the scope, the allocation failure included.
struct VaListEnd {
  va_list& values;
  ~VaListEnd() { va_end(values); }
};

std::string formatValues(const char* format, ...) ZORV_SKIV_PRINTF_FORMAT(1, 2);
std::string formatValues(const char* format, ...) {
  va_list values;
  va_start(values, format);
  const VaListEnd end{values};
  return formatToString(format, values);
}

}  // namespace

ZorvRTCLogManager* ZorvRTCLogManager::instance() {
  // acquire: a thread that finds the pointer set sees the instance fully built.
  ZorvRTCLogManager* current = gInstance.load(std::memory_order_acquire);
  if (current != nullptr) {
    return current;
  }
  std::unique_ptr<ZorvRTCLogManager> fresh(new ZorvRTCLogManager());
  // acq_rel on success publishes our instance; acquire on failure reads the winner's.
  if (gInstance.compare_exchange_strong(current, fresh.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
    return fresh.release();
  }
  return current;  // another thread won; ours is destroyed here
}

bool ZorvRTCLogManager::open() {
  std::lock_guard<std::mutex> lock(mutex);
  if (fd != -1) {
    return false;
  }
  const std::string path = std::string(kLogDirectory) + logFileName();
  char canonical[kCanonicalPathBytes] = {};
  if (!platform::canonicalizePath(path.c_str(), canonical, sizeof canonical)) {
    return false;
  }
  fd = platform::openLogFile(canonical);
  return fd != -1;
}

void ZorvRTCLogManager::write(const char* record, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex);
  if (fd == -1) {
    return;
  }
  // One call in the normal case; an interrupted or partial write goes on with the rest.
  while (size > 0) {
    const std::ptrdiff_t written = platform::writeFile(fd, record, size);
    if (written < 0) {
      return;
    }
    record += written;
    size -= static_cast<std::size_t>(written);
  }
}

void ZorvRTCLogManager::close() {
  std::lock_guard<std::mutex> lock(mutex);
  if (fd != -1) {
    platform::closeFile(fd);
    fd = -1;
  }
}

std::string ZorvRTCLogManager::logFileName() {
  std::tm local{};
  platform::toLocalCalendarTime(std::time(nullptr), local);
  char digits[256] = {};
  std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &local);
  return std::string("rtc_plugin_") + digits + ".log";
}

std::string formatToString(const char* format, va_list values) {
  if (format == nullptr) {
    return std::string();
  }
  va_list measure;
  va_copy(measure, values);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length <= 0) {
    return std::string();
  }
  const std::size_t size = static_cast<std::size_t>(length) + 1;
  std::unique_ptr<char, void (*)(void*)> buffer(static_cast<char*>(std::malloc(size)), std::free);
  if (!buffer) {
    return std::string();
  }
  va_list fill;
  va_copy(fill, values);
  const int written = std::vsnprintf(buffer.get(), size, format, fill);
  va_end(fill);
  if (written <= 0) {
    return std::string();
  }
  return std::string(buffer.get());
}

std::string formatMessage(const char* format, va_list values) {
  std::string message = formatToString(format, values);
  std::size_t end = message.size();
  while (end > 0 && isTrailingSpace(message[end - 1])) {
    --end;
  }
  message.resize(end);
  return message;
}

std::string buildRecord(const char* tag, const char* file, std::int32_t line, const std::string& message) {
  const platform::LocalTime now = platform::localTimeNow();
  const char* base = file == nullptr ? "NULL" : baseName(file);
  return formatValues("[%04d-%02d-%02d %02d:%02d:%02d.%03d|%s|%s:%d|%d] %s\n", now.year, now.month, now.day,
                      now.hour, now.minute, now.second, now.millisecond, tag == nullptr ? "NULL" : tag, base,
                      static_cast<int>(line), static_cast<int>(platform::currentThreadId()), message.c_str());
}

}  // namespace skiv
}  // namespace zorv

using zorv::skiv::ZorvRTCLogManager;

extern "C" bool PluginOpenLog(void) {
  return ZorvRTCLogManager::instance()->open();
}

extern "C" void PluginLog(const char* tag, const char* file, int32_t line, const char* format, ...) {
  va_list values;
  va_start(values, format);
  std::string message;
  {
    const zorv::skiv::VaListEnd end{values};
    message = zorv::skiv::formatMessage(format, values);
  }
  const std::string record = zorv::skiv::buildRecord(tag, file, line, message);
  ZorvRTCLogManager::instance()->write(record.data(), record.size());
}

extern "C" void PluginCloseLog(void) {
  ZorvRTCLogManager::instance()->close();
}
