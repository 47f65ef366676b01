// The end of the process: the module's exit hook releases every call client and stops the
// engine while the interpreter still works, waiting a bounded time for the program's
// callbacks that still run. A callback still running at the limit is stopped with SystemExit
// at its next Python instruction, so that the end then goes on as it would have. One that does
// not return even then (blocked outside Python) would come back into a finalised interpreter
// (a crash) or hold the engine's end for ever (a hang): it is left where it is, no other
// thread takes the interpreter lock again, and the interpreter ends without the engine (the
// program's other exit handlers run, its files are flushed and closed) before the process
// ends with the program's status, skipping what would wait on the engine. Ctrl-C during the
// wait ends the process at once.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "call_client.h"
#include "module.h"
#include "ploxa/ploxa_core.h"

namespace ploxa::python {
namespace {

using Clock = std::chrono::steady_clock;

// How long the end of the process waits for the program's callbacks still running before it
// stops them, and then for them to return; stated in docs/python.md. Together they stay
// within the 5 s a client's destroy waits for its callbacks: a stopped callback that returns
// lets its client end as usual.
constexpr std::chrono::seconds kStopAfter{4};
constexpr std::chrono::seconds kStopGrace{1};
// How long the engine's context may take to stop once no callback runs (about 1 s).
constexpr std::chrono::seconds kContextLimit{5};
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

// Whether `file` writes to a regular file: a write there never waits on a reader, where one to
// a pipe or a terminal may wait for ever (the interpreter flushes its own streams).
bool on_regular_file(PyObject* file) {
  Ref fd = Ref::steal(PyObject_CallMethod(file, "fileno", nullptr));
  const long number = fd ? PyLong_AsLong(fd.get()) : -1;
  PyErr_Clear();
  struct stat status {};
  return number >= 0 && fstat(static_cast<int>(number), &status) == 0 && S_ISREG(status.st_mode);
}

// Flushes every file the program left open (text first, so that what a text file holds
// reaches its buffer): ending without the interpreter's clean-up would lose what they buffer.
void flush_open_files() {
  Ref gc = Ref::steal(PyImport_ImportModule("gc"));
  Ref io = Ref::steal(PyImport_ImportModule("io"));
  Ref objects = gc ? Ref::steal(PyObject_CallMethod(gc.get(), "get_objects", nullptr)) : Ref();
  if (!io || !objects || !PyList_Check(objects.get())) {
    PyErr_Clear();
    return;
  }
  for (const char* base : {"TextIOBase", "BufferedIOBase"}) {
    Ref type = Ref::steal(PyObject_GetAttrString(io.get(), base));
    if (!type) break;
    const Py_ssize_t count = PyList_Size(objects.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* object = PyList_GetItem(objects.get(), i);
      if (object == nullptr || PyObject_IsInstance(object, type.get()) != 1) {
        PyErr_Clear();
        continue;
      }
      Ref closed = Ref::steal(PyObject_GetAttrString(object, "closed"));
      if (closed && PyObject_IsTrue(closed.get()) == 0 && on_regular_file(object)) {
        Ref done = Ref::steal(PyObject_CallMethod(object, "flush", nullptr));
      }
      PyErr_Clear();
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
  if (why != WaitEnd::Interrupted) flush_open_files();
  flush_python_streams();
  const std::string line =
      why == WaitEnd::Interrupted
          ? fmt::format("ploxa: exit interrupted while waiting for {}\n", running)
          : fmt::format(
                "ploxa: exiting without waiting any longer for {}: still running {} s "
                "after the program's end\n",
                running, (kStopAfter + kStopGrace).count());
  std::fputs(line.c_str(), stderr);
  std::fflush(nullptr);
  if (why == WaitEnd::Interrupted || end.interrupted) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
  }
  ploxa_core_release_threads_for_exit();
  _exit(end.failed ? 1 : 0);
}

std::atomic<bool> g_engine_left{false};

#if defined(__GLIBC__)
// Registered last, so run first when the process exits, with its status: what is left of the
// engine waits on the callbacks still running, so nothing after the interpreter's end may touch
// it (its clean-up would wait for ever).
void end_without_engine(int status, void*) {
  std::fflush(nullptr);
  ploxa_core_release_threads_for_exit();
  _exit(status);
}
#endif

// Past the limit and the grace, lock held: the callbacks still running stay where they are, no
// other thread takes the interpreter lock again, and the interpreter ends without the engine
// (the other exit handlers, the files, the program's status), the process right after it.
// False where the process cannot be ended that way; it is then ended at once.
bool leave_engine(WaitEnd why) {
#if defined(__GLIBC__)
  if (why != WaitEnd::TimedOut) return false;
  flush_open_files();
  std::string running = describe_running_callbacks();
  if (running.empty()) running = "the engine's shutdown";
  const std::string line = fmt::format(
      "ploxa: exiting without waiting any longer for {}: still running {} s after the "
      "program's end\n",
      running, (kStopAfter + kStopGrace).count());
  std::fputs(line.c_str(), stderr);
  lock_gate::close();
  lock_gate::seal();
  {
    // Those already on their way to the lock take it now and stay, not once the
    // interpreter is ending.
    GilRelease unlocked;
    lock_gate::wait_none_taking_until(Clock::now() + kStopGrace);
  }
  g_engine_left.store(true);
  return on_exit(&end_without_engine, nullptr) == 0;
#else
  (void)why;
  return false;
#endif
}

}  // namespace

bool exit_left_engine() {
  return g_engine_left.load();
}

void end_at_interpreter_exit() {
  auto deadline = Clock::now() + kStopAfter;
  interrupt_on_ctrl_c();
  auto* teardown = new Teardown;  // left to its thread when the process ends before it does
  teardown->clients = take_clients_for_exit();
  std::thread worker([teardown, context = engine_context_alive()] { teardown->run(context); });
  bool stopped = false;
  // One step of the end; past the limit, the callbacks still running are stopped once and
  // the step waits a little longer for them to return. False when the end goes on without
  // the engine.
  auto step = [&](auto&& wait) {
    WaitEnd end = wait_sliced(deadline, wait);
    if (end == WaitEnd::TimedOut && !stopped) {
      stopped = true;
      const std::string running = describe_running_callbacks();
      if (!running.empty()) {
        const std::string line = fmt::format(
            "ploxa: stopping {} with SystemExit: still running {} s after the program's end\n",
            running, kStopAfter.count());
        std::fputs(line.c_str(), stderr);
        stop_running_callbacks();
      }
      deadline = Clock::now() + kStopGrace;
      end = wait_sliced(deadline, wait);
    }
    if (end == WaitEnd::Done) return true;
    worker.detach();
    if (!leave_engine(end)) end_now(end);
    return false;
  };
  if (!step(teardown->waiter(&Teardown::clients_done))) return;
  // No thread but this one takes the lock from here on, once those delivering are done.
  lock_gate::close();
  if (!step([](Clock::time_point until) { return lock_gate::wait_quiet_until(until); })) return;
  lock_gate::seal();
  {
    std::lock_guard lock(teardown->mutex);
    teardown->go_on = true;
  }
  teardown->changed.notify_all();
  // No callback runs any more: what is left is the engine's own stop.
  deadline = std::max(deadline, Clock::now() + kContextLimit);
  if (!step(teardown->waiter(&Teardown::context_done))) return;
  worker.join();
  finish_exit_releases(teardown->clients);
  delete teardown;
  // The interpreter closes the files left open only where no daemon thread still runs (one
  // feeding a device usually does): what they buffer would be lost.
  flush_open_files();
}

}  // namespace ploxa::python
