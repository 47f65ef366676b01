// Virtual cameras, microphones and speakers, and the `Ploxa` methods that create and select
// them. Device calls that may wait run without the interpreter lock while the object stays
// borrowed; completions come back through media_completions.
#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "media_completions.h"
#include "module.h"
#include "ploxa/host_values/host_values.h"
#include "ploxa/ploxa_core.h"

namespace ploxa::python {
namespace {

// The fields are filled in before the object reaches Python and stay unchanged, which is why the
// getters read them without a borrow. The struct has no destructor for `device`: device_dealloc,
// or wrap when it fails, must release it.
struct CameraImpl {
  std::string name;
  void* device = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColorFormat format = ColorFormat::RGBA;
  Borrow borrow;
};

// State shared by microphones and speakers. The defaults are those of a device made with just a
// name, apart from the rate, which create_audio_device sets.
struct AudioDeviceImpl {
  std::string name;
  void* device = nullptr;
  std::uint32_t sample_rate = 0;
  std::uint8_t channels = 1;
  bool non_blocking = false;
  Borrow borrow;
  std::shared_ptr<CompletionSink> sink;
  // Identifies the sink to the engine's callbacks: sink_user_data turns it into their user data,
  // and device_dealloc uses it to unregister the sink.
  std::uint64_t sink_key = 0;
};

// The Python header has to come first, since PyObject pointers are cast to this type and back.
template <class Impl>
struct DeviceObject {
  PyObject_HEAD Impl* impl;
};

// Does not check the type: the caller must name the Impl the object was built with. For methods
// and getters Python has already checked that `self` is an instance of their type.
template <class Impl>
Impl& impl_of(PyObject* self) {
  return *reinterpret_cast<DeviceObject<Impl>*>(self)->impl;
}

// Names of the virtual microphones, by device, for the selected-audio-device callback.
std::mutex g_names_mutex;
// Written by create_microphone_device and read by virtual_microphone_name, both under
// g_names_mutex.
std::unordered_map<void*, std::string> g_microphone_names;

// Runs when the last reference goes. A running read or write cannot be cut off by it, because the
// caller of a method holds a reference to the object.
template <class Impl>
void device_dealloc(PyObject* self) {
  Impl* impl = reinterpret_cast<DeviceObject<Impl>*>(self)->impl;
  if (impl != nullptr) {
    // Unregistering comes before the device is released. The branch is chosen at compile time
    // because CameraImpl has no sink_key.
    if constexpr (std::is_same_v<Impl, AudioDeviceImpl>) unregister_sink(impl->sink_key);
    release_native(impl->device);
    delete impl;
  }
  free_object(self);
}

// Takes ownership of `impl` whatever the outcome: the new object owns it, or the device is
// released and `impl` deleted here. Callers therefore pass a released unique_ptr and must not
// touch it afterwards.
template <class Impl>
PyObject* wrap(PyTypeObject* type, Impl* impl) {
  PyObject* self = alloc_object(type);
  if (self == nullptr) {
    release_native(impl->device);
    delete impl;
    return nullptr;
  }
  reinterpret_cast<DeviceObject<Impl>*>(self)->impl = impl;
  return self;
}

// Properties of a microphone or speaker: refused while a write or read is under way.
PyObject* audio_name(PyObject* self, void*) {
  auto& impl = impl_of<AudioDeviceImpl>(self);
  // Another thread can get here during a write or read, since those give up the interpreter lock.
  // The exclusive borrow they hold makes this fail, and the getter returns null to signal the
  // exception.
  if (!impl.borrow.take_shared()) return nullptr;
  // Constructed only after the borrow succeeded, so that a refused call does not give back a
  // borrow it never had.
  BorrowGuard guard(impl.borrow);
  return PyUnicode_FromStringAndSize(impl.name.data(), static_cast<Py_ssize_t>(impl.name.size()));
}
PyObject* audio_sample_rate(PyObject* self, void*) {
  auto& impl = impl_of<AudioDeviceImpl>(self);
  if (!impl.borrow.take_shared()) return nullptr;
  BorrowGuard guard(impl.borrow);
  return PyLong_FromUnsignedLong(impl.sample_rate);
}
PyObject* audio_channels(PyObject* self, void*) {
  auto& impl = impl_of<AudioDeviceImpl>(self);
  if (!impl.borrow.take_shared()) return nullptr;
  BorrowGuard guard(impl.borrow);
  return PyLong_FromUnsignedLong(impl.channels);
}

// Needs no borrow, unlike audio_name: the name is fixed at creation and write_frame does not
// change it.
PyObject* camera_name(PyObject* self, void*) {
  auto& impl = impl_of<CameraImpl>(self);
  return PyUnicode_FromStringAndSize(impl.name.data(), static_cast<Py_ssize_t>(impl.name.size()));
}
PyObject* camera_width(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(impl_of<CameraImpl>(self).width);
}
PyObject* camera_height(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(impl_of<CameraImpl>(self).height);
}
PyObject* camera_color_format(PyObject* self, void*) {
  return PyUnicode_FromString(color_format_name(impl_of<CameraImpl>(self).format));
}

PyObject* camera_write_frame(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"frame", nullptr};
  PyObject* frame = nullptr;
  if (!parse_args(args, kwargs, "O:write_frame", kw, &frame)) return nullptr;
  auto& impl = impl_of<CameraImpl>(self);
  // A shared borrow, so that several threads may write to one camera at once; the microphone and
  // speaker calls take an exclusive one.
  if (!impl.borrow.take_shared()) return nullptr;
  BorrowGuard guard(impl.borrow);
  if (!arg_bytes(frame, "frame")) return nullptr;
  const auto size = static_cast<std::uint64_t>(PyBytes_Size(frame));
  // The device layer reads a whole frame of the camera's size: a shorter one is never read.
  const std::uint64_t expected = frame_bytes(impl.format, impl.width, impl.height);
  // A longer frame is accepted and its full size is passed on. At four bytes a pixel, a 640x480
  // RGBA camera needs 640 * 480 * 4 = 1228800 bytes, and one byte less is refused.
  if (size < expected) {
    return raise(
        PyExc_ValueError,
        fmt::format("frame size mismatch: expected {} bytes for {}x{} {}, got {}", expected,
                    impl.width, impl.height, color_format_name(impl.format), size));
  }
  log(Level::Trace, "Writing video frame to {} ({} bytes)", impl.name, size);
  // The pointer is fetched while the lock is held. It stays good without the lock because the
  // call's arguments keep the bytes object alive and bytes do not change.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(PyBytes_AsString(frame));
  {
    // The inner scope ends the release before Py_RETURN_NONE, which needs the interpreter lock.
    GilRelease unlocked;
    ploxa_core_context_virtual_camera_device_write_frame(impl.device, bytes, size);
  }
  Py_RETURN_NONE;
}

// Checks its arguments, files the completion under a fresh request id, then writes without the
// interpreter lock. The same id goes to the engine, so that on_frames_written can be matched with
// the stored callable.
PyObject* microphone_write_frames(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"frames", "completion", nullptr};
  PyObject *frames = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "O|O:write_frames", kw, &frames, &completion)) return nullptr;
  if (!arg_completion(completion)) return nullptr;
  auto& impl = impl_of<AudioDeviceImpl>(self);
  // Exclusive for the whole call, so a second write on another thread is refused instead of mixing
  // its samples with these.
  if (!impl.borrow.take_exclusive()) return nullptr;
  BorrowGuard guard(impl.borrow);
  if (!arg_bytes(frames, "frames")) return nullptr;
  const auto size = static_cast<std::size_t>(PyBytes_Size(frames));
  // A frame is one 16-bit sample per channel. In stereo that is 4 bytes: 12 bytes make 3 frames,
  // while 10 leave a remainder of 2 and are refused. Empty input passes as 0 frames.
  if (size % (2 * impl.channels) != 0) {
    return raise(PyExc_ValueError, "frames bytestring should contain 16-bit samples");
  }
  const std::size_t count = size / 2 / impl.channels;
  // Gives the bytes as 16-bit samples with the alignment those need. It is declared outside the
  // inner scope so that it lives through the native call.
  AlignedI16Data view(PyBytes_AsString(frames), size);
  const std::uint64_t id = impl.sink->next_request_id();
  // Stored before the native call, because the completion may arrive on another thread before that
  // call returns.
  if (!is_none(completion)) impl.sink->store(id, completion);
  log(Level::Trace, "Writing audio frames to {} ({} frames, request {})", impl.name, count, id);
  std::int32_t written = 0;
  {
    GilRelease unlocked;
    written = ploxa_core_context_virtual_microphone_device_write_frames(
        impl.device, view.samples(), count, id, &on_frames_written, sink_user_data(impl.sink_key));
  }
  // A negative result signals failure; anything else, 0 included, is returned as the number of
  // frames written.
  if (written < 0) return raise(PyExc_IOError, "error writing audio frames to device");
  return PyLong_FromLong(written);
}

// A blocking read, in slices of at most 100 ms of audio: between them Python's signal handlers
// run, so Ctrl-C ends a long read. Nothing read at all (a speaker that serves none) is not an
// error: the read gives empty bytes.
enum class ReadEnd { Done, Nothing, Failed };
// Must be entered with the interpreter lock held; it lets go of it for each slice. Failed means a
// Python exception is set, either raised here or left by a signal handler. The slices of one read
// share a single request id.
ReadEnd read_blocking(AudioDeviceImpl& impl, std::int16_t* samples, std::uint64_t frames,
                      std::uint64_t id) {
  // At 16000 Hz a slice is 1600 frames, so a read of 4000 goes as 1600, 1600 and 800. The lower
  // bound of 1 matters for rates under 10, where a slice of 0 would keep the loop from advancing.
  const std::uint64_t slice = std::max<std::uint64_t>(impl.sample_rate / 10, 1);
  for (std::uint64_t done = 0; done < frames;) {
    const std::uint64_t count = std::min(slice, frames - done);
    std::int32_t read = 0;
    {
      GilRelease unlocked;
      // `done` counts frames while `samples` counts single values, hence the factor: in stereo,
      // after 1600 frames, the next slice starts at sample 3200.
      read = ploxa_core_context_virtual_speaker_device_read_frames(
          impl.device, samples + done * impl.channels, static_cast<std::size_t>(count), id,
          &on_frames_read, sink_user_data(impl.sink_key));
    }
    // Holds for the first slice only. A zero later on differs from `count`, which is at least 1,
    // and so ends as an error below.
    if (read == 0 && done == 0) return ReadEnd::Nothing;
    // A short slice counts as a failure, not as a partial result. The sign is tested first because
    // the cast would turn a negative value into a huge one.
    if (read < 0 || static_cast<std::uint64_t>(read) != count) {
      raise(PyExc_IOError, "error reading audio frames from the device");
      return ReadEnd::Failed;
    }
    done += count;
    // Signal handlers are Python code, so this runs after the slice's scope has taken the lock
    // back. It is skipped after the last slice, when the data is complete.
    if (done < frames && PyErr_CheckSignals() < 0) return ReadEnd::Failed;
  }
  return ReadEnd::Done;
}

// A blocking device fills a bytes object here and returns it. A non-blocking one gets no buffer
// and returns empty bytes at once; its frames are meant for the completion.
PyObject* speaker_read_frames(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"num_frames", "completion", nullptr};
  PyObject *frames_arg = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "O|O:read_frames", kw, &frames_arg, &completion)) return nullptr;
  if (!arg_completion(completion)) return nullptr;
  auto& impl = impl_of<AudioDeviceImpl>(self);
  if (!impl.borrow.take_exclusive()) return nullptr;
  BorrowGuard guard(impl.borrow);
  auto num_frames = arg_u64(frames_arg, "num_frames");
  if (!num_frames) return nullptr;
  // Stays 0 for a non-blocking device, because the condition below stops before the
  // multiplication. A blocking read of 0 frames gives 0 as well and takes the same path.
  std::uint64_t bytes = 0;
  if (!impl.non_blocking &&
      __builtin_mul_overflow(*num_frames, std::uint64_t{impl.channels} * 2, &bytes)) {
    // Overflow is turned into the largest value so that the size test below refuses it. Without
    // this a huge request could wrap round to a small buffer.
    bytes = std::numeric_limits<std::uint64_t>::max();
  }
  // Shared by the two ways a request can be too big, the size test and a failed allocation, so
  // that both give the same message.
  const auto too_large = [&] {
    return raise(PyExc_MemoryError,
                 fmt::format("unable to read {} frames: their {} channel(s) of 16-bit samples "
                             "need more memory than can be allocated",
                             *num_frames, impl.channels));
  };
  // Has to come before the cast to Py_ssize_t, which would make such a value negative.
  if (bytes > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) return too_large();
  // Created with unset contents and filled in place, which Python allows while nobody else has
  // seen the object. It saves a copy, but the buffer may be returned only once it is full.
  Ref buffer = Ref::steal(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(bytes)));
  if (!buffer) {
    // Only a MemoryError is replaced by the message with the frame count; any other exception goes
    // to the caller unchanged.
    if (!PyErr_ExceptionMatches(PyExc_MemoryError)) return nullptr;
    PyErr_Clear();
    return too_large();
  }
  auto* samples =
      bytes == 0 ? nullptr : reinterpret_cast<std::int16_t*>(PyBytes_AsString(buffer.get()));
  const std::uint64_t id = impl.sink->next_request_id();
  if (!is_none(completion)) impl.sink->store(id, completion);
  log(Level::Trace, "Reading audio frames from {} ({} bytes, request {})", impl.name, bytes, id);
  if (bytes == 0) {
    GilRelease unlocked;
    ploxa_core_context_virtual_speaker_device_read_frames(
        impl.device, nullptr, static_cast<std::size_t>(*num_frames), id, &on_frames_read,
        sink_user_data(impl.sink_key));
    return PyBytes_FromStringAndSize(nullptr, 0);
  }
  const ReadEnd end = read_blocking(impl, samples, *num_frames, id);
  // The exception is already set by read_blocking; the half-filled buffer is dropped with its Ref.
  if (end == ReadEnd::Failed) return nullptr;
  // The buffer holds no audio in this case, so a fresh empty object is returned in its place.
  if (end == ReadEnd::Nothing) return PyBytes_FromStringAndSize(nullptr, 0);
  log(Level::Trace, "Finished reading audio frames from {} ({} bytes, request {})", impl.name,
      bytes, id);
  // Reached only when every slice came back full, so no unset byte gets out. The reference passes
  // to the caller.
  return buffer.release();
}

// Python's method table has one function type, yet these functions take a third argument for
// keywords. The cast is sound only together with METH_VARARGS | METH_KEYWORDS, which makes Python
// call them with all three. Going through void (*)() keeps compilers from warning about the
// mismatch.
#define PLOXA_KW(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

// The type's method objects keep pointing at these entries, so the table must live as long as the
// type. The text before "--" is what Python shows as the signature, and the null entry ends the
// table.
PyMethodDef kCameraMethods[] = {
    {"write_frame", PLOXA_KW(&camera_write_frame), METH_VARARGS | METH_KEYWORDS,
     "write_frame($self, frame)\n--\n\n"
     "Writes a video frame to a virtual camera device created with\n"
     ":func:`Ploxa.create_camera_device`.\n\nThe video frame needs to be of the same color "
     "format (see\n`ColorFormat` in docs/python.md) specified when creating the camera.\n\n:param "
     "bytestring "
     "frame: A bytestring with the video frame contents"},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef kMicrophoneMethods[] = {
    {"write_frames", PLOXA_KW(&microphone_write_frames), METH_VARARGS | METH_KEYWORDS,
     "write_frames($self, frames, completion=None)\n--\n\n"
     "Writes audio frames to a virtual microphone device created with\n"
     ":func:`Ploxa.create_microphone_device`. For non-blocking devices, the\ncompletion callback "
     "will be called when the audio frames have been\nwritten.\n\nIf less than a multiple of "
     "10ms worth of audio frames are provided\non a blocking microphone, padding will be added up "
     "to the next multiple.\n\n:param bytestring frames: A bytestring with the audio frames to "
     "write\n:param func completion: An optional completion callback with one parameter: (int)\n"
     "\n:return: The number of audio frames written\n:rtype: int"},
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef kSpeakerMethods[] = {
    {"read_frames", PLOXA_KW(&speaker_read_frames), METH_VARARGS | METH_KEYWORDS,
     "read_frames($self, num_frames, completion=None)\n--\n\n"
     "Reads audio frames from a virtual speaker device created with\n"
     ":func:`Ploxa.create_speaker_device`. For non-blocking devices, the\ncompletion callback "
     "will be called when the audio frames have been read.\n\n:param int num_frames: The number "
     "of audio frames to read\n:param func completion: An optional completion callback with one "
     "parameter: (bytestring)\n\n:return: The read audio frames as a bytestring, or an empty "
     "bytestring if no frames were read\n:rtype: bytestring."},
    {nullptr, nullptr, 0, nullptr}};

// The null in third place is the setter: the properties are read-only, and assigning to one raises
// AttributeError.
PyGetSetDef kCameraGetters[] = {
    {"name", &camera_name, nullptr,
     "Returns the device name.\n\n:return: The virtual camera device name\n:rtype: str", nullptr},
    {"width", &camera_width, nullptr,
     "Returns the resolution width.\n\n:return: The resolution width\n:rtype: int", nullptr},
    {"height", &camera_height, nullptr,
     "Returns the resolution height.\n\n:return: The resolution height\n:rtype: int", nullptr},
    {"color_format", &camera_color_format, nullptr,
     "Returns the color format.\n\n:return: See `ColorFormat` in docs/python.md\n:rtype: str",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Serves both microphones and speakers, whose objects have the same layout.
PyGetSetDef kAudioDeviceGetters[] = {
    {"name", &audio_name, nullptr,
     "Returns the device name.\n\n:return: The device name\n:rtype: str", nullptr},
    {"sample_rate", &audio_sample_rate, nullptr,
     "Returns the sample rate.\n\n:return: The sample rate\n:rtype: int", nullptr},
    {"channels", &audio_channels, nullptr,
     "Returns the number of channels (2 for stereo and 1 for mono).\n\n:return: The number of "
     "channels\n:rtype: int",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// `size` and `dealloc` must belong to the same Impl: the size is what Python allocates per object,
// and dealloc reads the impl pointer at its place in that layout.
PyTypeObject* build_type(const char* name, const char* doc, std::size_t size, PyMethodDef* methods,
                         PyGetSetDef* getters, void* dealloc) {
  // One slot table per type: PyType_FromSpec copies what it needs.
  PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>(doc)},
                         {Py_tp_methods, methods},
                         {Py_tp_getset, getters},
                         {Py_tp_dealloc, dealloc},
                         {0, nullptr}};
  // Calling the type from Python is refused, so objects come from wrap, with `impl` set.
  PyType_Spec spec = {name, static_cast<int>(size), 0,
                      Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  return make_type(&spec);
}

// Microphone and speaker creation share every step but the export.
using AudioCreate = void* (*)(void*, const char*, uint32_t, uint32_t, int);

// `format` makes only the name required, and its part after the colon names the function in
// argument errors. Everything is checked before the device is created, so a refused call leaves
// nothing behind in the engine.
PyObject* create_audio_device(PyObject* args, PyObject* kwargs, const char* format,
                              const char* what, AudioCreate create, PyTypeObject* type) {
  static const char* kw[] = {"device_name", "sample_rate", "channels", "non_blocking", nullptr};
  PyObject *name_arg = nullptr, *rate_arg = nullptr, *channels_arg = nullptr,
           *blocking_arg = nullptr;
  if (!parse_args(args, kwargs, format, kw, &name_arg, &rate_arg, &channels_arg, &blocking_arg)) {
    return nullptr;
  }
  auto name = arg_text(name_arg, "device_name");
  if (!name) return nullptr;
  // Frees the struct on each early return. It would not release a device, which is why wrap takes
  // over once there is one.
  auto impl = std::make_unique<AudioDeviceImpl>();
  impl->sample_rate = 16000;
  // Null means the argument was left out and the default holds; an explicit None is not null and
  // goes through arg_u32.
  if (rate_arg != nullptr) {
    auto rate = arg_u32(rate_arg, "sample_rate");
    if (!rate) return nullptr;
    impl->sample_rate = *rate;
  }
  if (channels_arg != nullptr) {
    auto channels = arg_u8(channels_arg, "channels");
    if (!channels) return nullptr;
    impl->channels = *channels;
  }
  if (blocking_arg != nullptr) {
    auto flag = arg_bool(blocking_arg, "non_blocking");
    if (!flag) return nullptr;
    impl->non_blocking = *flag;
  }
  log(Level::Info, "Creating virtual {} device: {} ({}, {} channels, non-blocking: {})", what,
      *name, impl->sample_rate, impl->channels, impl->non_blocking);
  // The engine gets the name as a C string, which ends at the first NUL; a name with one inside
  // would reach it cut short while the object kept the full text.
  if (!no_nul(*name, fmt::format("invalid virtual {} device name string", what).c_str())) {
    return nullptr;
  }
  if (!check_audio_format(impl->sample_rate, impl->channels)) return nullptr;
  impl->name = *name;
  impl->device = create(PloxaContext::get().device_manager(), name->c_str(), impl->sample_rate,
                        impl->channels, impl->non_blocking ? 1 : 0);
  if (impl->device == nullptr) {
    return raise(PyExc_RuntimeError,
                 fmt::format("unable to create virtual {} device (is Ploxa initialized?)", what));
  }
  // The sink is made and registered after the device exists, so a failed creation leaves no
  // registry entry. It is given the channel count, which along with the frame count settles how
  // many samples a completion covers.
  impl->sink = std::make_shared<CompletionSink>(impl->channels);
  impl->sink_key = register_sink(impl->sink);
  return wrap(type, impl.release());
}

}  // namespace

// Returns a copy, so the caller holds nothing that needs the mutex. An empty string means the
// device is not in the map.
std::string virtual_microphone_name(void* device) {
  std::lock_guard lock(g_names_mutex);
  auto it = g_microphone_names.find(device);
  return it == g_microphone_names.end() ? std::string() : it->second;
}

// True lets the settings through; false means a ValueError is set. A deviceId of "cam" or
// {"exact": "cam"} is looked up among the devices, while {"ideal": "cam"} or no deviceId at all
// passes unchecked.
bool check_camera_device(const nlohmann::json& input_settings) {
  const nlohmann::json* id = nullptr;
  if (auto ptr = nlohmann::json::json_pointer("/camera/settings/deviceId");
      input_settings.is_object() && input_settings.contains(ptr)) {
    // Points into `input_settings`, not at a copy, so it stays valid after the `if` ends.
    id = &input_settings.at(ptr);
  }
  // A constraint object names a device only through "exact"; "ideal" may fall back.
  if (id != nullptr && id->is_object()) id = id->contains("exact") ? &id->at("exact") : nullptr;
  if (id == nullptr || !id->is_string()) return true;  // other forms: the engine's answer
  const auto& wanted = id->get_ref<const std::string&>();
  // Accepted without asking the engine for its device list.
  if (wanted == "fromDefaults") return true;
  char* text =
      ploxa_core_context_device_manager_enumerated_devices(PloxaContext::get().device_manager());
  // With exceptions turned off, unreadable text gives a discarded value that is not an array, so
  // the search is skipped and the camera is refused. A null list is treated as an empty one.
  const auto devices = nlohmann::json::parse(text != nullptr ? text : "[]", nullptr, false);
  // The caller owns the returned text. The parsed value has its own storage, so freeing here is
  // early enough, and freeing null does nothing.
  std::free(text);
  if (devices.is_array()) {
    for (const auto& device : devices) {
      // Both tests are needed: a microphone with the same id does not count as a camera. is_object
      // goes first because value() throws on anything else.
      if (device.is_object() && device.value("kind", "") == "videoinput" &&
          device.value("deviceId", "") == wanted) {
        return true;
      }
    }
  }
  raise(PyExc_ValueError, fmt::format("no camera has the deviceId '{}' (create it first with "
                                      "Ploxa.create_camera_device)",
                                      wanted));
  return false;
}

// Refuses bad sizes, names and formats before the engine is called, then keeps the same values in
// CameraImpl, where write_frame uses them to work out how large a frame must be.
PyObject* create_camera_device(PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"device_name", "width", "height", "color_format", nullptr};
  PyObject *name_arg = nullptr, *width_arg = nullptr, *height_arg = nullptr, *format_arg = nullptr;
  if (!parse_args(args, kwargs, "OOO|O:create_camera_device", kw, &name_arg, &width_arg,
                  &height_arg, &format_arg)) {
    return nullptr;
  }
  auto name = arg_text(name_arg, "device_name");
  if (!name) return nullptr;
  auto width = arg_u32(width_arg, "width");
  if (!width) return nullptr;
  auto height = arg_u32(height_arg, "height");
  if (!height) return nullptr;
  // A size no encoder codes: the camera would be taken and send nothing.
  if (auto refused = host_values::check_video_size(*width, *height)) {
    return raise(PyExc_ValueError, *refused);
  }
  std::optional<std::string> format = std::string("RGBA");
  // Assigns and tests in one step: a given format replaces the default, and an empty optional
  // means arg_text refused it.
  if (format_arg != nullptr && !(format = arg_text(format_arg, "color_format"))) return nullptr;
  log(Level::Info, "Creating virtual camera device: {} ({}x{} {})", *name, *width, *height,
      *format);
  if (!no_nul(*name, "invalid virtual camera device name string")) return nullptr;
  if (!no_nul(*format, "invalid color format string")) return nullptr;
  // The parsed form is kept for the frame size and the getter, while the engine is given the text.
  auto parsed = parse_color_format(*format);
  if (!parsed) return raise(PyExc_ValueError, fmt::format("invalid color format '{}'", *format));
  auto impl = std::make_unique<CameraImpl>();
  impl->name = *name;
  impl->width = *width;
  impl->height = *height;
  impl->format = *parsed;
  impl->device = ploxa_core_context_create_virtual_camera_device(
      PloxaContext::get().device_manager(), name->c_str(), *width, *height, format->c_str());
  // Nothing native exists at this point, so letting the unique_ptr free the struct is enough.
  if (impl->device == nullptr) {
    return raise(PyExc_RuntimeError, "unable to create virtual camera device");
  }
  return wrap(virtual_camera_device_type(), impl.release());
}

PyObject* create_microphone_device(PyObject* args, PyObject* kwargs) {
  PyObject* mic = create_audio_device(args, kwargs, "O|OOO:create_microphone_device", "microphone",
                                      &ploxa_core_context_create_virtual_microphone_device,
                                      virtual_microphone_device_type());
  // The name is filed once the object exists, so a failed creation adds no entry. Assignment
  // through the index replaces an entry already present for the same handle.
  if (mic != nullptr) {
    auto& impl = impl_of<AudioDeviceImpl>(mic);
    std::lock_guard lock(g_names_mutex);
    g_microphone_names[impl.device] = impl.name;
  }
  return mic;
}

PyObject* create_speaker_device(PyObject* args, PyObject* kwargs) {
  return create_audio_device(args, kwargs, "O|OOO:create_speaker_device", "speaker",
                             &ploxa_core_context_create_virtual_speaker_device,
                             virtual_speaker_device_type());
}

// Selects by name and not by object, so the name must be the one given to create_speaker_device.
// The engine answers 0 for failure, the reverse of the usual C habit.
PyObject* select_speaker_device(PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"device_name", nullptr};
  PyObject* name_arg = nullptr;
  if (!parse_args(args, kwargs, "O:select_speaker_device", kw, &name_arg)) return nullptr;
  auto name = arg_text(name_arg, "device_name");
  if (!name) return nullptr;
  log(Level::Info, "Selecting virtual speaker device: {}", *name);
  if (!no_nul(*name, "invalid virtual speaker device name string")) return nullptr;
  if (ploxa_core_context_select_speaker_device(PloxaContext::get().device_manager(),
                                               name->c_str()) == 0) {
    return raise(PyExc_RuntimeError, "unable to select virtual speaker device");
  }
  Py_RETURN_NONE;
}

// The type is built on the first call and the same pointer is returned from then on, which keeps
// type checks between cameras consistent.
PyTypeObject* virtual_camera_device_type() {
  static PyTypeObject* type = build_type(
      "ploxa.VirtualCameraDevice",
      "This class represents a virtual camera device. Virtual camera\ndevices are used to send "
      "video to the meeting.",
      sizeof(DeviceObject<CameraImpl>), kCameraMethods, kCameraGetters,
      reinterpret_cast<void*>(&device_dealloc<CameraImpl>));
  return type;
}

// Uses the audio layout and its dealloc together, as build_type requires; the method table is what
// sets it apart from the speaker type.
PyTypeObject* virtual_microphone_device_type() {
  static PyTypeObject* type = build_type(
      "ploxa.VirtualMicrophoneDevice",
      "This class represents a virtual microphone device. Virtual microphone\ndevices are used to "
      "send audio to the meeting. Then can be created as\nblocking or non-blocking (see "
      ":func:`Ploxa.create_microphone_device`). A\nblocking device will wait until "
      ":func:`VirtualMicrophoneDevice.write_frames`\nfinishes writing the given audio frames. In "
      "contrast, a non-blocking\nmicrophone will not wait.\n\nNOTE: Virtual microphone devices "
      "emulate a hardware device and have the\nconstraint that only one microphone can be active "
      "per process. You can\nselect the active microphone through the input settings in\n"
      ":func:`CallClient.join` or :func:`CallClient.update_inputs`. However, it is\npossible to "
      "use a custom microphone audio track when also specifying the\ninput settings.\n\nThe "
      "audio format used by virtual microphone devices is 16-bit linear PCM.",
      sizeof(DeviceObject<AudioDeviceImpl>), kMicrophoneMethods, kAudioDeviceGetters,
      reinterpret_cast<void*>(&device_dealloc<AudioDeviceImpl>));
  return type;
}

// Has the same object layout as the microphone type but is a separate Python type, so read_frames
// cannot be called on a microphone.
PyTypeObject* virtual_speaker_device_type() {
  static PyTypeObject* type = build_type(
      "ploxa.VirtualSpeakerDevice",
      "This class represents a virtual speaker device. Virtual speaker devices are\nused to "
      "receive audio from the meeting. They can be created as blocking or\nnon-blocking (see "
      ":func:`Ploxa.create_speakler_device`). Blocking means that\ncalling "
      ":func:`VirtualSpeakerDevice.read_frames` behaves synchronously until\nall the given audio "
      "frames have been read. In contrast, non-blocking will\nbehave asynchronously (i.e. it "
      "won't wait).\n\nNOTE: Virtual speaker devices emulate a hardware device and have the\n"
      "constraint that only one speaker can be active per process. You can select\nthe active "
      "speaker with :func:`Ploxa.select_speaker_device`.\n\nThe audio format used by virtual "
      "speaker devices is 16-bit linear PCM.",
      sizeof(DeviceObject<AudioDeviceImpl>), kSpeakerMethods, kAudioDeviceGetters,
      reinterpret_cast<void*>(&device_dealloc<AudioDeviceImpl>));
  return type;
}

}  // namespace ploxa::python
