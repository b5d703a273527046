// The photographs of the face privacy tests: where fetch-photos.sh puts them, and what a test does
// when they are missing.
#ifndef ZORV_SKIV_EXAMPLES_FACEPHOTOS_H
#define ZORV_SKIV_EXAMPLES_FACEPHOTOS_H

#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace zorv::skiv::examples::face {

// The folder of the photographs, given to the build (ZORV_SKIV_FACE_PHOTO_DIR).
inline std::filesystem::path facePhotoDirectory() {
  return ZORV_SKIV_FACE_PHOTO_DIR;
}

// CI runs every test: there a missing photograph fails the test instead of skipping it.
inline bool photosRequired() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace zorv::skiv::examples::face

// Ends the test when the photograph at path is missing: skipped with the reason, or failed under CI.
#define ZORV_SKIV_REQUIRE_PHOTO(path)                                                                    \
  do {                                                                                                   \
    if (!std::filesystem::exists(path)) {                                                                \
      if (::zorv::skiv::examples::face::photosRequired()) {                                              \
        FAIL() << (path) << " is missing: run examples/plugins/face-privacy/test/fetch-photos.sh first"; \
      }                                                                                                  \
      GTEST_SKIP() << (path)                                                                             \
                   << " is missing: examples/plugins/face-privacy/test/fetch-photos.sh puts it there";   \
    }                                                                                                    \
  } while (false)

#endif  // ZORV_SKIV_EXAMPLES_FACEPHOTOS_H
