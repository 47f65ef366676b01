// The host's audio-device-module callback, through the exported functions alone: the engine
// asks for the module once while it builds the context, on its worker thread, with a handle
// through which the device layer joins the context being built; a null answer stops the
// process.
#include <pthread.h>

#include <string>

#include "host_harness.h"

namespace ploxa::native::ffi::testing {
namespace {

struct ModuleHost {
  void* manager = nullptr;
  int calls = 0;
  std::string thread;
  void* handle = nullptr;
  void* module = nullptr;
};

void* device_layer_module(void* user_data, void* handle) {
  auto* host = static_cast<ModuleHost*>(user_data);
  ++host->calls;
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  host->thread = name;
  host->handle = handle;
  host->module = ploxa_core_context_create_audio_device_module(host->manager, handle);
  return host->module;
}

void* no_module(void* /*user_data*/, void* /*handle*/) {
  return nullptr;
}

// The callback was never called: the host had to join the module to the context itself.
TEST(AudioDeviceModuleCallbackTest, TheHostsModuleIsMadeWhileTheContextIsBuilt) {
  ModuleHost host;
  host.manager = ploxa_core_context_create_device_manager();
  ASSERT_NE(host.manager, nullptr);
  auto params = context_params();
  params.user_data = &host;
  params.create_audio_device_module = &device_layer_module;
  ploxa_core_context_create_with_threads(nullptr, 1, params);
  EXPECT_EQ(host.calls, 1);
  // The worker thread's name, as the kernel keeps it: 15 bytes.
  EXPECT_EQ(host.thread, std::string("ploxa_worker_thread").substr(0, 15));
  ASSERT_NE(host.module, nullptr) << "the handle did not reach the context being built";
  // The device layer's module is there without another call: its devices can be made.
  void* speaker =
      ploxa_core_context_create_virtual_speaker_device(host.manager, "spk", 48000, 1, 0);
  EXPECT_NE(speaker, nullptr);
  void* microphone =
      ploxa_core_context_create_virtual_microphone_device(host.manager, "mic", 48000, 1, 0);
  EXPECT_NE(microphone, nullptr);
  // Once the callback has returned, its handle names nothing: the current context is used.
  void* again = ploxa_core_context_create_audio_device_module(host.manager, host.handle);
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(host.calls, 1);
  // The callback's reference went to the context, which drops it when it is destroyed.
  for (void* object : {speaker, microphone, again, host.manager}) {
    if (object != nullptr) ploxa_core_context_track_release(object);
  }
  ploxa_core_context_destroy();
}

using AudioDeviceModuleCallbackDeathTest = ::testing::Test;

TEST(AudioDeviceModuleCallbackDeathTest, ANullModuleStopsTheProcessWithItsError) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto params = context_params();
        params.create_audio_device_module = &no_module;
        ploxa_core_context_create_with_threads(nullptr, 1, params);
      },
      "Failed to create a new WebRTC Context: CustomAudioDeviceModuleCreationFailed");
}

}  // namespace
}  // namespace ploxa::native::ffi::testing
