// The element's tests run in a process that loads the library's test copy first, as a host does, and
// has a GStreamer registry of its own.
#include <dlfcn.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

// The element binds the copy by its SONAME once it is loaded.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (dlopen(ZORV_SKIV_LIBRARY_PATH, RTLD_NOW | RTLD_GLOBAL) == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", ZORV_SKIV_LIBRARY_PATH, dlerror());
    return 1;
  }
  const std::string registry =
      std::string(ZORV_SKIV_SCRATCH_DIR) + "/registry-" + std::to_string(getpid()) + ".bin";
  setenv("GST_REGISTRY", registry.c_str(), 1);
  setenv("GST_REGISTRY_FORK", "no", 1);
  setenv("GST_PLUGIN_PATH", ZORV_SKIV_GST_PLUGIN_DIR, 1);
  gst_init(&argc, &argv);
  const int status = RUN_ALL_TESTS();
  gst_deinit();
  std::remove(registry.c_str());
  return status;
}
