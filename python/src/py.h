// Small helpers over CPython's limited API (3.10) shared by every file of the `ploxa` module:
// an owning reference, interpreter-lock guards, argument readers that name the argument in
// their errors, the internal error, and the borrow flag of the media objects.
//
// Everything here runs with the interpreter lock held unless a guard says otherwise.
#pragma once

#include <Python.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace ploxa::python {

// An owned reference; empty means "no object" (usually: a Python error is set).
class Ref {
 public:
  Ref() = default;
  static Ref steal(PyObject* o) { return Ref(o); }
  static Ref borrow(PyObject* o) {
    Py_XINCREF(o);
    return Ref(o);
  }
  Ref(const Ref& other) : o_(other.o_) { Py_XINCREF(o_); }
  Ref(Ref&& other) noexcept : o_(std::exchange(other.o_, nullptr)) {}
  Ref& operator=(Ref other) noexcept {
    std::swap(o_, other.o_);
    return *this;
  }
  ~Ref() { Py_XDECREF(o_); }

  PyObject* get() const { return o_; }
  PyObject* release() { return std::exchange(o_, nullptr); }
  explicit operator bool() const { return o_ != nullptr; }

 private:
  explicit Ref(PyObject* o) : o_(o) {}
  PyObject* o_ = nullptr;
};

// The end of the interpreter. Past the module's exit hook the interpreter ends any thread but
// its own that takes the interpreter lock, with a forced unwind, and that unwind stops the
// process when it crosses a frame that may not throw (a guard's destructor). From the hook on,
// no other thread takes the lock: one coming back from a native wait stays there while the
// process ends around it, and a delivery from an engine thread is dropped.
namespace lock_gate {
// Whether this thread may take the lock; when true, `taken` follows once it holds it.
bool may_take();
void taken();
// A thread that may not take the lock any more: it waits for the process to end.
[[noreturn]] void stay();
// The exit hook's steps. `close` (lock held): no thread but this one and the deliveries
// already running takes the lock from now on. `wait_quiet_until` (lock not held): waits until
// no thread is on its way to the lock or running a delivery, up to `until`; false when one
// still is. `seal` (lock held): from now on no other thread takes the lock at all.
void close();
bool wait_quiet_until(std::chrono::steady_clock::time_point until);
void seal();
// After `seal`: whether this thread is shut out; and (lock not held) a wait until no thread is
// left on its way to the lock, each of them shut out once it has it.
bool sealed_out();
bool wait_none_taking_until(std::chrono::steady_clock::time_point until);
}  // namespace lock_gate

// Takes the interpreter lock on any thread (engine threads included), unless the interpreter is
// ending: the guard is then false and its holder touches no Python object. A native thread's
// first guard gives it a thread state it keeps until it ends: made and dropped per entry, each
// one maps and unmaps the interpreter's frame stack, which costs tens of microseconds a frame.
class GilGuard {
 public:
  GilGuard();
  ~GilGuard();
  GilGuard(const GilGuard&) = delete;
  GilGuard& operator=(const GilGuard&) = delete;
  explicit operator bool() const { return held_; }

 private:
  PyGILState_STATE state_{};
  bool held_ = false;
};

// Gives the interpreter lock up for a native wait and takes it back; once the interpreter ends,
// a thread other than the one ending it never comes back (see lock_gate).
class GilRelease {
 public:
  GilRelease() : state_(PyEval_SaveThread()) {}
  ~GilRelease() {
    if (!lock_gate::may_take()) lock_gate::stay();
    PyEval_RestoreThread(state_);
    lock_gate::taken();
  }
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
};

// Drops the caller's reference on a native object without the interpreter lock: the last
// reference may stop threads that are waiting for the lock to deliver a completion.
void release_native(void* object);

// Sets a Python error and returns null, for `return raise(...)` in method bodies.
inline PyObject* raise(PyObject* type, const std::string& message) {
  PyErr_SetString(type, message.c_str());
  return nullptr;
}

// The exception of broken invariants: derived from BaseException, not Exception, so that a
// plain `except Exception` does not swallow it. Not a module attribute.
PyObject* internal_error_type();
inline PyObject* raise_internal(const std::string& message) {
  return raise(internal_error_type(), message);
}

// Reports the pending exception of a callback as unraisable; nothing reaches the engine.
inline void report_unraisable() {
  if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
}

// Marks a Python callback as running on this thread while it lives, so that the end of the
// process can say which one it stopped waiting for. `callable` stays referenced by the caller.
class CallbackScope {
 public:
  CallbackScope(const char* kind, PyObject* callable);
  ~CallbackScope();
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  std::uint64_t id_;
};

// The callbacks running now, oldest first, as "the video renderer callback on_frame (running
// for 3.2 s)"; empty when none runs. Lock held.
std::string describe_running_callbacks();

// The end of the process, lock held: raises SystemExit in every thread running a callback, at
// its next Python instruction, and answers how many threads it reached.
std::size_t stop_running_callbacks();

// Reports the pending exception of `callable` as unraisable, naming it; the SystemExit that
// `stop_running_callbacks` raised is no error and is dropped.
void report_callback_error(PyObject* callable);

// Calls `callable(*args)`, a callback of the kind named (as "the event handler"), and reports
// an exception as unraisable in the callable, so the report names the callback.
inline void call_reporting(PyObject* callable, PyObject* args, const char* kind) {
  CallbackScope running(kind, callable);
  Ref result = Ref::steal(PyObject_Call(callable, args, nullptr));
  if (!result && PyErr_Occurred()) report_callback_error(callable);
}

std::string type_name(PyObject* o);

// Argument readers. Each sets a TypeError or OverflowError naming `name` and answers
// std::nullopt (or false) when the value does not fit.
bool is_none(PyObject* o);
std::optional<std::string> arg_text(PyObject* o, const char* name);
// None (or an omitted argument) is absent.
bool arg_optional_text(PyObject* o, const char* name, std::optional<std::string>& out);
std::optional<std::uint32_t> arg_u32(PyObject* o, const char* name);
std::optional<std::uint8_t> arg_u8(PyObject* o, const char* name);
std::optional<std::uint64_t> arg_u64(PyObject* o, const char* name);
std::optional<std::size_t> arg_usize(PyObject* o, const char* name);
// A bool; with `numpy` a NumPy boolean scalar too.
std::optional<bool> arg_bool(PyObject* o, const char* name, bool numpy = false);
// None or omitted: absent.
bool arg_optional_bool(PyObject* o, const char* name, std::optional<bool>& out);
// A bytes object (subclasses count).
bool arg_bytes(PyObject* o, const char* name);
// An instance of `type` (subclasses count).
bool arg_instance(PyObject* o, PyTypeObject* type, const char* name);
// A completion: None, omitted or callable. Checked at the call, since a completion that cannot
// be called would fail only later, on an engine thread, where the caller never sees it.
bool arg_completion(PyObject* o);
// A callable the module keeps to call later (a renderer's): checked where it is given, for the
// same reason.
bool arg_callable(PyObject* o, const char* name);

// Text that must hold no NUL: an internal error starting with `what` otherwise.
bool no_nul(const std::string& text, const char* what);

// The read-only borrow state of a media object while its native call runs without the
// interpreter lock: changed only with the lock held.
class Borrow {
 public:
  // Exclusive use: "Already borrowed" when any use is under way.
  bool take_exclusive() {
    if (state_ != 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
      return false;
    }
    state_ = -1;
    return true;
  }
  // Shared use: "Already mutably borrowed" while an exclusive use is under way.
  bool take_shared() {
    if (state_ < 0) {
      PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
      return false;
    }
    ++state_;
    return true;
  }
  void give_back() {
    if (state_ < 0) {
      state_ = 0;
    } else if (state_ > 0) {
      --state_;
    }
  }

 private:
  int state_ = 0;
};

class BorrowGuard {
 public:
  explicit BorrowGuard(Borrow& b) : b_(b) {}
  ~BorrowGuard() { b_.give_back(); }
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;

 private:
  Borrow& b_;
};

// The binding's own log lines, printed to standard error at or above the level set through
// `Ploxa.set_log_level` (0 off .. 5 trace).
enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };
bool log_enabled(Level level);
void set_binding_log_level(int level);
void log_line(Level level, std::string_view message);
template <class... A>
void log(Level level, fmt::format_string<A...> f, A&&... args) {
  if (log_enabled(level)) log_line(level, fmt::format(f, std::forward<A>(args)...));
}

// Reads positional and keyword arguments, each as an object ("O" formats); the interpreter's
// own errors name a missing or unknown argument.
template <class... Out>
bool parse_args(PyObject* args, PyObject* kwargs, const char* format, const char** kwlist,
                Out... out) {
  return PyArg_ParseTupleAndKeywords(args, kwargs, format, const_cast<char**>(kwlist), out...) != 0;
}

// Builds a heap type once from its spec; `module` names "ploxa".
PyTypeObject* make_type(PyType_Spec* spec, PyObject* base = nullptr);

// Frees an object of a heap type after its own fields were released.
inline void free_object(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_fn(self);
  Py_DECREF(reinterpret_cast<PyObject*>(type));
}

// Allocates an object of a heap type (fields zeroed).
inline PyObject* alloc_object(PyTypeObject* type) {
  auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  return alloc(type, 0);
}

}  // namespace ploxa::python
