// The call-site table that the build generated from the library's sources, as the tool reads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "CallSites.h"
#include "Classifier.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

std::size_t countSites(const std::string& operation, RecordKind kind, const char* message = nullptr) {
  return static_cast<std::size_t>(
      std::count_if(kCallSites, kCallSites + kCallSiteCount, [&](const CallSite& site) {
        return operation == site.operation && site.kind == kind &&
               (message == nullptr || (site.message != nullptr && std::string(site.message) == message));
      }));
}

const Operation* findOperation(const Classifier& classifier, const std::string& name) {
  for (const auto& operation : classifier.operations()) {
    if (operation->name == name) {
      return operation.get();
    }
  }
  return nullptr;
}

// Records whose meaning the summary depends on, with the operation the table must give them.
struct KnownRecord {
  const char* operation;
  RecordKind kind;
  const char* message;
};
const KnownRecord kKnownRecords[] = {
    {"createZorvRtcAvPluginManager", RecordKind::Enter, "Enter >>>>"},
    {"ZorvRTCAvPluginManagerImp::release", RecordKind::Exit, "Exit <<<<<"},
    {"ZorvRTCAvPluginContainer::addPlugin", RecordKind::Failure, "plugin name hase been exist"},
    {"ZorvRTCAvPluginContainer::addPlugin", RecordKind::Failure, "pc.plugin == nullptr"},
    {"ZorvRTCAvPluginContainer::addPlugin", RecordKind::Failure, "create plugin info success"},
    {"ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame", RecordKind::Enter, "Enter >>>>"},
    {"ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame", RecordKind::Exit, "Exit <<<<<"},
    {"ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame", RecordKind::Failure, "m_EnableCapture == false"},
    {"ZorvRTCPluginVideoFrameObserver::onRenderVideoFrame", RecordKind::Failure, "m_EnableRender == false"},
    {"ZorvRTCPluginVideoFrameObserver::setEnableCapture", RecordKind::Enter, "Enter >>>>"},
};

TEST(CallSiteTableTest, GivesEachKnownRecordItsOperation) {
  for (const KnownRecord& known : kKnownRecords) {
    EXPECT_EQ(countSites(known.operation, known.kind, known.message), 1u)
        << known.operation << " \"" << known.message << "\"";
  }
}

TEST(CallSiteTableTest, TellsTheFactorysTwoExitsApart) {
  EXPECT_EQ(countSites("createZorvRtcAvPluginManager", RecordKind::Exit), 2u);
}

TEST(CallSiteTableTest, NamesEveryOperationThatTheSummaryReads) {
  const Classifier classifier;
  for (std::size_t i = 0; i < kRoleNameCount; ++i) {
    const Operation* operation = findOperation(classifier, kRoleNames[i].operation);
    ASSERT_NE(operation, nullptr) << kRoleNames[i].operation << " is no operation of the table";
    EXPECT_EQ(operation->role, kRoleNames[i].role) << kRoleNames[i].operation;
  }
}

TEST(CallSiteTableTest, KnowsWhichOperationsWriteOnlyTheirEnter) {
  const Classifier classifier;
  for (const char* enterOnly :
       {"ZorvRTCPluginVideoFrameObserver::setEnableCapture", "ZorvRTCPluginVideoFrameObserver::queryFlagA",
        "ZorvRTCPluginVideoFrameObserver::queryFlagB"}) {
    ASSERT_NE(findOperation(classifier, enterOnly), nullptr) << enterOnly;
    EXPECT_FALSE(findOperation(classifier, enterOnly)->hasExit) << enterOnly;
  }
  EXPECT_TRUE(findOperation(classifier, "ZorvRTCPluginVideoFrameObserver::setEnableRender")->hasExit);
}

TEST(CallSiteTableTest, GivesEveryLineOfAFileToOneCallSiteAtMost) {
  for (std::size_t i = 0; i < kCallSiteCount; ++i) {
    const CallSite& a = kCallSites[i];
    EXPECT_LE(a.line, a.lastLine) << a.file << ":" << a.line;
    for (std::size_t j = i + 1; j < kCallSiteCount; ++j) {
      const CallSite& b = kCallSites[j];
      if (std::string(a.file) == b.file) {
        EXPECT_TRUE(a.lastLine < b.line || b.lastLine < a.line)
            << a.file << ":" << a.line << " and " << b.line;
      }
    }
  }
}

const CallSite& siteOf(const std::string& operation, RecordKind kind) {
  return *std::find_if(kCallSites, kCallSites + kCallSiteCount, [&](const CallSite& site) {
    return operation == site.operation && site.kind == kind;
  });
}

Record recordAt(const CallSite& site, std::int32_t line, const char* message,
                const char* tag = "rtc plugin log") {
  Record record;
  record.tag = tag;
  record.file = site.file;
  record.line = line;
  record.message = message;
  return record;
}

TEST(ClassifierTest, TellsTheLibraryAnotherModuleAndAnotherBuildApart) {
  Classifier classifier;
  const CallSite& enter = siteOf("ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame", RecordKind::Enter);
  const CallSite& disabled =
      siteOf("ZorvRTCPluginVideoFrameObserver::onCaptureVideoFrame", RecordKind::Failure);

  Classification what = classifier.classify(recordAt(enter, enter.line, "Enter >>>>"));
  EXPECT_EQ(what.origin, Origin::Library);
  EXPECT_EQ(what.kind, RecordKind::Enter);
  EXPECT_EQ(what.operation->name, enter.operation);

  EXPECT_EQ(classifier.classify(recordAt(enter, enter.line, "Enter >>>>", "my module")).origin,
            Origin::OtherModule);
  Record elsewhere = recordAt(enter, enter.line, "Enter >>>>");
  elsewhere.file = "MyHost.cpp";
  EXPECT_EQ(classifier.classify(elsewhere).origin, Origin::OtherModule);

  // The right file and line with another text, or a known text at another line: another build.
  what = classifier.classify(recordAt(enter, enter.line, "Exit <<<<<"));
  EXPECT_EQ(what.origin, Origin::OtherBuild);
  EXPECT_EQ(what.kind, RecordKind::Exit);
  EXPECT_FALSE(what.operation->known);

  // A failure text that one operation alone writes still names it.
  what = classifier.classify(recordAt(disabled, disabled.line + 1000, "m_EnableCapture == false"));
  EXPECT_EQ(what.origin, Origin::OtherBuild);
  EXPECT_EQ(what.operation->name, disabled.operation);
  EXPECT_EQ(what.kind, RecordKind::Failure);
}

TEST(ClassifierTest, TakesAnyLineOfAWrappedCallForItsRecords) {
  // gcc gives a macro call's __LINE__ its first line, clang its last.
  const CallSite table[] = {
      {"Unit.cpp", 10, 12, "Unit::run", RecordKind::Failure, "t", "a message wrapped onto three lines",
       false},
      {"Unit.cpp", 20, 20, "Unit::run", RecordKind::Failure, "t", "took %d ms", true},
  };
  Classifier classifier(table, 2);
  for (std::int32_t line : {10, 11, 12}) {
    EXPECT_EQ(classifier.classify(recordAt(table[0], line, table[0].message, "t")).origin, Origin::Library)
        << line;
  }
  EXPECT_EQ(classifier.classify(recordAt(table[0], 13, table[0].message, "t")).origin, Origin::OtherBuild);
  // A formatted message fits by the text before its first conversion.
  EXPECT_EQ(classifier.classify(recordAt(table[1], 20, "took 12 ms", "t")).origin, Origin::Library);
  EXPECT_EQ(classifier.classify(recordAt(table[1], 20, "lasted 12 ms", "t")).origin, Origin::OtherBuild);
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
