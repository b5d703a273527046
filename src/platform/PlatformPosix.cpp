// POSIX implementation of the platform layer.
#include "platform/Platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace zorv {
namespace skiv {
namespace platform {

namespace {

// Words that read 0 in every new process; see processWord(). The zone word tells whether this process
// may ask the C library for its time zone (kZoneAsks) or must not (kZoneMustNotAsk).
struct ForkWipedWords {
  std::atomic<std::uint32_t> process{0};
  std::atomic<std::uint32_t> zone{0};
};
constexpr std::uint32_t kZoneAsks = 1;
constexpr std::uint32_t kZoneMustNotAsk = 2;

// The words; set once, from null, by the first caller. No static guard: a child forked while another
// thread was inside one would wait for it forever.
std::atomic<ForkWipedWords*> gForkWipedWords{nullptr};

// Where the kernel cannot wipe a page on fork: ordinary words that fork()'s child handler clears.
ForkWipedWords gFallbackWords;

void clearFallbackWords() {
  // relaxed: the child has one thread at this point
  gFallbackWords.process.store(0, std::memory_order_relaxed);
  gFallbackWords.zone.store(0, std::memory_order_relaxed);
}

// A page of its own that every child gets zero-filled, whatever made it (MADV_WIPEONFORK, Linux 4.14).
ForkWipedWords* mapForkWipedWords() noexcept {
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  void* mapped = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped != MAP_FAILED) {
    if (::madvise(mapped, page, MADV_WIPEONFORK) == 0) {
      return ::new (mapped) ForkWipedWords();
    }
    ::munmap(mapped, page);
  }
  pthread_atfork(nullptr, nullptr, clearFallbackWords);
  return &gFallbackWords;
}

ForkWipedWords& forkWipedWords() noexcept {
  // acquire: a caller that finds the pointer set sees the words it points to built.
  ForkWipedWords* words = gForkWipedWords.load(std::memory_order_acquire);
  if (words != nullptr) {
    return *words;
  }
  ForkWipedWords* const mine = mapForkWipedWords();
  // acq_rel on success publishes ours; acquire on failure reads the winner's.
  if (gForkWipedWords.compare_exchange_strong(words, mine, std::memory_order_acq_rel,
                                              std::memory_order_acquire)) {
    return *mine;
  }
  if (mine != &gFallbackWords) {
    ::munmap(mine, static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)));
  }
  return *words;
}

// Local time without the C library's time-zone lock.
//
// localtime_r, tzset and mktime take glibc's time-zone lock. A child forked while any thread of its
// parent held it (this library's or another module's) would wait for it forever, so only the first
// process that converts a time asks the C library, and its children never do. It keeps the UTC offset
// together with the span of seconds in which it holds, found when a thread first needs it and again once
// a day or after a change of TZ; every thread converts within such a span by arithmetic alone, and a
// child goes on with the spans that it inherited. Limits: a child follows a later change of TZ only to a
// fixed offset such as "JST-9", and keeps its parent's last offset across a daylight saving change; a
// process whose parent never converted a time counts as a first process; a leap second of a "right/"
// zone reads as the second after it.

// The TZ value that a span belongs to, as bytes to compare; "unset" differs from every value.
constexpr std::size_t kZoneBytes = 64;  // with the NUL; longer values never match, so are asked anew
enum : std::uint32_t { kZoneEmptySlot = 0, kZoneUnset = 1, kZoneSet = 2, kZoneUnmatchable = 3 };
struct ZoneKey {
  std::uint32_t state = kZoneEmptySlot;
  char text[kZoneBytes] = {};  // zero-padded

  static ZoneKey of(const char* zone) noexcept {
    ZoneKey key;
    if (zone == nullptr) {
      key.state = kZoneUnset;
      return key;
    }
    const std::size_t length = std::strlen(zone);
    key.state = length < kZoneBytes ? kZoneSet : kZoneUnmatchable;
    if (key.state == kZoneSet) {
      std::memcpy(key.text, zone, length);
    }
    return key;
  }
  // Whether zone, as getenv("TZ") reads it now, is the value that this key was made of.
  bool matches(const char* zone) const noexcept {
    if (zone == nullptr) {
      return state == kZoneUnset;
    }
    return state == kZoneSet && std::strncmp(text, zone, kZoneBytes) == 0;
  }
  bool operator==(const ZoneKey& other) const noexcept {
    return state == other.state && state != kZoneUnmatchable &&
           std::memcmp(text, other.text, kZoneBytes) == 0;
  }
};

// An offset east of UTC, and the seconds [from, until) of UTC in which it holds.
struct ZoneSpan {
  std::int64_t from = 0;
  std::int64_t until = 0;  // empty until found
  std::int32_t offset = 0;

  bool holds(std::int64_t second) const noexcept { return second >= from && second < until; }
};
constexpr std::int64_t kForever = INT64_MAX;
constexpr std::int64_t kSpanProbeSeconds = 86400;  // how far ahead a change of offset is looked for

// Days since 1970-01-01 of a proleptic Gregorian date, and back, by arithmetic (H. Hinnant's method).
std::int64_t daysFromCivil(std::int64_t year, int month, int day) noexcept {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

LocalTime civilTimeOf(std::int64_t localSecond) noexcept {
  std::int64_t days = localSecond / 86400;
  std::int64_t inDay = localSecond % 86400;
  if (inDay < 0) {
    inDay += 86400;
    --days;
  }
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shiftedMonth = (5 * dayOfYear + 2) / 153;  // March is 0
  const int month = static_cast<int>(shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9);
  LocalTime local{};
  local.year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));
  local.month = month;
  local.day = static_cast<int>(dayOfYear - (153 * shiftedMonth + 2) / 5 + 1);
  local.hour = static_cast<int>(inDay / 3600);
  local.minute = static_cast<int>(inDay / 60 % 60);
  local.second = static_cast<int>(inDay % 60);
  return local;
}

// The offset of a TZ value that names a fixed one, as "UTC0", "JST-9" or "<+0530>-5:30" do, without the
// C library: a standard name and an offset west of UTC, nothing after them. The empty value is UTC.
bool fixedOffsetOf(const char* zone, std::int32_t& offset) noexcept {
  if (zone == nullptr) {
    return false;
  }
  const char* p = zone;
  if (*p == '\0') {
    offset = 0;
    return true;
  }
  const char* nameStart = p;
  if (*p == '<') {
    nameStart = ++p;
    while (*p != '\0' && *p != '>') {
      const bool allowed = (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z') || (*p >= '0' && *p <= '9') ||
                           *p == '+' || *p == '-';
      if (!allowed) {
        return false;
      }
      ++p;
    }
    if (*p != '>' || p - nameStart < 3) {
      return false;
    }
    ++p;
  } else {
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) {
      ++p;
    }
    if (p - nameStart < 3) {
      return false;
    }
  }
  int sign = 1;
  if (*p == '+' || *p == '-') {
    sign = *p == '-' ? -1 : 1;
    ++p;
  }
  // hh[:mm[:ss]], hours 0 to 24
  int parts[3] = {0, 0, 0};
  const int limits[3] = {24, 59, 59};
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (*p != ':') {
        break;
      }
      ++p;
    }
    int digits = 0;
    while (*p >= '0' && *p <= '9' && digits < 2) {
      parts[part] = parts[part] * 10 + (*p - '0');
      ++p;
      ++digits;
    }
    if (digits == 0 || parts[part] > limits[part]) {
      return false;
    }
  }
  if (*p != '\0') {
    return false;  // a daylight saving part, or something else that the C library must read
  }
  offset = -sign * (parts[0] * 3600 + parts[1] * 60 + parts[2]);
  return true;
}

// Whether this process may ask the C library: decided once per process. A process in which no process
// before it asked is the first; every child of one that asked must not.
std::atomic<bool> gZoneAskedBefore{false};  // ordinary memory: a child inherits it

bool mayAskTheCLibrary() noexcept {
  std::atomic<std::uint32_t>& word = forkWipedWords().zone;
  // seq_cst here and below: a thread of the first process that finds gZoneAskedBefore set must also
  // find the word that was set before it, so that its own exchange fails and it takes that value.
  std::uint32_t decided = word.load();
  if (decided == 0) {
    const std::uint32_t mine = gZoneAskedBefore.load() ? kZoneMustNotAsk : kZoneAsks;
    decided = word.compare_exchange_strong(decided, mine) ? mine : decided;
    if (decided == kZoneAsks) {
      gZoneAskedBefore.store(true);
    }
  }
  return decided == kZoneAsks;
}

// The offset at second as localtime_r gives it, leap corrections included. Takes the time-zone lock.
std::int32_t offsetFromCLibrary(std::int64_t second) noexcept {
  const std::time_t time = static_cast<std::time_t>(second);
  std::tm fields{};
  if (localtime_r(&time, &fields) == nullptr) {
    return 0;
  }
  const std::int64_t local =
      daysFromCivil(fields.tm_year + std::int64_t{1900}, fields.tm_mon + 1, fields.tm_mday) * 86400 +
      fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
  return static_cast<std::int32_t>(local - second);
}

// The span around second, from the C library: TZ read anew, then the first change of offset within a
// day looked for by bisection.
ZoneSpan spanFromCLibrary(std::int64_t second) noexcept {
  tzset();
  ZoneSpan span;
  span.offset = offsetFromCLibrary(second);
  // A day back too, when nothing changed there: a thread whose clock reading is a little older than
  // this one still finds the span.
  span.from =
      offsetFromCLibrary(second - kSpanProbeSeconds) == span.offset ? second - kSpanProbeSeconds : second;
  std::int64_t same = second;
  std::int64_t other = second + kSpanProbeSeconds;
  if (offsetFromCLibrary(other) == span.offset) {
    span.until = other;
    return span;
  }
  while (other - same > 1) {
    const std::int64_t middle = same + (other - same) / 2;
    (offsetFromCLibrary(middle) == span.offset ? same : other) = middle;
  }
  span.until = other;
  return span;
}

// The last span that a thread of the process found, with its TZ value, for the other threads and for
// children. Two slots, each under a sequence count that is odd while the slot is written; a writer fills
// the slot that readers are not sent to, then sends them there. Never a lock: a child inherits this in
// whatever state the fork found it, and a read gives up after a few tries rather than wait.
struct SharedSpanSlot {
  std::atomic<std::uint32_t> sequence{0};
  std::atomic<std::uint32_t> state{kZoneEmptySlot};
  std::atomic<std::uint64_t> text[kZoneBytes / 8] = {};
  std::atomic<std::int64_t> from{0};
  std::atomic<std::int64_t> until{0};
  std::atomic<std::int32_t> offset{0};
};
struct SharedSpan {
  SharedSpanSlot slots[2];
  std::atomic<std::uint32_t> current{0};  // the slot that readers read
  std::atomic<bool> writing{false};       // taken by the one thread that publishes
};
SharedSpan gSharedSpan;

bool readSharedSpan(ZoneKey& key, ZoneSpan& span) noexcept {
  constexpr int kTries = 8;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    // acquire: the slot's contents as its writer left them when it sent readers there.
    const SharedSpanSlot& slot = gSharedSpan.slots[gSharedSpan.current.load(std::memory_order_acquire) & 1];
    const std::uint32_t before = slot.sequence.load(std::memory_order_acquire);
    if ((before & 1) != 0) {
      continue;
    }
    // acquire: a field written after the count went odd shows the odd count on the second read.
    key.state = slot.state.load(std::memory_order_acquire);
    for (std::size_t word = 0; word < kZoneBytes / 8; ++word) {
      const std::uint64_t bytes = slot.text[word].load(std::memory_order_acquire);
      std::memcpy(key.text + 8 * word, &bytes, 8);
    }
    span.from = slot.from.load(std::memory_order_acquire);
    span.until = slot.until.load(std::memory_order_acquire);
    span.offset = slot.offset.load(std::memory_order_acquire);
    if (slot.sequence.load(std::memory_order_relaxed) == before) {
      return key.state != kZoneEmptySlot;
    }
  }
  return false;
}

void publishSharedSpan(const ZoneKey& key, const ZoneSpan& span) noexcept {
  // acquire: this writer sees the slots as the previous writer left them.
  if (key.state == kZoneUnmatchable || gSharedSpan.writing.exchange(true, std::memory_order_acquire)) {
    return;  // another thread is publishing; ours is no better
  }
  // relaxed: only writers change current, and they are one at a time.
  const std::uint32_t index = (gSharedSpan.current.load(std::memory_order_relaxed) + 1) & 1;
  SharedSpanSlot& slot = gSharedSpan.slots[index];
  const std::uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  // release on each field: a reader that sees a new value also sees the odd count before it.
  slot.state.store(key.state, std::memory_order_release);
  for (std::size_t word = 0; word < kZoneBytes / 8; ++word) {
    std::uint64_t bytes = 0;
    std::memcpy(&bytes, key.text + 8 * word, 8);
    slot.text[word].store(bytes, std::memory_order_release);
  }
  slot.from.store(span.from, std::memory_order_release);
  slot.until.store(span.until, std::memory_order_release);
  slot.offset.store(span.offset, std::memory_order_release);
  slot.sequence.store(sequence + 2, std::memory_order_release);  // the fields before the even count
  gSharedSpan.current.store(index, std::memory_order_release);   // the filled slot before readers go
  gSharedSpan.writing.store(false, std::memory_order_release);
}

// What this thread converts with: its last span and the TZ value that it belongs to.
struct ThreadZone {
  ZoneKey key;
  ZoneSpan span;
};
thread_local ThreadZone tThreadZone;

// A span for second under zone, which tZone's does not cover.
void findSpan(ThreadZone& mine, const char* zone, std::int64_t second) noexcept {
  const ZoneKey key = ZoneKey::of(zone);
  ZoneSpan span;
  if (fixedOffsetOf(zone, span.offset)) {
    span.from = INT64_MIN;
    span.until = kForever;
  } else {
    ZoneKey sharedKey;
    ZoneSpan shared;
    const bool haveShared = readSharedSpan(sharedKey, shared);
    if (haveShared && sharedKey == key && shared.holds(second)) {
      span = shared;
    } else if (mayAskTheCLibrary()) {
      span = spanFromCLibrary(second);
      publishSharedSpan(key, span);
    } else {
      // A child: the offset that its parent found last, else its own thread's, kept from now on.
      span.offset = haveShared ? shared.offset : mine.span.offset;
      span.from = INT64_MIN;
      span.until = kForever;
    }
  }
  mine.key = key;
  mine.span = span;
}

}  // namespace

ClockReading readClock() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return ClockReading{now.tv_sec, static_cast<int>(now.tv_nsec / 1000000)};
}

LocalTime localTimeOf(const ClockReading& reading) noexcept {
  ThreadZone& mine = tThreadZone;
  // getenv takes no lock; TZ may change only while no other thread reads the environment.
  const char* const zone = std::getenv("TZ");
  if (!mine.span.holds(reading.second) || !mine.key.matches(zone)) {
    findSpan(mine, zone, reading.second);
  }
  LocalTime local = civilTimeOf(reading.second + mine.span.offset);
  local.millisecond = reading.millisecond;
  return local;
}

LocalTime localTimeNow() noexcept {
  return localTimeOf(readClock());
}

std::int32_t currentThreadId() noexcept {
  return static_cast<std::int32_t>(gettid());
}

bool canonicalizePath(const char* path, char* out, std::size_t outSize) noexcept {
  if (path == nullptr || out == nullptr || outSize == 0) {
    return false;
  }
  const bool absolute = path[0] == '/';
  const std::size_t root = absolute ? 1 : 0;  // out[0] is the root slash of an absolute path
  std::size_t length = 0;
  auto append = [&](const char* bytes, std::size_t count) {
    if (length + count >= outSize) {
      return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
      out[length++] = bytes[i];
    }
    return true;
  };
  if (absolute && !append("/", 1)) {
    return false;
  }
  const char* segment = path;
  for (;;) {
    while (*segment == '/') {
      ++segment;
    }
    if (*segment == '\0') {
      break;
    }
    const char* end = segment;
    while (*end != '\0' && *end != '/') {
      ++end;
    }
    const std::size_t size = static_cast<std::size_t>(end - segment);
    const bool dot = size == 1 && segment[0] == '.';
    const bool dotDot = size == 2 && segment[0] == '.' && segment[1] == '.';
    if (dotDot) {
      std::size_t last = length;  // start of the last kept segment
      while (last > root && out[last - 1] != '/') {
        --last;
      }
      const bool lastIsDotDot = length - last == 2 && out[last] == '.' && out[last + 1] == '.';
      if (length > root && !lastIsDotDot) {
        length = last > root ? last - 1 : root;  // drop the segment with the slash before it
      } else if (!absolute) {
        // A relative path keeps the ".." that climbs above its start; "/.." stays "/".
        if ((length > root && !append("/", 1)) || !append("..", 2)) {
          return false;
        }
      }
    } else if (!dot) {
      if ((length > root && !append("/", 1)) || !append(segment, size)) {
        return false;
      }
    }
    segment = end;
  }
  const bool trailingSlash = path[0] != '\0' && segment[-1] == '/';
  if (trailingSlash && length > root && !append("/", 1)) {
    return false;
  }
  out[length] = '\0';
  return true;
}

namespace {

// A directory on the way to the log file in which no one but its owner, or root, can swap or plant
// entries: owned by this user or root, and writable by no one else unless the sticky bit keeps others to
// their own entries. The log's own directory may not be writable by others even then.
bool isTrustedDirectory(const struct stat& directory, bool isLogDirectory) {
  const bool othersMayWrite = (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  const bool sticky = (directory.st_mode & S_ISVTX) != 0;
  return S_ISDIR(directory.st_mode) && (directory.st_uid == ::geteuid() || directory.st_uid == 0) &&
         (!othersMayWrite || (sticky && !isLogDirectory));
}

int openRetrying(int directory, const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(directory, path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// O_PATH: enough to look at an entry and open in it, without the right to list it.
constexpr int kLookFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr int kMostLinks = 40;  // symbolic links followed in one walk, as the kernel allows

// Opens the directory path, which is absolute, one component at a time from the root down, and checks
// each one that it passes as it stands: every one must be trusted; a symbolic link is followed only
// when root owns it (as /tmp or /var/run can be on some systems), and its target is walked the same way.
// The log's own directory, the last one, must be its owner's alone. Returns the descriptor or -1.
int openTrustedDirectory(const char* path) noexcept {
  char pending[PATH_MAX];  // what is still to walk
  char scratch[PATH_MAX];
  const std::size_t length = std::strlen(path);
  if (path[0] != '/' || length >= sizeof pending) {
    return -1;
  }
  std::memcpy(pending, path, length + 1);
  int directory = -1;
  const char* next = pending;
  bool fromRoot = true;  // at first, and after a link to an absolute target
  int links = 0;
  struct stat current {};  // of directory
  struct stat info {};
  for (;;) {
    if (fromRoot) {
      fromRoot = false;
      if (directory >= 0) {
        ::close(directory);
      }
      directory = openRetrying(AT_FDCWD, "/", kLookFlags | O_DIRECTORY, 0);
      if (directory < 0 || ::fstat(directory, &current) != 0 || !isTrustedDirectory(current, false)) {
        break;
      }
    }
    while (*next == '/') {
      ++next;
    }
    if (*next == '\0') {
      // The log's own directory: checked again, now as the last one.
      if (isTrustedDirectory(current, true)) {
        return directory;
      }
      break;
    }
    const char* end = next;
    while (*end != '\0' && *end != '/') {
      ++end;
    }
    char name[NAME_MAX + 1];
    const std::size_t nameLength = static_cast<std::size_t>(end - next);
    if (nameLength > NAME_MAX) {
      break;
    }
    std::memcpy(name, next, nameLength);
    name[nameLength] = '\0';
    next = end;
    if (std::strcmp(name, ".") == 0) {
      continue;
    }
    const int entry = openRetrying(directory, name, kLookFlags, 0);
    if (entry < 0 || ::fstat(entry, &info) != 0) {
      if (entry >= 0) {
        ::close(entry);
      }
      break;
    }
    if (S_ISLNK(info.st_mode)) {
      // The target, then what was left after the link: walked from the root or from here.
      const ssize_t target =
          info.st_uid == 0 && ++links <= kMostLinks ? ::readlinkat(entry, "", scratch, sizeof scratch) : -1;
      ::close(entry);
      const std::size_t rest = std::strlen(next);
      if (target <= 0 || static_cast<std::size_t>(target) + rest >= sizeof scratch) {
        break;
      }
      std::memcpy(scratch + target, next, rest + 1);
      std::memcpy(pending, scratch, static_cast<std::size_t>(target) + rest + 1);
      next = pending;  // a relative target goes on from the directory that holds the link
      fromRoot = *next == '/';
      continue;
    }
    ::close(directory);
    directory = entry;
    current = info;
    if (!isTrustedDirectory(current, false)) {
      break;
    }
  }
  if (directory >= 0) {
    ::close(directory);
  }
  return -1;
}

}  // namespace

int openLogFile(const char* path) noexcept {
  // The directory part, then the name in it: the checks apply to the directory that was opened.
  const char* const slash = std::strrchr(path, '/');
  char directoryPath[PATH_MAX];
  const char* name = path;
  std::size_t start = 0;
  if (path[0] != '/') {  // relative: from the working directory, which is checked from the root too
    if (::getcwd(directoryPath, sizeof directoryPath) == nullptr) {
      return -1;
    }
    start = std::strlen(directoryPath);
    directoryPath[start++] = '/';
  }
  if (slash != nullptr) {
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (start + length >= sizeof directoryPath) {
      return -1;
    }
    std::memcpy(directoryPath + start, path, length);
    start += length;
    name = slash + 1;
  }
  directoryPath[start] = '\0';
  const int directory = openTrustedDirectory(directoryPath);
  if (directory < 0) {
    return -1;
  }
  // Append, never truncate; keep the descriptor out of children; refuse a planted symbolic link.
  // Non-blocking, so that a planted FIFO cannot hold the open (a regular file ignores the flag).
  constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  constexpr mode_t kOwnerReadWrite = 0600;
  int fd = openRetrying(directory, name, kFlags, kOwnerReadWrite);
  ::close(directory);
  // Only a regular file of this user with no other name: not one that another user created in advance
  // for us to fill, nor a hard link to a file that others can read.
  struct stat fileInfo {};
  if (fd >= 0 && (::fstat(fd, &fileInfo) != 0 || !S_ISREG(fileInfo.st_mode) ||
                  fileInfo.st_uid != ::geteuid() || fileInfo.st_nlink != 1)) {
    ::close(fd);
    fd = -1;
  }
  return fd;
}

bool appendToFile(int fd, const char* data, std::size_t size) noexcept {
  // O_APPEND makes each write land whole at the end of the file, whatever other processes write.
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return false;  // an error, or no progress at all
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::atomic<std::uint32_t>& processWord() noexcept {
  return forkWipedWords().process;
}

void closeFile(int fd) noexcept {
  ::close(fd);
}

bool identityOf(int fd, FileIdentity& out) noexcept {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    return false;
  }
  out.device = static_cast<std::uint64_t>(info.st_dev);
  out.file = static_cast<std::uint64_t>(info.st_ino);
  return true;
}

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
