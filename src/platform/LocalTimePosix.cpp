// POSIX local time for the platform layer: UTC offsets kept with the span of seconds in which they hold.
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <time.h>

#include "platform/ForkWipedWords.h"
#include "platform/Platform.h"

namespace zorv {
namespace skiv {
namespace platform {

namespace {

// The values of the zone word: whether this process may ask the C library for its time zone.
constexpr std::uint32_t kZoneAsks = 1;
constexpr std::uint32_t kZoneMustNotAsk = 2;

// Local time without the C library's time-zone lock.
//
// localtime_r, tzset and mktime take glibc's time-zone lock. A child forked while any thread of its
// parent held it (this library's or another module's) would wait for it forever, so only the first
// process that converts a time asks the C library, and its children never do. It keeps the UTC offset
// together with the second in which it holds, found by the first thread that needs it in that second;
// every other thread converts within it by arithmetic alone, and a child goes on with the offset that
// its parent found last. A span of one second never holds a change of offset, however close together
// the rule puts two of them. Limits: a child follows a later change of TZ only to a fixed offset such
// as "JST-9", and keeps its parent's last offset across a daylight saving change; a process whose
// parent never converted a time counts as a first process; a leap second of a "right/" zone reads as
// the second after it.

// The TZ value that a span belongs to, as bytes to compare; "unset" differs from every value. A value
// shorter than the text is kept whole; a longer one by its first bytes, its length and a digest of all
// of it.
constexpr std::size_t kZoneBytes = 64;
enum : std::uint32_t { kZoneEmptySlot = 0, kZoneUnset = 1, kZoneSet = 2 };

// FNV-1a over the bytes of text.
std::uint64_t digestOf(const char* text) noexcept {
  std::uint64_t digest = 0xcbf29ce484222325u;
  for (; *text != '\0'; ++text) {
    digest = (digest ^ static_cast<unsigned char>(*text)) * 0x100000001b3u;
  }
  return digest;
}

struct ZoneKey {
  std::uint32_t state = kZoneEmptySlot;
  std::uint64_t length = 0;
  std::uint64_t digest = 0;
  char text[kZoneBytes] = {};  // the first bytes, zero-padded

  static ZoneKey of(const char* zone) noexcept {
    ZoneKey key;
    if (zone == nullptr) {
      key.state = kZoneUnset;
      return key;
    }
    key.state = kZoneSet;
    key.length = std::strlen(zone);
    key.digest = digestOf(zone);
    std::memcpy(key.text, zone, key.length < kZoneBytes ? key.length : kZoneBytes);
    return key;
  }
  // Whether zone, as getenv("TZ") reads it now, is the value that this key was made of.
  bool matches(const char* zone) const noexcept {
    if (zone == nullptr) {
      return state == kZoneUnset;
    }
    // A text shorter than kZoneBytes ends in a NUL that the comparison reaches.
    return state == kZoneSet && std::strncmp(text, zone, kZoneBytes) == 0 &&
           (length < kZoneBytes || (std::strlen(zone) == length && digestOf(zone) == digest));
  }
  bool operator==(const ZoneKey& other) const noexcept {
    return state == other.state && length == other.length && digest == other.digest &&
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

// The span of second, from the C library, with TZ read anew. One second only: the C library tells
// the offset at an instant, never where it changes next, and no probing can tell that a summer shorter
// than its step lies between two probes.
ZoneSpan spanFromCLibrary(std::int64_t second) noexcept {
  tzset();
  ZoneSpan span;
  span.offset = offsetFromCLibrary(second);
  span.from = second;
  span.until = second + 1;
  return span;
}

// The last span that a thread of the process found, with its TZ value, for the other threads and for
// children. Two slots, each under a sequence count that is odd while the slot is written; a writer fills
// the slot that readers are not sent to, then sends them there. Never a lock: a child inherits this in
// whatever state the fork found it, and a read gives up after a few tries rather than wait.
struct SharedSpanSlot {
  std::atomic<std::uint32_t> sequence{0};
  std::atomic<std::uint32_t> state{kZoneEmptySlot};
  std::atomic<std::uint64_t> length{0};
  std::atomic<std::uint64_t> digest{0};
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
    key.length = slot.length.load(std::memory_order_acquire);
    key.digest = slot.digest.load(std::memory_order_acquire);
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
  if (gSharedSpan.writing.exchange(true, std::memory_order_acquire)) {
    return;  // another thread is publishing; ours is no better
  }
  // relaxed: only writers change current, and they are one at a time.
  const std::uint32_t index = (gSharedSpan.current.load(std::memory_order_relaxed) + 1) & 1;
  SharedSpanSlot& slot = gSharedSpan.slots[index];
  const std::uint32_t sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  // release on each field: a reader that sees a new value also sees the odd count before it.
  slot.state.store(key.state, std::memory_order_release);
  slot.length.store(key.length, std::memory_order_release);
  slot.digest.store(key.digest, std::memory_order_release);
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

}  // namespace platform
}  // namespace skiv
}  // namespace zorv
