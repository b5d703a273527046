// A host's view: the built shared library loaded with dlopen (LoadLibrary on Windows) and driven only
// through its four names.
#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "support/HostTestLibrary.h"
#include "support/LogFiles.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"

namespace zorv {
namespace skiv {
namespace {

using OpenLog = bool (*)();
using Log = void (*)(const char*, const char*, int32_t, const char*, ...);
using CloseLog = void (*)();
using CreateManager = IZorvRTCAvPluginManager* (*)();

// The library, loaded once per test program as a host would load it.
struct Library {
#if defined(_WIN32)
  Library() : handle(LoadLibraryA(kHostTestLibrary)) {}
  template <typename F>
  F resolve(const char* name) const {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(handle, name)));
  }
  // Reads the calling thread's last Win32 error code, so it has to run before another API call
  // replaces that code.
  static std::string lastError() {
    return "error " + std::to_string(GetLastError());
  }
  HMODULE handle;
#else
  // RTLD_NOW makes the load itself fail on an unresolved function, not a later call. RTLD_LOCAL
  // keeps the library's names out of the global scope, so the tests reach them only through this
  // handle.
  Library() : handle(dlopen(kHostTestLibrary, RTLD_NOW | RTLD_LOCAL)) {}
  template <typename F>
  F resolve(const char* name) const {
    return reinterpret_cast<F>(dlsym(handle, name));
  }
  static std::string lastError() {
    // dlerror returns null when no error is pending, and a std::string must not be built from
    // null.
    const char* error = dlerror();
    return error == nullptr ? "" : error;
  }
  void* handle;
#endif
};

const Library& library() {
  // Loaded by the first SetUp and never unloaded, so resolved pointers stay valid across tests.
  static const Library loaded;
  return loaded;
}

// Does the work of LogDirectoryTest, but closes the log through the pointer resolved from the
// loaded library instead of a linked-in function.
class DlopenHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(library().handle, nullptr) << Library::lastError();
    // The lookup checks no types: each alias must match the exported function's signature.
    openLog = library().resolve<OpenLog>("PluginOpenLog");
    log = library().resolve<Log>("PluginLog");
    closeLog = library().resolve<CloseLog>("PluginCloseLog");
    createManager = library().resolve<CreateManager>("createZorvRtcAvPluginManager");
    ASSERT_TRUE(openLog && log && closeLog && createManager);
    // A log left open must be closed before its directory is removed and created anew.
    closeLog();
    test::removeLogDirectory();
    test::createLogDirectory();
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when this pointer may still be null.
    if (closeLog) {
      closeLog();
    }
    test::removeLogDirectory();
  }

  OpenLog openLog = nullptr;
  Log log = nullptr;
  CloseLog closeLog = nullptr;
  CreateManager createManager = nullptr;
};

TEST_F(DlopenHostTest, InternalNamesStayHidden) {
  EXPECT_EQ(library().resolve<void*>("_ZN4zorv4skiv17ZorvRTCLogManager8instanceEv"), nullptr);
}

TEST_F(DlopenHostTest, LogFunctionsWriteIntoOneFile) {
  ASSERT_TRUE(openLog());
  log("host module", "/host/src/Module.cpp", 42, "frame %d of %s", 7, "call");
  closeLog();
  const std::vector<test::Record> records = test::logRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, "host module");
  EXPECT_EQ(records[0].file, "Module.cpp");
  EXPECT_EQ(records[0].line, 42);
  EXPECT_EQ(records[0].message, "frame 7 of call");
}

// A plugin with both handlers that counts what it receives.
class CountingPlugin final : public IZorvRTCAvPlugin,
                             IZorvRTCCaptureFrameHandler,
                             IZorvRTCRenderFrameHandler {
 public:
  // Static, because the factory takes no arguments and the totals are read after the plugins are
  // deleted. They add up over the whole process.
  static int captured;
  static int rendered;
  static int deleted;
  ~CountingPlugin() override { ++deleted; }
  void* queryInterface(uint32_t identifier) override {
    if (identifier == kCaptureFrameHandlerId) {
      // The cast selects the handler's own base subobject. Through void* that adjustment cannot be
      // made later, so a plain this would lead to the wrong virtual table.
      return static_cast<IZorvRTCCaptureFrameHandler*>(this);
    }
    if (identifier == kRenderFrameHandlerId) {
      return static_cast<IZorvRTCRenderFrameHandler*>(this);
    }
    return nullptr;
  }
  void onCaptureFrame(void*) override { ++captured; }
  void onRenderFrame(void*, void*) override { ++rendered; }
};
int CountingPlugin::captured = 0;
int CountingPlugin::rendered = 0;
int CountingPlugin::deleted = 0;

IZorvRTCAvPlugin* makeCounting() {
  return new CountingPlugin();
}

TEST_F(DlopenHostTest, WholeRunThroughTheInterfaces) {
  IZorvRTCAvPluginManager* manager = createManager();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->addPlugin("first", makeCounting), 0);
  EXPECT_EQ(manager->addPlugin("second", makeCounting), 0);
  IZorvRTCAvPluginContainer* container = manager->getPluginContainer();
  ASSERT_EQ(container->getPluginCount(), 2);
  IZorvRTCAvPlugin* plugins[] = {container->getPlugin(0), container->getPlugin(1)};
  // Both plugins capture but only the first renders, so ten frames of each kind give 10 * 2 = 20
  // captures and 10 * 1 = 10 renders.
  EXPECT_EQ(manager->setCapturePlugins(plugins, 2), 0);
  EXPECT_EQ(manager->setRenderPlugins(plugins, 1), 0);

  // Declared before the engine that points to it, and both outlive the manager's release below.
  test::FakeFrameSource source;
  test::FakeEngine engine(&source);
  EXPECT_EQ(manager->attachToEngine(&engine), 0);
  // Attaching has to register an observer here; the loop below calls through it, hence the
  // assertion.
  ASSERT_NE(source.registered, nullptr);
  EXPECT_EQ(manager->enableCapture(true), 0);
  EXPECT_EQ(manager->enableRender(true), 0);
  for (int frame = 0; frame < 10; ++frame) {
    EXPECT_TRUE(source.registered->onCaptureVideoFrame(nullptr));
    EXPECT_TRUE(source.registered->onRenderVideoFrame(nullptr, nullptr));
  }
  manager->enableCapture(false);
  manager->enableRender(false);
  // Deletes both plugins, so the pointers in plugins dangle from here on.
  manager->release();

  EXPECT_EQ(CountingPlugin::captured, 20);
  EXPECT_EQ(CountingPlugin::rendered, 10);
  EXPECT_EQ(CountingPlugin::deleted, 2);
  EXPECT_TRUE(openLog()) << "release closed the log, so it opens again";
  closeLog();

  // The test opened no log before release, so these records come from the library's own logging.
  const std::vector<std::string> messages = test::logMessages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Enter >>>>");
  EXPECT_EQ(messages.back(), "Exit <<<<<");
  int created = 0;
  for (const std::string& message : messages) {
    // The comparison adds 1 for a matching message and 0 otherwise.
    created += message == "create plugin info success";
  }
  EXPECT_EQ(created, 2);
}

}  // namespace
}  // namespace skiv
}  // namespace zorv
