// Custom audio and video sources fed by the program, and the tracks made from them, which a
// call client publishes under a name (or as its microphone or camera).
#include <cstdlib>

#include "media_completions.h"
#include "module.h"
#include "ploxa/host_values/host_values.h"
#include "ploxa/ploxa_core.h"

namespace ploxa::python {
namespace {

// Wraps the engine's custom media sources and tracks as Python objects. A program makes a source
// with a fixed format, builds a track on it and pushes raw frames into the source; each write
// checks the byte count against that format and calls the engine with the GIL released. An audio
// write may finish later through a completion, tied to it by the source's sink key and a request
// id, and a borrow guards the audio source during use. Each object gives its engine pointer back
// in its dealloc; a track also removes its registration if the engine context still lives.
struct AudioSourceObject {
  PyObject_HEAD void* source;
  std::uint32_t sample_rate;
  std::uint8_t channels;
  Borrow* borrow;
  std::shared_ptr<CompletionSink>* sink;
  std::uint64_t sink_key;
};

// The fields are filled in `video_source_new` and not written again, so this object does without
// the borrow that the audio source carries. Size and format together fix the exact byte count of
// each frame.
struct VideoSourceObject {
  PyObject_HEAD void* source;
  std::uint32_t width;
  std::uint32_t height;
  ColorFormat format;
};

// One layout serves both track types, and with it one dealloc and one id getter. `audio` tells
// them which family of engine functions the pointer belongs to; a wrong flag would pass it to the
// wrong one.
struct TrackObject {
  PyObject_HEAD void* track;
  bool audio;
};

// Casting by way of `void (*)()` keeps compilers from warning about the mismatched signature;
// `METH_KEYWORDS` in the table entry makes the interpreter pass the third argument.
#define PLOXA_KW(f) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f))

// ---- CustomAudioSource -----------------------------------------------------------------------

PyObject* audio_source_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"sample_rate", "channels", "auto_silence", nullptr};
  PyObject *rate_arg = nullptr, *channels_arg = nullptr, *silence_arg = nullptr;
  if (!parse_args(args, kwargs, "OO|O:CustomAudioSource", kw, &rate_arg, &channels_arg,
                  &silence_arg)) {
    return nullptr;
  }
  auto rate = arg_u32(rate_arg, "sample_rate");
  if (!rate) return nullptr;
  auto channels = arg_u8(channels_arg, "channels");
  if (!channels) return nullptr;
  bool auto_silence = true;
  if (silence_arg != nullptr) {
    auto flag = arg_bool(silence_arg, "auto_silence");
    if (!flag) return nullptr;
    auto_silence = *flag;
  }
  log(Level::Info, "Creating custom audio source (sample_rate: {}, channels: {}, auto_silence: {})",
      *rate, *channels, auto_silence);
  // Runs before the engine source exists, so a refusal has nothing to release. It also guarantees
  // 1 or 2 channels, which keeps the divisor in `audio_source_write_frames` from being zero.
  if (!check_audio_format(*rate, *channels)) return nullptr;
  // The silence variant is told the format up front because it has to produce samples while nobody
  // writes. The plain variant takes none: each write passes the rate and channel count along.
  void* source = auto_silence
                     ? ploxa_core_context_create_custom_audio_source_with_silence(*rate, *channels)
                     : ploxa_core_context_create_custom_audio_source();
  if (source == nullptr) return raise(PyExc_RuntimeError, "unable to create custom audio source");
  PyObject* self = alloc_object(type);
  if (self == nullptr) {
    // No object owns the source yet, so no dealloc will run for it and it has to be released by
    // hand.
    ploxa_core_context_track_release(source);
    return nullptr;
  }
  auto* o = reinterpret_cast<AudioSourceObject*>(self);
  o->source = source;
  o->sample_rate = *rate;
  o->channels = *channels;
  // The borrow and the sink are C++ objects, held by pointer and constructed here explicitly;
  // `audio_source_dealloc` deletes them the same way.
  o->borrow = new Borrow();
  o->sink = new std::shared_ptr<CompletionSink>(std::make_shared<CompletionSink>(*channels));
  // The key, not the address of this object, is what asynchronous writes hand to the engine as
  // user data, so a callback does not depend on a raw pointer to a Python object.
  o->sink_key = register_sink(*o->sink);
  return self;
}

void audio_source_dealloc(PyObject* self) {
  auto* o = reinterpret_cast<AudioSourceObject*>(self);
  // The key is withdrawn before the sink reference goes, so that it cannot be looked up for a
  // source that is half torn down. Zero is treated as no registration.
  if (o->sink_key != 0) unregister_sink(o->sink_key);
  // Deletes only this object's share of the sink; a holder of another `shared_ptr` copy keeps the
  // sink itself alive.
  delete o->sink;
  delete o->borrow;
  release_native(o->source);
  free_object(self);
}

// Without a completion the engine call blocks until the frames are written; with one, the request
// is filed in the sink under a fresh id and the engine reports back through `on_frames_written`.
// Both paths share the same checks and the same borrow.
PyObject* audio_source_write_frames(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"frames", "completion", nullptr};
  PyObject *frames = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "O|O:write_frames", kw, &frames, &completion)) return nullptr;
  if (!arg_completion(completion)) return nullptr;
  auto* o = reinterpret_cast<AudioSourceObject*>(self);
  // The GIL is dropped during the engine call, so another thread could enter this same object. The
  // borrow covers that gap, and a refused one returns null straight away instead of waiting.
  if (!o->borrow->take_exclusive()) return nullptr;
  BorrowGuard guard(*o->borrow);
  if (!arg_bytes(frames, "frames")) return nullptr;
  const auto size = static_cast<std::size_t>(PyBytes_Size(frames));
  // One frame is a 2-byte sample per channel, so stereo data must be a multiple of 4: 640 bytes
  // pass, 642 leave a remainder of 2 and raise. An empty bytestring passes and gives a count of 0.
  if (size % (2 * o->channels) != 0) {
    return raise(PyExc_ValueError, "frames bytestring should contain 16-bit samples");
  }
  // Counts frames, not samples: 640 bytes are 320 samples, which is 160 frames in stereo and 320
  // in mono.
  const std::size_t count = size / 2 / o->channels;
  AlignedI16Data view(PyBytes_AsString(frames), size);
  CompletionSink& sink = **o->sink;
  // Drawn for blocking writes too, where it serves only the log line below.
  const std::uint64_t id = sink.next_request_id();
  const bool async = !is_none(completion);
  // Must come before the engine call: the callback may fire on another thread before that call
  // returns, and it would then find no completion under this id.
  if (async) sink.store(id, completion);
  log(Level::Trace, "Writing audio frames to audio source {} ({} frames, request {})", o->source,
      count, id);
  std::int32_t written = 0;
  {
    // Lets other Python threads run while the engine works. The samples stay usable without the
    // GIL because the call's arguments keep the bytes object alive and bytes objects do not
    // change.
    GilRelease unlocked;
    written = async ? ploxa_core_context_custom_audio_source_write_frames_async(
                          o->source, view.samples(), 16, o->sample_rate, o->channels, count, id,
                          &on_frames_written, sink_user_data(o->sink_key))
                    : ploxa_core_context_custom_audio_source_write_frames_sync(
                          o->source, view.samples(), 16, o->sample_rate, o->channels, count);
  }
  // Checked only after the GIL is back, as raising touches Python objects. With a completion, the
  // number returned below is the engine's immediate answer and not the count passed to the
  // callback.
  if (written < 0) return raise(PyExc_IOError, "error writing audio frames to audio source");
  return PyLong_FromLong(written);
}

// One getter body for several fields: the member pointer is a template argument, so each table
// entry names its field at compile time. It needs a shared borrow, and a refusal returns null
// instead of a value.
template <auto Member>
PyObject* audio_source_property(PyObject* self, void*) {
  auto* o = reinterpret_cast<AudioSourceObject*>(self);
  if (!o->borrow->take_shared()) return nullptr;
  BorrowGuard guard(*o->borrow);
  return PyLong_FromUnsignedLong(o->*Member);
}

PyMethodDef kAudioSourceMethods[] = {
    {"write_frames", PLOXA_KW(&audio_source_write_frames), METH_VARARGS | METH_KEYWORDS,
     "write_frames($self, frames, completion=None)\n--\n\n"
     "Writes audio frames to the audio source. The frames will be sent to the\naudio track if "
     "this source is attached to a track.\n\nThis function blocks, if a `completion` callback is "
     "not provided, until\nthe audio frames have been written. If a `completion` callback is\n"
     "provided this function is non-blocking and the `completion` callback\nwill be called when "
     "the audio frames are written.\n\n:param bytestring frames: A bytestring with the audio "
     "frames to write\n:param func completion: An optional completion callback with one "
     "parameter: (int)\n\n:return: The number of audio frames written\n:rtype: int"},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef kAudioSourceGetters[] = {
    {"sample_rate", &audio_source_property<&AudioSourceObject::sample_rate>, nullptr,
     "Returns the sample rate of this audio source.\n\n:return: The sample rate\n:rtype: int",
     nullptr},
    {"channels", &audio_source_property<&AudioSourceObject::channels>, nullptr,
     "Returns the number of channels of this audio source.\n\n:return: The number of channels\n"
     ":rtype: int",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---- CustomVideoSource -----------------------------------------------------------------------

PyObject* video_source_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"width", "height", "color_format", nullptr};
  PyObject *width_arg = nullptr, *height_arg = nullptr, *format_arg = nullptr;
  if (!parse_args(args, kwargs, "OO|O:CustomVideoSource", kw, &width_arg, &height_arg,
                  &format_arg)) {
    return nullptr;
  }
  auto width = arg_u32(width_arg, "width");
  if (!width) return nullptr;
  auto height = arg_u32(height_arg, "height");
  if (!height) return nullptr;
  // A size no encoder codes: every frame would be dropped on its way.
  if (auto refused = host_values::check_video_size(*width, *height)) {
    return raise(PyExc_ValueError, *refused);
  }
  std::optional<std::string> format = std::string("RGBA");
  // The assignment inside the condition is intended. Without the argument, `format` stays "RGBA";
  // an argument that is not acceptable text empties the optional and ends the call with the
  // exception already set.
  if (format_arg != nullptr && !(format = arg_text(format_arg, "color_format"))) return nullptr;
  auto parsed = parse_color_format(*format);
  if (!parsed) {
    return raise(PyExc_ValueError,
                 fmt::format("invalid color format '{}'. Valid formats: RGBA, BGRA, ARGB, ABGR, "
                             "RGB, I420",
                             *format));
  }
  // Created last, once size and format have passed. The engine is not told either of them here;
  // they are kept in the object and sent along with each frame.
  void* source = ploxa_core_context_create_custom_video_source();
  if (source == nullptr) return raise(PyExc_RuntimeError, "unable to create custom video source");
  PyObject* self = alloc_object(type);
  if (self == nullptr) {
    ploxa_core_context_track_release(source);
    return nullptr;
  }
  auto* o = reinterpret_cast<VideoSourceObject*>(self);
  o->source = source;
  o->width = *width;
  o->height = *height;
  o->format = *parsed;
  return self;
}

void video_source_dealloc(PyObject* self) {
  auto* o = reinterpret_cast<VideoSourceObject*>(self);
  release_native(o->source);
  free_object(self);
}

PyObject* video_source_write_frame(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"frame", nullptr};
  PyObject* frame = nullptr;
  if (!parse_args(args, kwargs, "O:write_frame", kw, &frame)) return nullptr;
  auto* o = reinterpret_cast<VideoSourceObject*>(self);
  if (!arg_bytes(frame, "frame")) return nullptr;
  const auto size = static_cast<std::uint64_t>(PyBytes_Size(frame));
  // The length must match exactly, so rows cannot carry padding. A 4x2 frame needs 32 bytes in
  // RGBA, 24 in RGB and 12 in I420.
  const std::uint64_t expected = frame_bytes(o->format, o->width, o->height);
  if (size != expected) {
    return raise(PyExc_ValueError,
                 fmt::format("frame size mismatch: expected {} bytes for {}x{} {}, got {}",
                             expected, o->width, o->height, color_format_name(o->format), size));
  }
  log(Level::Trace, "Writing video frame to video source {} ({} bytes)", o->source, size);
  // Points straight into the bytes object without a copy. It stays valid through the engine call
  // because the caller's arguments hold a reference to the frame.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(PyBytes_AsString(frame));
  {
    // The fields read below without the GIL are fixed since construction, so parallel writes to
    // one source do not race on them here.
    GilRelease unlocked;
    ploxa_core_context_custom_video_source_write_frame(o->source, bytes, size, o->width, o->height,
                                                       color_format_name(o->format));
  }
  Py_RETURN_NONE;
}

PyObject* video_source_width(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(reinterpret_cast<VideoSourceObject*>(self)->width);
}
PyObject* video_source_height(PyObject* self, void*) {
  return PyLong_FromUnsignedLong(reinterpret_cast<VideoSourceObject*>(self)->height);
}
PyObject* video_source_color_format(PyObject* self, void*) {
  // Returns the canonical upper-case name, which can be passed back as `color_format` to make a
  // matching source.
  return PyUnicode_FromString(
      color_format_name(reinterpret_cast<VideoSourceObject*>(self)->format));
}

PyMethodDef kVideoSourceMethods[] = {
    {"write_frame", PLOXA_KW(&video_source_write_frame), METH_VARARGS | METH_KEYWORDS,
     "write_frame($self, frame)\n--\n\n"
     "Writes a video frame to the video source. The frame will be sent to the\nvideo track if "
     "this source is attached to a track.\n\nThe video frame needs to be of the same color "
     "format specified when\ncreating the source.\n\n:param bytestring frame: A bytestring with "
     "the video frame contents"},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef kVideoSourceGetters[] = {
    {"width", &video_source_width, nullptr,
     "Returns the width of this video source.\n\n:return: The width\n:rtype: int", nullptr},
    {"height", &video_source_height, nullptr,
     "Returns the height of this video source.\n\n:return: The height\n:rtype: int", nullptr},
    {"color_format", &video_source_color_format, nullptr,
     "Returns the color format of this video source.\n\n:return: See `ColorFormat` in "
     "docs/python.md\n"
     ":rtype: str",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// ---- Tracks ------------------------------------------------------------------------------------

template <bool Audio>
PyObject* track_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  // `Audio` picks the source type, the engine functions and the messages at compile time. The
  // keyword name is reused below as the argument name for the type check, so error and signature
  // agree.
  static const char* kw[] = {Audio ? "audio_source" : "video_source", nullptr};
  PyObject* source = nullptr;
  if (!parse_args(args, kwargs, Audio ? "O:CustomAudioTrack" : "O:CustomVideoTrack", kw, &source)) {
    return nullptr;
  }
  PyTypeObject* source_type = Audio ? custom_audio_source_type() : custom_video_source_type();
  // Has to come before the casts below: they reinterpret the object's memory as a source struct,
  // which would read garbage from any other type.
  if (!arg_instance(source, source_type, kw[0])) return nullptr;
  void* track = nullptr;
  if constexpr (Audio) {
    auto* o = reinterpret_cast<AudioSourceObject*>(source);
    // The shared borrow is held until the engine has made the track, so the source pointer is not
    // used here while a write has the source exclusively.
    if (!o->borrow->take_shared()) return nullptr;
    BorrowGuard guard(*o->borrow);
    track = ploxa_core_context_create_custom_audio_track(o->source);
  } else {
    track = ploxa_core_context_create_custom_video_track(
        reinterpret_cast<VideoSourceObject*>(source)->source);
  }
  if (track == nullptr) {
    return raise(PyExc_RuntimeError, fmt::format("unable to create a custom {} track (is Ploxa "
                                                 "initialized?)",
                                                 Audio ? "audio" : "video"));
  }
  PyObject* self = alloc_object(type);
  if (self == nullptr) {
    if constexpr (Audio) {
      // Undoes the creation in the same two steps as `track_dealloc`: first the registration, then
      // the reference. The context is not tested here because creating the track has only just
      // succeeded.
      ploxa_core_context_destroy_custom_audio_track(track);
    } else {
      ploxa_core_context_destroy_custom_video_track(track);
    }
    ploxa_core_context_track_release(track);
    return nullptr;
  }
  auto* o = reinterpret_cast<TrackObject*>(self);
  o->track = track;
  o->audio = Audio;
  return self;
}

void track_dealloc(PyObject* self) {
  auto* o = reinterpret_cast<TrackObject*>(self);
  if (o->track != nullptr) {
    // Without the engine context the registration went with it (and the removal would stop
    // the process).
    if (engine_context_alive()) {
      if (o->audio) {
        ploxa_core_context_destroy_custom_audio_track(o->track);
      } else {
        ploxa_core_context_destroy_custom_video_track(o->track);
      }
    }
    // Runs whether or not the context is alive: only the registration depends on the context,
    // while the reference held by this object still has to be given back.
    release_native(o->track);
  }
  free_object(self);
}

PyObject* track_id(PyObject* self, void*) {
  auto* o = reinterpret_cast<TrackObject*>(self);
  char* id = o->audio ? ploxa_core_context_custom_audio_track_id(o->track)
                      : ploxa_core_context_custom_video_track_id(o->track);
  if (id == nullptr) return raise(PyExc_RuntimeError, "the track has no id");
  PyObject* text = PyUnicode_FromString(id);
  // The engine hands over a heap copy of the id, which is freed once Python has made its own
  // string. This order also covers a failed conversion: the buffer is freed and the null result
  // passes the exception on.
  std::free(id);
  return text;
}

PyGetSetDef kAudioTrackGetters[] = {
    {"id", &track_id, nullptr, "Returns the track id.\n\n:return: The audio track id\n:rtype: str",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyGetSetDef kVideoTrackGetters[] = {
    {"id", &track_id, nullptr, "Returns the track id.\n\n:return: The video track id\n:rtype: str",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Shared builder for the four types in this file. The method and getter tables must have static
// lifetime, since the finished type goes on pointing into them; the slot array itself is only
// needed during the call.
PyTypeObject* build(const char* name, const char* doc, int size, void* new_fn, void* dealloc,
                    PyMethodDef* methods, PyGetSetDef* getters) {
  // Slot id 0 ends the list, so a type without methods simply ends one entry early. The
  // conditional entry therefore has to stay last: any slot placed after it would be ignored for
  // the track types.
  PyType_Slot slots[] = {{Py_tp_doc, const_cast<char*>(doc)},
                         {Py_tp_new, new_fn},
                         {Py_tp_dealloc, dealloc},
                         {Py_tp_getset, getters},
                         {methods ? Py_tp_methods : 0, methods},
                         {0, nullptr}};
  // `Py_TPFLAGS_BASETYPE` is left out, so Python code cannot subclass these types and their
  // instances keep exactly the struct layout the casts expect.
  PyType_Spec spec = {name, size, 0, Py_TPFLAGS_DEFAULT, slots};
  return make_type(&spec);
}

}  // namespace

// Performs no type check, so the caller must already know that the object is a custom audio track.
// The pointer remains owned by the track object and is good only while that object lives.
void* custom_audio_track_ptr(PyObject* track) {
  return reinterpret_cast<TrackObject*>(track)->track;
}

// Because both track types share one struct, an audio track passed here would yield its pointer
// without any error; telling them apart is up to the caller.
void* custom_video_track_ptr(PyObject* track) {
  return reinterpret_cast<TrackObject*>(track)->track;
}

// Built on the first call and cached, so later calls return the same pointer. `track_new` depends
// on that when it checks that its argument is an audio source.
PyTypeObject* custom_audio_source_type() {
  static PyTypeObject* type = build(
      "ploxa.CustomAudioSource",
      "CustomAudioSource(sample_rate, channels, auto_silence=True)\n--\n\n"
      "This class represents a custom audio source. Custom audio sources are used\nto send audio "
      "to an audio track. See\n:func:`ploxa.CallClient.add_custom_audio_track`.\n\nThe audio "
      "format used by custom audio sources is 16-bit linear PCM.\n\n:param int sample_rate: The "
      "sample rate (e.g. 16000)\n:param int channels: The number of channels (1 for mono, 2 for "
      "stereo)\n:param bool auto_silence: If True (default), silence is automatically sent\n  "
      "when no audio frames are being written. If False, no audio is sent when\n  the source is "
      "idle.",
      sizeof(AudioSourceObject), reinterpret_cast<void*>(&audio_source_new),
      reinterpret_cast<void*>(&audio_source_dealloc), kAudioSourceMethods, kAudioSourceGetters);
  return type;
}

PyTypeObject* custom_video_source_type() {
  static PyTypeObject* type = build(
      "ploxa.CustomVideoSource",
      "CustomVideoSource(width, height, color_format='RGBA')\n--\n\n"
      "This class represents a custom video source. Custom video sources are used\nto send video "
      "frames to a video track. See\n:func:`ploxa.CallClient.add_custom_video_track`.",
      sizeof(VideoSourceObject), reinterpret_cast<void*>(&video_source_new),
      reinterpret_cast<void*>(&video_source_dealloc), kVideoSourceMethods, kVideoSourceGetters);
  return type;
}

// Passes a null method table: frames are written to the source, and the track itself exposes only
// its id.
PyTypeObject* custom_audio_track_type() {
  static PyTypeObject* type = build(
      "ploxa.CustomAudioTrack",
      "CustomAudioTrack(audio_source)\n--\n\n"
      "This class represents a custom audio track. Custom audio tracks need a\n"
      ":class:`CustomAudioSource` to write audio frames.\n\nCustom audio tracks can be used to "
      "send additional custom tracks or as the\nmain microphone track.",
      sizeof(TrackObject), reinterpret_cast<void*>(&track_new<true>),
      reinterpret_cast<void*>(&track_dealloc), nullptr, kAudioTrackGetters);
  return type;
}

// Differs from the audio track type in the `track_new` instantiation, the texts and the getter
// table; the struct and the dealloc are the same, with the stored flag steering the clean-up.
PyTypeObject* custom_video_track_type() {
  static PyTypeObject* type = build(
      "ploxa.CustomVideoTrack",
      "CustomVideoTrack(video_source)\n--\n\n"
      "This class represents a custom video track. Custom video tracks need a\n"
      ":class:`CustomVideoSource` to write video frames.\n\nCustom video tracks can be used to "
      "send additional custom tracks or as the\nmain camera track.",
      sizeof(TrackObject), reinterpret_cast<void*>(&track_new<false>),
      reinterpret_cast<void*>(&track_dealloc), nullptr, kVideoTrackGetters);
  return type;
}

}  // namespace ploxa::python
