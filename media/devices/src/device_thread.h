// Threads of the device layer: named (the name cut to the 15 bytes Linux keeps).
#pragma once

#include <pthread.h>

#include <string>
#include <thread>

namespace ploxa::devices {

inline void name_thread(std::thread& thread, const std::string& name) {
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
}

}  // namespace ploxa::devices
