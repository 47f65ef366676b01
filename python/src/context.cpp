// Process set-up: `PloxaContext`, the platform callbacks handed to the engine at context
// creation, the `Ploxa` class and the `LogLevel` enumeration.
#include <array>
#include <atomic>
#include <mutex>
#include <utility>

#include "call_client.h"
#include "module.h"
#include "ploxa/host_values/host_values.h"
#include "ploxa/ploxa_core.h"

namespace ploxa::python {
namespace {

// Starts and stops the single engine context of the process for Python, and gives the rest of the
// binding its shared checks of log levels, pixel formats and audio formats. `init` validates its
// arguments, fills a table of callbacks and creates the context; engine threads then enter through
// those callbacks, which reach the device manager through `PloxaContext::get()`. That object is
// made once per process and is separate from the engine context. `context_mutex()` guards creation
// and is taken only after the GIL is given up. Both Python types are built on first use and refuse
// instantiation.
constexpr const char* kLibrary = "ploxa-python";
constexpr const char* kVersion = "0.29.1";
// The service is told the system the binding really runs on.
#if defined(__APPLE__)
constexpr const char* kOperatingSystem = "macos";
#elif defined(_WIN32)
constexpr const char* kOperatingSystem = "windows";
#else
constexpr const char* kOperatingSystem = "linux";
#endif

// ---- Platform callbacks: engine threads, no interpreter lock, no Python objects. ----------

void* get_user_media(void*, void* factory, void* signaling, void* worker, void* network,
                     const char* constraints) {
  PloxaContext& context = PloxaContext::get();
  // Null constraints are logged as empty text, but the engine call below still receives the null
  // pointer unchanged.
  log(Level::Info, "Get user media: {}", constraints ? constraints : "");
  return ploxa_core_context_device_manager_get_user_media(context.device_manager(), factory,
                                                          signaling, worker, network, constraints);
}

const char* get_enumerated_devices(void*) {
  // The engine reads the text before it calls again; the last list stays alive until then.
  static std::mutex mutex;
  static char* last = nullptr;
  char* devices =
      ploxa_core_context_device_manager_enumerated_devices(PloxaContext::get().device_manager());
  // The literal must not reach `last`: the next call would hand it to `std::free`. Returning here
  // also leaves the previous list in place.
  if (devices == nullptr) return "[]";
  std::lock_guard lock(mutex);
  // On the first call `last` is null and freeing it does nothing. Afterwards exactly one list is
  // held, the newest.
  std::free(last);
  last = devices;
  return last;
}

void* create_audio_device_module(void*, void* task_queue_factory) {
  return ploxa_core_context_create_audio_device_module(PloxaContext::get().device_manager(),
                                                       task_queue_factory);
}

// The selected virtual microphone's name; the engine copies it at once.
const char* get_audio_device(void*) {
  // The returned pointer has to outlive this function, so the text cannot sit in an ordinary
  // local. One string per thread keeps two engine threads from overwriting each other's name; it
  // stays valid until the same thread calls again.
  static thread_local std::string name;
  void* device =
      ploxa_core_context_get_selected_microphone_device(PloxaContext::get().device_manager());
  if (device == nullptr) return "";
  name = virtual_microphone_name(device);
  // The name is already copied into `name`, so the device reference obtained above can be given
  // back. Releasing it earlier would mean reading the name from a device no longer held.
  ploxa_core_context_track_release(device);
  return name.c_str();
}

// Ignores the name it is given, so a call from the engine changes no selection on this side.
void set_audio_device(void*, const char*) {}

// ---- LogLevel -----------------------------------------------------------------------------

constexpr std::array<const char*, 6> kLevelNames = {"Off",  "Error", "Warn",
                                                    "Info", "Debug", "Trace"};

// `value` is an index into `kLevelNames`, from 0 for Off to 5 for Trace, and the same number is
// what the engine receives as its level.
struct LogLevelObject {
  PyObject_HEAD int value;
};

PyObject* log_level_repr(PyObject* self) {
  const int value = reinterpret_cast<LogLevelObject*>(self)->value;
  // The index needs no range check because `build_log_level_type` makes the only instances, with
  // values 0 to 5. A value of 3 gives "LogLevel.Info".
  return PyUnicode_FromFormat("LogLevel.%s", kLevelNames[static_cast<std::size_t>(value)]);
}

// Fills the `nb_int` slot, so `int(LogLevel.Debug)` gives 4. The conversion is one way: a plain
// integer is not accepted where a level is expected.
PyObject* log_level_int(PyObject* self) {
  return PyLong_FromLong(reinterpret_cast<LogLevelObject*>(self)->value);
}

void log_level_dealloc(PyObject* self) {
  free_object(self);
}

// Creates the type first and then hangs one instance per name on it as a class attribute, so
// `LogLevel.Warn` is an ordinary attribute lookup. Any failure returns null with the Python
// exception left set.
PyTypeObject* build_log_level_type() {
  static PyType_Slot slots[] = {
      {Py_tp_doc,
       const_cast<char*>("Logging levels for controlling application output verbosity.")},
      {Py_tp_repr, reinterpret_cast<void*>(&log_level_repr)},
      {Py_nb_int, reinterpret_cast<void*>(&log_level_int)},
      {Py_tp_dealloc, reinterpret_cast<void*>(&log_level_dealloc)},
      {0, nullptr}};
  static PyType_Spec spec = {"ploxa.LogLevel", sizeof(LogLevelObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  PyTypeObject* type = make_type(&spec);
  if (type == nullptr) return nullptr;
  for (std::size_t i = 0; i < kLevelNames.size(); ++i) {
    PyObject* member = alloc_object(type);
    if (member == nullptr) return nullptr;
    reinterpret_cast<LogLevelObject*>(member)->value = static_cast<int>(i);
    const int set =
        PyObject_SetAttrString(reinterpret_cast<PyObject*>(type), kLevelNames[i], member);
    // Setting the attribute took its own reference, so the one from allocation is dropped whether
    // or not the call succeeded. From here the type keeps the member alive.
    Py_DECREF(member);
    if (set < 0) return nullptr;
  }
  // No constructor: members are the only instances.
  return type;
}

// ---- Ploxa --------------------------------------------------------------------------------

void apply_log_level(int value) {
  // Logged before the change, so the old level decides whether this line appears. `value` must lie
  // in 0 to 5, since it indexes the name table unchecked; callers pass a `LogLevel` member's value
  // or the default 0.
  log(Level::Info, "Setting log level to {}", kLevelNames[static_cast<std::size_t>(value)]);
  set_binding_log_level(value);
  ploxa_core_set_log_level(static_cast<std::uint32_t>(value));
}

// All arguments are converted and checked before any process-wide state is touched, so a call
// refused for a bad argument leaves the log level and the engine as they were. Called without
// arguments it uses 2 worker threads and level 0, which is Off.
PyObject* ploxa_init(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"worker_threads", "log_level", nullptr};
  PyObject* threads_arg = nullptr;
  PyObject* level_arg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|OO:init", const_cast<char**>(kwlist),
                                   &threads_arg, &level_arg)) {
    return nullptr;
  }
  std::size_t threads = 2;
  if (threads_arg != nullptr) {
    auto value = arg_usize(threads_arg, "worker_threads");
    if (!value) return nullptr;
    threads = *value;
  }
  int level = 0;
  if (level_arg != nullptr) {
    auto value = log_level_value(level_arg, "log_level");
    if (!value) return nullptr;
    level = *value;
  }
  // The check yields a message when it refuses the count and nothing when it accepts, hence the
  // raise on a filled optional.
  if (auto refused = host_values::check_worker_threads(threads)) {
    return raise(PyExc_ValueError, fmt::format("argument 'worker_threads': {}", *refused));
  }
  PloxaContextParams params{};
  params.user_data = nullptr;
  params.get_user_media = &get_user_media;
  params.get_enumerated_devices = &get_enumerated_devices;
  params.create_audio_device_module = &create_audio_device_module;
  params.get_audio_device = &get_audio_device;
  params.set_audio_device = &set_audio_device;
  // Named locals keep the text behind the `c_str()` pointers in `params` alive until this function
  // returns, which covers the whole creation call.
  const std::string library = kLibrary;
  const std::string version = kVersion;
  const std::string os = kOperatingSystem;
  params.library = library.c_str();
  params.version = version.c_str();
  params.operating_system = os.c_str();
  params.operating_system_version = nullptr;
  params.app_package_name = library.c_str();
  // Read while the GIL keeps the program's other threads from setting variables.
  ploxa_core_read_environment();
  // Carries the outcome out of the block below: raising needs the GIL, which is not held again
  // until that block ends.
  bool created = false;
  {
    // The engine takes a while to start its threads: the program's other threads run meanwhile.
    GilRelease unlocked;
    // Taken after the GIL is released, so a thread waiting here does not stall the interpreter or
    // block a mutex holder that needs the GIL. Check and creation share the lock: of two
    // simultaneous `init` calls, the second waits, finds a live context and raises.
    std::lock_guard lock(context_mutex());
    // A second context would stop the process.
    if (!engine_context_alive()) {
      // Makes the device manager before the engine starts, so it is ready when the first callback
      // asks for it.
      PloxaContext::get();
      // Puts the requested level in force while the context is being created; it is set once more
      // afterwards.
      apply_log_level(level);
      ploxa_core_context_create_with_threads(nullptr, threads, params);
      created = true;
    }
  }
  if (!created) return raise(PyExc_RuntimeError, "Ploxa is already initialized");
  // A new context starts at info whatever was set before it: the level asked for holds.
  set_binding_log_level(level);
  ploxa_core_set_log_level(static_cast<std::uint32_t>(level));
  log(Level::Info, "Initialized {} {}", kLibrary, kVersion);
  Py_RETURN_NONE;
}

// Refuses while clients are alive instead of releasing them for the caller, and names their number
// in the error so the program can tell how many `release()` calls it still owes.
PyObject* ploxa_deinit(PyObject*, PyObject*) {
  // The context must outlive every client: destroyed under one, its requests would wait for
  // ever on a runtime that no longer runs.
  if (const std::size_t live = live_client_count(); live > 0) {
    return raise(PyExc_RuntimeError,
                 fmt::format("unable to deinitialize: {} CallClient object(s) not released yet "
                             "(call release() on each first)",
                             live));
  }
  if (!destroy_engine_context()) return nullptr;
  Py_RETURN_NONE;
}

// Does not look for a running context. A level set before `init` does not last, because `init`
// applies its own: setting Debug and then calling `init()` with no level ends at Off.
PyObject* ploxa_set_log_level(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* kwlist[] = {"log_level", nullptr};
  PyObject* level_arg = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O:set_log_level", const_cast<char**>(kwlist),
                                   &level_arg)) {
    return nullptr;
  }
  auto value = log_level_value(level_arg, "log_level");
  if (!value) return nullptr;
  apply_log_level(*value);
  Py_RETURN_NONE;
}

// Adapts a factory taking only `(args, kwargs)` to the three-argument signature the method table
// needs. The dropped first parameter carries nothing useful, as the methods are registered with
// `METH_STATIC`.
template <PyObject* (*F)(PyObject*, PyObject*)>
PyObject* static_factory(PyObject*, PyObject* args, PyObject* kwargs) {
  return F(args, kwargs);
}

// The detour through `void (*)()` avoids compiler warnings about casting between incompatible
// function types. Entries using it must carry `METH_KEYWORDS`, so that the interpreter calls them
// with three arguments.
#define PLOXA_KW(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

PyMethodDef kPloxaMethods[] = {
    {"init", PLOXA_KW(&ploxa_init), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "init(worker_threads=2, log_level=...)\n--\n\n"
     "Initializes the SDK. This function needs to be called before anything\nelse, usually "
     "done at the application startup.\n\n:param int worker_threads: Number of internal "
     "worker threads. Increasing this number might be necessary if the application needs to "
     "create a large number of concurrent call clients\n:param log_level: Set application log "
     "level\n:type log_level: `LogLevel` in docs/python.md"},
    {"deinit", reinterpret_cast<PyCFunction>(&ploxa_deinit), METH_NOARGS | METH_STATIC,
     "deinit()\n--\n\n"
     "Deallocates SDK resources. This is usually called when shutting down the\napplication."},
    {"set_log_level", PLOXA_KW(&ploxa_set_log_level), METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "set_log_level(log_level)\n--\n\n"
     "Sets the application log level.\n\n:param log_level: Set application log level\n:type "
     "log_level: `LogLevel` in docs/python.md"},
    {"create_camera_device", PLOXA_KW(&static_factory<&create_camera_device>),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "create_camera_device(device_name, width, height, color_format='RGBA')\n--\n\n"
     "Creates a new virtual camera device. Camera devices are used to\nsend video (i.e. video "
     "frames) into the meeting.\n\n:param str device_name: The virtual camera device name\n"
     ":param int width: Resolution width\n:param int height: Resolution height\n:param str "
     "color_format: The color format of the frames that will be written to the camera device. "
     "See `ColorFormat` in docs/python.md\n\n:return: A new virtual camera device\n:rtype: "
     ":class:`VirtualCameraDevice`"},
    {"create_speaker_device", PLOXA_KW(&static_factory<&create_speaker_device>),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "create_speaker_device(device_name, sample_rate=16000, channels=1, non_blocking=False)\n"
     "--\n\n"
     "Creates a new virtual speaker device. Speaker devices are used to\nreceive audio (i.e. "
     "read audio frames) from the meeting.\n\nVirtual speaker devices emulate a hardware device "
     "and have the\nconstraint that only one speaker can be active per process. You can\nselect "
     "the active speaker with :func:`select_speaker_device`.\n\n:param str device_name: The "
     "virtual speaker device name\n:param int sample_rate: Sample rate\n:param int channels: "
     "Number of channels (2 for stereo, 1 for mono)\n:param bool non_blocking: Whether the "
     "speaker will be blocking or non-blocking\n\n:return: A new virtual speaker device\n"
     ":rtype: :class:`VirtualSpeakerDevice`"},
    {"create_microphone_device", PLOXA_KW(&static_factory<&create_microphone_device>),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "create_microphone_device(device_name, sample_rate=16000, channels=1, non_blocking=False)\n"
     "--\n\n"
     "Creates a new virtual microphone device. Microphone devices are used to\nsend audio (i.e. "
     "write audio frames) to the meeting.\n\nMicrophone devices are selected with "
     ":func:`CallClient.update_inputs`.\n\nVirtual microphone devices emulate a hardware device "
     "and have the\nconstraint that only one microphone can be active per process However,\nit "
     "is possible to use a custom microphone audio track when specifying\nthe call client input "
     "settings.\n\n:param str device_name: The virtual microphone device name. This can be used "
     "as a `deviceId` when configuring the call client inputs\n:param int sample_rate: Sample "
     "rate\n:param int channels: Number of channels (2 for stereo, 1 for mono)\n:param bool "
     "non_blocking: Whether the microphone will be blocking or non-blocking\n\n:return: A new "
     "virtual microphone device\n:rtype: :class:`VirtualMicrophoneDevice`"},
    {"select_speaker_device", PLOXA_KW(&static_factory<&select_speaker_device>),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "select_speaker_device(device_name)\n--\n\n"
     "Selects one of the previously created virtual speaker devices to be the\nmain system "
     "speaker. Note that there can only be one speaker selected at\na time. Also, if there are "
     "multiple participants in the meeting, the\naudio from all the participants will be mixed "
     "and that's the audio that\nis received in the speaker.\n\n:param str device_name: The "
     "name of the virtual speaker device to select"},
    {"create_native_vad", PLOXA_KW(&static_factory<&create_native_vad>),
     METH_VARARGS | METH_KEYWORDS | METH_STATIC,
     "create_native_vad(reset_period_ms=1000, sample_rate=16000, channels=1)\n--\n\n"
     "Creates a new VAD analyzer. VADs are used to detect speech from an audio\nstream.\n\n"
     ":param int reset_period_ms: The period in milliseconds after the VAD is internally reset\n"
     ":param int sample_rate: Sample rate of the incoming audio frames\n:param int channels: "
     "Number of channels (2 for stereo, 1 for mono) of the incoming audio frames\n\n:return: A "
     "new VAD\n:rtype: :class:`NativeVad`"},
    {nullptr, nullptr, 0, nullptr}};

void ploxa_dealloc(PyObject* self) {
  free_object(self);
}

}  // namespace

PloxaContext::PloxaContext() : device_manager_(ploxa_core_context_create_device_manager()) {}

namespace {
// A second handle on the object that `get()` makes. It lets `release_at_exit` see whether one
// exists without creating it, which calling `get()` would do.
std::atomic<PloxaContext*> g_context{nullptr};
}

PloxaContext& PloxaContext::get() {
  // Never destroyed: the device manager outlives the engine context.
  static PloxaContext* context = [] {
    // Runs once even if several threads arrive together, since C++ serialises the initialisation
    // of a local static. The pointer is published only after the constructor has finished.
    auto* created = new PloxaContext();
    g_context.store(created);
    return created;
  }();
  return *context;
}

void PloxaContext::release_at_exit() {
  PloxaContext* context = g_context.load();
  if (context == nullptr || exit_left_engine()) return;
  // The exchange empties the field as it reads it, so a repeated call finds null and does not
  // release the manager twice.
  if (void* manager = std::exchange(context->device_manager_, nullptr)) {
    ploxa_core_context_track_release(manager);
  }
}

std::mutex& context_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Infers the context's existence from its peer connection factory rather than keeping a flag here
// that could drift from the engine's real state.
bool engine_context_alive() {
  return ploxa_core_context_peer_connection_factory() != nullptr;
}

// Accepts only `LogLevel` members, so passing the integer 3 raises a TypeError. An empty result
// means the exception is already set and the caller should just return null; a filled one needs no
// range check.
std::optional<int> log_level_value(PyObject* member, const char* name) {
  if (PyObject_TypeCheck(member, log_level_type()) == 0) {
    raise(PyExc_TypeError,
          fmt::format("argument '{}': expected LogLevel, got {}", name, type_name(member)));
    return std::nullopt;
  }
  return reinterpret_cast<LogLevelObject*>(member)->value;
}

// The type is built on the first call and the same pointer is returned afterwards, which the type
// check in `log_level_value` relies on.
PyTypeObject* log_level_type() {
  static PyTypeObject* type = build_log_level_type();
  return type;
}

PyTypeObject* ploxa_type() {
  static PyTypeObject* type = [] {
    static PyType_Slot slots[] = {
        {Py_tp_doc,
         const_cast<char*>("This class is used to initialize the SDK and create virtual devices.")},
        {Py_tp_methods, kPloxaMethods},
        {Py_tp_dealloc, reinterpret_cast<void*>(&ploxa_dealloc)},
        {0, nullptr}};
    // Instantiation is disallowed because the methods in the table are static: Python code calls
    // `Ploxa.init()` on the class itself.
    static PyType_Spec spec = {"ploxa.Ploxa", sizeof(PyObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    return make_type(&spec);
  }();
  return type;
}

std::optional<ColorFormat> parse_color_format(std::string_view text) {
  static constexpr std::pair<std::string_view, ColorFormat> kNames[] = {
      {"ABGR", ColorFormat::ABGR}, {"ARGB", ColorFormat::ARGB}, {"BGRA", ColorFormat::BGRA},
      {"RGBA", ColorFormat::RGBA}, {"RGB", ColorFormat::RGB},   {"I420", ColorFormat::I420}};
  for (const auto& [name, format] : kNames) {
    // Compares the whole text and its case: "RGB" does not match "RGBA", and "rgba" matches
    // nothing. An unknown name gives an empty result with no Python exception, so the caller has
    // to raise one.
    if (name == text) return format;
  }
  return std::nullopt;
}

// The inverse of `parse_color_format`; a format added to the enumeration needs an entry in both,
// and a look at `frame_bytes`.
const char* color_format_name(ColorFormat format) {
  switch (format) {
    case ColorFormat::ABGR:
      return "ABGR";
    case ColorFormat::ARGB:
      return "ARGB";
    case ColorFormat::BGRA:
      return "BGRA";
    case ColorFormat::RGBA:
      return "RGBA";
    case ColorFormat::RGB:
      return "RGB";
    case ColorFormat::I420:
      return "I420";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "RGBA";
}

std::uint64_t frame_bytes(ColorFormat format, std::uint32_t width, std::uint32_t height) {
  // Widening one factor first makes the multiplication 64-bit. In 32 bits, 65536 x 65536 would
  // wrap to 0.
  const std::uint64_t pixels = std::uint64_t{width} * height;
  switch (format) {
    case ColorFormat::RGB:
      return pixels * 3;
    case ColorFormat::I420:
      // A full-size luma plane plus two chroma planes of a quarter each make one and a half bytes
      // per pixel: 640x480 is 307200 pixels, hence 460800 bytes. The multiplication comes first so
      // that the division does not cut the half early.
      return pixels * 3 / 2;
    default:
      // The remaining formats have four 8-bit channels. A new format falls in here silently unless
      // it gets its own case.
      return pixels * 4;
  }
}

// On false the Python exception is already set, so callers must hold the GIL and return null at
// once. The rate is checked first, so with both values bad the error is about the rate.
bool check_audio_format(std::uint32_t sample_rate, std::uint8_t channels) {
  if (auto refused = host_values::check_sample_rate(sample_rate)) {
    raise(PyExc_ValueError, *refused);
    return false;
  }
  if (channels != 1 && channels != 2) {
    raise(PyExc_ValueError,
          fmt::format("invalid channel count {}: 1 (mono) or 2 (stereo) is needed", channels));
    return false;
  }
  return true;
}

}  // namespace ploxa::python
