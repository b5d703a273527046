// Test support: an engine and frame source that count the calls the library makes and fail the test
// if the library ever calls one of their placeholders.
#ifndef ZORV_SKIV_TESTING_SUPPORT_FAKEENGINE_H
#define ZORV_SKIV_TESTING_SUPPORT_FAKEENGINE_H

#include <gtest/gtest.h>

#include "zorv_skiv/IZorvRTCEngine.h"

namespace zorv {
namespace skiv {
namespace test {

// clang-format off
#define ZORV_SKIV_FAIL_PLACEHOLDER(n)             \
  void placeholderOperation##n() override {       \
    ADD_FAILURE() << "placeholder " #n " called"; \
  }
// Pastes a digit onto tens, so an argument of 1 makes placeholderOperation10 to
// placeholderOperation19. It cannot serve 2 to 9, since an argument of 0 would make names such as
// placeholderOperation02.
#define ZORV_SKIV_FAIL_PLACEHOLDERS_TEN(tens) \
  ZORV_SKIV_FAIL_PLACEHOLDER(tens##0) \
  ZORV_SKIV_FAIL_PLACEHOLDER(tens##1) \
  ZORV_SKIV_FAIL_PLACEHOLDER(tens##2) \
  ZORV_SKIV_FAIL_PLACEHOLDER(tens##3) \
  ZORV_SKIV_FAIL_PLACEHOLDER(tens##4) \
  ZORV_SKIV_FAIL_PLACEHOLDER(tens##5) \
  ZORV_SKIV_FAIL_PLACEHOLDER(tens##6) \
  ZORV_SKIV_FAIL_PLACEHOLDER(tens##7) \
  ZORV_SKIV_FAIL_PLACEHOLDER(tens##8) \
  ZORV_SKIV_FAIL_PLACEHOLDER(tens##9)
// clang-format on

class FakeFrameSource final : public IZorvRTCFrameSource {
 public:
  ZORV_SKIV_FAIL_PLACEHOLDER(2)
  int registerVideoFrameObserver(IZorvRTCVideoFrameObserver* observer) override {
    // Counts a call with a null observer too, so a null in registered means either no call yet or
    // a call with null; this count tells the two apart.
    ++registrations;
    registered = observer;
    return 0;
  }

  int registrations = 0;
  IZorvRTCVideoFrameObserver* registered = nullptr;
};

class FakeEngine final : public IZorvRTCEngine {
 public:
  // Keeps the pointer without owning it, so the frame source must outlive its use through the
  // engine. A null is handed out as it is.
  explicit FakeEngine(IZorvRTCFrameSource* frameSource) : source(frameSource) {}

  // The lines below cover 2 to 94 without a gap: 2 to 9 singly, 10 to 89 by tens, then 90 to 94.
  // Each is an override, so a number that the interface does not declare stops the build.
  ZORV_SKIV_FAIL_PLACEHOLDER(2)
  ZORV_SKIV_FAIL_PLACEHOLDER(3)
  ZORV_SKIV_FAIL_PLACEHOLDER(4)
  ZORV_SKIV_FAIL_PLACEHOLDER(5)
  ZORV_SKIV_FAIL_PLACEHOLDER(6)
  ZORV_SKIV_FAIL_PLACEHOLDER(7)
  ZORV_SKIV_FAIL_PLACEHOLDER(8)
  ZORV_SKIV_FAIL_PLACEHOLDER(9)
  ZORV_SKIV_FAIL_PLACEHOLDERS_TEN(1)
  ZORV_SKIV_FAIL_PLACEHOLDERS_TEN(2)
  ZORV_SKIV_FAIL_PLACEHOLDERS_TEN(3)
  ZORV_SKIV_FAIL_PLACEHOLDERS_TEN(4)
  ZORV_SKIV_FAIL_PLACEHOLDERS_TEN(5)
  ZORV_SKIV_FAIL_PLACEHOLDERS_TEN(6)
  ZORV_SKIV_FAIL_PLACEHOLDERS_TEN(7)
  ZORV_SKIV_FAIL_PLACEHOLDERS_TEN(8)
  ZORV_SKIV_FAIL_PLACEHOLDER(90)
  ZORV_SKIV_FAIL_PLACEHOLDER(91)
  ZORV_SKIV_FAIL_PLACEHOLDER(92)
  ZORV_SKIV_FAIL_PLACEHOLDER(93)
  ZORV_SKIV_FAIL_PLACEHOLDER(94)

  IZorvRTCFrameSource* getFrameSource() override {
    ++frameSourceCalls;
    return source;
  }

  IZorvRTCFrameSource* source;
  int frameSourceCalls = 0;
};

#undef ZORV_SKIV_FAIL_PLACEHOLDERS_TEN
#undef ZORV_SKIV_FAIL_PLACEHOLDER

}  // namespace test
}  // namespace skiv
}  // namespace zorv

#endif  // ZORV_SKIV_TESTING_SUPPORT_FAKEENGINE_H
