// The docs' table of what a handler may call says what the library's own table says: each call stands
// in the one row of its rule, so a plugin author reads the rules that --check and the library follow.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rules/HandlerMayCall.h"

namespace zorv {
namespace skiv {
namespace {

// The rows of the table between the doc's markers.
std::vector<std::string> docRows() {
  std::ifstream in(ZORV_SKIV_WRITING_A_PLUGIN);
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  const std::size_t begin = doc.find("<!-- handler calls begin -->");
  const std::size_t end = doc.find("<!-- handler calls end -->");
  std::vector<std::string> rows;
  if (begin == std::string::npos || end == std::string::npos) {
    return rows;
  }
  std::istringstream lines(doc.substr(begin, end - begin));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("| may |", 0) == 0 || line.rfind("| must not |", 0) == 0) {
      rows.push_back(line);
    }
  }
  return rows;
}

// The words of the row that holds each rule.
const char* rowOf(FromAHandler rule) {
  switch (rule) {
    case FromAHandler::kAllowed:
      return "| may |";
    case FromAHandler::kRefused:
      return "refuses the call";
    case FromAHandler::kDeferred:
      return "puts the deletion off";
    case FromAHandler::kUnguarded:
      return "nothing: no guard";
  }
  return "";
}

// "`release`", "the manager's destructor", as the doc writes a call.
std::string docName(const HandlerCallRule& rule) {
  const std::string operation = rule.operation;
  if (operation == "the destructor") {
    return std::string("the ") + rule.owner + "'s destructor";
  }
  return "`" + operation + "`";
}

TEST(HandlerRulesTest, TheDocsListEachCallInTheRowOfItsRule) {
  const std::vector<std::string> rows = docRows();
  ASSERT_EQ(rows.size(), 4u) << "the table between the markers of " << ZORV_SKIV_WRITING_A_PLUGIN;
  for (const HandlerCallRule& rule : kHandlerCallRules) {
    const std::string name = docName(rule);
    for (const std::string& row : rows) {
      const bool itsRow = row.find(rowOf(rule.rule)) != std::string::npos;
      EXPECT_EQ(row.find(name) != std::string::npos, itsRow) << name << " in the row " << row;
    }
  }
}

TEST(HandlerRulesTest, AHandlerMaySwitchAPathOffAndNothingElse) {
  for (const HandlerCallRule& rule : kHandlerCallRules) {
    const bool disabling =
        rule.call == HandlerCall::kEnableCaptureFalse || rule.call == HandlerCall::kEnableRenderFalse;
    EXPECT_EQ(handlerMayCall(rule.call), disabling) << rule.operation;
  }
  EXPECT_EQ(enableCaptureCall(false), HandlerCall::kEnableCaptureFalse);
  EXPECT_EQ(enableRenderCall(true), HandlerCall::kEnableRenderTrue);
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
