// Recording, live streaming and transcription operations, with the three records the binding
// writes itself.
#include "call_client.h"
#include "json_convert.h"
#include "ploxa/wire_json/wire_json.h"

namespace ploxa::python {

// Which endpoints a live stream goes to: "preset" first, then the one list it names.
struct LiveStreamEndpoints {
  // Names the list that is filled: "preconfigured" or "rtmpUrls". Build values through the two
  // functions below, which set the name and its list together; a value put together by hand could
  // name a list that is empty.
  std::string preset;
  std::optional<std::vector<nlohmann::json>> pre_configured_endpoints;
  std::optional<std::vector<nlohmann::json>> rtmp_urls;

  // The values are given in the order of the fields, so reordering the fields would put the items
  // in the wrong list without a compile error, both lists having the same type.
  static LiveStreamEndpoints preconfigured(std::vector<nlohmann::json> items) {
    return {"preconfigured", std::move(items), std::nullopt};
  }
  static LiveStreamEndpoints rtmp(std::vector<nlohmann::json> items) {
    return {"rtmpUrls", std::nullopt, std::move(items)};
  }
};

// The list that is not set is left out of the text instead of being written as null. One RTMP item
// x gives {"preset":"rtmpUrls","rtmpUrls":[x]}. A list that is set but empty is still written, as
// [].
constexpr auto wire_record(wire_json::Tag<LiveStreamEndpoints>) {
  using namespace wire_json;
  return record<LiveStreamEndpoints>(
      "LiveStreamEndpoints", field<&LiveStreamEndpoints::preset>("preset"),
      field<&LiveStreamEndpoints::pre_configured_endpoints>("preConfiguredEndpoints", kSkipIfNone),
      field<&LiveStreamEndpoints::rtmp_urls>("rtmpUrls", kSkipIfNone));
}

// The endpoints are required and have no skip flag in the record below. The other fields are
// optional, and an empty one leaves its key out, so the engine can tell "not given" from a given
// value such as forceNew false.
struct StartLiveStreamProperties {
  LiveStreamEndpoints endpoints;
  std::optional<nlohmann::json> streaming_settings;
  std::optional<std::string> stream_id;
  std::optional<bool> force_new;
};

constexpr auto wire_record(wire_json::Tag<StartLiveStreamProperties>) {
  using namespace wire_json;
  using P = StartLiveStreamProperties;
  return record<P>("StartLiveStreamProperties", field<&P::endpoints>("endpoints"),
                   field<&P::streaming_settings>("streamingSettings", kSkipIfNone),
                   field<&P::stream_id>("streamId", kSkipIfNone),
                   field<&P::force_new>("forceNew", kSkipIfNone));
}

// The same idea as for a live stream but without endpoints, so all its fields may be empty and the
// text is then an object without keys.
struct StartRecordingProperties {
  std::optional<nlohmann::json> streaming_settings;
  // Filled from the Python argument `stream_id`, but written under the key "instanceId", whereas a
  // live stream writes its id as "streamId". Keep the two apart when changing either record.
  std::optional<std::string> instance_id;
  std::optional<bool> force_new;
};

constexpr auto wire_record(wire_json::Tag<StartRecordingProperties>) {
  using namespace wire_json;
  using P = StartRecordingProperties;
  return record<P>("StartRecordingProperties",
                   field<&P::streaming_settings>("streamingSettings", kSkipIfNone),
                   field<&P::instance_id>("instanceId", kSkipIfNone),
                   field<&P::force_new>("forceNew", kSkipIfNone));
}

namespace {

using StreamExport = void (*)(PloxaCallClient*, PloxaRequestId, const char*, const char*);

// Splits a Python list into separate JSON values for the endpoint records. An empty result means
// that the conversion failed and an exception is pending; an empty list gives an empty vector. The
// final get needs a JSON array, which to_json_list has to supply.
std::optional<std::vector<nlohmann::json>> list_items(PyObject* value) {
  auto json = to_json_list(value);
  if (!json) return std::nullopt;
  return json->get<std::vector<nlohmann::json>>();
}

// A stream id given: the NUL-terminated copy, or an internal error for a NUL inside.
bool stream_id_text(const std::optional<std::string>& id, const char* what) {
  // A missing id passes, since it is sent as a null pointer and has no text to test. False means
  // that the caller must return null at once.
  return !id || no_nul(*id, what);
}

// The pointer belongs to `text`, so the optional has to outlive the export call; do not pass a
// temporary whose pointer is kept. An id given as "" yields a pointer to an empty string, not
// null.
const char* c_str(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

// Serves both start operations. `rtmp` selects the keyword table and the kind of endpoint record,
// so it must agree with the function name inside `format`, which is used in error messages.
PyObject* start_live_stream(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                            bool rtmp) {
  // The two tables differ in their first name alone. The order of the names is the order of the
  // pointers handed to parse_args, so a change in one table has to be made in the other as well.
  static const char* kw_endpoints[] = {"endpoints", "streaming_settings", "stream_id",
                                       "force_new", "completion",         nullptr};
  static const char* kw_rtmp[] = {"rtmp_urls", "streaming_settings", "stream_id",
                                  "force_new", "completion",         nullptr};
  PyObject *list = nullptr, *settings = nullptr, *stream_arg = nullptr, *force_arg = nullptr,
           *completion = nullptr;
  if (!parse_args(args, kwargs, format, rtmp ? kw_rtmp : kw_endpoints, &list, &settings,
                  &stream_arg, &force_arg, &completion)) {
    return nullptr;
  }
  std::optional<std::string> stream_id;
  if (!arg_optional_text(stream_arg, "stream_id", stream_id)) return nullptr;
  std::optional<bool> force_new;
  if (!arg_optional_bool(force_arg, "force_new", force_new)) return nullptr;
  // On a released client a bad list is therefore reported as such, while bad streaming settings,
  // converted further down, give way to the release error.
  auto items = list_items(list);  // before the release check
  if (!items) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  StartLiveStreamProperties properties;
  // The items are moved out, so `items` must not be read after this statement.
  properties.endpoints = rtmp ? LiveStreamEndpoints::rtmp(std::move(*items))
                              : LiveStreamEndpoints::preconfigured(std::move(*items));
  // Without settings the field stays empty and "streamingSettings" is missing from the text,
  // instead of appearing as null.
  if (!is_none(settings)) {
    auto json = to_json(settings);
    if (!json) return nullptr;
    properties.streaming_settings = std::move(*json);
  }
  // The id travels inside the JSON text here and not as a C string of its own, which is why the
  // NUL test made by update_stream has no counterpart in this function.
  properties.stream_id = stream_id;
  properties.force_new = force_new;
  const std::string text = wire_json::to_text(properties);
  return finish_call(self, CompletionForm::OneParam, completion, [&](PloxaCallClient* h, auto id) {
    ploxa_core_call_client_start_live_stream(h, id, text.c_str());
  });
}

// update_recording and update_live_stream.
PyObject* update_stream(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                        StreamExport fn) {
  // The settings are required, the stream id is not. Both operations share this table, so a
  // keyword renamed here changes for recordings and live streams alike.
  static const char* kw[] = {"update_settings", "stream_id", "completion", nullptr};
  PyObject *settings = nullptr, *stream_arg = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, format, kw, &settings, &stream_arg, &completion)) return nullptr;
  std::optional<std::string> stream_id;
  if (!arg_optional_text(stream_arg, "stream_id", stream_id)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  // Tested before the settings are converted, so if both arguments are bad the error is about the
  // id. change_endpoints has the opposite order.
  if (!stream_id_text(stream_id, "invalid stream id string")) return nullptr;
  auto json = to_json(settings);
  if (!json) return nullptr;
  const std::string text = json_text(*json);
  return finish_call(self, CompletionForm::OneParam, completion, [&](PloxaCallClient* h, auto id) {
    fn(h, id, text.c_str(), c_str(stream_id));
  });
}

// add_live_streaming_endpoints and remove_live_streaming_endpoints.
PyObject* change_endpoints(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                           StreamExport fn) {
  // Add and remove build the same text and differ just in the export they are given, so an
  // endpoint is described in the same way for both.
  static const char* kw[] = {"endpoints", "stream_id", "completion", nullptr};
  PyObject *list = nullptr, *stream_arg = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, format, kw, &list, &stream_arg, &completion)) return nullptr;
  std::optional<std::string> stream_id;
  if (!arg_optional_text(stream_arg, "stream_id", stream_id)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  // Unlike in start_live_stream, the list is converted after the release check, so a released
  // client is reported before a bad list.
  auto items = list_items(list);
  if (!items) return nullptr;
  // The record is built as "preconfigured" in both operations; the RTMP form is used when a stream
  // is started and has no path through here.
  const std::string text =
      wire_json::to_text(LiveStreamEndpoints::preconfigured(std::move(*items)));
  if (!stream_id_text(stream_id, "invalid stream id string")) return nullptr;
  return finish_call(self, CompletionForm::OneParam, completion, [&](PloxaCallClient* h, auto id) {
    fn(h, id, text.c_str(), c_str(stream_id));
  });
}

// stop_recording and stop_live_stream.
PyObject* stop_stream(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                      void (*fn)(PloxaCallClient*, PloxaRequestId, const char*)) {
  // Both arguments are optional. Without an id the export gets a null pointer, and the request is
  // made all the same.
  static const char* kw[] = {"stream_id", "completion", nullptr};
  PyObject *stream_arg = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, format, kw, &stream_arg, &completion)) return nullptr;
  std::optional<std::string> stream_id;
  if (!arg_optional_text(stream_arg, "stream_id", stream_id)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  if (!stream_id_text(stream_id, "invalid stream id string")) return nullptr;
  return finish_call(self, CompletionForm::OneParam, completion,
                     [&](PloxaCallClient* h, auto id) { fn(h, id, c_str(stream_id)); });
}

}  // namespace

// Builds its record directly, as there are no endpoints to choose. The Python keyword is
// `stream_id`, but its value ends up in the record's `instance_id`.
PyObject* cc_start_recording(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"streaming_settings", "stream_id", "force_new", "completion", nullptr};
  PyObject *settings = nullptr, *stream_arg = nullptr, *force_arg = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "|OOOO:start_recording", kw, &settings, &stream_arg, &force_arg,
                  &completion)) {
    return nullptr;
  }
  StartRecordingProperties properties;
  // The converted values are written straight into the record. On a failure the half-filled record
  // is dropped with the function, and nothing has been sent.
  if (!arg_optional_text(stream_arg, "stream_id", properties.instance_id)) return nullptr;
  if (!arg_optional_bool(force_arg, "force_new", properties.force_new)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  if (!is_none(settings)) {
    auto json = to_json(settings);
    if (!json) return nullptr;
    properties.streaming_settings = std::move(*json);
  }
  const std::string text = wire_json::to_text(properties);
  // The completion takes the two-parameter form here, while starting a live stream uses the
  // one-parameter form. The id needs no separate NUL test because it is part of the JSON text.
  return finish_call(self, CompletionForm::TwoParams, completion, [&](PloxaCallClient* h, auto id) {
    ploxa_core_call_client_start_recording(h, id, text.c_str());
  });
}

PyObject* cc_stop_recording(PyObject* self, PyObject* args, PyObject* kwargs) {
  return stop_stream(self, args, kwargs, "|OO:stop_recording",
                     &ploxa_core_call_client_stop_recording);
}

PyObject* cc_update_recording(PyObject* self, PyObject* args, PyObject* kwargs) {
  return update_stream(self, args, kwargs, "O|OO:update_recording",
                       &ploxa_core_call_client_update_recording);
}

PyObject* cc_start_live_stream_with_endpoints(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The `false` selects the `endpoints` keyword and the preconfigured record. One argument is
  // required and four are optional, matching the five pointers in start_live_stream.
  return start_live_stream(self, args, kwargs, "O|OOOO:start_live_stream_with_endpoints", false);
}

PyObject* cc_start_live_stream_with_rtmp_urls(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The `true` selects the `rtmp_urls` keyword, and the items are written under "rtmpUrls". The
  // remaining arguments are handled as for preconfigured endpoints.
  return start_live_stream(self, args, kwargs, "O|OOOO:start_live_stream_with_rtmp_urls", true);
}

PyObject* cc_stop_live_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
  return stop_stream(self, args, kwargs, "|OO:stop_live_stream",
                     &ploxa_core_call_client_stop_live_stream);
}

PyObject* cc_update_live_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
  return update_stream(self, args, kwargs, "O|OO:update_live_stream",
                       &ploxa_core_call_client_update_live_stream);
}

PyObject* cc_add_live_streaming_endpoints(PyObject* self, PyObject* args, PyObject* kwargs) {
  return change_endpoints(self, args, kwargs, "O|OO:add_live_streaming_endpoints",
                          &ploxa_core_call_client_add_live_streaming_endpoints);
}

PyObject* cc_remove_live_streaming_endpoints(PyObject* self, PyObject* args, PyObject* kwargs) {
  return change_endpoints(self, args, kwargs, "O|OO:remove_live_streaming_endpoints",
                          &ploxa_core_call_client_remove_live_streaming_endpoints);
}

// With no settings the export gets a null pointer. This differs from start_recording, which sends
// a JSON object even when it has no fields to put in it.
PyObject* cc_start_transcription(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"settings", "completion", nullptr};
  PyObject *settings = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "|OO:start_transcription", kw, &settings, &completion)) {
    return nullptr;
  }
  if (check_released(self) == nullptr) return nullptr;
  std::optional<std::string> text;
  if (!is_none(settings)) {
    auto json = to_json(settings);
    if (!json) return nullptr;
    text = json_text(*json);
  }
  return finish_call(self, CompletionForm::OneParam, completion, [&](PloxaCallClient* h, auto id) {
    ploxa_core_call_client_start_transcription(h, id, c_str(text));
  });
}

// There is no id to choose a transcription by; the completion is the sole argument, and with
// nothing to convert the release check leads straight to the request.
PyObject* cc_stop_transcription(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"completion", nullptr};
  PyObject* completion = nullptr;
  if (!parse_args(args, kwargs, "|O:stop_transcription", kw, &completion)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  return finish_call(self, CompletionForm::OneParam, completion, [&](PloxaCallClient* h, auto id) {
    ploxa_core_call_client_stop_transcription(h, id);
  });
}

// Both values are separate parameters of the export and can be null independently. An empty
// participant list is not the same as none: it is sent as the text [], while None is sent as a
// null pointer.
PyObject* cc_update_transcription(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"participants", "instance_id", "completion", nullptr};
  PyObject *participants = nullptr, *instance_arg = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "|OOO:update_transcription", kw, &participants, &instance_arg,
                  &completion)) {
    return nullptr;
  }
  std::optional<std::string> instance_id;
  if (!arg_optional_text(instance_arg, "instance_id", instance_id)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  std::optional<std::string> list_text;
  if (!is_none(participants)) {
    auto json = to_json_list(participants);
    if (!json) return nullptr;
    list_text = json_text(*json);
  }
  // The id is tested last, after the list has been converted, so a bad list is reported first. It
  // is passed as a C string, and a NUL inside would cut it short.
  if (instance_id && !no_nul(*instance_id, "invalid instance ID string")) return nullptr;
  return finish_call(self, CompletionForm::OneParam, completion, [&](PloxaCallClient* h, auto id) {
    ploxa_core_call_client_update_transcription(h, id, c_str(list_text), c_str(instance_id));
  });
}

}  // namespace ploxa::python
