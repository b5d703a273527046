#include "log/ZorvRTCLogManager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <thread>
#include <utility>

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

// The text after the last slash or backslash, or the whole text when it holds neither.
const char* baseName(const char* file) {
  const char* slash = std::strrchr(file, '/');
  const char* backslash = std::strrchr(file, '\\');
  const char* last = slash;
  if (backslash != nullptr && (last == nullptr || backslash > last)) {
    last = backslash;
  }
  return last == nullptr ? file : last + 1;
}

// Ends a started va_list on every way out of the scope, the allocation failure included.
struct VaListEnd {
  va_list& values;
  ~VaListEnd() { va_end(values); }
};

std::size_t trimmedLength(const char* text, std::size_t length) {
  while (length > 0 && isTrailingSpace(text[length - 1])) {
    --length;
  }
  return length;
}

// The message as a view: the format itself when it holds no conversion, otherwise formatted into storage.
void messageOf(const char* format, va_list values, std::string& storage, const char*& text,
               std::size_t& length) {
  if (format == nullptr) {
    text = "";
    length = 0;
  } else if (std::strchr(format, '%') == nullptr) {
    text = format;
    length = trimmedLength(format, std::strlen(format));
  } else {
    storage = formatToString(format, values);
    storage.resize(trimmedLength(storage.data(), storage.size()));
    text = storage.data();
    length = storage.size();
  }
}

std::uint32_t magnitudeOf(std::int32_t value) {
  return value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
}

// The length of value as printf's "%0<width>d" prints it; width 0 is plain "%d".
std::size_t decimalLength(std::int32_t value, std::size_t width) {
  std::size_t length = value < 0 ? 2 : 1;
  for (std::uint32_t rest = magnitudeOf(value); rest >= 10; rest /= 10) {
    ++length;
  }
  return length < width ? width : length;
}

// Writes value as "%0<width>d" does and returns the end of what it wrote.
char* writeDecimal(char* out, std::int32_t value, std::size_t width) {
  char* const end = out + decimalLength(value, width);
  char* digit = end;
  std::uint32_t rest = magnitudeOf(value);
  do {
    *--digit = static_cast<char>('0' + rest % 10);
    rest /= 10;
  } while (rest != 0);
  char* const firstDigit = value < 0 ? out + 1 : out;
  while (digit > firstDigit) {
    *--digit = '0';
  }
  if (value < 0) {
    *out = '-';
  }
  return end;
}

char* writeText(char* out, const char* text, std::size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

// The parts of a record that stay the same for a thread within one second, rendered once:
// "[YYYY-MM-DD hh:mm:ss." and "|<thread>] ".
struct RenderedParts {
  std::uint32_t process = 0;  // the process that threadId belongs to; 0 until it is read
  std::int32_t threadId = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = -1;
  char secondText[80] = {};      // room for six fields of any int value
  std::size_t secondLength = 0;  // 0 until a second is rendered
  std::int32_t thread = 0;
  char threadText[16] = {};
  std::size_t threadLength = 0;  // 0 until the thread is rendered

  void renderSecond(const platform::LocalTime& time) {
    if (time.second == second && time.minute == minute && time.hour == hour && time.day == day &&
        time.month == month && time.year == year && secondLength != 0) {
      return;
    }
    char* out = secondText;
    *out++ = '[';
    out = writeDecimal(out, time.year, 4);
    *out++ = '-';
    out = writeDecimal(out, time.month, 2);
    *out++ = '-';
    out = writeDecimal(out, time.day, 2);
    *out++ = ' ';
    out = writeDecimal(out, time.hour, 2);
    *out++ = ':';
    out = writeDecimal(out, time.minute, 2);
    *out++ = ':';
    out = writeDecimal(out, time.second, 2);
    *out++ = '.';
    secondLength = static_cast<std::size_t>(out - secondText);
    year = time.year;
    month = time.month;
    day = time.day;
    hour = time.hour;
    minute = time.minute;
    second = time.second;
  }

  void renderThread(std::int32_t id) {
    if (threadLength != 0 && id == thread) {
      return;
    }
    char* out = threadText;
    *out++ = '|';
    out = writeDecimal(out, id, 0);
    *out++ = ']';
    *out++ = ' ';
    threadLength = static_cast<std::size_t>(out - threadText);
    thread = id;
  }
};

// One per thread: records of the same thread and second share their rendered parts.
thread_local RenderedParts tRenderedParts;

// The process word's values: 0 in a process that has not used the log, kAdopting while one thread
// builds the lock for it, and from kFirstProcess on the number of the process.
constexpr std::uint32_t kAdopting = 1;
constexpr std::uint32_t kFirstProcess = 2;

// The last process number handed out. Ordinary memory, so a child counts on from its parent's number.
std::atomic<std::uint32_t> gLastProcess{kFirstProcess - 1};

// One record's fields, measured once and then written into a buffer of exactly size() bytes.
class RecordLayout {
 public:
  RecordLayout(const platform::LocalTime& clock, std::int32_t threadId, const char* tagText, const char* file,
               std::int32_t sourceLine, const char* messageText, std::size_t messageSize)
      : parts(tRenderedParts),
        millisecond(clock.millisecond),
        tag(tagText == nullptr ? "NULL" : tagText),
        tagLength(std::strlen(tag)),
        base(file == nullptr ? "NULL" : baseName(file)),
        baseLength(std::strlen(base)),
        line(sourceLine),
        message(messageText),
        messageLength(messageSize) {
    parts.renderSecond(clock);
    parts.renderThread(threadId);
  }

  std::size_t size() const {
    // The bytes "|", "|", ":" and the final line feed, around the variable parts.
    return parts.secondLength + decimalLength(millisecond, 3) + 1 + tagLength + 1 + baseLength + 1 +
           decimalLength(line, 0) + parts.threadLength + messageLength + 1;
  }

  void write(char* out) const {
    out = writeText(out, parts.secondText, parts.secondLength);
    out = writeDecimal(out, millisecond, 3);
    *out++ = '|';
    out = writeText(out, tag, tagLength);
    *out++ = '|';
    out = writeText(out, base, baseLength);
    *out++ = ':';
    out = writeDecimal(out, line, 0);
    out = writeText(out, parts.threadText, parts.threadLength);
    out = writeText(out, message, messageLength);
    *out = '\n';
  }

 private:
  RenderedParts& parts;
  int millisecond;
  const char* tag;
  std::size_t tagLength;
  const char* base;
  std::size_t baseLength;
  std::int32_t line;
  const char* message;
  std::size_t messageLength;
};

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

std::uint32_t ZorvRTCLogManager::currentProcess() {
  std::atomic<std::uint32_t>& word = platform::processWord();
  // acquire: whoever reads the number sees the lock that was built for this process.
  const std::uint32_t number = word.load(std::memory_order_acquire);
  return number >= kFirstProcess ? number : adoptProcess(word);
}

std::uint32_t ZorvRTCLogManager::adoptProcess(std::atomic<std::uint32_t>& word) {
  ZorvRTCLogManager* const log = instance();
  std::uint32_t seen = 0;
  // acquire: a loser that reads a number here must see the lock that was built for it.
  if (word.compare_exchange_strong(seen, kAdopting, std::memory_order_acquire)) {
    // No thread of this process holds the lock or waits for it: all of them come through this word.
    ::new (&log->mutex) std::mutex();
    // relaxed: the counter orders nothing; the word's release below publishes the lock.
    const std::uint32_t number = gLastProcess.fetch_add(1, std::memory_order_relaxed) + 1;
    word.store(number, std::memory_order_release);
    return number;
  }
  while (seen < kFirstProcess) {  // another thread of this new process is building the lock
    std::this_thread::yield();
    seen = word.load(std::memory_order_acquire);
  }
  return seen;
}

std::mutex& ZorvRTCLogManager::lockOfThisProcess() {
  currentProcess();
  return mutex;
}

bool ZorvRTCLogManager::open() {
  std::lock_guard<std::mutex> lock(lockOfThisProcess());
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
  std::lock_guard<std::mutex> lock(lockOfThisProcess());  // only around the one write of a whole record
  if (fd != -1) {
    platform::appendToFile(fd, record, size);
  }
}

void ZorvRTCLogManager::close() {
  std::lock_guard<std::mutex> lock(lockOfThisProcess());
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
  std::string storage;
  const char* text = nullptr;
  std::size_t length = 0;
  messageOf(format, values, storage, text, length);
  return text == storage.data() ? std::move(storage) : std::string(text, length);
}

std::int32_t threadIdIn(std::uint32_t process) {
  RenderedParts& parts = tRenderedParts;
  if (parts.process != process) {  // first record of this thread, or of the thread that made this process
    parts.threadId = platform::currentThreadId();
    parts.process = process;
  }
  return parts.threadId;
}

std::string assembleRecord(const platform::LocalTime& time, std::int32_t thread, const char* tag,
                           const char* file, std::int32_t line, const char* message,
                           std::size_t messageLength) {
  const RecordLayout layout(time, thread, tag, file, line, message, messageLength);
  std::string record(layout.size(), '\0');
  layout.write(&record[0]);
  return record;
}

std::string buildRecord(const char* tag, const char* file, std::int32_t line, const std::string& message) {
  return assembleRecord(platform::localTimeNow(), threadIdIn(ZorvRTCLogManager::currentProcess()), tag, file,
                        line, message.data(), message.size());
}

}  // namespace skiv
}  // namespace zorv

using zorv::skiv::ZorvRTCLogManager;

extern "C" bool PluginOpenLog(void) {
  return ZorvRTCLogManager::instance()->open();
}

extern "C" void PluginLog(const char* tag, const char* file, int32_t line, const char* format, ...) {
  std::string storage;
  const char* message = nullptr;
  std::size_t messageLength = 0;
  {
    va_list values;
    va_start(values, format);
    const zorv::skiv::VaListEnd end{values};
    zorv::skiv::messageOf(format, values, storage, message, messageLength);
  }
  // The whole record is built here, outside the log's lock, into one buffer of exactly its size.
  const std::int32_t thread = zorv::skiv::threadIdIn(ZorvRTCLogManager::currentProcess());
  const std::string record = zorv::skiv::assembleRecord(zorv::skiv::platform::localTimeNow(), thread, tag,
                                                        file, line, message, messageLength);
  ZorvRTCLogManager::instance()->write(record.data(), record.size());
}

extern "C" void PluginCloseLog(void) {
  ZorvRTCLogManager::instance()->close();
}
