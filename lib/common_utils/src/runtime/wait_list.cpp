#include "ploxa/common_utils/runtime/wait_list.h"

#include "ploxa/common_utils/runtime/runtime.h"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/context.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include <map>
#include <optional>

namespace ploxa::common_utils::runtime {

using boost::system::error_code;

namespace {
class PendingWaits;
}

struct WaitList::Op {
  Ready ready;
  std::mutex* mutex = nullptr;
  WaitList* owner = nullptr;
  bool fifo = false;
  boost::asio::any_io_executor executor;
  // Optional because Boost 1.81's any_completion_handler move-assignment recurses forever;
  // it is only ever emplaced and move-constructed.
  std::optional<boost::asio::any_completion_handler<void(error_code)>> handler;
  boost::asio::cancellation_slot slot;
  bool pending = true;  // guarded by *mutex
  PendingWaits* registry = nullptr;
};

namespace {

// The waiters of one io_context. A waiter's coroutine frame often holds, directly or not, the
// very object it waits in (a channel end, the clock); when the io_context goes away with such
// waiters pending, their handlers are destroyed here, which ends the frames and breaks the cycle.
class PendingWaits final : public boost::asio::execution_context::service {
 public:
  static inline boost::asio::execution_context::id id;

  explicit PendingWaits(boost::asio::execution_context& context) : service(context) {}

  void add(const std::shared_ptr<WaitList::Op>& op) {
    std::lock_guard lock(mutex_);
    ops_[op.get()] = op;
  }
  void remove(const WaitList::Op* op) {
    std::lock_guard lock(mutex_);
    ops_.erase(op);
  }

 private:
  void shutdown() override {
    std::map<const WaitList::Op*, std::weak_ptr<WaitList::Op>> ops;
    {
      std::lock_guard lock(mutex_);
      ops.swap(ops_);
    }
    for (auto& [raw, weak] : ops) {
      if (auto op = weak.lock()) abandon(op);
    }
  }

  static void abandon(const std::shared_ptr<WaitList::Op>& op) {
    std::optional<boost::asio::any_completion_handler<void(error_code)>> handler;
    {
      std::lock_guard lock(*op->mutex);
      if (!op->pending) return;
      op->pending = false;
      op->owner->remove(op);
      handler.emplace(std::move(*op->handler));
      op->handler.reset();
    }
    handler.reset();  // destroys the waiting coroutine, unlocked
  }

  std::mutex mutex_;
  std::map<const WaitList::Op*, std::weak_ptr<WaitList::Op>> ops_;  // guarded by mutex_
};

// The step that resumes a waiter on its own executor. The waiting coroutine's frame holds
// the op, and the op holds the handler that owns the frame: when the executor is torn down
// with this step still queued, the step is destroyed unrun and must release the handler
// itself, or frame and op keep each other alive.
class Resume {
 public:
  Resume(std::shared_ptr<WaitList::Op> op, error_code ec) : op_(std::move(op)), ec_(ec) {}
  Resume(Resume&&) noexcept = default;
  Resume& operator=(Resume&&) = delete;
  ~Resume() {
    if (!op_ || !op_->handler) return;
    auto handler = std::move(*op_->handler);
    op_->handler.reset();
  }

  void operator()() {
    auto op = std::move(op_);
    // The cancellation slot is released here first, so a cancellation emitted meanwhile (on
    // this same executor) finds the op no longer pending.
    if (op->slot.is_connected()) op->slot.clear();
    auto handler = std::move(*op->handler);
    op->handler.reset();
    std::move(handler)(ec_);
  }

 private:
  std::shared_ptr<WaitList::Op> op_;
  error_code ec_;
};

// Called with the owner's mutex held, from any thread.
void complete(std::shared_ptr<WaitList::Op> op, error_code ec) {
  if (op->registry) op->registry->remove(op.get());
  auto executor = op->executor;
  auto* gate =
      detail::HandOverGate::of(boost::asio::query(executor, boost::asio::execution::context));
  if (gate == nullptr) {
    boost::asio::post(executor, Resume(std::move(op), ec));
    return;
  }
  // Shared only so the gate can keep it: a refused resume ends its waiter, and the waiter's
  // frame may hold the very object whose lock this thread holds. Accepted, it leaves this
  // thread inside the gate: the runtime's end may destroy the posted copy at once after.
  auto resume = std::make_shared<Resume>(std::move(op), ec);
  if (!gate->post_unless_closed(
          [&] { boost::asio::post(executor, [resume = std::move(resume)] { (*resume)(); }); })) {
    gate->keep(std::move(resume));
  }
}

struct CancelHandler {
  std::weak_ptr<WaitList::Op> weak_op;

  void operator()(boost::asio::cancellation_type type) const {
    using boost::asio::cancellation_type;
    if ((type & (cancellation_type::terminal | cancellation_type::partial |
                 cancellation_type::total)) == cancellation_type::none) {
      return;
    }
    auto op = weak_op.lock();
    if (!op) return;
    {
      std::lock_guard lock(*op->mutex);
      if (!op->pending) return;
      op->pending = false;
      op->owner->remove(op);
      // A waiter that held back the queue is gone: those behind it may go now.
      if (op->fifo) op->owner->notify(true);
    }
    complete(op, boost::asio::error::operation_aborted);
  }
};

}  // namespace

WaitList::~WaitList() {
  // Owners outlive their waiters; should one remain, it is resumed as cancelled, not leaked.
  for (auto& op : ops_) {
    op->pending = false;
    complete(op, boost::asio::error::operation_aborted);
  }
}

boost::asio::awaitable<void> WaitList::wait(std::mutex& mutex, Ready ready, bool fifo) {
  {
    std::lock_guard lock(mutex);
    if ((!fifo || ops_.empty()) && ready()) co_return;
  }
  auto op = std::make_shared<Op>();
  op->ready = std::move(ready);
  op->mutex = &mutex;
  op->owner = this;
  op->fifo = fifo;
  auto initiate = [this, op, fifo](auto handler) {
    std::unique_lock lock(*op->mutex);
    op->executor = boost::asio::get_associated_executor(handler);
    if ((!fifo || ops_.empty()) && op->ready()) {
      lock.unlock();
      op->pending = false;
      op->handler.emplace(std::move(handler));
      complete(op, {});
      return;
    }
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    op->handler.emplace(std::move(handler));
    ops_.push_back(op);
    auto& context = boost::asio::query(op->executor, boost::asio::execution::context);
    op->registry = &boost::asio::use_service<PendingWaits>(context);
    op->registry->add(op);
    if (slot.is_connected()) {
      op->slot = slot;
      slot.template emplace<CancelHandler>(CancelHandler{op});
    }
  };
  co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void(error_code)>(
      std::move(initiate), boost::asio::use_awaitable);
}

void WaitList::remove(const std::shared_ptr<Op>& op) {
  ops_.remove(op);
}

void WaitList::notify(bool fifo) {
  for (auto it = ops_.begin(); it != ops_.end();) {
    if ((*it)->ready()) {
      auto op = *it;
      op->pending = false;
      it = ops_.erase(it);
      complete(std::move(op), {});
    } else if (fifo) {
      break;
    } else {
      ++it;
    }
  }
}

}  // namespace ploxa::common_utils::runtime
