// A file that the tool writes in full before anyone sees it: the text goes to a temporary file beside
// the target, which replaces the target only when commit() is called, so that a failed or refused run
// never leaves the target cut short, and a target that is one of the inputs is never truncated.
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

  // Creates the temporary file for path. A link at path is followed: its target is replaced, not the
  // link. False, with a one-line reason, when no file can be made beside it.
  bool open(const std::string& path, std::string& error);
  std::ostream& stream() { return file; }

  // Closes the temporary file and puts it in the target's place. False, with a reason, when the text
  // did not reach the disk whole or the rename failed; the target then stays as it was.
  bool commit(std::string& error);

 private:
  std::ofstream file;
  std::string target;
  std::string temporary;
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_OUTPUTFILE_H
