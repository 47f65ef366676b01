// The end of the process: the module's exit hook releases every call client and stops the
// engine while the interpreter still works, waiting a bounded time for the program's
// callbacks that still run. A callback that outlives the wait would come back into a
// finalised interpreter (a crash) or hold the end for ever (a hang): the process then ends
// at once, saying which callback it stopped waiting for. Ctrl-C during the wait ends it too.
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "call_client.h"
#include "module.h"

namespace ploxa::python {
namespace {

using Clock = std::chrono::steady_clock;

// How long the end of the process waits for the program's callbacks still running; stated in
// docs/python.md.
constexpr std::chrono::seconds kExitLimit{5};
// How often the wait looks at Ctrl-C: Python runs the signal's handler only on this thread.
constexpr std::chrono::milliseconds kSignalSlice{100};

enum class WaitEnd { Done, TimedOut, Interrupted };

// Waits, without the interpreter lock, until `wait(until)` says done or the deadline passes;
// between slices the lock is taken back for Python's signal handlers.
template <class Wait>
WaitEnd wait_sliced(Clock::time_point deadline, Wait&& wait) {
  for (;;) {
    bool done = false;
    {
      GilRelease unlocked;
      done = wait(std::min(deadline, Clock::now() + kSignalSlice));
    }
    if (done) return WaitEnd::Done;
    if (PyErr_CheckSignals() < 0) {
      PyErr_Clear();
      return WaitEnd::Interrupted;
    }
    if (Clock::now() >= deadline) return WaitEnd::TimedOut;
  }
}

// The engine's share of the end, on a thread of its own, so that the wait stays bounded.
struct Teardown {
  std::mutex mutex;
  std::condition_variable changed;
  bool clients_done = false;  // guarded by mutex
  bool go_on = false;         // guarded by mutex
  bool context_done = false;  // guarded by mutex
  std::vector<ExitRelease> clients;

  void run(bool destroy_context) {
    for (const auto& client : clients) destroy_for_exit(client);
    join_destroy_threads_at_exit();
    std::unique_lock lock(mutex);
    clients_done = true;
    changed.notify_all();
    changed.wait(lock, [&] { return go_on; });
    lock.unlock();
    if (destroy_context) ploxa_core_context_destroy();
    lock.lock();
    context_done = true;
    changed.notify_all();
  }

  auto waiter(bool Teardown::*flag) {
    return [this, flag](Clock::time_point until) {
      std::unique_lock lock(mutex);
      return changed.wait_until(lock, until, [&] { return this->*flag; });
    };
  }
};

// From now on Ctrl-C raises KeyboardInterrupt, whatever handler the program had set, unless
// it ignores the signal.
void interrupt_on_ctrl_c() {
  Ref signal = Ref::steal(PyImport_ImportModule("signal"));
  Ref current =
      signal ? Ref::steal(PyObject_CallMethod(signal.get(), "getsignal", "i", SIGINT)) : Ref();
  Ref ignore = signal ? Ref::steal(PyObject_GetAttrString(signal.get(), "SIG_IGN")) : Ref();
  if (current && ignore && PyObject_RichCompareBool(current.get(), ignore.get(), Py_EQ) != 1) {
    Ref handler = Ref::steal(PyObject_GetAttrString(signal.get(), "default_int_handler"));
    if (handler) {
      Ref done =
          Ref::steal(PyObject_CallMethod(signal.get(), "signal", "iO", SIGINT, handler.get()));
    }
  }
  PyErr_Clear();
}

// Whether the program ended with an exception Python reported (status 1), and whether that was
// Ctrl-C.
struct ProgramEnd {
  bool failed = false;
  bool interrupted = false;
};

ProgramEnd program_end() {
  ProgramEnd end;
  Ref sys = Ref::steal(PyImport_ImportModule("sys"));
  Ref last = sys ? Ref::steal(PyObject_GetAttrString(sys.get(), "last_value")) : Ref();
  if (last && last.get() != Py_None) {
    end.failed = true;
    end.interrupted = PyErr_GivenExceptionMatches(last.get(), PyExc_KeyboardInterrupt) != 0;
  }
  PyErr_Clear();
  return end;
}

void flush_python_streams() {
  Ref sys = Ref::steal(PyImport_ImportModule("sys"));
  for (const char* name : {"stdout", "stderr"}) {
    Ref stream = sys ? Ref::steal(PyObject_GetAttrString(sys.get(), name)) : Ref();
    if (stream && stream.get() != Py_None) {
      Ref done = Ref::steal(PyObject_CallMethod(stream.get(), "flush", nullptr));
    }
  }
  PyErr_Clear();
}

// Ends the process now, lock held, without finalising the interpreter: the callbacks named
// still run on their threads.
[[noreturn]] void end_now(WaitEnd why) {
  std::string running = describe_running_callbacks();
  if (running.empty()) running = "the engine's shutdown";
  const ProgramEnd end = program_end();
  flush_python_streams();
  const std::string line =
      why == WaitEnd::Interrupted
          ? fmt::format("ploxa: exit interrupted while waiting for {}\n", running)
          : fmt::format(
                "ploxa: exiting without waiting any longer for {}: still running {} s "
                "after the program's end\n",
                running, kExitLimit.count());
  std::fputs(line.c_str(), stderr);
  std::fflush(nullptr);
  if (why == WaitEnd::Interrupted || end.interrupted) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  _exit(end.failed ? 1 : 0);
}

}  // namespace

void end_at_interpreter_exit() {
  const auto deadline = Clock::now() + kExitLimit;
  interrupt_on_ctrl_c();
  auto* teardown = new Teardown;  // left to its thread when the process ends before it does
  teardown->clients = take_clients_for_exit();
  std::thread worker([teardown, context = engine_context_alive()] { teardown->run(context); });
  WaitEnd end = wait_sliced(deadline, teardown->waiter(&Teardown::clients_done));
  if (end == WaitEnd::Done) {
    // No thread but this one takes the lock from here on, once those delivering are done.
    lock_gate::close();
    end = wait_sliced(deadline,
                      [](Clock::time_point until) { return lock_gate::wait_quiet_until(until); });
  }
  if (end != WaitEnd::Done) end_now(end);
  lock_gate::seal();
  {
    std::lock_guard lock(teardown->mutex);
    teardown->go_on = true;
  }
  teardown->changed.notify_all();
  end = wait_sliced(deadline, teardown->waiter(&Teardown::context_done));
  if (end != WaitEnd::Done) end_now(end);
  worker.join();
  finish_exit_releases(teardown->clients);
  delete teardown;
}

}  // namespace ploxa::python
