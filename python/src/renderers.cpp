// Audio and video renderers: registration on a `CallClient`, the delegate's media callbacks
// (one engine thread per renderer), and the read-only `AudioData` and `VideoFrame` objects
// handed to the Python callbacks.
#include "call_client.h"
#include "json_convert.h"
#include "module.h"

namespace ploxa::python {
namespace {

// The Python object handed to the audio callback. `alloc_object` zeroes it, `deliver_audio` fills
// it, and after that it is only read. `audio_frames` is an owned reference to a bytes object and
// stays null if building that object fails.
struct AudioDataObject {
  PyObject_HEAD std::uint32_t bits_per_sample;
  std::uint32_t sample_rate;
  std::size_t num_channels;
  std::size_t num_audio_frames;
  PyObject* audio_frames;
};

// The Python object handed to the video callback, filled by `deliver_video`. It owns one reference
// each on `buffer` and `color_format`; either can still be null when a half-built frame is
// dropped.
struct VideoFrameObject {
  PyObject_HEAD PyObject* buffer;
  std::int32_t width;
  std::int32_t height;
  std::int64_t timestamp_us;
  PyObject* color_format;
};

// One getter body for every unsigned field: the member pointer is a template argument, so each
// table entry gets its own instantiation. The value is widened to unsigned long long, which holds
// both the 32-bit fields and the `std::size_t` ones.
template <class T, auto Member>
PyObject* get_unsigned(PyObject* self, void*) {
  return PyLong_FromUnsignedLongLong(reinterpret_cast<T*>(self)->*Member);
}
// The signed counterpart, so a negative width, height or timestamp reaches Python with its sign.
template <class T, auto Member>
PyObject* get_signed(PyObject* self, void*) {
  return PyLong_FromLongLong(reinterpret_cast<T*>(self)->*Member);
}
// Returns a new reference, as a getter must. `Py_INCREF` needs a non-null object: the delivery
// functions pass an object on only once its object fields are set, and Python code cannot create
// one itself.
template <class T, auto Member>
PyObject* get_object(PyObject* self, void*) {
  PyObject* o = reinterpret_cast<T*>(self)->*Member;
  Py_INCREF(o);
  return o;
}

// Also runs for an object that `deliver_audio` gives up halfway, hence `Py_XDECREF`, which accepts
// a null field. The field goes first because `free_object` releases the memory that holds it, and
// then the object's reference on its heap type.
void audio_data_dealloc(PyObject* self) {
  Py_XDECREF(reinterpret_cast<AudioDataObject*>(self)->audio_frames);
  free_object(self);
}

void video_frame_dealloc(PyObject* self) {
  auto* frame = reinterpret_cast<VideoFrameObject*>(self);
  Py_XDECREF(frame->buffer);
  Py_XDECREF(frame->color_format);
  free_object(self);
}

// The type refers to this table for as long as it lives, so the table has static storage. The null
// setters make each attribute read-only from Python, and the all-null entry marks the end.
PyGetSetDef kAudioDataGetters[] = {
    {"bits_per_sample", &get_unsigned<AudioDataObject, &AudioDataObject::bits_per_sample>, nullptr,
     "The bits per sample of the audio data", nullptr},
    {"sample_rate", &get_unsigned<AudioDataObject, &AudioDataObject::sample_rate>, nullptr,
     "The sample rate", nullptr},
    {"num_channels", &get_unsigned<AudioDataObject, &AudioDataObject::num_channels>, nullptr,
     "The number of audio channels", nullptr},
    {"num_audio_frames", &get_unsigned<AudioDataObject, &AudioDataObject::num_audio_frames>,
     nullptr, "The number of audio frames", nullptr},
    {"audio_frames", &get_object<AudioDataObject, &AudioDataObject::audio_frames>, nullptr,
     "A bytestring with the audio frames", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kVideoFrameGetters[] = {
    {"buffer", &get_object<VideoFrameObject, &VideoFrameObject::buffer>, nullptr,
     "A bytestring with the frame data in the corresponding color format", nullptr},
    {"width", &get_signed<VideoFrameObject, &VideoFrameObject::width>, nullptr,
     "The width of this frame", nullptr},
    {"height", &get_signed<VideoFrameObject, &VideoFrameObject::height>, nullptr,
     "The height this frame", nullptr},
    {"timestamp_us", &get_signed<VideoFrameObject, &VideoFrameObject::timestamp_us>, nullptr,
     "The time in microseconds that the frame was received", nullptr},
    {"color_format", &get_object<VideoFrameObject, &VideoFrameObject::color_format>, nullptr,
     "The frame's color format", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Makes a new str from engine text. A null pointer reads as an empty string, and bytes that are
// not valid UTF-8 become replacement characters, so bad text does not cost a delivery. The result
// is empty, with a Python error set, only when the str cannot be made.
Ref text_object(const char* text) {
  const std::string_view view = text == nullptr ? std::string_view() : std::string_view(text);
  return Ref::steal(
      PyUnicode_DecodeUTF8(view.data(), static_cast<Py_ssize_t>(view.size()), "replace"));
}

// Returns the str made last time while the text stays the same, so a run of frames with equal text
// shares one object instead of decoding it per frame. Each caller gets its own reference.
Ref cached_text(CachedText& cache, const char* text) {
  const std::string_view view = text == nullptr ? std::string_view() : std::string_view(text);
  // The test for a missing object matters for an empty first text: it could equal the cache's
  // starting text although no str exists yet.
  if (!cache.object || view != cache.text) {
    Ref object = text_object(text);
    // Leaves the cache untouched on failure, so text and object still belong together for the next
    // frame.
    if (!object) return object;
    cache.text.assign(view);
    cache.object = std::move(object);
  }
  return cache.object;
}

// Widens to nanoseconds, so the default of 10000 ms becomes 10 s in the unit of the records. The
// largest 32-bit value is about 4.3e15 ns and fits easily.
std::chrono::nanoseconds logging_interval(std::uint32_t ms) {
  return std::chrono::milliseconds(ms);
}

// Records of the same participant and source are replaced, not piled up. The dropped records
// are handed back, so their Python objects go after the map is settled.
template <class Map, class Source>
std::vector<typename Map::mapped_type> drop_same_registration(Map& map,
                                                              const std::string& participant,
                                                              Source source) {
  std::vector<typename Map::mapped_type> dropped;
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.participant_id == participant && source(it->second)) {
      // The record is moved out before its node is erased, so erasing destroys only an emptied
      // record and no callback reference is dropped while the loop still walks the map. `erase`
      // gives the next position, which keeps the iterator valid.
      dropped.push_back(std::move(it->second));
      it = map.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

// Turns the delegate's pointer into the integer key that `DeliveryScope` takes; the pointer is not
// followed here.
std::uint64_t delegate_key(void* user_data) {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(user_data));
}

// Gathers chunks until the callback interval is full, then hands them to Python as one
// `AudioData`. Each call counts as 10 ms: with an interval of 20, the first call gives 10 and
// returns, the second gives 20 and delivers. Runs with the interpreter lock held, which also
// guards the record.
void deliver_audio(Inner& inner, std::uint64_t renderer_id, const char* participant_id,
                   const NativeAudioData& data) {
  const auto now = std::chrono::steady_clock::now();
  // A renderer that was replaced has no record under its old id any more, so its late chunks end
  // here.
  auto it = inner.audio_renderers.find(renderer_id);
  if (it == inner.audio_renderers.end()) return;
  AudioRendererData& record = it->second;
  // Whole bytes per sample: 16 bits give 2, and anything under 8 bits gives 0. Zero bytes or zero
  // channels would make the division for `num_audio_frames` below divide by zero, so such a chunk
  // is dropped and does not count towards the interval.
  const std::size_t sample_bytes = data.bits_per_sample / 8;
  if (sample_bytes == 0 || data.num_channels == 0 || data.audio_frames == nullptr) {
    log(Level::Error, "Dropping an audio chunk of {} bits and {} channels", data.bits_per_sample,
        data.num_channels);
    return;
  }
  // The old batch is cleared when a new one starts, not after delivery. A delivery that failed
  // halfway therefore leaves nothing behind, and the record need not be touched once the callback
  // has run.
  if (record.chunk_count == 0) record.pending_audio.clear();
  ++record.chunk_count;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.audio_frames);
  // Copies the samples, since the batch outlives this call. A 16-bit mono chunk of 160 frames adds
  // 2 * 1 * 160 = 320 bytes.
  record.pending_audio.insert(record.pending_audio.end(), bytes,
                              bytes + sample_bytes * data.num_channels * data.num_audio_frames);
  if (record.chunk_count * 10 != record.callback_interval_ms) return;
  // Reset before anything below can fail: the count is compared for equality, so one left at the
  // full value would step past it on the next chunk and never match again.
  record.chunk_count = 0;

  PyObject* object = alloc_object(audio_data_type());
  if (object == nullptr) return report_unraisable();
  // Owned from here on, so every early return below frees the object together with whatever fields
  // it has by then.
  Ref audio = Ref::steal(object);
  auto* fields = reinterpret_cast<AudioDataObject*>(object);
  fields->bits_per_sample = static_cast<std::uint32_t>(data.bits_per_sample);
  fields->sample_rate = static_cast<std::uint32_t>(data.sample_rate);
  fields->num_channels = data.num_channels;
  // Counts the frames of the whole batch, not of the last chunk: two chunks of 320 bytes in 16-bit
  // mono give 640 / (2 * 1) = 320 frames. The other attributes are taken from the chunk that
  // completes the batch.
  fields->num_audio_frames = record.pending_audio.size() / (sample_bytes * data.num_channels);
  fields->audio_frames =
      PyBytes_FromStringAndSize(reinterpret_cast<const char*>(record.pending_audio.data()),
                                static_cast<Py_ssize_t>(record.pending_audio.size()));
  Ref participant = text_object(participant_id);
  Ref source = text_object(record.audio_source.c_str());
  // One check covers the three objects made above; the failed one has left its Python error, which
  // is reported here because an engine thread has no caller to raise it to.
  if (fields->audio_frames == nullptr || !participant || !source) return report_unraisable();
  Ref args = Ref::steal(PyTuple_Pack(3, participant.get(), audio.get(), source.get()));
  if (!args) return report_unraisable();
  // At most one line per logging interval. `last_logged_at` starts at the registration, so the
  // first line comes one full interval later, with the first batch delivered after that.
  if (now - record.last_logged_at >= record.logging_interval) {
    log(Level::Debug,
        "Received audio data from renderer {}, last received ({} frames, {}, {} channels)",
        renderer_id, data.num_audio_frames, data.sample_rate, data.num_channels);
    record.last_logged_at = now;
  }
  Ref callback = record.callback;  // the record may go while the callback runs
  call_reporting(callback.get(), args.get(), "the audio renderer callback");
}

// Delivers every frame at once, without gathering. Same ground rules as `deliver_audio`:
// interpreter lock held, an unknown id is ignored, and failures are reported as unraisable.
void deliver_video(Inner& inner, std::uint64_t renderer_id, const char* participant_id,
                   const NativeVideoFrame& frame) {
  const auto now = std::chrono::steady_clock::now();
  auto it = inner.video_renderers.find(renderer_id);
  if (it == inner.video_renderers.end()) return;
  VideoRendererData& record = it->second;
  PyObject* object = alloc_object(video_frame_type());
  if (object == nullptr) return report_unraisable();
  Ref video = Ref::steal(object);
  auto* fields = reinterpret_cast<VideoFrameObject*>(object);
  // Copies the pixels, so Python code may keep the frame after the engine's buffer is gone. A null
  // buffer gives an empty bytes object whatever size it claims.
  fields->buffer = PyBytes_FromStringAndSize(
      reinterpret_cast<const char*>(frame.buffer),
      frame.buffer == nullptr ? 0 : static_cast<Py_ssize_t>(frame.buffer_size));
  // `release` passes the reference on to the frame, whose dealloc drops it; the cache keeps its
  // own.
  fields->color_format = cached_text(record.format_text, frame.color_format).release();
  fields->width = frame.width;
  fields->height = frame.height;
  fields->timestamp_us = frame.timestamp_us;
  Ref participant = cached_text(record.participant_text, participant_id);
  Ref source = cached_text(record.source_text, record.video_source.c_str());
  if (fields->buffer == nullptr || fields->color_format == nullptr || !participant || !source) {
    return report_unraisable();
  }
  Ref args = Ref::steal(PyTuple_Pack(3, participant.get(), video.get(), source.get()));
  if (!args) return report_unraisable();
  if (now - record.last_logged_at >= record.logging_interval) {
    log(Level::Debug, "Received video frame from renderer {}, last received ({}x{}, {})",
        renderer_id, frame.width, frame.height, frame.color_format ? frame.color_format : "");
    record.last_logged_at = now;
  }
  // A callback that registers a renderer for the same participant and source drops this very
  // record, so the call holds its own reference and nothing reads `record` afterwards.
  Ref callback = record.callback;
  call_reporting(callback.get(), args.get(), "the video renderer callback");
}

}  // namespace

// Entry point on an engine thread. The lock is taken before `find_inner`, and `gil` is declared
// first so that it is destroyed last: every Python reference released on the way out is released
// with the lock held.
void on_audio_data_native(void* user_data, std::uint64_t renderer_id, const char* participant_id,
                          const NativeAudioData* data) {
  if (data == nullptr) return;
  GilGuard gil;
  if (!gil) return;  // the interpreter is ending
  std::shared_ptr<Inner> inner = find_inner(user_data);
  // The client may be gone, or its audio delivery switched off, by the time the chunk gets the
  // lock; the chunk is then dropped.
  if (!inner || !inner->deliver_audio) return;
  DeliveryScope scope(delegate_key(user_data));
  deliver_audio(*inner, renderer_id, participant_id, *data);
  // Gives up this thread's share of the client while the delivery still counts as running. Left to
  // the destructors, `scope` would end first, as it was declared after `inner`.
  inner.reset();
}

// The video twin of `on_audio_data_native`, with the same order of lock, lookup, scope and reset.
void on_video_frame_native(void* user_data, std::uint64_t renderer_id, const char* participant_id,
                           const NativeVideoFrame* frame) {
  if (frame == nullptr) return;
  GilGuard gil;
  if (!gil) return;  // the interpreter is ending
  std::shared_ptr<Inner> inner = find_inner(user_data);
  if (!inner || !inner->deliver_video) return;
  DeliveryScope scope(delegate_key(user_data));
  deliver_video(*inner, renderer_id, participant_id, *frame);
  inner.reset();
}

// Checks everything before it changes anything, so a call that raises leaves an earlier renderer
// for the same participant and source in place.
PyObject* cc_set_audio_renderer(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {
      "participant_id",      "callback", "audio_source", "sample_rate", "callback_interval_ms",
      "logging_interval_ms", nullptr};
  PyObject *participant_arg = nullptr, *callback = nullptr, *source_arg = nullptr,
           *rate_arg = nullptr, *interval_arg = nullptr, *logging_arg = nullptr;
  if (!parse_args(args, kwargs, "OO|OOOO:set_audio_renderer", kw, &participant_arg, &callback,
                  &source_arg, &rate_arg, &interval_arg, &logging_arg)) {
    return nullptr;
  }
  auto participant = arg_text(participant_arg, "participant_id");
  if (!participant) return nullptr;
  if (!arg_callable(callback, "callback")) return nullptr;
  std::optional<std::string> source = std::string("microphone");
  // Only an omitted argument keeps the default; one that is passed must be readable as text.
  if (source_arg != nullptr && !(source = arg_text(source_arg, "audio_source"))) return nullptr;
  std::uint32_t sample_rate = 16000, interval = 20, logging = 10000;
  // Pairs each optional number with its name for the error text and the variable holding its
  // default. Omitted ones are skipped, and the first that does not fit ends the call with its
  // error set.
  for (auto [arg, name, out] : {std::tuple{rate_arg, "sample_rate", &sample_rate},
                                std::tuple{interval_arg, "callback_interval_ms", &interval},
                                std::tuple{logging_arg, "logging_interval_ms", &logging}}) {
    if (arg == nullptr) continue;
    auto value = arg_u32(arg, name);
    if (!value) return nullptr;
    *out = *value;
  }
  // Only a test here: a released client is reported ahead of bad values such as an interval of 15.
  // The handle that is used is fetched again after the checks.
  if (check_released(self) == nullptr) return nullptr;
  // The texts go to the engine as C strings, which end at the first NUL; a longer text would
  // arrive cut short and no longer match the record.
  if (!no_nul(*participant, "invalid participant ID string")) return nullptr;
  if (!no_nul(*source, "invalid audio source string")) return nullptr;
  // The engine converts the call's audio to this rate; one it cannot serve delivers nothing.
  if (!check_audio_format(sample_rate, 1)) return nullptr;
  // Any other interval never fills, and the gathered audio would grow without end.
  if (interval == 0 || interval % 10 != 0) {
    // With 15, the gathered time would go 10, 20, 30 and never equal it; 0 is passed by the first
    // chunk already.
    return raise(PyExc_ValueError,
                 fmt::format("invalid callback interval {} ms: a positive multiple of 10 ms is "
                             "needed",
                             interval));
  }
  PloxaCallClient* handle = check_released(self);
  if (handle == nullptr) return nullptr;
  // This id is both the key of the record and what the engine is given, and chunks come back with
  // it as `renderer_id`.
  const std::uint64_t id = PloxaContext::get().next_request_id();
  Inner& inner = **as_client(self)->inner;
  AudioRendererData record;
  record.participant_id = *participant;
  record.audio_source = *source;
  record.logging_interval = logging_interval(logging);
  record.last_logged_at = std::chrono::steady_clock::now();
  // The argument is only borrowed from the caller, so the record takes its own reference to keep
  // the callable alive until it is dropped.
  record.callback = Ref::borrow(callback);
  record.callback_interval_ms = interval;
  // Dropped records go when this returns, after the export: their objects may run Python.
  auto dropped =
      drop_same_registration(inner.audio_renderers, *participant,
                             [&](const AudioRendererData& r) { return r.audio_source == *source; });
  // Stored before the engine hears of the id, so that even the first chunk finds its record.
  inner.audio_renderers.insert_or_assign(id, std::move(record));
  inner.renderer_registrations[id] =
      fmt::format("audio renderer of {} ({})", *participant, *source);
  ploxa_core_call_client_set_participant_audio_renderer(handle, id, id, participant->c_str(),
                                                        source->c_str(), sample_rate);
  Py_RETURN_NONE;
}

// Follows the same steps as `cc_set_audio_renderer`, with a color format in place of the sample
// rate and interval.
PyObject* cc_set_video_renderer(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"participant_id",      "callback", "video_source", "color_format",
                             "logging_interval_ms", nullptr};
  PyObject *participant_arg = nullptr, *callback = nullptr, *source_arg = nullptr,
           *format_arg = nullptr, *logging_arg = nullptr;
  if (!parse_args(args, kwargs, "OO|OOO:set_video_renderer", kw, &participant_arg, &callback,
                  &source_arg, &format_arg, &logging_arg)) {
    return nullptr;
  }
  auto participant = arg_text(participant_arg, "participant_id");
  if (!participant) return nullptr;
  if (!arg_callable(callback, "callback")) return nullptr;
  std::optional<std::string> source = std::string("camera");
  if (source_arg != nullptr && !(source = arg_text(source_arg, "video_source"))) return nullptr;
  std::optional<std::string> format = std::string("RGBA");
  if (format_arg != nullptr && !(format = arg_text(format_arg, "color_format"))) return nullptr;
  std::uint32_t logging = 10000;
  if (logging_arg != nullptr) {
    auto value = arg_u32(logging_arg, "logging_interval_ms");
    if (!value) return nullptr;
    logging = *value;
  }
  if (check_released(self) == nullptr) return nullptr;
  if (!no_nul(*participant, "invalid participant ID string") ||
      !no_nul(*source, "invalid video source string") ||
      !no_nul(*format, "invalid color format string")) {
    return nullptr;
  }
  // The parsed value is used only as a check; the engine gets the text itself.
  if (!parse_color_format(*format)) {
    return raise(PyExc_ValueError, fmt::format("invalid color format '{}'", *format));
  }
  PloxaCallClient* handle = check_released(self);
  if (handle == nullptr) return nullptr;
  const std::uint64_t id = PloxaContext::get().next_request_id();
  Inner& inner = **as_client(self)->inner;
  VideoRendererData record;
  record.participant_id = *participant;
  record.video_source = *source;
  record.logging_interval = logging_interval(logging);
  record.last_logged_at = std::chrono::steady_clock::now();
  record.callback = Ref::borrow(callback);
  // Dropped records go when this returns, after the export: their objects may run Python.
  auto dropped =
      drop_same_registration(inner.video_renderers, *participant,
                             [&](const VideoRendererData& r) { return r.video_source == *source; });
  // Keyed by the id passed to the engine below, under which `deliver_video` looks the record up.
  inner.video_renderers.insert_or_assign(id, std::move(record));
  inner.renderer_registrations[id] =
      fmt::format("video renderer of {} ({})", *participant, *source);
  ploxa_core_call_client_set_participant_video_renderer(handle, id, id, participant->c_str(),
                                                        source->c_str(), format->c_str());
  Py_RETURN_NONE;
}

// Builds the type on the first call and returns the same one from then on. The caller gets no
// reference of its own to drop.
PyTypeObject* audio_data_type() {
  static PyTypeObject* type = [] {
    static PyType_Slot slots[] = {
        {Py_tp_doc, const_cast<char*>(
                        "This class represents received audio data. It contains a bytestring "
                        "with the\naudio frames and other attributes such as bits per sample and "
                        "sample rate.")},
        {Py_tp_getset, kAudioDataGetters},
        {Py_tp_dealloc, reinterpret_cast<void*>(&audio_data_dealloc)},
        {0, nullptr}};
    // Instantiation is disallowed because an object made from Python would have a null
    // `audio_frames`, which `get_object` cannot handle. Garbage collection support is not needed:
    // the only object held is a bytes object, which cannot form a cycle.
    static PyType_Spec spec = {"ploxa.AudioData", sizeof(AudioDataObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    return make_type(&spec);
  }();
  return type;
}

// Built once like `audio_data_type`, and closed to instantiation for the same reason: `buffer` and
// `color_format` must be set before a getter reads them.
PyTypeObject* video_frame_type() {
  static PyTypeObject* type = [] {
    static PyType_Slot slots[] = {
        {Py_tp_doc,
         const_cast<char*>("This class represents a received video frame. It contains a bytestring "
                           "with\nframe contents and other frame attributes such as width and "
                           "height.")},
        {Py_tp_getset, kVideoFrameGetters},
        {Py_tp_dealloc, reinterpret_cast<void*>(&video_frame_dealloc)},
        {0, nullptr}};
    static PyType_Spec spec = {"ploxa.VideoFrame", sizeof(VideoFrameObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
    return make_type(&spec);
  }();
  return type;
}

}  // namespace ploxa::python
