// A named worker thread with a serial task queue: the engine's stand-in for rtc::Thread.
//
// The WebRTC context starts three of them ("ploxa_network_thread",
// "ploxa_signaling_thread", "ploxa_worker_thread"). Peer connections deliver their observer
// callbacks on the signalling thread; GStreamer runs the media on its own streaming threads,
// so the network and worker threads carry only engine bookkeeping. Tasks run one at a time
// in posting order; `Stop` runs what is queued and joins.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "ploxa/common_utils/sync/annotated_mutex.h"

namespace ploxa::webrtc {

class Thread {
 public:
  Thread() = default;
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Names the thread (applied when it starts, or at once if it runs). A name holding a NUL
  // character is a programming error and aborts.
  void SetName(std::string name);
  const std::string& name() const { return name_; }
  [[nodiscard]] bool Start();
  void Stop();
  bool IsCurrent() const;

  // Queues a task; tasks posted after `Stop` are dropped (answers false).
  bool PostTask(std::function<void()> task);
  // Queues a task to run once the delay has passed.
  bool PostDelayedTask(std::function<void()> task, std::chrono::milliseconds delay);
  // Runs the task on this thread and waits for it (runs inline when called from it).
  void BlockingCall(const std::function<void()>& task);
  // Like BlockingCall, but a stopped (or never started) thread runs nothing: answers false.
  [[nodiscard]] bool Invoke(const std::function<void()>& task);

 private:
  void Run() PLOXA_EXCLUDES(mutex_);

  std::string name_;
  std::thread thread_;
  common_utils::sync::Mutex mutex_;
  std::condition_variable_any wake_;  // waits on mutex_
  std::deque<std::function<void()>> queue_ PLOXA_GUARDED_BY(mutex_);
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> delayed_
      PLOXA_GUARDED_BY(mutex_);
  bool stopping_ PLOXA_GUARDED_BY(mutex_) = false;
  bool started_ PLOXA_GUARDED_BY(mutex_) = false;
};

// The shim functions over threads.
Thread* rtc_thread_create();
// GStreamer's ICE agent owns the sockets, so there is no socket server to attach.
Thread* rtc_thread_create_with_socket_server();
void rtc_thread_set_name(Thread* thread, const char* name, const void* object);
void rtc_thread_destroy(Thread* thread);

}  // namespace ploxa::webrtc
