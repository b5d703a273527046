// The library's texts that the readers look for, checked against what the library itself writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LibraryRecords.h"
#include "support/FakePlugins.h"
#include "support/LogFiles.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/PluginLog.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// Holds the predicates that pick faults out of a log to the texts behind them, in two ways. A
// table feeds fixed messages, near misses included, to the three predicates. A fixture then makes
// a real manager refuse calls and meet plugin code that throws, closes the log, and compares the
// faults found in it with the expected texts, in order.
struct FaultCase {
  const char* message;
  bool handlerFault;
  bool pluginFault;
  bool queryFault = false;
};
// The near misses pin how strict the match is: a leading space, a missing "#" and number, or a
// trailing space after a fixed text makes a message no fault. A row with handlerFault or
// queryFault set has pluginFault set too, since those kinds count among the plugin faults.
const FaultCase kFaultCases[] = {
    {"capture handler #2 threw: boom", true, true},
    {"render handler #1 called release on the frame thread: refused", true, true},
    {"capture handler", false, false},
    {" capture handler #1 threw: x", false, false},
    {"plugin name hase been exist", false, true},
    {"pc.plugin == nullptr", false, true},
    {"plugin name == nullptr", false, true},
    {"plugin factory == nullptr", false, true},
    {"container is busy: addPlugin refused", false, true},
    {"plugin factory threw: no camera", false, true},
    {"plugin factory threw something other than a std::exception", false, true},
    {"queryInterface of plugin #2 for the render path threw: x", false, true, true},
    {"the plugin factory threw", false, false},
    {"plugin name hase been exist ", false, false},
    {"Enter >>>>", false, false},
    {"m_EnableCapture == false", false, false},
};

TEST(LibraryRecordsTest, TellsPluginFaultsFromOtherRecords) {
  for (const FaultCase& c : kFaultCases) {
    EXPECT_EQ(isHandlerFault(c.message), c.handlerFault) << c.message;
    EXPECT_EQ(isPluginFault(c.message), c.pluginFault) << c.message;
    EXPECT_EQ(isQueryFault(c.message), c.queryFault) << c.message;
  }
}

// A plugin whose queryInterface throws.
struct QueryThrows final : IZorvRTCAvPlugin {
  void* queryInterface(std::uint32_t /*identifier*/) override { throw 2; }
};

class LibraryRefusalTest : public test::LogDirectoryTest {
 protected:
  // The manager goes before the base class's teardown and while queryThrows, a member it was given
  // a pointer to, still exists. Deleting the initial nullptr is harmless if a test made no
  // manager.
  void TearDown() override {
    delete manager;
    test::Events::take();
    LogDirectoryTest::TearDown();
  }
  IZorvRTCAvPluginManager* manager = nullptr;
  QueryThrows queryThrows;
};

// Each refusal of addPlugin and each plugin that threw, as the library writes them, is read as one: the
// texts here cannot drift from the library's.
TEST_F(LibraryRefusalTest, ReadsEveryRefusalThatTheContainerWrites) {
  manager = createZorvRtcAvPluginManager();
  manager->addPlugin("p", &test::makePlugin<1>);
  manager->addPlugin("p", &test::makePlugin<2>);
  manager->addPlugin("q", &test::makeNothing);
  manager->addPlugin(nullptr, &test::makePlugin<3>);
  manager->addPlugin("r", nullptr);
  // The return type is spelled out because a body that only throws would deduce void, which does
  // not fit a plugin factory.
  manager->addPlugin("s", []() -> IZorvRTCAvPlugin* { throw 1; });
  IZorvRTCAvPlugin* const throwing[] = {&queryThrows};
  manager->setCapturePlugins(throwing, 1);
  // The records are read while the manager still lives, so nothing that its deletion may log is
  // among them.
  PluginCloseLog();
  std::vector<std::string> faults;
  for (const test::Record& record : test::logRecords()) {
    EXPECT_EQ(record.tag, kLibraryTag);
    if (isPluginFault(record.message)) {
      faults.push_back(record.message);
    }
  }
  // The first "p" adds no entry; the six later calls add one each, in call order.
  EXPECT_EQ(faults,
            (std::vector<std::string>{
                std::string(kNameTaken), std::string(kFactoryMadeNothing), std::string(kNullName),
                std::string(kNullFactory), "plugin factory threw something other than a std::exception",
                "queryInterface of plugin #1 for the capture path threw something other than a "
                "std::exception"}));
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
