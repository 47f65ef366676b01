#include "ploxa/devices/device_manager.h"

#include <gtest/gtest.h>

namespace ploxa::devices {
namespace {

TEST(DeviceManagerTest, CamerasAreFoundByNameAndReplacedByName) {
  auto manager = PloxaDeviceManager::Create();
  auto first = manager->CreateCameraDevice("zeta", 64, 48, "RGBA");
  manager->CreateCameraDevice("alpha", 32, 24, "I420");
  auto second = manager->CreateCameraDevice("zeta", 128, 96, "BGRA");
  // Without an audio device module there is no device list, cameras or not.
  EXPECT_EQ(manager->EnumeratedDevices(), "[]");
  auto found = manager->FindCameraDevice("zeta");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->get(), second.get());
  EXPECT_EQ((*found)->width(), 128);
  EXPECT_FALSE(manager->FindCameraDevice("Zeta").has_value());
}

}  // namespace
}  // namespace ploxa::devices
