// The binary contract: every interface operation sits at its fixed position in the virtual table, and
// the handler identifiers keep their values.
#include <cstddef>
#include <cstring>

#include <gtest/gtest.h>

#include "zorv_skiv/IZorvRTCAvPlugin.h"
#include "zorv_skiv/IZorvRTCAvPluginContainer.h"
#include "zorv_skiv/IZorvRTCAvPluginManager.h"
#include "zorv_skiv/IZorvRTCEngine.h"
#include "zorv_skiv/IZorvRTCVideoFrameObserver.h"

namespace zorv {
namespace skiv {
namespace {

// Plugins compile the handler identifiers in, and abidiff cannot see a constant's value: a new value
// would leave every built plugin answering for an identifier the library no longer asks for.
TEST(AbiLayoutTest, HandlerIdentifiers) {
  EXPECT_EQ(kCaptureFrameHandlerId, 0xF5AF0001u);
  EXPECT_EQ(kRenderFrameHandlerId, 0xF5AF0002u);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Under the Itanium C++ ABI a pointer to a virtual member holds 1 + its byte offset in the virtual table,
// and the virtual destructor takes the first two entries. Position P (destructor = 1) is then entry P.
template <typename Member>
std::ptrdiff_t positionOf(Member member) {
  static_assert(sizeof(Member) == 2 * sizeof(std::ptrdiff_t), "Itanium member pointer");
  std::ptrdiff_t raw = 0;
  std::memcpy(&raw, &member, sizeof raw);
  EXPECT_EQ(raw % static_cast<std::ptrdiff_t>(sizeof(void*)), 1) << "not a virtual member";
  return (raw - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

TEST(AbiLayoutTest, PluginContractPositions) {
  EXPECT_EQ(positionOf(&IZorvRTCAvPlugin::placeholderOperation2), 2);
  EXPECT_EQ(positionOf(&IZorvRTCAvPlugin::placeholderOperation5), 5);
  EXPECT_EQ(positionOf(&IZorvRTCAvPlugin::queryInterface), 6);
  EXPECT_EQ(positionOf(&IZorvRTCCaptureFrameHandler::onCaptureFrame), 2);
  EXPECT_EQ(positionOf(&IZorvRTCRenderFrameHandler::onRenderFrame), 2);
}

TEST(AbiLayoutTest, ContainerAndObserverPositions) {
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginContainer::clearPlugins), 2);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginContainer::getPluginCount), 3);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginContainer::getPlugin), 4);
  EXPECT_EQ(positionOf(&IZorvRTCVideoFrameObserver::onCaptureVideoFrame), 2);
  EXPECT_EQ(positionOf(&IZorvRTCVideoFrameObserver::onRenderVideoFrame), 3);
  EXPECT_EQ(positionOf(&IZorvRTCVideoFrameObserver::queryFlagA), 4);
  EXPECT_EQ(positionOf(&IZorvRTCVideoFrameObserver::queryFlagB), 5);
}

TEST(AbiLayoutTest, ManagerPositions) {
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginManager::release), 2);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginManager::enableCapture), 3);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginManager::enableRender), 4);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginManager::attachToEngine), 5);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginManager::addPlugin), 6);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginManager::getPluginContainer), 7);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginManager::setCapturePlugins), 8);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginManager::setRenderPlugins), 9);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginManager::reservedOperation), 10);
  EXPECT_EQ(positionOf(&IZorvRTCAvPluginManager::setHostValue), 11);
}

TEST(AbiLayoutTest, EnginePositions) {
  EXPECT_EQ(positionOf(&IZorvRTCEngine::placeholderOperation2), 2);
  EXPECT_EQ(positionOf(&IZorvRTCEngine::placeholderOperation57), 57);
  EXPECT_EQ(positionOf(&IZorvRTCEngine::placeholderOperation94), 94);
  EXPECT_EQ(positionOf(&IZorvRTCEngine::getFrameSource), 95);
  EXPECT_EQ(positionOf(&IZorvRTCFrameSource::placeholderOperation2), 2);
  EXPECT_EQ(positionOf(&IZorvRTCFrameSource::registerVideoFrameObserver), 3);
}
#endif

}  // namespace
}  // namespace skiv
}  // namespace zorv
