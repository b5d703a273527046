// A file that the tool writes in full before anyone sees it. What happens is decided by what the name
// is, not by where it stands:
// - a regular file, or no file yet: the text goes to a temporary file beside it, which replaces it only
//   when commit() is called, so that a failed or refused run never leaves it cut short, and an input
//   is never truncated;
// - a FIFO or a device: written in place as it goes, as a shell's redirection would, and it stays what
//   it was;
// - a symbolic link: written through, in place, never replaced. A link that another user planted in a
//   directory that others may write is refused, as the kernel's protected links refuse to follow it:
//   its owner chose the file that root would write. A regular file reached through a link is written
//   at commit(), from a spool, so that a refused run leaves it as it was too.
#ifndef ZORV_SKIV_TOOLS_LOG_OUTPUTFILE_H
#define ZORV_SKIV_TOOLS_LOG_OUTPUTFILE_H

#include <cstdio>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

namespace zorv {
namespace skiv {
namespace logtool {

// The input that path names too, also through a link or under another name; empty when none.
std::string inputNamedBy(const std::string& path, const std::vector<std::string>& inputs);

// Why the symbolic link at path, or one that it leads to, is not to be followed by this process: one
// of the links belongs to neither the caller, nor root, nor the owner of its directory, and others may
// write that directory. Empty when path is no link, or every link on the way may be followed.
std::string refusedLink(const std::string& path);

// Writes into a C stream, which keeps its own buffer.
class StdioBuffer final : public std::streambuf {
 public:
  void attach(std::FILE* stream) { file = stream; }

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* text, std::streamsize size) override;
  int sync() override;

 private:
  std::FILE* file = nullptr;
};

class OutputFile {
 public:
  OutputFile() : out(&buffer) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Closes what is open and removes the temporary file unless it was committed.
  ~OutputFile();

  // Opens path as the banner says. A file that the tool makes is readable by no one whom one of the
  // inputs keeps out: its mode is that of the most restrictive input (a log is 0600). False, with a
  // one-line reason, for a directory, a refused link, or a target that cannot be opened or made.
  bool open(const std::string& path, const std::vector<std::string>& inputs, std::string& error);
  std::ostream& stream() { return out; }
  // Whether the target gets the trace alone, with nothing of the tool's own: it is a stream, or the
  // very file that the tool's stdout writes (as through /dev/stdout).
  bool alone() const { return isStream || isStandardOutput; }

  // Closes the stream and puts the text in place: renames the temporary file over the target, or
  // copies the spool into the target reached through a link. False, with a reason, when the text did
  // not reach the disk whole or the rename failed; a replaced target then stays as it was.
  bool commit(std::string& error);

 private:
  bool openThrough(const std::string& path, int mode, std::string& error);
  bool openReplacement(const std::string& path, int mode, std::string& error);
  bool copySpool(std::string& error);
  void closeAll();

  StdioBuffer buffer;
  std::ostream out;
  std::FILE* file = nullptr;  // what out writes: the target, the temporary file or the spool
  int held = -1;              // the target reached through a link, written at commit()
  std::string target;
  std::string temporary;  // empty unless the target is replaced
  bool isStream = false;
  bool isStandardOutput = false;
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_OUTPUTFILE_H
