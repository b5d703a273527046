// The record formatter: the bytes of one log record, built by hand from its fields. Inline, because
// the record path wants it inlined into the exported PluginLog; nothing here knows of the log file.
#ifndef ZORV_SKIV_SRC_LOG_RECORDFORMAT_H
#define ZORV_SKIV_SRC_LOG_RECORDFORMAT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/Platform.h"

namespace zorv {
namespace skiv {

// Records with room up to this many bytes are built on the stack, longer ones in a heap buffer. Messages
// formatted from conversions likewise, up to this many bytes with their NUL.
constexpr std::size_t kStackRecordBytes = 512;
constexpr std::size_t kStackMessageBytes = 256;

// The record path's small helpers go inline into it whatever the compiler's size estimate says:
// a call costs more than most of them do.
#if defined(__GNUC__)
#define ZORV_SKIV_INLINE inline __attribute__((always_inline))
#else
#define ZORV_SKIV_INLINE inline
#endif

// The record path's usual case, told to the compiler, which then keeps the rare ones out of its way.
#if defined(__GNUC__)
#define ZORV_SKIV_USUALLY(condition) __builtin_expect(static_cast<bool>(condition), 1)
#define ZORV_SKIV_RARELY(condition) __builtin_expect(static_cast<bool>(condition), 0)
#else
#define ZORV_SKIV_USUALLY(condition) (condition)
#define ZORV_SKIV_RARELY(condition) (condition)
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
// Scans from the end, 32 bytes at a time where the processor allows, so that most base names are found
// in one step, never outside the path.
ZORV_SKIV_INLINE std::size_t afterLastSeparator(const char* path, std::size_t length) {
  std::size_t end = length;
#if defined(__SSE2__)
  const __m128i slash = _mm_set1_epi8('/');
  const __m128i backslash = _mm_set1_epi8('\\');
  // One bit for each separator among the 16 bytes at at.
  const auto separatorsAt = [slash, backslash](const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    return static_cast<std::uint32_t>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, slash), _mm_cmpeq_epi8(bytes, backslash))));
  };
  while (end >= 32) {
    const std::uint32_t separators = separatorsAt(path + end - 32) | separatorsAt(path + end - 16) << 16;
    if (separators != 0) {
      return end - 32 + static_cast<std::size_t>(32 - __builtin_clz(separators));
    }
    end -= 32;
  }
  if (end >= 16) {
    const std::uint32_t separators = separatorsAt(path + end - 16);
    if (separators != 0) {
      return end - 16 + static_cast<std::size_t>(32 - __builtin_clz(separators));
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

// The tag as the record shows it: "NULL" for a null tag.
ZORV_SKIV_INLINE std::string_view tagIn(const char* tag) {
  return tag == nullptr ? std::string_view("NULL", 4) : std::string_view(tag);
}

// Copies length bytes, at most MaxLength: short texts, the usual case, with a few overlapping moves
// instead of a call. The lengths of most tags and messages, up to 16 bytes, are told first.
template <std::size_t MaxLength = SIZE_MAX>
ZORV_SKIV_INLINE char* copyText(char* out, const char* text, std::size_t length) {
  if (MaxLength <= 16 || length <= 16) {
    if (length >= 8) {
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
  } else if (MaxLength > 32 && length > 32) {
    std::memcpy(out, text, length);
  } else {
    std::memcpy(out, text, 16);
    std::memcpy(out + length - 16, text + length - 16, 16);
  }
  return out + length;
}

// "00" to "99", two bytes each.
inline constexpr char kDigitPairs[] =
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

// "000|" to "999|", four bytes each: a number below 1000 as "%03d" prints it, and one byte more, so that
// one four-byte move writes it; what follows writes over the fourth byte, or needs it to be '|'.
struct ThreeDigitTable {
  char text[4000];
  constexpr ThreeDigitTable() : text() {
    for (int value = 0; value < 1000; ++value) {
      text[4 * value] = static_cast<char>('0' + value / 100);
      text[4 * value + 1] = static_cast<char>('0' + value / 10 % 10);
      text[4 * value + 2] = static_cast<char>('0' + value % 10);
      text[4 * value + 3] = '|';
    }
  }
};
inline constexpr ThreeDigitTable kThreeDigits{};

// Writes value, below 1000, as "%03d" prints it, and a '|' after it; returns the end of the digits.
ZORV_SKIV_INLINE char* writeThreeDigits(char* out, std::uint32_t value) {
  std::memcpy(out, kThreeDigits.text + 4 * value, 4);
  return out + 3;
}

// A clock's millisecond, 0 to 999, as "%03d" prints it, followed by a '|'.
ZORV_SKIV_INLINE char* writeMillisecond(char* out, std::int32_t millisecond) {
  return writeThreeDigits(out, static_cast<std::uint32_t>(millisecond)) + 1;
}

ZORV_SKIV_INLINE bool isClockMillisecond(std::int32_t millisecond) {
  return millisecond >= 0 && millisecond <= 999;
}

// "[YYYY-MM-DD hh:mm:ss." for time; returns its length. out has room for six fields of any int value.
inline std::size_t renderSecond(const platform::LocalTime& time, char* out) {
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
inline std::size_t renderThread(std::int32_t thread, char* out) {
  char* const start = out;
  *out++ = '|';
  const Decimal decimal(thread, 0);
  out = copyText<Decimal::kMostBytes>(out, decimal.text, decimal.length);
  *out++ = ']';
  *out++ = ' ';
  return static_cast<std::size_t>(out - start);
}

inline constexpr std::size_t kSecondTextBytes = 80;  // six fields of any int value, their separators and '.'
inline constexpr std::size_t kThreadTextBytes = 16;

// A decimal as printf's "%d" prints it: the small values of source lines without a loop. May store one
// byte past the digits.
ZORV_SKIV_INLINE char* writeDecimal(char* out, std::int32_t value) {
  const std::uint32_t small = static_cast<std::uint32_t>(value);  // a negative value is above them all
  if (small < 100) {
    if (small < 10) {
      *out = static_cast<char>('0' + small);
      return out + 1;
    }
    std::memcpy(out, kDigitPairs + 2 * small, 2);
    return out + 2;
  }
  if (small < 1000) {
    return writeThreeDigits(out, small);
  }
  if (small < 10000) {
    const std::uint32_t thousands = small / 1000;
    *out = static_cast<char>('0' + thousands);
    return writeThreeDigits(out + 1, small - 1000 * thousands);
  }
  const Decimal decimal(value, 0);
  return copyText<Decimal::kMostBytes>(out, decimal.text, decimal.length);
}

// The bytes that copyWhole stores at most: a second's text and a thread's text are copied as a whole
// buffer's first bytes, and what lies past their text is written over by what follows.
inline constexpr std::size_t kWholeSecondBytes = 32;
inline constexpr std::size_t kWholeThreadBytes = kThreadTextBytes;

// Copies text, which lies at the start of a buffer of at least Whole bytes, as Whole bytes when it fits
// them: one move of a fixed size instead of a copy of its length.
template <std::size_t Whole, std::size_t MaxLength>
ZORV_SKIV_INLINE char* copyWhole(char* out, std::string_view text) {
  if constexpr (Whole < MaxLength) {
    if (text.size() > Whole) {
      return copyText<MaxLength>(out, text.data(), text.size());
    }
  }
  std::memcpy(out, text.data(), Whole);
  return out + text.size();
}

// The record's fields as texts, written in one pass into a buffer of room() bytes.
struct RecordFields {
  std::string_view second;  // "[YYYY-MM-DD hh:mm:ss.", at the start of a buffer of kSecondTextBytes
  std::int32_t millisecond;
  std::string_view tag;
  std::string_view base;
  std::int32_t line;
  std::string_view thread;  // "|<thread>] ", at the start of a buffer of kThreadTextBytes
  std::string_view message;

  ZORV_SKIV_INLINE RecordFields(std::string_view secondText, std::int32_t clockMillisecond,
                                std::string_view tagText, std::string_view baseName, std::int32_t sourceLine,
                                std::string_view threadText, std::string_view messageText)
      : second(secondText),
        millisecond(clockMillisecond),
        tag(tagText),
        base(baseName),
        line(sourceLine),
        thread(threadText),
        message(messageText) {}

  // The bytes that write() may store: the three texts of any length, and at most this much besides.
  static constexpr std::size_t kFixedRoom =
      kSecondTextBytes + 2 * Decimal::kMostBytes + kThreadTextBytes + 4;  // "|", "|", ":" and "\n"

  ZORV_SKIV_INLINE std::size_t room() const { return tag.size() + base.size() + message.size() + kFixedRoom; }

  // Writes the record at out, which has room() bytes; returns its size.
  ZORV_SKIV_INLINE std::size_t write(char* const start) const {
    char* out = copyWhole<kWholeSecondBytes, kSecondTextBytes>(start, second);
    if (ZORV_SKIV_USUALLY(isClockMillisecond(millisecond))) {
      out = writeMillisecond(out, millisecond);
    } else {  // any other value, as "%03d" prints it
      const Decimal decimal(millisecond, 3);
      out = copyText<Decimal::kMostBytes>(out, decimal.text, decimal.length);
      *out++ = '|';
    }
    out = copyText(out, tag.data(), tag.size());
    *out++ = '|';
    out = copyText(out, base.data(), base.size());
    *out++ = ':';
    out = writeDecimal(out, line);
    out = copyWhole<kWholeThreadBytes, kThreadTextBytes>(out, thread);
    out = copyText(out, message.data(), message.size());
    *out++ = '\n';
    return static_cast<std::size_t>(out - start);
  }
};

// Builds the record on the stack when it fits, else in a heap buffer with room for it, and hands it to
// use.
template <typename Use>
ZORV_SKIV_INLINE void withRecord(const RecordFields& fields, Use use) {
  const std::size_t room = fields.room();
  if (ZORV_SKIV_USUALLY(room <= kStackRecordBytes)) {
    char record[kStackRecordBytes];
    use(record, fields.write(record));
  } else {
    const std::unique_ptr<char[]> record(new char[room]);
    use(record.get(), fields.write(record.get()));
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
inline std::string_view formatConversions(const char* format, va_list values, MessageBuffer& buffer) {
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

}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_SRC_LOG_RECORDFORMAT_H
