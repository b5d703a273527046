// Reads a log file line by line through one fixed buffer, so that memory stays flat whatever the size
// of the file, and tells a file that is no log (missing, empty, binary) from one that is. A FIFO, a
// character device or "-" (stdin) is read as a stream, once, until its end.
#ifndef ZORV_SKIV_TOOLS_LOG_LINESOURCE_H
#define ZORV_SKIV_TOOLS_LOG_LINESOURCE_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zorv {
namespace skiv {
namespace logtool {

class LineSource {
 public:
  // Longer lines are cut to their first bytes and marked overlong; no record is this long.
  static constexpr std::size_t kMaxLine = 1 << 20;

  struct Line {
    std::string_view text;  // without the line feed; valid until the next call of next()
    std::uint64_t number = 0;
    bool terminated = true;  // false for a last line without its line feed
    bool overlong = false;
  };

  LineSource() = default;
  LineSource(const LineSource&) = delete;
  LineSource& operator=(const LineSource&) = delete;
  ~LineSource();

  // Opens path, or stdin for "-". False, with a one-line reason, when it cannot be read as a log: it
  // is missing, unreadable, a directory, binary, or (unless allowEmpty) empty.
  bool open(const std::string& path, std::string& error, bool allowEmpty = false);

  // Whether path is "-" or names a FIFO, a character device or a socket: a stream, which has no size
  // to watch and cannot be read again. Does not open it, so a FIFO without a writer does not block.
  static bool namesStream(const std::string& path);

  // The next line; false at the end of what the file holds now. With holdPartial, a last line
  // without its line feed is kept back for a later call, as a writer may still be on it.
  bool next(Line& line, bool holdPartial = false);

  // For a file that is still written: true when another file now stands at its path (a different
  // device and inode), or it has shrunk below what was read, or its first bytes changed (truncated and
  // written anew); reading then starts again from the first byte of the file at the path. Never for a
  // stream.
  bool restartIfReplaced();

  // For a file that is still written: false once something other than a regular file (a FIFO, a
  // device, a directory) stands at its path, which is then never opened. True while nothing stands
  // there, as a log may be rotated.
  bool stillRegularFile() const;

 private:
  bool refill(bool following);
  // With sameFile, only when the file at path is still the one open.
  bool reopenAt(std::uint64_t offset, bool sameFile);
  void reset();

  std::string path;
  std::FILE* file = nullptr;
  bool stream = false;   // a FIFO, a device or stdin: read once, never reopened
  bool ownsFile = true;  // false for stdin
  std::vector<char> buffer;
  std::size_t begin = 0;  // unread bytes of buffer are [begin, end)
  std::size_t end = 0;
  std::string partial;    // the start of a line that runs past the buffer
  std::string current;    // the line handed out last, when it did not fit the buffer
  bool skipping = false;  // inside an overlong line, dropping bytes up to its line feed
  std::uint64_t lineNumber = 0;
  std::uint64_t consumed = 0;  // bytes read from the file
  std::string head;            // its first bytes, which a file written anew does not keep
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_LINESOURCE_H
