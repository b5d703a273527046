// The call-site table that the build dumped from the library's call-site section, the same table read
// from the library file, and the classifier that names records by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "CallSites.h"
#include "Classifier.h"
#include "LibraryCallSites.h"
#include "Tool.h"
#include "ToolTestSupport.h"

namespace zorv {
namespace skiv {
namespace logtool {
namespace {

// Counts the table's entries for one operation and kind. With message null every text counts;
// otherwise the whole text has to be equal.
std::size_t countSites(const std::string& operation, RecordKind kind, const char* message = nullptr) {
  const std::vector<CallSite>& table = builtCallSites();
  return static_cast<std::size_t>(std::count_if(table.begin(), table.end(), [&](const CallSite& site) {
    return operation == site.operation && site.kind == kind &&
           (message == nullptr || site.message == message);
  }));
}

// A linear search by the exact name, null when no operation has it. The pointer belongs to the
// classifier, so it must not be used after the classifier is gone.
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
// The texts are compared whole, so a spelling such as "hase been exist" has to stay exactly as the
// library writes it. The kind Failure does not mean that the words tell of one: "create plugin
// info success" is expected under it too.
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
    // Exactly one: 0 would mean that the table lacks the record or gives it to another operation
    // or kind, and 2 that the text alone could not tell which call site wrote it.
    EXPECT_EQ(countSites(known.operation, known.kind, known.message), 1u)
        << known.operation << " \"" << known.message << "\"";
  }
}

TEST(CallSiteTableTest, TellsTheFactorysTwoExitsApart) {
  // No message is given, so both Exit entries count whatever their texts; they are two call sites
  // of the same function.
  EXPECT_EQ(countSites("createZorvRtcAvPluginManager", RecordKind::Exit), 2u);
}

TEST(CallSiteTableTest, NamesEveryOperationThatTheSummaryReads) {
  const Classifier classifier;
  for (std::size_t i = 0; i < kRoleNameCount; ++i) {
    const Operation* operation = findOperation(classifier, kRoleNames[i].operation);
    // Has to be an ASSERT, since the next line reads through the pointer. An operation renamed in
    // the library but not in kRoleNames stops the test here and is named in the output.
    ASSERT_NE(operation, nullptr) << kRoleNames[i].operation << " is no operation of the table";
    EXPECT_EQ(operation->role, kRoleNames[i].role) << kRoleNames[i].operation;
  }
}

TEST(CallSiteTableTest, KnowsWhichOperationsWriteOnlyTheirEnter) {
  const Classifier classifier;
  // These three must have no Exit, so that a lone Enter of theirs is a complete call.
  // setEnableRender, tested last, differs from its capture twin in this: it does write an Exit.
  for (const char* enterOnly :
       {"ZorvRTCPluginVideoFrameObserver::setEnableCapture", "ZorvRTCPluginVideoFrameObserver::queryFlagA",
        "ZorvRTCPluginVideoFrameObserver::queryFlagB"}) {
    ASSERT_NE(findOperation(classifier, enterOnly), nullptr) << enterOnly;
    EXPECT_FALSE(findOperation(classifier, enterOnly)->hasExit) << enterOnly;
  }
  EXPECT_TRUE(findOperation(classifier, "ZorvRTCPluginVideoFrameObserver::setEnableRender")->hasExit);
}

TEST(CallSiteTableTest, GivesEveryLineOfAFileToOneCallSiteAtMost) {
  const std::vector<CallSite>& table = builtCallSites();
  // With an empty table the loop below would compare nothing and the test would pass.
  ASSERT_FALSE(table.empty());
  // Only neighbours are compared, which finds a repeat as long as entries of the same file and
  // line stand next to each other in the table. Starting at 1 keeps i - 1 in range.
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_FALSE(table[i - 1].file == table[i].file && table[i - 1].line == table[i].line)
        << table[i].file << ":" << table[i].line;
  }
}

// Names as gcc and clang write them in __PRETTY_FUNCTION__, and the operation each stands for.
struct FunctionName {
  const char* function;
  const char* operation;
};
// What the rows ask of operationOf: the return type, the parameters, a trailing const, the
// bracketed template values and the namespaces zorv, zorv::skiv and anonymous all go, while the
// arguments of a class template stay, as in Outer<int>. A lambda takes the name of the function
// around it, in the form of either compiler. A text without a parameter list comes back as it is.
const FunctionName kFunctionNames[] = {
    {"std::int32_t zorv::skiv::ZorvRTCAvPluginContainer::addPlugin(const char*, zorv::skiv::PluginFactory)",
     "ZorvRTCAvPluginContainer::addPlugin"},
    {"int32_t zorv::skiv::ZorvRTCAvPluginContainer::addPlugin(const char *, zorv::skiv::PluginFactory)",
     "ZorvRTCAvPluginContainer::addPlugin"},
    {"zorv::skiv::ZorvRTCAvPluginContainer::~ZorvRTCAvPluginContainer()",
     "ZorvRTCAvPluginContainer::~ZorvRTCAvPluginContainer"},
    {"zorv::skiv::IZorvRTCAvPluginManager* createZorvRtcAvPluginManager()", "createZorvRtcAvPluginManager"},
    {"IZorvRTCAvPluginManager *createZorvRtcAvPluginManager()", "createZorvRtcAvPluginManager"},
    {"bool zorv::skiv::ZorvRTCPluginVideoFrameObserver::walkedOnThisThread() const",
     "ZorvRTCPluginVideoFrameObserver::walkedOnThisThread"},
    {"void zorv::skiv::{anonymous}::Walk::run() const", "Walk::run"},
    {"void zorv::skiv::(anonymous namespace)::Walk::run() const", "Walk::run"},
    {"void zorv::skiv::Unit::walk(const std::vector<T*>&) [with T = int]", "Unit::walk"},
    {"void zorv::skiv::Unit::walk(const std::vector<T *> &) [T = int]", "Unit::walk"},
    {"zorv::skiv::Unit::run(int)::<lambda(int)>", "Unit::run"},
    {"auto zorv::skiv::Unit::run(int)::(anonymous class)::operator()(int) const", "Unit::run"},
    {"bool zorv::skiv::Unit::operator==(const zorv::skiv::Unit&) const", "Unit::operator=="},
    {"void zorv::skiv::Outer<int>::Inner::run()", "Outer<int>::Inner::run"},
    {"void zorv::run()", "run"},
    {"no parameter list", "no parameter list"},
};

TEST(CallSiteTableTest, NamesTheOperationOfAFunctionAsTheCompilerWritesIt) {
  for (const FunctionName& name : kFunctionNames) {
    EXPECT_EQ(operationOf(name.function), name.operation) << name.function;
  }
}

TEST(CallSiteTableTest, ReadsAnEntryAsTheRecordShowsIt) {
  // The record shows the file without its directories and the message without its line end, so the
  // entry has to lose both, or no record would equal it.
  const CallSite exit =
      callSiteOf({"/src/plugin/Unit.cpp", 7, "void zorv::skiv::Unit::run()", "t", "Exit <<<<<\n"});
  EXPECT_EQ(exit.file, "Unit.cpp");
  EXPECT_EQ(exit.line, 7);
  EXPECT_EQ(exit.operation, "Unit::run");
  EXPECT_EQ(exit.kind, RecordKind::Exit);
  EXPECT_EQ(exit.message, "Exit <<<<<");
  EXPECT_FALSE(exit.formatted);
  // The same with backslashes in the path and a space before the newline, which goes too. The %d
  // makes the entry formatted: its text is a pattern that a record will not repeat literally.
  const CallSite failure = callSiteOf({"C:\\src\\Unit.cpp", 9, "void Unit::run()", "t", "took %d ms \n"});
  EXPECT_EQ(failure.file, "Unit.cpp");
  EXPECT_EQ(failure.kind, RecordKind::Failure);
  EXPECT_EQ(failure.message, "took %d ms");
  EXPECT_TRUE(failure.formatted);
}

// The table must hold an entry of this operation and kind, because the result of the search is
// dereferenced as it is. The first such entry is returned, by reference. kKnownRecords lists both
// pairs that the tests below ask for.
const CallSite& siteOf(const std::string& operation, RecordKind kind) {
  const std::vector<CallSite>& table = builtCallSites();
  return *std::find_if(table.begin(), table.end(), [&](const CallSite& site) {
    return operation == site.operation && site.kind == kind;
  });
}

// Builds a record as if the given site had written it. Line, message and tag are separate
// arguments, so that a test can alter one of them and keep the rest matching; the default tag is
// the one the tests expect to count as the library's.
Record recordAt(const CallSite& site, std::int32_t line, const std::string& message,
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

  // File, line and text all match here and only the tag differs: that alone makes the record
  // another module's.
  EXPECT_EQ(classifier.classify(recordAt(enter, enter.line, "Enter >>>>", "my module")).origin,
            Origin::OtherModule);
  Record elsewhere = recordAt(enter, enter.line, "Enter >>>>");
  // The reverse case: the library's tag and text, but a file name that is not in the table.
  elsewhere.file = "MyHost.cpp";
  EXPECT_EQ(classifier.classify(elsewhere).origin, Origin::OtherModule);

  // The right file and line with another text, or a known text at another line: another build.
  what = classifier.classify(recordAt(enter, enter.line, "Exit <<<<<"));
  EXPECT_EQ(what.origin, Origin::OtherBuild);
  // The kind still comes from the text. The operation stays unknown because several operations
  // write "Exit <<<<<", as kKnownRecords shows, so neither the text nor the line can name one.
  EXPECT_EQ(what.kind, RecordKind::Exit);
  EXPECT_FALSE(what.operation->known);

  // A failure text that one operation alone writes still names it.
  what = classifier.classify(recordAt(disabled, disabled.line + 1000, "m_EnableCapture == false"));
  // The line is moved by 1000, so only the text can lead to the operation. That works here because
  // a single entry of the table has it.
  EXPECT_EQ(what.origin, Origin::OtherBuild);
  EXPECT_EQ(what.operation->name, disabled.operation);
  EXPECT_EQ(what.kind, RecordKind::Failure);
}

TEST(ClassifierTest, FitsAFormattedMessageByItsTextBeforeTheFirstValue) {
  // A small table of its own, so the result does not depend on the library's call sites. The last
  // field says whether the message is a format.
  const CallSite table[] = {
      {"Unit.cpp", 10, "Unit::run", RecordKind::Failure, "t", "a message", false},
      {"Unit.cpp", 20, "Unit::run", RecordKind::Failure, "t", "took %d ms", true},
  };
  Classifier classifier(table, 2);
  // A plain message fits when file, line and text agree. One line further, at 11, the same text
  // counts as another build's.
  EXPECT_EQ(classifier.classify(recordAt(table[0], 10, table[0].message, "t")).origin, Origin::Library);
  EXPECT_EQ(classifier.classify(recordAt(table[0], 11, table[0].message, "t")).origin, Origin::OtherBuild);
  // The message "took %d ms" is fixed only up to its first value: "took 12 ms" starts with "took "
  // and fits, while "lasted 12 ms" on the same line does not.
  EXPECT_EQ(classifier.classify(recordAt(table[1], 20, "took 12 ms", "t")).origin, Origin::Library);
  EXPECT_EQ(classifier.classify(recordAt(table[1], 20, "lasted 12 ms", "t")).origin, Origin::OtherBuild);
}

#if defined(ZORV_SKIV_LIBRARY_FILE)

// The library file, read as a log of another build would need it, gives the table the build dumped.
TEST(LibraryCallSitesTest, ReadsTheTableThatTheBuildDumpedFromTheLibraryFile) {
  std::vector<CallSite> read;
  std::string error;
  ASSERT_TRUE(readLibraryCallSites(ZORV_SKIV_LIBRARY_FILE, read, error)) << error;
  const std::vector<CallSite>& built = builtCallSites();
  // Has to stop the test when the sizes differ, since the loop uses one index for both tables. The
  // entries must therefore also come in the same order.
  ASSERT_EQ(read.size(), built.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].file, built[i].file);
    EXPECT_EQ(read[i].line, built[i].line);
    EXPECT_EQ(read[i].operation, built[i].operation);
    EXPECT_EQ(read[i].kind, built[i].kind);
    EXPECT_EQ(read[i].tag, built[i].tag);
    EXPECT_EQ(read[i].message, built[i].message);
  }
}

TEST(LibraryCallSitesTest, SummarisesALogByTheTableOfTheLibraryGiven) {
  // The library given is the one this build made, so the result has to be that of the built-in
  // table: a log of a good run gives no warnings, and sites prints the same text with and without
  // the option.
  const test::ToolRun run =
      test::runTool({"summary", "--library", ZORV_SKIV_LIBRARY_FILE, test::scenarioLog("good")});
  EXPECT_EQ(run.status, kDone) << run.err;
  EXPECT_NE(run.out.find("Warnings: none"), std::string::npos) << run.out;
  const test::ToolRun sites = test::runTool({"sites", "--library", ZORV_SKIV_LIBRARY_FILE});
  EXPECT_EQ(sites.status, kDone) << sites.err;
  EXPECT_EQ(sites.out, test::runTool({"sites"}).out);
}

// A library file spoilt in one way, and the phrase of the one line that says so.
struct BadLibrary {
  const char* name;
  // Changes the bytes in place; the test hands it a fresh copy of the whole library for each case.
  std::function<void(std::string& bytes)> spoil;
  const char* phrase;
};

void replaceFirst(std::string& bytes, const std::string& from, const std::string& to) {
  const std::size_t at = bytes.find(from);
  // A failed ASSERT leaves only this function, not the test that called it: the test is marked as
  // failed but runs on with the bytes unchanged.
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, from.size(), to);
}

// The offsets are those of the 64-bit ELF header, which is 64 bytes long: byte 4 is the class,
// where 1 means 32-bit, byte 16 starts the file type, where 2 means an executable, and bytes 40 to
// 47 hold the offset of the section headers. The length 22 is given with the section name because
// the text starts and ends with a zero byte: 20 letters and the two zeros. Both names have the
// same length, so nothing after them moves.
const BadLibrary kBadLibraries[] = {
    {"text file", [](std::string& bytes) { bytes = "not a library\n"; }, "is not an ELF file"},
    {"empty file", [](std::string& bytes) { bytes.clear(); }, "is not an ELF file"},
    {"ELF magic alone", [](std::string& bytes) { bytes.resize(4); }, "truncated"},
    {"cut after the header", [](std::string& bytes) { bytes.resize(64); }, "lie outside it"},
    {"cut in half", [](std::string& bytes) { bytes.resize(bytes.size() / 2); }, "lie outside it"},
    {"last byte missing", [](std::string& bytes) { bytes.pop_back(); }, "lie outside it"},
    {"32-bit class", [](std::string& bytes) { bytes[4] = 1; }, "64-bit little-endian"},
    {"an executable", [](std::string& bytes) { bytes[16] = 2; }, "not a shared library"},
    {"section renamed",
     [](std::string& bytes) {
       // The section's own name, not the linker's __start_ symbol, which also ends in it.
       replaceFirst(bytes, std::string("\0zorv_skiv_call_sites\0", 22),
                    std::string("\0zorv_skiv_call_sitez\0", 22));
     },
     "has no section zorv_skiv_call_sites"},
    {"section headers far away",
     [](std::string& bytes) {
       for (int i = 0; i < 8; ++i) {
         // Eight bytes of 0x7f make an offset of 0x7f7f7f7f7f7f7f7f, far beyond the end of any
         // real file and still positive when read as a signed number.
         bytes[40 + i] = '\x7f';
       }
     },
     "lie outside it"},
};

TEST(LibraryCallSitesTest, RefusesAFileThatIsNoSuchLibraryInOneLine) {
  const std::string library = test::readFile(ZORV_SKIV_LIBRARY_FILE);
  ASSERT_FALSE(library.empty());
  for (const BadLibrary& bad : kBadLibraries) {
    std::string bytes = library;
    bad.spoil(bytes);
    // bad is a reference into the array, so the subtraction gives its index: the first case writes
    // bad-library-0, and each case has a file of its own.
    const std::string path =
        test::scratchFile(std::string("bad-library-") + std::to_string(&bad - kBadLibraries));
    test::writeText(path, bytes);
    const test::ToolRun run = test::runTool({"sites", "--library", path});
    EXPECT_EQ(run.status, kBadInput) << bad.name;
    EXPECT_EQ(run.out, "") << bad.name;
    EXPECT_NE(run.err.find(bad.phrase), std::string::npos) << bad.name << ": " << run.err;
    // One newline in all: the error is a single line, whatever the file held.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << bad.name << ": " << run.err;
  }
}

TEST(LibraryCallSitesTest, RefusesAMissingLibraryAndTheOptionWhereItHasNoUse) {
  // A library that cannot be opened, the option without its value, and the option with a command
  // that does not take it all end with the same status, so the phrase is what tells them apart.
  const struct {
    std::vector<std::string> arguments;
    const char* phrase;
  } cases[] = {
      {{"summary", "--library", test::scratchFile("none.so"), "x.log"}, "cannot be opened"},
      {{"sites", "--library"}, "needs a library file"},
      {{"check", "--library", ZORV_SKIV_LIBRARY_FILE, "x.log"}, "belongs to summary, trace and sites"},
  };
  for (const auto& c : cases) {
    const test::ToolRun run = test::runTool(c.arguments);
    EXPECT_EQ(run.status, kBadInput) << c.phrase;
    EXPECT_NE(run.err.find(c.phrase), std::string::npos) << run.err;
  }
}

// Whatever bytes of the library change, the reader reads a table or refuses the file in one line, and
// never reads outside it (which the asan preset would catch). The changes fall where the headers, the
// relocations, the texts and the call-site section of a small library lie: its first 128 KiB and its
// last 4 KiB.
TEST(LibraryCallSitesTest, ReadsAChangedLibraryOrRefusesIt) {
  const std::string library = test::readFile(ZORV_SKIV_LIBRARY_FILE);
  ASSERT_GT(library.size(), 4096u);
  // A fixed start gives the same changes in every run, so a failure can be repeated. It must not
  // be 0: the shifts and xors below would then give 0 for ever.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  const std::string path = test::scratchFile("changed-library");
  for (int round = 0; round < 100; ++round) {
    std::string bytes = library;
    // Makes 1 to 16 changes a round. Two may fall on the same byte, and a new value may equal the
    // old one, so a round can change less than that.
    for (std::uint64_t changes = 1 + next() % 16; changes > 0; --changes) {
      const std::size_t span = std::min<std::size_t>(bytes.size(), 128 * 1024);
      // One draw chooses the end of the file, the next the place in it. The second form counts
      // back from the last byte, so it reaches from size - 1 down to size - 4096.
      const std::size_t at = next() % 2 == 0
                                 ? next() % span
                                 : bytes.size() - 1 - next() % std::min<std::size_t>(bytes.size(), 4096);
      bytes[at] = static_cast<char>(next());
    }
    test::writeText(path, bytes);
    std::vector<CallSite> read;
    std::string error;
    // A table that was read is not checked further, since a changed byte may lie where the reader
    // takes nothing from it or may alter a text. Only a refusal has rules: one line that begins
    // with the path.
    if (!readLibraryCallSites(path, read, error)) {
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      // rfind with position 0 can match only at the very start, so this asks whether error begins
      // with the path.
      EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    }
  }
}

// The lowest byte comes first, whatever the order of the machine: 0x0102 gives 02 01 00 00. That
// is how a word stands in the library file, as the reader takes only little-endian ones.
std::string littleEndian(std::uint32_t value) {
  std::string bytes(4, '\0');
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  }
  return bytes;
}

// Every place where from stands in bytes, replaced with to (of the same size).
void replaceEvery(std::string& bytes, const std::string& from, const std::string& to) {
  std::size_t replaced = 0;
  // The search goes on behind the bytes just written, so it never finds its own output again, even
  // if to contains from.
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
    ++replaced;
  }
  // With nothing replaced the file would still be the good library, and the refusal that the
  // caller expects could not come from the new layout.
  ASSERT_GT(replaced, 0u) << from;
}

// An entry of another layout is refused, not misread: an entry's line and layout words, changed
// wherever those eight bytes stand, since code or other data of the file may hold them first.
TEST(LibraryCallSitesTest, RefusesEntriesOfAnotherLayout) {
  const std::string library = test::readFile(ZORV_SKIV_LIBRARY_FILE);
  std::vector<CallSite> sites;
  std::string error;
  ASSERT_TRUE(readLibraryCallSites(ZORV_SKIV_LIBRARY_FILE, sites, error)) << error;
  // The line number of the first entry and the layout word right after it, as they stand in the
  // file. The line makes the pattern longer: the layout word alone would match in many more
  // places.
  const std::string words =
      littleEndian(static_cast<std::uint32_t>(sites.front().line)) + littleEndian(kEntryLayout);
  const std::string path = test::scratchFile("other-layout");
  // The values tried are the lowest, the one just above the layout in use and the highest, so a
  // reader that merely asked for a minimum or a maximum would let one of them through.
  for (const std::uint32_t layout : {0u, kEntryLayout + 1, 0xffffffffu}) {
    std::string bytes = library;
    // The line word is written back unchanged and only the layout differs, so the error has to
    // speak of the layout and of no other fault.
    replaceEvery(bytes, words,
                 littleEndian(static_cast<std::uint32_t>(sites.front().line)) + littleEndian(layout));
    test::writeText(path, bytes);
    std::vector<CallSite> read;
    EXPECT_FALSE(readLibraryCallSites(path, read, error)) << layout;
    EXPECT_NE(error.find("layout"), std::string::npos) << error;
  }
}

#endif

}  // namespace
}  // namespace logtool
}  // namespace skiv
}  // namespace zorv
