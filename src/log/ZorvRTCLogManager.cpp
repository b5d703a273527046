#include "log/ZorvRTCLogManager.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string_view>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ZorvSkivLogDirectory.h"
#include "platform/Platform.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace {

// The process-wide log manager; set once from null and never cleared.
std::atomic<ZorvRTCLogManager*> gInstance{nullptr};

constexpr std::size_t kCanonicalPathBytes = 260;  // includes the terminating NUL

// The process word's values: 0 in a process that has not used the log, kAdopting while one thread
// builds the lock for it, and from kFirstProcess on the number of the process.
constexpr std::uint32_t kAdopting = 1;
constexpr std::uint32_t kFirstProcess = 2;

// The last process number handed out. Ordinary memory, so a child counts on from its parent's number.
std::atomic<std::uint32_t> gLastProcess{kFirstProcess - 1};

// The record path's small helpers go inline into it whatever the compiler's size estimate says:
// a call costs more than most of them do.
#if defined(__GNUC__)
#define ZORV_SKIV_INLINE inline __attribute__((always_inline))
#else
#define ZORV_SKIV_INLINE inline
#endif

ZORV_SKIV_INLINE bool isTrailingSpace(char byte) {
  // isspace() of the default locale, without asking the locale: bytes at or above 0x80 never count.
  // One comparison for the usual last byte, which is above the space.
  return static_cast<unsigned char>(byte) <= ' ' && (byte == ' ' || (byte >= '\t' && byte <= '\r'));
}

ZORV_SKIV_INLINE std::size_t trimmedLength(const char* text, std::size_t length) {
  while (length > 0 && isTrailingSpace(text[length - 1])) {
    --length;
  }
  return length;
}

// Where the base name of the length bytes of path starts: after its last slash or backslash, else at 0.
// Scans from the end, sixteen bytes at a time where the processor allows, never outside the path.
ZORV_SKIV_INLINE std::size_t afterLastSeparator(const char* path, std::size_t length) {
  std::size_t end = length;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i backslash = _mm_set1_epi8('\\');
  while (end >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(path + end - 16));
    const int separators =
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, slash), _mm_cmpeq_epi8(bytes, backslash)));
    if (separators != 0) {
      return end - 16 + static_cast<std::size_t>(32 - __builtin_clz(static_cast<unsigned>(separators)));
    }
    end -= 16;
  }
#endif
  while (end > 0 && path[end - 1] != '/' && path[end - 1] != '\\') {
    --end;
  }
  return end;
}

// The base name of file, found with one pass for its length and one from its end back to its last separator.
ZORV_SKIV_INLINE std::string_view baseNameIn(const char* file) {
  if (file == nullptr) {
    return std::string_view("NULL", 4);
  }
  const std::size_t length = std::strlen(file);
  const std::size_t start = afterLastSeparator(file, length);
  return std::string_view(file + start, length - start);
}

// Copies length bytes, at most MaxLength: short texts, the usual case, with a few overlapping moves
// instead of a call.
template <std::size_t MaxLength = SIZE_MAX>
ZORV_SKIV_INLINE char* copyText(char* out, const char* text, std::size_t length) {
  if (MaxLength > 32 && length > 32) {
    std::memcpy(out, text, length);
  } else if (MaxLength >= 16 && length >= 16) {
    std::memcpy(out, text, 16);
    std::memcpy(out + length - 16, text + length - 16, 16);
  } else if (length >= 8) {
    std::memcpy(out, text, 8);
    std::memcpy(out + length - 8, text + length - 8, 8);
  } else if (length >= 4) {
    std::memcpy(out, text, 4);
    std::memcpy(out + length - 4, text + length - 4, 4);
  } else if (length > 0) {
    out[0] = text[0];
    out[length / 2] = text[length / 2];
    out[length - 1] = text[length - 1];
  }
  return out + length;
}

// "00" to "99", two bytes each.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// A decimal as printf's "%0<width>d" prints it, rendered backwards into its own small buffer.
class Decimal {
 public:
  ZORV_SKIV_INLINE Decimal(std::int32_t value, std::size_t width) {
    char* const end = digits + sizeof digits;
    char* first = end;
    std::uint32_t rest =
        value < 0 ? 0u - static_cast<std::uint32_t>(value) : static_cast<std::uint32_t>(value);
    while (rest >= 100) {
      first -= 2;
      std::memcpy(first, kDigitPairs + 2 * (rest % 100), 2);
      rest /= 100;
    }
    if (rest >= 10) {
      first -= 2;
      std::memcpy(first, kDigitPairs + 2 * rest, 2);
    } else {
      *--first = static_cast<char>('0' + rest);
    }
    const std::size_t digitsWidth = value < 0 && width > 0 ? width - 1 : width;  // the sign counts
    while (static_cast<std::size_t>(end - first) < digitsWidth) {
      *--first = '0';
    }
    if (value < 0) {
      *--first = '-';
    }
    text = first;
    length = static_cast<std::size_t>(end - first);
  }

  const char* text;
  std::size_t length;  // at most kMostBytes

  static constexpr std::size_t kMostBytes = 11;  // "-2147483648"; the widths asked for are smaller

 private:
  char digits[kMostBytes];
};

// A clock's millisecond, 0 to 999, as "%03d" prints it: three digits, no loop.
ZORV_SKIV_INLINE char* writeMillisecond(char* out, std::int32_t millisecond) {
  const std::uint32_t value = static_cast<std::uint32_t>(millisecond);
  const std::uint32_t hundreds = value / 100;
  out[0] = static_cast<char>('0' + hundreds);
  std::memcpy(out + 1, kDigitPairs + 2 * (value - 100 * hundreds), 2);
  return out + 3;
}

ZORV_SKIV_INLINE bool isClockMillisecond(std::int32_t millisecond) {
  return millisecond >= 0 && millisecond <= 999;
}

// "[YYYY-MM-DD hh:mm:ss." for time; returns its length. out has room for six fields of any int value.
std::size_t renderSecond(const platform::LocalTime& time, char* out) {
  char* const start = out;
  const auto field = [&out](char before, int value, std::size_t width) {
    *out++ = before;
    const Decimal decimal(value, width);
    out = copyText<Decimal::kMostBytes>(out, decimal.text, decimal.length);
  };
  field('[', time.year, 4);
  field('-', time.month, 2);
  field('-', time.day, 2);
  field(' ', time.hour, 2);
  field(':', time.minute, 2);
  field(':', time.second, 2);
  *out++ = '.';
  return static_cast<std::size_t>(out - start);
}

// "|<thread>] "; returns its length.
std::size_t renderThread(std::int32_t thread, char* out) {
  char* const start = out;
  *out++ = '|';
  const Decimal decimal(thread, 0);
  out = copyText<Decimal::kMostBytes>(out, decimal.text, decimal.length);
  *out++ = ']';
  *out++ = ' ';
  return static_cast<std::size_t>(out - start);
}

constexpr std::size_t kSecondTextBytes = 80;  // six fields of any int value, their separators and '.'
constexpr std::size_t kThreadTextBytes = 16;

// What a thread keeps between its records: the text of the second it last stamped, and of its own id
// in the process it last logged in.
struct ThreadRecordState {
  std::int64_t second = INT64_MIN;  // the clock second that secondText renders; none yet
  std::size_t secondLength = 0;
  std::uint32_t process = 0;  // the process whose thread threadText renders; 0 until one is rendered
  std::size_t threadLength = 0;
  char secondText[kSecondTextBytes] = {};  // initialised, so that the state is built without code
  char threadText[kThreadTextBytes] = {};
};

// Reached once per record: a thread-local in a shared object costs a call per access.
thread_local ThreadRecordState tRecordState;

// The calling thread's state. Its address is computed once per call and kept: left to itself, the
// compiler asks for it again at every use after a call, each time a call of its own in a shared object.
ZORV_SKIV_INLINE ThreadRecordState& threadRecordState() {
  ThreadRecordState* state = &tRecordState;
#if defined(__GNUC__)
  asm("" : "+r"(state));  // an opaque value from here on
#endif
  return *state;
}

// The record's fields as texts, measured once, then written into a buffer of exactly size() bytes.
struct RecordFields {
  std::string_view second;  // "[YYYY-MM-DD hh:mm:ss."
  std::int32_t millisecond;
  std::size_t millisecondLength;
  std::string_view tag;
  std::string_view base;
  Decimal line;
  std::string_view thread;  // "|<thread>] "
  std::string_view message;

  ZORV_SKIV_INLINE RecordFields(std::string_view secondText, std::int32_t clockMillisecond,
                                const char* tagText, const char* file, std::int32_t sourceLine,
                                std::string_view threadText, std::string_view messageText)
      : second(secondText),
        millisecond(clockMillisecond),
        millisecondLength(isClockMillisecond(clockMillisecond) ? 3 : Decimal(clockMillisecond, 3).length),
        tag(tagText == nullptr ? std::string_view("NULL", 4) : std::string_view(tagText)),
        base(baseNameIn(file)),
        line(sourceLine, 0),
        thread(threadText),
        message(messageText) {}

  ZORV_SKIV_INLINE std::size_t size() const {
    // The bytes "|", "|", ":" and the final line feed, around the variable parts.
    return second.size() + millisecondLength + 1 + tag.size() + 1 + base.size() + 1 + line.length +
           thread.size() + message.size() + 1;
  }

  ZORV_SKIV_INLINE void write(char* out) const {
    out = copyText<kSecondTextBytes>(out, second.data(), second.size());
    if (isClockMillisecond(millisecond)) {
      out = writeMillisecond(out, millisecond);
    } else {  // any other value, as "%03d" prints it
      const Decimal decimal(millisecond, 3);
      out = copyText<Decimal::kMostBytes>(out, decimal.text, decimal.length);
    }
    *out++ = '|';
    out = copyText(out, tag.data(), tag.size());
    *out++ = '|';
    out = copyText(out, base.data(), base.size());
    *out++ = ':';
    out = copyText<Decimal::kMostBytes>(out, line.text, line.length);
    out = copyText<kThreadTextBytes>(out, thread.data(), thread.size());
    out = copyText(out, message.data(), message.size());
    *out = '\n';
  }
};

// Builds the record on the stack when it fits, else in a heap buffer of exactly its size, and hands it
// to use.
template <typename Use>
ZORV_SKIV_INLINE void withRecord(const RecordFields& fields, Use use) {
  const std::size_t size = fields.size();
  if (size <= kStackRecordBytes) {
    char record[kStackRecordBytes];
    fields.write(record);
    use(record, size);
  } else {
    const std::unique_ptr<char[]> record(new char[size]);
    fields.write(record.get());
    use(record.get(), size);
  }
}

// Room for a message formatted from conversions: the stack for one that fits, the heap for a longer one.
struct MessageBuffer {
  char stack[kStackMessageBytes];
  std::unique_ptr<char, void (*)(void*)> heap{nullptr, std::free};
};

// The message of a format with conversions: formatted once into the stack buffer, or, when it does not
// fit, a second time into a heap buffer of exactly the size the first pass reported. Up to its first NUL
// and without trailing whitespace; empty when formatting fails or yields nothing.
std::string_view formatConversions(const char* format, va_list values, MessageBuffer& buffer) {
  va_list pass;
  va_copy(pass, values);
  const int formatted = std::vsnprintf(buffer.stack, sizeof buffer.stack, format, pass);
  va_end(pass);
  if (formatted <= 0) {
    return std::string_view();
  }
  const char* text = buffer.stack;
  const std::size_t size = static_cast<std::size_t>(formatted) + 1;  // with the NUL
  if (size > sizeof buffer.stack) {
    buffer.heap.reset(static_cast<char*>(std::malloc(size)));
    if (!buffer.heap) {
      return std::string_view();
    }
    va_copy(pass, values);
    const int written = std::vsnprintf(buffer.heap.get(), size, format, pass);
    va_end(pass);
    if (written <= 0) {
      return std::string_view();
    }
    text = buffer.heap.get();
  }
  return std::string_view(text, trimmedLength(text, std::strlen(text)));  // up to the first NUL
}

// The message of a format without conversions, as the library's own records have: the format itself,
// trimmed, and the empty message for a null format. False, leaving message alone, for any other format.
ZORV_SKIV_INLINE bool plainMessage(const char* format, std::string_view& message) {
  const char* const text = format == nullptr ? "" : format;
  const char* const percent = platform::findByteOrEnd(text, '%');
  if (*percent != '\0') {
    return false;
  }
  message = std::string_view(text, trimmedLength(text, static_cast<std::size_t>(percent - text)));
  return true;
}

// The message: the format itself when it holds no conversion, otherwise formatted into buffer.
std::string_view messageOf(const char* format, va_list values, MessageBuffer& buffer) {
  std::string_view message;
  return plainMessage(format, message) ? message : formatConversions(format, values, buffer);
}

// The process-wide instance: a load in the usual case, the creating call only until it exists.
ZORV_SKIV_INLINE ZorvRTCLogManager* logManager() {
  // acquire: a thread that finds the pointer set sees the instance fully built.
  ZorvRTCLogManager* const current = gInstance.load(std::memory_order_acquire);
  return current != nullptr ? current : ZorvRTCLogManager::instance();
}

// Ends a started va_list on every way out of the scope, the allocation failure included.
struct VaListEnd {
  va_list& values;
  ~VaListEnd() { va_end(values); }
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
    // A fork copies the descriptors before the memory: a number stored between the two names nothing
    // in this process, or a file that another thread opened, and is given up.
    platform::FileIdentity found;
    if (log->fd != -1 && (!platform::identityOf(log->fd, found) || !(found == log->file))) {
      log->fd = -1;
    }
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
  const std::int32_t opened = platform::openLogFile(canonical);
  if (opened == -1) {
    return false;
  }
  platform::identityOf(opened, file);
  // The identity is stored first. A child whose copy of memory has the number without it gives the
  // number up, as it does a number that names no file of its own.
  std::atomic_signal_fence(std::memory_order_seq_cst);  // keeps the compiler to this order
  fd = opened;
  return true;
}

void ZorvRTCLogManager::write(const char* record, std::size_t size) {
  currentProcess();
  writeInThisProcess(record, size);
}

void ZorvRTCLogManager::writeInThisProcess(const char* record, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex);  // only around the one write of a whole record
  if (fd != -1) {
    platform::appendToFile(fd, record, size);
  }
}

void ZorvRTCLogManager::close() {
  std::lock_guard<std::mutex> lock(lockOfThisProcess());
  if (fd != -1) {
    // The number is given up before the descriptor is closed: a child forked between the two keeps
    // -1 and an unnamed descriptor, never a number that its own next open may be given again.
    const std::int32_t closing = fd;
    fd = -1;
    // The kernel's own locks order the store before the close for a fork in another thread; this keeps
    // the compiler from moving it past the call.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    platform::closeFile(closing);
  }
}

std::string ZorvRTCLogManager::logFileName() {
  // The records' own clock: a name and the records written in its second show the same local time,
  // and a child forked while another thread was in the C library's time functions does not wait.
  const platform::LocalTime local = platform::localTimeNow();
  char digits[80] = {};  // "%Y%m%d%H%M%S": fourteen digits for a four-digit year
  std::snprintf(digits, sizeof digits, "%04d%02d%02d%02d%02d%02d", local.year, local.month, local.day,
                local.hour, local.minute, local.second);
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
  MessageBuffer buffer;
  const std::string_view message = messageOf(format, values, buffer);
  return std::string(message.data(), message.size());
}

std::string_view baseNameOf(const char* file) {
  return baseNameIn(file);
}

std::string assembleRecord(const platform::LocalTime& time, std::int32_t thread, const char* tag,
                           const char* file, std::int32_t line, const char* message,
                           std::size_t messageLength) {
  char secondText[kSecondTextBytes];
  char threadText[kThreadTextBytes];
  const std::string_view second{secondText, renderSecond(time, secondText)};
  const std::string_view threadPart{threadText, renderThread(thread, threadText)};
  std::string record;
  withRecord(RecordFields(second, time.millisecond, tag, file, line, threadPart,
                          std::string_view(message, messageLength)),
             [&record](const char* bytes, std::size_t size) { record.assign(bytes, size); });
  return record;
}

namespace {

// Stamps message with the calling thread's clock and id and builds the record, outside the log's lock,
// then hands it to use, in a process whose log lock is its own. The thread's state is reached once.
template <typename Use>
ZORV_SKIV_INLINE void stampRecord(const char* tag, const char* file, std::int32_t line,
                                  std::string_view message, Use use) {
  ThreadRecordState& state = threadRecordState();
  const platform::ClockReading clock = platform::readClock();
  if (clock.second != state.second) {
    state.secondLength = renderSecond(platform::localTimeOf(clock), state.secondText);
    state.second = clock.second;
  }
  const std::uint32_t process = ZorvRTCLogManager::currentProcess();
  if (state.process != process) {  // first record of this thread, or of the thread that made this process
    state.threadLength = renderThread(platform::currentThreadId(), state.threadText);
    state.process = process;
  }
  withRecord(RecordFields(std::string_view(state.secondText, state.secondLength), clock.millisecond, tag,
                          file, line, std::string_view(state.threadText, state.threadLength), message),
             use);
}

// Hands a record that stampRecord built to the process-wide log.
struct WriteToLog {
  ZORV_SKIV_INLINE void operator()(const char* record, std::size_t size) const {
    logManager()->writeInThisProcess(record, size);
  }
};

// A record whose format holds conversions: formatted first, into the stack or the heap.
void logFormatted(const char* tag, const char* file, std::int32_t line, const char* format, va_list values) {
  MessageBuffer buffer;
  stampRecord(tag, file, line, formatConversions(format, values, buffer), WriteToLog());
}

}  // namespace

std::string buildRecord(const char* tag, const char* file, std::int32_t line, const std::string& message) {
  std::string record;
  stampRecord(tag, file, line, std::string_view(message.data(), message.size()),
              [&record](const char* bytes, std::size_t size) { record.assign(bytes, size); });
  return record;
}

}  // namespace skiv
}  // namespace zorv

using zorv::skiv::ZorvRTCLogManager;

extern "C" bool PluginOpenLog(void) {
  return ZorvRTCLogManager::instance()->open();
}

extern "C" void PluginLog(const char* tag, const char* file, int32_t line, const char* format, ...) {
  using namespace zorv::skiv;
  std::string_view message;
  if (plainMessage(format, message)) {
    stampRecord(tag, file, line, message, WriteToLog());
    return;
  }
  va_list values;
  va_start(values, format);
  const VaListEnd end{values};
  logFormatted(tag, file, line, format, values);
}

extern "C" void PluginCloseLog(void) {
  ZorvRTCLogManager::instance()->close();
}
