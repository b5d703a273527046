/*
 * Turns a table of call sites into one Operation per distinct name plus an index by file and line,
 * then matches log records against it. classify narrows by file, then tag, then line and text; a
 * record that passes the first two but fits no site goes to guessOperation. That step relies on
 * lastFile, which classify has just set, so classifying changes the object and the order of the
 * two matters. Operations are held by unique_ptr and are not removed, so the pointers handed out
 * stay valid while the classifier lives.
 */
#include "Classifier.h"

#include <algorithm>

namespace zorv {
namespace skiv {
namespace logtool {

const RoleName kRoleNames[] = {
    {Role::Factory, "createZorvRtcAvPluginManager"},
    {Role::ManagerConstructor, "ZorvRTCAvPluginManagerImp::ZorvRTCAvPluginManagerImp"},
    {Role::ManagerDestructor, "ZorvRTCAvPluginManagerImp::~ZorvRTCAvPluginManagerImp"},
    {Role::Release, "ZorvRTCAvPluginManagerImp::release"},
    {Role::EnableCapture, "ZorvRTCAvPluginManagerImp::enableCapture"},
    {Role::EnableRender, "ZorvRTCAvPluginManagerImp::enableRender"},
    {Role::SetCapturePlugins, "ZorvRTCAvPluginManagerImp::setCapturePlugins"},
    {Role::SetRenderPlugins, "ZorvRTCAvPluginManagerImp::setRenderPlugins"},
    {Role::AttachToEngine, "ZorvRTCAvPluginManagerImp::attachToEngine"},
    {Role::ManagerAddPlugin, "ZorvRTCAvPluginManagerImp::addPlugin"},
    {Role::ContainerAddPlugin, "ZorvRTCAvPluginContainer::addPlugin"},
    {Role::CaptureFrame, "ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame"},
    {Role::RenderFrame, "ZorvRTCPluginVideoFrameObserver::onRenderVideoFrame"},
};
const std::size_t kRoleNameCount = sizeof kRoleNames / sizeof kRoleNames[0];

namespace {

constexpr std::size_t kGuessLimit = 4096;  // distinct call sites of another build named one by one
constexpr std::string_view kEnter = "Enter >>>>";
constexpr std::string_view kExit = "Exit <<<<<";

// A formatted message is compared only up to its first '%': for "failed: %d" the text "failed: "
// must begin the record. A format that starts with '%' has an empty prefix and so fits every
// message.
bool messageFits(const CallSite& site, std::string_view message) {
  const std::string_view fixed(site.message);
  if (!site.formatted) {
    return message == fixed;
  }
  const std::string_view prefix = fixed.substr(0, fixed.find('%'));
  return message.substr(0, prefix.size()) == prefix;
}

}  // namespace

Classifier::Classifier(const CallSite* table, std::size_t count) : sites(table) {
  std::map<std::string, Operation*, std::less<>> byName;
  std::map<std::string, int, std::less<>> failureWriters;
  for (std::size_t i = 0; i < count; ++i) {
    const CallSite& site = sites[i];
    // A reference into the map: null for a name seen first, and assigning it below also fills the
    // map's entry.
    Operation*& operation = byName[site.operation];
    if (operation == nullptr) {
      known.push_back(std::make_unique<Operation>());
      operation = known.back().get();
      operation->name = site.operation;
      for (std::size_t r = 0; r < kRoleNameCount; ++r) {
        if (operation->name == kRoleNames[r].operation) {
          operation->role = kRoleNames[r].role;
        }
      }
    }
    // One Exit site is enough, wherever it stands in the table.
    operation->hasExit = operation->hasExit || site.kind == RecordKind::Exit;
    // Grows by one for each site, so an index into sites is also an index into siteOperation.
    siteOperation.push_back(operation);

    auto file =
        std::find_if(files.begin(), files.end(), [&](const FileSites& f) { return f.base == site.file; });
    if (file == files.end()) {
      files.push_back(FileSites{site.file, {}});
      file = files.end() - 1;
    }
    file->siteAtLine.emplace_back(site.line, i);
    if (std::find(tags.begin(), tags.end(), site.tag) == tags.end()) {
      tags.push_back(site.tag);
    }
    // Formatted failures are left out, since the owner is later looked up by the exact message.
    if (site.kind == RecordKind::Failure && !site.formatted) {
      auto owner = failureOwners.find(site.message);
      if (owner == failureOwners.end()) {
        failureOwners.emplace(site.message, operation);
        failureWriters[site.message] = 1;
      } else if (owner->second != operation) {
        // Counts sites that differ from the first owner, not distinct operations: writers A, B, B
        // give 3. Only whether it exceeds 1 matters.
        ++failureWriters[site.message];
      }
    }
  }
  for (FileSites& file : files) {
    // Stable, so that sites sharing a line keep the table order in which classify tries them.
    std::stable_sort(file.siteAtLine.begin(), file.siteAtLine.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  // Shared messages are dropped only after the whole table is read; erased earlier, a message
  // could be claimed again by its next writer.
  for (const auto& writers : failureWriters) {
    if (writers.second > 1) {
      failureOwners.erase(writers.first);
    }
  }
}

Classification Classifier::classify(const Record& record) {
  Classification result;
  // The bound check also covers an empty table, where lastFile is 0 and there is no file to
  // compare.
  if (lastFile >= files.size() || files[lastFile].base != record.file) {
    auto file =
        std::find_if(files.begin(), files.end(), [&](const FileSites& f) { return f.base == record.file; });
    if (file == files.end()) {
      return result;
    }
    lastFile = static_cast<std::size_t>(file - files.begin());
  }
  if (std::find(tags.begin(), tags.end(), record.tag) == tags.end()) {
    return result;
  }
  const FileSites& file = files[lastFile];
  // Of the calls on the record's line, in table order, the first whose text fits.
  for (auto at = std::lower_bound(file.siteAtLine.begin(), file.siteAtLine.end(), record.line,
                                  [](const auto&entry, std::int32_t line) { return entry.first < line; });
       at != file.siteAtLine.end() && at->first == record.line; ++at) {
    const CallSite& site = sites[at->second];
    // The tag is compared again because the check above only proved that some site uses it, not
    // this one.
    if (record.tag == site.tag && messageFits(site, record.message)) {
      result.origin = Origin::Library;
      result.operation = siteOperation[at->second];
      result.kind = site.kind;
      return result;
    }
  }
  result.origin = Origin::OtherBuild;
  // Only the exact marker texts count as Enter or Exit; any other text is taken for a failure.
  result.kind = record.message == kEnter  ? RecordKind::Enter
                : record.message == kExit ? RecordKind::Exit
                                          : RecordKind::Failure;
  result.operation = guessOperation(record, result.kind);
  return result;
}

const Operation* Classifier::guessOperation(const Record& record, RecordKind kind) {
  if (kind == RecordKind::Failure) {
    const auto owner = failureOwners.find(record.message);
    if (owner != failureOwners.end()) {
      return owner->second;
    }
  }
  const auto key = std::make_pair(lastFile, record.line);
  const auto found = guessed.find(key);
  if (found != guessed.end()) {
    return found->second.get();
  }
  // Sites already named are found above even when the limit is reached; only new ones share the
  // single catch-all operation.
  if (guessed.size() >= kGuessLimit) {
    if (!otherSites) {
      otherSites = std::make_unique<Operation>();
      otherSites->name = "(other call sites of another build)";
      otherSites->hasExit = true;
      otherSites->known = false;
    }
    return otherSites.get();
  }
  auto operation = std::make_unique<Operation>();
  operation->name = files[lastFile].base + ":" + std::to_string(record.line);
  // Whether such a site has an Exit cannot be read from the table, so one is assumed and its Enter
  // is not taken for its end.
  operation->hasExit = true;
  operation->known = false;
  return guessed.emplace(key, std::move(operation)).first->second.get();
}

}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
