/*
 * Carries the binding's dealings with the interpreter: taking its lock from native threads,
 * tracking callbacks that are running, checking arguments and logging. A GilGuard first passes the
 * lock gate, which counts it as taking, then as delivering, until the guard ends. The exit uses
 * those counts to close the gate, wait for the threads inside and finally seal it. The gate and
 * the callback list have mutexes of their own, because they are also used without the interpreter
 * lock. The argument helpers report failure by an empty or false result with a Python error set.
 */
#include "py.h"

#include "ploxa/ploxa_core.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace ploxa::python {

// Derives from BaseException, so a Python `except Exception` does not swallow it.
PyObject* internal_error_type() {
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "ploxa.PanicException", "An internal error of the ploxa module (a broken invariant).",
      PyExc_BaseException, nullptr);
  return type;
}

// Never leaves an error set: when the name cannot be read it falls back to "object", so callers
// can use it while building their own message.
std::string type_name(PyObject* o) {
  Ref name =
      Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__name__"));
  if (!name) {
    PyErr_Clear();
    return "object";
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    return "object";
  }
  return std::string(text, static_cast<std::size_t>(size));
}

namespace lock_gate {
namespace {

// Each guard moves through the counts on its own: taking 1, then delivering 1, then neither.
// Nested guards on one thread add up, so the counts are of guards, not of distinct threads.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;         // guarded by mutex
  bool sealed = false;         // past the wait for deliveries; guarded by mutex
  std::thread::id closer;      // the thread that ends the interpreter; guarded by mutex
  std::size_t taking = 0;      // threads through the gate, not yet holding the lock; guarded
  std::size_t delivering = 0;  // guards holding the lock; guarded by mutex
};

Gate& gate() {
  static auto* instance = new Gate;  // never destroyed: threads pass it up to the process's end
  return *instance;
}

// Guards this thread holds: a delivery the exit hook waits for may still come back to the lock.
thread_local int t_deliveries = 0;

// An open gate lets everyone through. Once closed, it passes the closer, and until it is sealed
// also a thread already inside a delivery, which must finish for the wait to end. The test and the
// count share one mutex hold, so a thread is either refused or seen by the waits. Each true needs
// exactly one later delivering() or taken().
bool may_pass() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  if (g.closed && std::this_thread::get_id() != g.closer && (g.sealed || t_deliveries == 0)) {
    return false;
  }
  ++g.taking;
  return true;
}

// Both counts change under one mutex hold; otherwise wait_quiet_until could see zero for both
// while this guard is between them.
void delivering() {
  Gate& g = gate();
  ++t_deliveries;
  {
    std::lock_guard lock(g.mutex);
    --g.taking;
    ++g.delivering;
  }
  g.changed.notify_all();
}

void delivered() {
  Gate& g = gate();
  --t_deliveries;
  {
    std::lock_guard lock(g.mutex);
    --g.delivering;
  }
  g.changed.notify_all();
}

}  // namespace

bool may_take() {
  return may_pass();
}

// Ends a pass that does not become a delivery; the matching call for a true from may_take.
void taken() {
  Gate& g = gate();
  {
    std::lock_guard lock(g.mutex);
    --g.taking;
  }
  g.changed.notify_all();
}

// Never returns: parks the thread until the process ends.
void stay() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

// Must be called by the thread that ends the interpreter, since its id is what the gate lets
// through from now on. Deliveries already running are not disturbed.
void close() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.closed = true;
  g.closer = std::this_thread::get_id();
}

// True once no guard is taking or holding the lock, false if the time runs out first. Call it
// without the interpreter lock: a thread counted as taking needs that lock to move on, so the wait
// would otherwise last to its deadline.
bool wait_quiet_until(std::chrono::steady_clock::time_point until) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  // Those on their way take the free lock at once; a delivery may run a while longer.
  return g.changed.wait_until(lock, until, [&] { return g.taking == 0 && g.delivering == 0; });
}

// From here on even a thread inside a delivery cannot take the lock again; only the closer can.
void seal() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  g.sealed = true;
}

bool sealed_out() {
  Gate& g = gate();
  std::lock_guard lock(g.mutex);
  return g.sealed && std::this_thread::get_id() != g.closer;
}

// Leaves deliveries out of account, so a callback that does not end cannot hold up this wait.
bool wait_none_taking_until(std::chrono::steady_clock::time_point until) {
  Gate& g = gate();
  std::unique_lock lock(g.mutex);
  return g.changed.wait_until(lock, until, [&] { return g.taking == 0; });
}

}  // namespace lock_gate

namespace {

// The extra hold on a native thread's state, given back when the thread ends.
struct KeptThreadState {
  PyThreadState* state = nullptr;
  ~KeptThreadState() {
    // A finalised interpreter has deleted every thread state already.
    if (state == nullptr || !Py_IsInitialized() || !lock_gate::may_take()) return;
    // Takes the lock with the kept state and drops the last hold on it, which deletes the state
    // and frees the lock. The holds run 1 and 2 in the first GilGuard, 1 after its release, and 0
    // here.
    PyEval_RestoreThread(state);
    PyGILState_Release(PyGILState_UNLOCKED);
    lock_gate::taken();
  }
};

thread_local KeptThreadState t_kept_state;

}  // namespace

// Leaves held_ false when the gate refuses, so callers must test the guard before touching Python.
// On a thread new to Python it also arranges for the thread state to be kept, so that later guards
// find the same state instead of building one each time.
GilGuard::GilGuard() {
  if (!lock_gate::may_pass()) return;
  // Has to be read before PyGILState_Ensure, which creates the state and would make every thread
  // look known.
  const bool fresh = PyGILState_GetThisThreadState() == nullptr;
  state_ = PyGILState_Ensure();
  if (lock_gate::sealed_out()) {
    // Sealed while this thread waited for the lock: it runs nothing, and stays before the
    // interpreter ends (taking the lock then would end the thread through frames that may not
    // be unwound).
    PyGILState_Release(state_);
    lock_gate::taken();
    lock_gate::stay();
  }
  if (fresh) {
    // A second hold outlives this guard's release, so the state stays with the thread.
    PyGILState_Ensure();
    t_kept_state.state = PyThreadState_Get();
  }
  held_ = true;
  lock_gate::delivering();
}

// The lock is released before the delivery is counted out, so a quiet gate means the lock is no
// longer held by a guard.
GilGuard::~GilGuard() {
  if (!held_) return;
  PyGILState_Release(state_);
  lock_gate::delivered();
}

namespace {

struct Running {
  std::uint64_t id;
  const char* kind;
  PyObject* callable;  // referenced by the caller while it runs
  std::chrono::steady_clock::time_point since;
  unsigned long thread;  // the interpreter's id of the thread running it
};

struct RunningCallbacks {
  std::mutex mutex;
  std::vector<Running> entries;  // oldest first; guarded by mutex
  std::uint64_t next_id = 1;     // guarded by mutex
};

RunningCallbacks& running_callbacks() {
  static auto* instance = new RunningCallbacks;  // never destroyed: used up to the process's end
  return *instance;
}

// Objects without a qualified name, such as a functools.partial, are named by their type. Runs
// Python code, so the interpreter lock must be held and the callback mutex must not.
std::string callable_name(PyObject* callable) {
  Ref name = Ref::steal(PyObject_GetAttrString(callable, "__qualname__"));
  if (!name) {
    PyErr_Clear();
    return type_name(callable);
  }
  const char* text =
      PyUnicode_Check(name.get()) ? PyUnicode_AsUTF8AndSize(name.get(), nullptr) : nullptr;
  if (text == nullptr) {
    PyErr_Clear();
    return type_name(callable);
  }
  return text;
}

}  // namespace

// Stores the callable without a reference, so the caller has to keep it alive for as long as the
// scope. Appending with rising ids keeps the list oldest first.
CallbackScope::CallbackScope(const char* kind, PyObject* callable) {
  auto& running = running_callbacks();
  std::lock_guard lock(running.mutex);
  id_ = running.next_id++;
  running.entries.push_back(
      {id_, kind, callable, std::chrono::steady_clock::now(), PyThread_get_thread_ident()});
}

// Looks the entry up by id because scopes on different threads end in any order.
CallbackScope::~CallbackScope() {
  auto& running = running_callbacks();
  std::lock_guard lock(running.mutex);
  std::erase_if(running.entries, [&](const Running& r) { return r.id == id_; });
}

// Needs the interpreter lock, and gives an empty string when nothing runs. The copies hold
// references, since a callback may end and drop its callable while the names are being read. A
// callback begun 2.34 s ago shows as running for 2.3 s.
std::string describe_running_callbacks() {
  std::vector<std::pair<Running, Ref>> entries;
  {
    // Copied first: naming a callable runs Python code, which must not run under the mutex.
    auto& running = running_callbacks();
    std::lock_guard lock(running.mutex);
    for (const auto& r : running.entries) entries.emplace_back(r, Ref::borrow(r.callable));
  }
  const auto now = std::chrono::steady_clock::now();
  std::string out;
  for (const auto& [r, callable] : entries) {
    const std::chrono::duration<double> age = now - r.since;
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {} (running for {:.1f} s)", r.kind, callable_name(callable.get()),
                       age.count());
  }
  return out;
}

namespace {
std::atomic<bool> g_stopping_callbacks{false};
}  // namespace

// Asks each thread with a running callback to raise SystemExit, and returns how many threads were
// found. Needs the interpreter lock. The exception arises only when the thread next executes
// Python code, so a callback blocked in a native call goes on until that call returns.
std::size_t stop_running_callbacks() {
  std::vector<unsigned long> threads;
  {
    auto& running = running_callbacks();
    std::lock_guard lock(running.mutex);
    for (const auto& r : running.entries) threads.push_back(r.thread);
  }
  // Set before the first exception is posted, so report_callback_error can tell that a SystemExit
  // may come from here.
  g_stopping_callbacks.store(true);
  std::size_t stopped = 0;
  for (std::size_t i = 0; i < threads.size(); ++i) {
    // Nested callbacks list their thread more than once. With threads 7, 9, 7 the third is found
    // among the earlier ones and skipped, so each thread is asked once.
    if (std::find(threads.begin(), threads.begin() + static_cast<std::ptrdiff_t>(i), threads[i]) !=
        threads.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;
    }
    stopped += static_cast<std::size_t>(PyThreadState_SetAsyncExc(threads[i], PyExc_SystemExit));
  }
  return stopped;
}

// Expects a Python error to be set and leaves none behind. A SystemExit is dropped only after
// stop_running_callbacks has run; before that it is reported like other errors.
void report_callback_error(PyObject* callable) {
  if (g_stopping_callbacks.load() && PyErr_ExceptionMatches(PyExc_SystemExit)) {
    // The exit stopped it: nothing went wrong in the callback.
    PyErr_Clear();
    return;
  }
  PyErr_WriteUnraisable(callable);
}

namespace {

PyObject* type_error(const char* name, const char* expected, PyObject* got) {
  return raise(PyExc_TypeError,
               fmt::format("argument '{}': expected {}, got {}", name, expected, type_name(got)));
}

// An int argument as an unsigned value no larger than `max`.
std::optional<std::uint64_t> arg_unsigned(PyObject* o, const char* name, std::uint64_t max) {
  // Python's bool is a subclass of int, so True passes here as 1; a float is refused.
  if (!PyLong_Check(o)) {
    type_error(name, "int", o);
    return std::nullopt;
  }
  unsigned long long value = PyLong_AsUnsignedLongLong(o);
  // The all-ones value is both the error mark and a valid 2^64-1, so only a pending error tells
  // them apart. For -5 Python's own error is replaced by one naming the argument.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    raise(PyExc_OverflowError, fmt::format("argument '{}': out of range", name));
    return std::nullopt;
  }
  if (value > max) {
    raise(PyExc_OverflowError, fmt::format("argument '{}': out of range", name));
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(value);
}

}  // namespace

// Treats an argument left out (null) and an explicit None alike.
bool is_none(PyObject* o) {
  return o == nullptr || o == Py_None;
}

// Fails with Python's encoding error for a str holding lone surrogates. NUL characters are kept,
// as the length comes from Python; no_nul is the check for them.
std::optional<std::string> arg_text(PyObject* o, const char* name) {
  if (!PyUnicode_Check(o)) {
    type_error(name, "str", o);
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(o, &size);
  if (text == nullptr) return std::nullopt;
  return std::string(text, static_cast<std::size_t>(size));
}

// True with `out` empty means not given; false means a Python error is set.
bool arg_optional_text(PyObject* o, const char* name, std::optional<std::string>& out) {
  out.reset();
  if (is_none(o)) return true;
  out = arg_text(o, name);
  return out.has_value();
}

std::optional<std::uint32_t> arg_u32(PyObject* o, const char* name) {
  auto v = arg_unsigned(o, name, std::numeric_limits<std::uint32_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::uint8_t> arg_u8(PyObject* o, const char* name) {
  auto v = arg_unsigned(o, name, std::numeric_limits<std::uint8_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::uint8_t>(*v);
}

std::optional<std::uint64_t> arg_u64(PyObject* o, const char* name) {
  return arg_unsigned(o, name, std::numeric_limits<std::uint64_t>::max());
}

std::optional<std::size_t> arg_usize(PyObject* o, const char* name) {
  auto v = arg_unsigned(o, name, std::numeric_limits<std::size_t>::max());
  if (!v) return std::nullopt;
  return static_cast<std::size_t>(*v);
}

// An int is refused, even 0 or 1. With `numpy` set, NumPy's scalar bool is also accepted,
// recognised by module and type name so that NumPy need not be imported.
std::optional<bool> arg_bool(PyObject* o, const char* name, bool numpy) {
  if (PyBool_Check(o)) return o == Py_True;
  if (numpy) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(o));
    Ref module = Ref::steal(PyObject_GetAttrString(type, "__module__"));
    if (!module) PyErr_Clear();
    const std::string tname = type_name(o);
    if (module && PyUnicode_Check(module.get()) &&
        PyUnicode_CompareWithASCIIString(module.get(), "numpy") == 0 &&
        (tname == "bool_" || tname == "bool")) {
      int truth = PyObject_IsTrue(o);
      if (truth < 0) return std::nullopt;
      return truth != 0;
    }
  }
  type_error(name, "bool", o);
  return std::nullopt;
}

bool arg_optional_bool(PyObject* o, const char* name, std::optional<bool>& out) {
  out.reset();
  if (is_none(o)) return true;
  out = arg_bool(o, name, true);
  return out.has_value();
}

bool arg_bytes(PyObject* o, const char* name) {
  if (PyBytes_Check(o)) return true;
  type_error(name, "bytes", o);
  return false;
}

bool arg_completion(PyObject* o) {
  if (is_none(o) || PyCallable_Check(o) != 0) return true;
  raise(PyExc_TypeError,
        fmt::format("argument 'completion': expected a callable or None, got {}", type_name(o)));
  return false;
}

bool arg_callable(PyObject* o, const char* name) {
  if (PyCallable_Check(o) != 0) return true;
  raise(PyExc_TypeError,
        fmt::format("argument '{}': expected a callable, got {}", name, type_name(o)));
  return false;
}

// Subclasses pass. A negative answer means the check itself raised, and that error is left in
// place.
bool arg_instance(PyObject* o, PyTypeObject* type, const char* name) {
  int ok = PyObject_IsInstance(o, reinterpret_cast<PyObject*>(type));
  if (ok < 0) return false;
  if (ok == 0) {
    Ref tname = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
    // Points into the string held by tname, which has to live until the message is built.
    const char* expected = tname ? PyUnicode_AsUTF8AndSize(tname.get(), nullptr) : nullptr;
    if (expected == nullptr) PyErr_Clear();
    type_error(name, expected ? expected : "object", o);
    return false;
  }
  return true;
}

// For text going to a C string, which would end at the first NUL: "ab", NUL, "c" is refused with
// position 2.
bool no_nul(const std::string& text, const char* what) {
  const auto at = text.find('\0');
  if (at == std::string::npos) return true;
  raise_internal(fmt::format("{}: nul byte found in provided data at position: {}", what, at));
  return false;
}

namespace {
std::atomic<int> g_log_level{0};
}

// At level 3 the lines up to INFO pass and DEBUG (4) does not. Relaxed order is enough, as no
// other data depends on the level.
bool log_enabled(Level level) {
  return static_cast<int>(level) <= g_log_level.load(std::memory_order_relaxed);
}

void set_binding_log_level(int level) {
  g_log_level.store(level, std::memory_order_relaxed);
}

void log_line(Level level, std::string_view message) {
  static constexpr const char* kNames[] = {"", "ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // The view need not end in a NUL, so its length is passed along. The time is in seconds since
  // the epoch: 1234005 ms prints as 1234.005.
  std::fprintf(stderr, "%lld.%03lld %5s ploxa::python: %.*s\n", static_cast<long long>(ms / 1000),
               static_cast<long long>(ms % 1000), kNames[static_cast<int>(level)],
               static_cast<int>(message.size()), message.data());
}

// Call with the interpreter lock held. It is given up during the release, so engine threads that
// need it can go on meanwhile.
void release_native(void* object) {
  if (object == nullptr) return;
  GilRelease unlocked;
  ploxa_core_context_track_release(object);
}

// Null with the Python error set when the type cannot be built; otherwise the caller owns the new
// reference.
PyTypeObject* make_type(PyType_Spec* spec, PyObject* base) {
  PyObject* type = base == nullptr ? PyType_FromSpec(spec) : PyType_FromSpecWithBases(spec, base);
  return reinterpret_cast<PyTypeObject*>(type);
}

}  // namespace ploxa::python
