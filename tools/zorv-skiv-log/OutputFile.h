// A file that the tool writes in full before anyone sees it: the text goes to a temporary file beside
// the target, which replaces the target only when commit() is called, so that a failed or refused run
// never leaves the target cut short, and a target that is one of the inputs is never truncated. A
// target that is no regular file (a FIFO, a device, /dev/stdout) is written in place, as a shell's
// redirection would, and stays what it was.
#ifndef ZORV_SKIV_TOOLS_LOG_OUTPUTFILE_H
#define ZORV_SKIV_TOOLS_LOG_OUTPUTFILE_H

#include <fstream>
#include <string>
#include <vector>

namespace zorv {
namespace skiv {
namespace logtool {

// The input that path names too, also through a link or under another name; empty when none.
std::string inputNamedBy(const std::string& path, const std::vector<std::string>& inputs);

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  // Removes the temporary file unless it was committed.
  ~OutputFile();

  // Creates the temporary file for path, readable by no one whom one of the inputs keeps out: its mode
  // is that of the most restrictive input (a log is 0600). A link at path is followed: its target is
  // replaced, not the link. A target under /dev or /proc, or one that is no regular file, is opened
  // for writing as it is. False, with a one-line reason, when no file can be made beside it or the
  // target cannot be opened.
  bool open(const std::string& path, const std::vector<std::string>& inputs, std::string& error);
  std::ostream& stream() { return file; }
  // Whether the target is written in place, being no regular file.
  bool inPlace() const { return writesInPlace; }

  // Closes the temporary file and puts it in the target's place, or closes a target written in place.
  // False, with a reason, when the text did not reach the disk whole or the rename failed; a replaced
  // target then stays as it was.
  bool commit(std::string& error);

 private:
  std::ofstream file;
  std::string target;
  std::string temporary;  // empty when the target is written in place
  bool writesInPlace = false;
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_OUTPUTFILE_H
