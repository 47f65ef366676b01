#include "ploxa/task_queue/task_queue.h"

#include <stdexcept>
#include <system_error>

namespace ploxa::task_queue::detail {

void start_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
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

void log_worker_failure(std::string_view queue, std::string_view task, std::string_view what) {
  PLOXA_ERROR("task_queue::native", "Task queue {} ended: task {} failed unrecoverably: {}", queue,
              task, what);
}

}  // namespace ploxa::task_queue::detail
