#include "ploxa/task_queue/task_queue.h"

#include <stdexcept>
#include <system_error>

#include "ploxa/common_utils/fatal.h"
#include "ploxa/common_utils/runtime/owned_threads.h"

namespace ploxa::task_queue::detail {

void start_thread(std::function<void()> body) {
  try {
    // Owned, not detached: the engine's teardown joins it before the process exits.
    common_utils::runtime::start_owned_thread(std::move(body));
  } catch (const std::system_error&) {
    throw std::runtime_error("Failed to create task-queue");
  }
}

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(std::move(error));
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "unknown exception";
}

common_utils::runtime::Handle queue_runtime() {
  auto runtime = common_utils::runtime::current();
  if (!runtime) common_utils::fatal("TaskQueue created outside the async runtime");
  return std::move(*runtime);
}

void action_handled_twice() {
  common_utils::fatal("Action handled twice");
}

void log_worker_failure(std::string_view queue, std::string_view task, std::string_view what) {
  // The engine stopping under a task (the context destroyed, the process ending with a client
  // still there) ends the queue as intended: no fault of the task's.
  if (what == std::string_view(common_utils::runtime::RuntimeShutDown().what())) {
    PLOXA_INFO("task_queue::native", "Task queue {} ended with the async runtime, during task {}",
               queue, task);
    return;
  }
  PLOXA_ERROR("task_queue::native", "Task queue {} ended: task {} failed unrecoverably: {}", queue,
              task, what);
}

}  // namespace ploxa::task_queue::detail
