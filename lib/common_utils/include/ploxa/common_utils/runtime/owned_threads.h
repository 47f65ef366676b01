// Owned threads: the engine's threads that run outside the runtime's pool and end on their
// own (the task queues' workers), kept in one process-wide set so that the engine's teardown
// joins them instead of leaving them detached to run into the process's exit.
//
// `start_owned_thread` starts one; `adopt_current_thread` hands over a thread that lets go of
// itself (its owner was released on it) and is about to end. A thread that has ended is joined
// by the next start or by `join_owned_threads`, which waits a bounded time for the rest.
// Any thread may call these; an owned thread never waits for itself. A process that ends
// without the engine's teardown (`_exit`, the engine left in place) first calls
// `release_owned_threads_for_exit`.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace ploxa::common_utils::runtime {

// Runs `body` on a new owned thread; std::system_error when no thread can start.
void start_owned_thread(std::function<void()> body);
// Takes the calling thread's own handle (it must be `self`): joined once the thread has ended.
void adopt_current_thread(std::thread self);
// Waits up to `limit` for every owned thread (but the caller) to end and joins those that
// did; returns how many still run.
std::size_t join_owned_threads(std::chrono::milliseconds limit);
// The names of the owned threads still running (but the caller), as the OS knows them.
std::vector<std::string> running_owned_thread_names();
// For a process about to end without joining the rest: detaches every owned thread, ended or
// still running, without waiting, so that none is left ended but never joined (which thread
// sanitizers report as leaked) whenever it ends. A join under way still waits for those
// running; nothing joins them afterwards: only for the process's last steps.
void release_owned_threads_for_exit();

}  // namespace ploxa::common_utils::runtime
