// Tells which operation wrote a record: the library's call sites by file and line, any other tag as
// another module, and a library record that no call site of this build explains as another build's.
#ifndef ZORV_SKIV_TOOLS_LOG_CLASSIFIER_H
#define ZORV_SKIV_TOOLS_LOG_CLASSIFIER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CallSites.h"
#include "LogRecord.h"

namespace zorv {
namespace skiv {
namespace logtool {

// The operations whose records the summary reads for more than counts.
enum class Role {
  None,
  Factory,
  ManagerConstructor,
  ManagerDestructor,
  Release,
  EnableCapture,
  EnableRender,
  SetCapturePlugins,
  SetRenderPlugins,
  AttachToEngine,
  ManagerAddPlugin,
  ContainerAddPlugin,
  CaptureFrame,
  RenderFrame,
};

// The operation each role stands for, by the name the call-site table gives it.
struct RoleName {
  Role role;
  const char* operation;
};
extern const RoleName kRoleNames[];
extern const std::size_t kRoleNameCount;

struct Operation {
  std::string name;
  Role role = Role::None;
  bool hasExit = false;  // some call site writes its Exit; one without ends at its Enter
  bool known = true;     // false: a call site of another build, named after its file and line
};

enum class Origin {
  Library,      // a call site of this build
  OtherModule,  // any other tag, or a file that is not the library's
  OtherBuild,   // the library's tag and file, but no call site of this build at that line and text
};

struct Classification {
  Origin origin = Origin::OtherModule;
  const Operation* operation = nullptr;  // null for OtherModule
  RecordKind kind = RecordKind::Failure;
};

class Classifier {
 public:
  // The call sites of this build's library, or of table, which must outlive the classifier.
  Classifier() : Classifier(builtCallSites()) {}
  explicit Classifier(const std::vector<CallSite>& table) : Classifier(table.data(), table.size()) {}
  Classifier(const CallSite* table, std::size_t count);

  Classification classify(const Record& record);

  // Every operation of the table, in the order of its first call site.
  const std::vector<std::unique_ptr<Operation>>& operations() const { return known; }

 private:
  struct FileSites {
    std::string base;
    std::vector<std::pair<std::int32_t, std::size_t>> siteAtLine;  // line and index into sites, by line
  };

  const Operation* guessOperation(const Record& record, RecordKind kind);

  const CallSite* sites;
  std::vector<const Operation*> siteOperation;
  std::vector<std::unique_ptr<Operation>> known;
  std::vector<FileSites> files;
  std::vector<std::string> tags;
  std::size_t lastFile = 0;  // most records come from one file
  // Failure messages that one operation alone writes: they name it even in another build's log.
  std::map<std::string, const Operation*, std::less<>> failureOwners;
  std::map<std::pair<std::size_t, std::int32_t>, std::unique_ptr<Operation>> guessed;
  std::unique_ptr<Operation> otherSites;  // for guesses beyond the limit
};

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TOOLS_LOG_CLASSIFIER_H
