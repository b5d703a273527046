// The trace of a real run: valid JSON, one slice per call that an Enter record opened, nested as the
// calls were, and failures as instant events with their message.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Classifier.h"
#include "Json.h"
#include "LogRecord.h"
#include "LogScenarios.h"
#include "ToolTestSupport.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

using test::JsonValue;

// The trace of log, parsed; a document that is no valid JSON fails the test.
JsonValue traceOf(const std::string& log) {
  // A file of each test's own, as the tests run side by side.
  const std::string output = test::scratchFile(
      std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".json");
  const test::ToolRun run = test::runTool({"trace", log, "-o", output});
  // A function that returns a value cannot use the ASSERT macros, which return nothing. After a
  // failure the test goes on with whatever was parsed, and eventsOf reports a trace without
  // events.
  EXPECT_EQ(run.status, 0) << run.err;
  JsonValue trace;
  std::size_t errorAt = 0;
  const std::string text = test::readFile(output);
  EXPECT_TRUE(test::parseJson(text, trace, errorAt))
      << "no valid JSON at byte " << errorAt << ": " << text.substr(errorAt, 80);
  return trace;
}

// The pointers lead into trace, so it must outlive the result: keep the parsed trace in a variable
// and do not pass the result of traceOf directly.
std::vector<const JsonValue*> eventsOf(const JsonValue& trace, const std::string& phase) {
  std::vector<const JsonValue*> events;
  const JsonValue* list = trace.find("traceEvents");
  if (list == nullptr) {
    ADD_FAILURE() << "no traceEvents";
    return events;
  }
  for (const JsonValue& event : list->items) {
    const JsonValue* ph = event.find("ph");
    if (ph != nullptr && ph->text == phase) {
      events.push_back(&event);
    }
  }
  return events;
}

std::string textOf(const JsonValue& event, const char* key) {
  const JsonValue* value = event.find(key);
  return value != nullptr ? value->text : std::string();
}
double numberOf(const JsonValue& event, const char* key) {
  const JsonValue* value = event.find(key);
  // A missing key gives -1, which fails the checks for a length of 0 or more and for pid 1, so an
  // absent field does not pass as zero.
  return value != nullptr ? value->number : -1;
}

TEST(TraceTest, DrawsOneSlicePerEnterOnItsThreadsTrack) {
  const std::string log = test::scenarioLog(scenario::kGood);
  Classifier classifier;
  std::size_t enters = 0;
  std::size_t exits = 0;
  // Keyed by double because thread ids come back from the JSON as doubles, so this map compares
  // directly with the one built from the slices.
  std::map<double, std::size_t> entersByThread;
  for (const std::string& line : test::splitLines(test::readFile(log))) {
    Record record;
    ASSERT_EQ(parseLine(line, record).status, LineStatus::Record);
    const Classification what = classifier.classify(record);
    if (what.origin == Origin::Library && what.kind == RecordKind::Enter) {
      ++enters;
      ++entersByThread[record.thread];
    }
    // Exits are counted apart from enters because a call may also end without one, for example by
    // a failure. Below, only slices marked "exit" are held against this number.
    exits += what.origin == Origin::Library && what.kind == RecordKind::Exit ? 1 : 0;
  }

  const JsonValue trace = traceOf(log);
  const std::vector<const JsonValue*> slices = eventsOf(trace, "X");
  EXPECT_EQ(slices.size(), enters);
  std::map<double, std::size_t> slicesByThread;
  std::size_t exited = 0;
  for (const JsonValue* slice : slices) {
    // Comparing the counts per thread catches a slice drawn on the wrong track, which the total
    // above would miss.
    ++slicesByThread[numberOf(*slice, "tid")];
    EXPECT_EQ(numberOf(*slice, "pid"), 1);
    EXPECT_GE(numberOf(*slice, "dur"), 0);
    exited += textOf(*slice->find("args"), "ended") == "exit" ? 1 : 0;
  }
  EXPECT_EQ(exited, exits);
  EXPECT_EQ(slicesByThread, entersByThread);
  EXPECT_EQ(eventsOf(trace, "M").size(), 1 + entersByThread.size());  // the file, and each thread
}

TEST(TraceTest, NestsSlicesAsTheCallsWere) {
  // Times have milliseconds only, so the lines of each slice's records tell the nesting.
  const JsonValue trace = traceOf(test::scenarioLog(scenario::kGood));
  struct Span {
    // The lines give the order of the records and the two times give what is drawn. The end is not
    // in the trace itself but is the sum of "ts" and "dur".
    double firstLine, lastLine, begin, end;
  };
  std::map<double, std::vector<Span>> byThread;
  for (const JsonValue* slice : eventsOf(trace, "X")) {
    const JsonValue& args = *slice->find("args");
    const double begin = numberOf(*slice, "ts");
    byThread[numberOf(*slice, "tid")].push_back(Span{numberOf(args, "enter line"), numberOf(args, "end line"),
                                                     begin, begin + numberOf(*slice, "dur")});
  }
  std::size_t nested = 0;
  for (const auto& thread : byThread) {
    const std::vector<Span>& spans = thread.second;
    for (std::size_t i = 0; i < spans.size(); ++i) {
      for (std::size_t j = 0; j < spans.size(); ++j) {
        const Span& outer = spans[i];
        const Span& inner = spans[j];
        if (i == j || inner.firstLine < outer.firstLine || inner.firstLine > outer.lastLine) {
          continue;
        }
        // A slice that starts inside another ends inside it too, on the lines and on the clock.
        EXPECT_LE(inner.lastLine, outer.lastLine)
            << "thread " << thread.first << ", line " << inner.firstLine;
        // Equal times are allowed, since calls within the same millisecond share a timestamp.
        EXPECT_LE(outer.begin, inner.begin);
        EXPECT_LE(inner.end, outer.end);
        ++nested;
      }
    }
  }
  // Without any nested pair the checks above would not have run, and the test would pass on
  // nothing.
  EXPECT_GT(nested, 0u);
}

TEST(TraceTest, MarksAFailureAsAnInstantWithItsMessage) {
  const JsonValue trace = traceOf(test::scenarioLog(scenario::kDuplicatePluginName));
  const std::vector<const JsonValue*> instants = eventsOf(trace, "i");
  const auto refusal = std::find_if(instants.begin(), instants.end(), [](const JsonValue* event) {
    // The text is matched as the library logs it, spelling included.
    return textOf(*event, "name") == "plugin name hase been exist";
  });
  ASSERT_NE(refusal, instants.end());
  EXPECT_EQ(textOf(*(*refusal)->find("args"), "operation"), "ZorvRTCAvPluginContainer::addPlugin");
  const std::vector<const JsonValue*> slices = eventsOf(trace, "X");
  // The refusal shows twice: as the instant above and as the reason that the slice of a call
  // ended.
  EXPECT_TRUE(std::any_of(slices.begin(), slices.end(), [](const JsonValue* slice) {
    return textOf(*slice->find("args"), "ended") == "failure: plugin name hase been exist";
  }));
}

// A message of the library is a failure only when it ends its call.
struct CategoryCase {
  const char* scenario;
  const char* message;
  const char* category;
};
// The first two messages are logged by calls that go on, the third by a path that is switched off,
// and the last by a call that gives up. The category must tell these apart.
const CategoryCase kCategoryCases[] = {
    {scenario::kGood, "create plugin info success", "message"},
    {scenario::kGood, "get plugin info success", "message"},
    {scenario::kCaptureNeverEnabled, "m_EnableCapture == false", "disabled path"},
    {scenario::kNullFactory, "pc.plugin == nullptr", "failure"},
};

TEST(TraceTest, KeepsTheFailureCategoryForFailures) {
  for (const CategoryCase& c : kCategoryCases) {
    const JsonValue trace = traceOf(test::scenarioLog(c.scenario));
    std::size_t seen = 0;
    for (const JsonValue* event : eventsOf(trace, "i")) {
      if (textOf(*event, "name") == c.message) {
        ++seen;
        EXPECT_EQ(textOf(*event, "cat"), c.category) << c.scenario << ": " << c.message;
      }
    }
    // A message that no longer appears in the scenario would skip the category check, so at least
    // one match is required.
    EXPECT_GT(seen, 0u) << c.scenario << ": " << c.message;
  }
}

TEST(TraceTest, KeepsTheJsonValidForAnyBytesOfAMessage) {
  const std::string log = test::scratchFile("bytes.log");
  test::writeText(log,
                  "[2026-12-23 10:45:01.500|my \"module\"|f.cpp:1|1] bad \xff utf-8, \x01 control, \\ slash, "
                  "\xe2\x82\xac euro\n");
  const JsonValue trace = traceOf(log);
  const std::vector<const JsonValue*> instants = eventsOf(trace, "i");
  ASSERT_EQ(instants.size(), 1u);
  EXPECT_EQ(textOf(*instants[0], "name"),
            "bad \xef\xbf\xbd utf-8, \x01 control, \\ slash, \xe2\x82\xac euro");
  EXPECT_EQ(textOf(*instants[0], "cat"), "my \"module\"");
}

TEST(TraceTest, DrawsACallAcrossAClockSetBackWithNoNegativeLength) {
  // The Exit is stamped 3599.8 seconds before its Enter, as when summer time ends during the call.
  // The plain difference would be negative, and the slice must get length 0 instead.
  const std::string log = test::scratchFile("set-back.log");
  test::writeText(log, test::captureFrameRecord("2026-10-25 02:59:59.900", 7, true) + "\n" +
                           test::captureFrameRecord("2026-10-25 02:00:00.100", 7, false) + "\n");
  const JsonValue trace = traceOf(log);  // the events point into it
  const std::vector<const JsonValue*> slices = eventsOf(trace, "X");
  ASSERT_EQ(slices.size(), 1u);
  EXPECT_EQ(numberOf(*slices[0], "dur"), 0);
}

TEST(TraceTest, WritesToStandardOutputForADash) {
  // With "-" the document goes to stdout, so the captured output is parsed directly and no file is
  // read.
  const test::ToolRun run = test::runTool({"trace", test::scenarioLog(scenario::kGood), "-o", "-"});
  EXPECT_EQ(run.status, 0);
  JsonValue trace;
  std::size_t errorAt = 0;
  EXPECT_TRUE(test::parseJson(run.out, trace, errorAt)) << errorAt;
}

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
