// `NativeVad`: the speech probability of 10 ms of 16-bit PCM, from the engine's voice activity
// detector. Analyses of one detector run one at a time (the native detector is not safe
// against concurrent use) and without the interpreter lock.
#include <mutex>

#include "media_completions.h"
#include "module.h"
#include "ploxa/ploxa_core.h"

namespace ploxa::python {
namespace {

struct NativeVadObject {
  // The object header has to come first, since a PyObject pointer is cast to this struct. The
  // detector is a reference this object owns and gives back in vad_dealloc.
  PyObject_HEAD void* detector;
  std::uint32_t reset_period_ms;
  std::uint32_t sample_rate;
  std::uint8_t channels;
  std::mutex* analyzing;  // serialises analyses; never held while waiting for the interpreter
};

// No analysis can be running here: a caller of analyze_frames holds a reference to the object
// until the call returns.
void vad_dealloc(PyObject* self) {
  auto* o = reinterpret_cast<NativeVadObject*>(self);
  release_native(o->detector);
  delete o->analyzing;
  free_object(self);
}

// Checks the argument with the interpreter lock held, then views the bytes as samples and runs the
// detector with the lock released.
PyObject* vad_analyze_frames(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"frames", nullptr};
  PyObject* frames = nullptr;
  if (!parse_args(args, kwargs, "O:analyze_frames", kw, &frames)) return nullptr;
  if (!arg_bytes(frames, "frames")) return nullptr;
  auto* o = reinterpret_cast<NativeVadObject*>(self);
  const auto size = static_cast<std::size_t>(PyBytes_Size(frames));
  if (size % 2 != 0) {
    return raise(PyExc_ValueError, "frames bytestring should contain 16-bit samples");
  }
  // Counts frames, one sample for each channel: 640 bytes of stereo are 320 samples, so 160
  // frames. The division drops an incomplete last frame, and channels is 1 or 2 by the check in
  // create_native_vad, so it never divides by zero.
  const std::size_t count = size / 2 / o->channels;
  // The view may point straight into the bytes object, which therefore has to stay alive while
  // other Python threads run.
  Ref keep = Ref::borrow(frames);
  AlignedI16Data view(PyBytes_AsString(frames), size);
  float probability = 0.0f;
  {
    // The order of these two matters. The interpreter lock is dropped before waiting for the
    // mutex, and the mutex, declared later, is released before the interpreter lock is taken
    // again. The other way round, two threads analysing with one detector could each wait for what
    // the other holds.
    GilRelease unlocked;
    std::lock_guard lock(*o->analyzing);
    probability = ploxa_core_context_vad_analyze(o->detector, view.samples(), count);
  }
  return PyFloat_FromDouble(probability);
}

// One getter for all the integer fields: the member is a template argument, and its value widens
// to unsigned long.
template <auto Member>
PyObject* vad_property(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(reinterpret_cast<NativeVadObject*>(self)->*Member);
}

// The cast through a plain function pointer only quiets the compiler; METH_KEYWORDS makes Python
// call the function with its three real arguments.
PyMethodDef kVadMethods[] = {
    {"analyze_frames",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&vad_analyze_frames)),
     METH_VARARGS | METH_KEYWORDS,
     "analyze_frames($self, frames)\n--\n\n"
     "Analyzes 10ms of audio frames and returns the confidence probability\nthat speech was "
     "detected. If more than 10ms of audio frames are given,\nonly the first 10ms will be used.\n"
     "\n:return: The probability (from 0 to 1.0) that speech was detected\n:rtype: float"},
    {nullptr, nullptr, 0, nullptr}};

// The null setters make these attributes read-only, in step with the format the detector was
// created for.
PyGetSetDef kVadGetters[] = {
    {"reset_period_ms", &vad_property<&NativeVadObject::reset_period_ms>, nullptr,
     "Returns the number of milliseconds after which the internal VAD is\nreset. It should be at "
     "least 20ms.\n\n:return: The sample rate\n:rtype: int",
     nullptr},
    {"sample_rate", &vad_property<&NativeVadObject::sample_rate>, nullptr,
     "Returns the sample rate of incoming audio frames for this VAD.\n\n:return: The sample "
     "rate\n:rtype: int",
     nullptr},
    {"channels", &vad_property<&NativeVadObject::channels>, nullptr,
     "Returns the number of channels of incoming audio frames for this VAD.\n\n:return: The "
     "number of channels\n:rtype: int",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

}  // namespace

// Reads the arguments, checks their ranges, creates the detector and only then the Python object
// that owns it, so a refused value leaves nothing to undo.
PyObject* create_native_vad(PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"reset_period_ms", "sample_rate", "channels", nullptr};
  PyObject *reset_arg = nullptr, *rate_arg = nullptr, *channels_arg = nullptr;
  if (!parse_args(args, kwargs, "|OOO:create_native_vad", kw, &reset_arg, &rate_arg,
                  &channels_arg)) {
    return nullptr;
  }
  std::uint32_t reset = 1000, rate = 16000;
  std::uint8_t channels = 1;
  // Null means the argument was left out and the default stays. An explicit None is not null, so
  // arg_u32 refuses it with a TypeError.
  if (reset_arg != nullptr) {
    auto v = arg_u32(reset_arg, "reset_period_ms");
    if (!v) return nullptr;
    reset = *v;
  }
  if (rate_arg != nullptr) {
    auto v = arg_u32(rate_arg, "sample_rate");
    if (!v) return nullptr;
    rate = *v;
  }
  if (channels_arg != nullptr) {
    auto v = arg_u8(channels_arg, "channels");
    if (!v) return nullptr;
    channels = *v;
  }
  PloxaContext::get();
  log(Level::Info, "Creating native VAD ({}, {} channels, reset period ms: {})", rate, channels,
      reset);
  // The detector's set-up accepts nothing else (and would stop the process).
  if (reset < 20 || reset % 10 != 0) {
    // Reached by 10 (too short) and 25 (no multiple of 10); 20 and 30 pass.
    return raise(PyExc_ValueError,
                 fmt::format("invalid reset period {} ms: a multiple of 10 ms of at least 20 ms "
                             "is needed",
                             reset));
  }
  // 44100 passes, while 11025 lies within the range but is no multiple of 100 and is refused.
  if (rate < 8000 || rate > 48000 || rate % 100 != 0) {
    return raise(PyExc_ValueError,
                 fmt::format("invalid sample rate {}: a multiple of 100 Hz from 8000 to 48000 is "
                             "needed",
                             rate));
  }
  if (channels != 1 && channels != 2) {
    return raise(
        PyExc_ValueError,
        fmt::format("invalid channel count {}: 1 (mono) or 2 (stereo) is needed", channels));
  }
  void* detector = ploxa_core_context_create_vad(reset, rate, channels);
  if (detector == nullptr) return raise(PyExc_RuntimeError, "unable to create native VAD");
  PyObject* self = alloc_object(native_vad_type());
  if (self == nullptr) {
    // No object owns the detector yet, so vad_dealloc will not release it and it has to go here.
    ploxa_core_context_track_release(detector);
    return nullptr;
  }
  auto* o = reinterpret_cast<NativeVadObject*>(self);
  o->detector = detector;
  o->reset_period_ms = reset;
  o->sample_rate = rate;
  o->channels = channels;
  o->analyzing = new std::mutex();
  return self;
}

// Builds the type on the first call and returns the same pointer afterwards. The method and getter
// tables are static because the type keeps pointing into them.
PyTypeObject* native_vad_type() {
  static PyTypeObject* type = [] {
    static PyType_Slot slots[] = {
        {Py_tp_doc,
         const_cast<char*>(
             "This class represents a Voice Activity Detection (VAD) analyzer. VADs are\nused to "
             "detect speech on an audio stream.\n\nThis VAD implementation works by analyzing "
             "10ms audio frames at a time\nreturning a confidence probability. It is possible to "
             "build a more\nsophisticated VAD (e.g. one that detects long sentences) on top of "
             "this one.\n\nThe audio format used by this VAD is 16-bit linear PCM.")},
        {Py_tp_methods, kVadMethods},
        {Py_tp_getset, kVadGetters},
        {Py_tp_dealloc, reinterpret_cast<void*>(&vad_dealloc)},
        {0, nullptr}};
    static PyType_Spec spec = {"ploxa.NativeVad", sizeof(NativeVadObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    // Direct instantiation is disallowed, as it would make an object without detector or mutex;
    // create_native_vad fills in both.
    return make_type(&spec);
  }();
  return type;
}

}  // namespace ploxa::python
