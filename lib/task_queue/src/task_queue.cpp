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

void log_worker_failure(std::string_view queue, std::string_view task, std::exception_ptr error) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  PLOXA_ERROR("task_queue::native", "Task queue {} ended: task {} failed unrecoverably: {}", queue,
              task, what);
}

}  // namespace ploxa::task_queue::detail
