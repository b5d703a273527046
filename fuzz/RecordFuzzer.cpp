// Fuzzes the record path: arbitrary tag, file, line and message bytes through formatMessage (the
// message as the value of "%s", and as the format itself when it holds no '%') and buildRecord, each
// result checked against the record's rules.
//
// Input: one flag byte (bit 0: null tag, bit 1: null file), the line as four bytes little-endian, then
// tag, file and message separated by the byte 0x1E. Tag and file end at their first NUL, as C strings
// do; the message may hold anything.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FormatOracle.h"
#include "FuzzCheck.h"
#include "log/LogTestSeams.h"
#include "log/RecordFormat.h"
#include "platform/Platform.h"
#include "zorv_skiv/PluginLog.h"

namespace {

using zorv::skiv::buildRecord;
using zorv::skiv::formatMessage;
using zorv::skiv::formatToString;

std::string viaFormat(std::string (*format)(const char*, va_list), const char* pattern, ...) {
  va_list values;
  va_start(values, pattern);
  std::string text = format(pattern, values);
  va_end(values);
  return text;
}

// What a C string made of these bytes holds.
std::string asCString(const std::string& bytes) {
  return bytes.substr(0, bytes.find('\0'));
}

std::string withoutTrailingWhitespace(const std::string& text) {
  const std::size_t last = text.find_last_not_of(" \t\n\v\f\r");
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string baseNameOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::size_t lineFeeds(const std::string& text) {
  std::size_t count = 0;
  for (char byte : text) {
    count += byte == '\n';
  }
  return count;
}

bool isDigit(char byte) {
  return byte >= '0' && byte <= '9';
}

// "[YYYY-MM-DD hh:mm:ss.mmm", with the separators where they belong.
bool isTimePrefix(const std::string& record) {
  static const char kShape[] = "[dddd-dd-dd dd:dd:dd.ddd";
  if (record.size() < sizeof kShape - 1) {
    return false;
  }
  for (std::size_t i = 0; i + 1 < sizeof kShape; ++i) {
    if (kShape[i] == 'd' ? !isDigit(record[i]) : record[i] != kShape[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) {
    return 0;
  }
  const bool nullTag = (data[0] & 1) != 0;
  const bool nullFile = (data[0] & 2) != 0;
  const std::uint32_t lineBits =
      static_cast<std::uint32_t>(data[1]) | static_cast<std::uint32_t>(data[2]) << 8 |
      static_cast<std::uint32_t>(data[3]) << 16 | static_cast<std::uint32_t>(data[4]) << 24;
  const std::int32_t line = static_cast<std::int32_t>(lineBits);
  const std::string rest(reinterpret_cast<const char*>(data) + 5, size - 5);
  const std::size_t tagEnd = rest.find('\x1e');
  const std::size_t fileEnd = tagEnd == std::string::npos ? std::string::npos : rest.find('\x1e', tagEnd + 1);
  const std::string tagBytes = rest.substr(0, tagEnd);
  const std::string fileBytes =
      tagEnd == std::string::npos ? std::string() : rest.substr(tagEnd + 1, fileEnd - tagEnd - 1);
  const std::string messageBytes = fileEnd == std::string::npos ? std::string() : rest.substr(fileEnd + 1);

  // The message: formatted up to the value's first NUL, then trailing whitespace dropped.
  const std::string value = asCString(messageBytes);
  FUZZ_CHECK(viaFormat(formatToString, "%s", messageBytes.c_str()) == value,
             "formatToString copies the value");
  const std::string message = viaFormat(formatMessage, "%s", messageBytes.c_str());
  FUZZ_CHECK(message == withoutTrailingWhitespace(value), "trimming");
  // Text without a conversion may also be the format itself, and must give the same message.
  const bool plainText = value.find('%') == std::string::npos;
  if (plainText) {
    FUZZ_CHECK(viaFormat(formatMessage, value.c_str()) == message, "plain text as the format");
  }

  const char* tag = nullTag ? nullptr : tagBytes.c_str();
  const char* file = nullFile ? nullptr : fileBytes.c_str();
  const std::string record = buildRecord(tag, file, line, message);

  // Everything after the time, exactly: tag, base name, line, thread, message, one line feed.
  const std::string expectedTag = nullTag ? "NULL" : asCString(tagBytes);
  const std::string expectedBase = nullFile ? "NULL" : baseNameOf(asCString(fileBytes));
  const std::string tail = "|" + expectedTag + "|" + expectedBase + ":" + std::to_string(line) + "|" +
                           std::to_string(zorv::skiv::platform::currentThreadId()) + "] " + message + "\n";
  FUZZ_CHECK(isTimePrefix(record), "the record starts with the local time");
  FUZZ_CHECK(record.size() == 24 + tail.size(), "the record's length");
  FUZZ_CHECK(record.compare(24, std::string::npos, tail) == 0, "the fields stand where they belong");

  // One line feed ends the record; the only others are those the caller's fields carried in.
  FUZZ_CHECK(record.size() >= 2 && record.back() == '\n' && record[record.size() - 2] != '\n',
             "exactly one line feed at the end");
  const std::size_t carried = lineFeeds(expectedTag) + lineFeeds(expectedBase) + lineFeeds(message);
  FUZZ_CHECK(lineFeeds(record) == carried + 1, "no line feed added or lost");
  if (carried == 0) {
    FUZZ_CHECK(record.find('\n') == record.size() - 1, "exactly one line");
  }

  // The exported path builds the same record and, with no file open, drops it.
  PluginLog(tag, file, line, "%s", messageBytes.c_str());
  if (plainText) {
    // Called through a pointer, which carries no format check: the text is known to hold no '%'.
    void (*const log)(const char*, const char*, std::int32_t, const char*, ...) = PluginLog;
    log(tag, file, line, value.c_str());
  }
  return 0;
}
