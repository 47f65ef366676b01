// The call operations that change the client's own settings, act on other participants and
// send messages, and the telephony and custom track operations. Each follows one pattern:
// argument types, release check, conversions, request id and completion, one non-blocking
// export call, None returned.
#include <cctype>

#include "call_client.h"
#include "json_convert.h"
#include "module.h"

namespace ploxa::python {
namespace {

using TextExport = void (*)(PloxaCallClient*, PloxaRequestId, const char*);

// An operation with one JSON argument; `optional`: None is handed over as a null pointer.
PyObject* json_op(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                  const char** kw, TextExport fn, bool optional,
                  CompletionForm form = CompletionForm::OneParam,
                  bool (*check)(const nlohmann::json&, const char*) = nullptr) {
  // An argument after the bar in the format that the caller leaves out is not written by the
  // parser, so both pointers start as null and later steps have to cope with null as well as None.
  PyObject* value = nullptr;
  PyObject* completion = nullptr;
  if (!parse_args(args, kwargs, format, kw, &value, &completion)) return nullptr;
  // The release check comes after parsing but before conversion. A wrong argument count is
  // therefore reported even on a released client, while a value that cannot become JSON is
  // reported just when the client is still live.
  if (check_released(self) == nullptr) return nullptr;
  std::optional<std::string> text;
  // With `optional` set, None leaves `text` empty and the export gets a null pointer. Without it,
  // None goes through to_json like other values, and the export receives its JSON text.
  if (!(optional && is_none(value))) {
    auto json = to_json(value == nullptr ? Py_None : value);
    if (!json) return nullptr;
    // The check gets the first keyword name, so that its message can point at the argument the
    // caller wrote. It must set a Python exception before returning false, because the null
    // returned here tells the interpreter that one is pending.
    if (check != nullptr && !check(*json, kw[0])) return nullptr;
    text = json_text(*json);
  }
  // The lambda captures `text` by reference and the pointer it passes is into that string, so the
  // export call has to happen before finish_call returns.
  return finish_call(self, form, completion, [&](PloxaCallClient* handle, std::uint64_t id) {
    fn(handle, id, text ? text->c_str() : nullptr);
  });
}

// An operation with one text argument; `optional`: None is handed over as a null pointer.
PyObject* text_op(PyObject* self, PyObject* args, PyObject* kwargs, const char* format,
                  const char** kw, const char* name, const char* nul_text, TextExport fn,
                  bool optional) {
  PyObject* value = nullptr;
  PyObject* completion = nullptr;
  if (!parse_args(args, kwargs, format, kw, &value, &completion)) return nullptr;
  std::optional<std::string> text;
  // Text is converted before the release check, the reverse of json_op: a wrong type is reported
  // first, even on a released client. The optional form reports failure through its return value,
  // because an empty `text` is a valid result there.
  if (optional) {
    if (!arg_optional_text(value, name, text)) return nullptr;
  } else {
    text = arg_text(value, name);
    if (!text) return nullptr;
  }
  if (check_released(self) == nullptr) return nullptr;
  // The export reads up to the first NUL, so a Python string "ab\0cd" would arrive as "ab". It is
  // refused with `nul_text` instead of being cut short.
  if (text && !no_nul(*text, nul_text)) return nullptr;
  return finish_call(self, CompletionForm::OneParam, completion,
                     [&](PloxaCallClient* handle, std::uint64_t id) {
                       fn(handle, id, text ? text->c_str() : nullptr);
                     });
}

// The engine's limit on an app message's JSON text: what one signalling message carries, less
// room for the envelopes around it (the tests hold the two equal).
constexpr std::size_t kMaxAppMessageBytes = 16 * 1024 * 1024 - 64 * 1024;

// A message certainly over the limit is refused here, before it is converted or copied: the
// engine would refuse it too, only after converting and copying it several times over.
bool within_app_message_limit(std::size_t at_least) {
  // The limit is 16777216 - 65536 = 16711680 bytes, and a size of exactly that passes. The
  // argument is a lower bound, so true means "not certainly too large"; the exact decision stays
  // with the engine.
  if (at_least <= kMaxAppMessageBytes) return true;
  raise(PyExc_ValueError,
        fmt::format("App message too large: at least {} bytes of JSON, at most {} can be sent",
                    at_least, kMaxAppMessageBytes));
  return false;
}

// Any hyphenated, simple, braced or URN form of a UUID, hex digits in either case.
bool is_uuid(std::string_view text) {
  // The URN form is 9 prefix characters plus 36, hence 45. The prefix must be wholly lower or
  // wholly upper case: "Urn:uuid:" is not stripped, and the text then fails the length test for
  // 36.
  if (text.size() == 45 && (text.substr(0, 9) == "urn:uuid:" || text.substr(0, 9) == "URN:UUID:")) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    // Braces add two characters to the 36 of the hyphenated form. Braces around 32 bare digits
    // give 34 characters, which matches no branch and is refused.
    text = text.substr(1, 36);
  }
  // isxdigit is undefined for negative values other than EOF, and a byte of a non-ASCII character
  // can be negative as a plain char, hence the cast.
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  // This is the simple form, digits without hyphens. Text that had a URN prefix or braces removed
  // is 36 long by now, so it skips this branch and must be hyphenated.
  if (text.size() == 32) {
    for (char c : text) {
      if (!hex(c)) return false;
    }
    return true;
  }
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The groups are 8-4-4-4-12 digits, which puts the hyphens at indexes 8, 13, 18 and 23. A
    // hyphen elsewhere fails the hex test, and a digit in one of these places fails the hyphen
    // test. The version and variant digits are not examined.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !hex(text[i])) return false;
  }
  return true;
}

// add/update of a custom track: name, track and, for audio, the ignore flag.
template <bool Audio>
PyObject* custom_track_op(
    PyObject* self, PyObject* args, PyObject* kwargs, const char* format, const char** kw,
    std::conditional_t<Audio,
                       void (*)(PloxaCallClient*, PloxaRequestId, const char*, void*, int32_t),
                       void (*)(PloxaCallClient*, PloxaRequestId, const char*, void*)>
        fn) {
  PyObject *name_arg = nullptr, *track = nullptr, *ignore_arg = nullptr, *completion = nullptr;
  // The number of pointers has to match the number of O's in the caller's format: four for audio,
  // three for video. For video `ignore_arg` stays null and is not looked at again.
  if constexpr (Audio) {
    if (!parse_args(args, kwargs, format, kw, &name_arg, &track, &ignore_arg, &completion)) {
      return nullptr;
    }
  } else {
    if (!parse_args(args, kwargs, format, kw, &name_arg, &track, &completion)) return nullptr;
  }
  auto name = arg_text(name_arg, "track_name");
  if (!name) return nullptr;
  PyTypeObject* track_type = Audio ? custom_audio_track_type() : custom_video_track_type();
  // The type test must precede the lambda below, which takes the native pointer out of `track` on
  // the assumption that it is an instance of the matching track type.
  if (!arg_instance(track, track_type, Audio ? "audio_track" : "video_track")) return nullptr;
  // Three states are needed: true, false and not given. A plain bool would lose the last one,
  // which the audio export is told about separately.
  std::optional<bool> ignore;
  if (Audio && !arg_optional_bool(ignore_arg, "ignore_audio_level", ignore)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  if (!no_nul(*name, "invalid track name string")) return nullptr;
  // `keep` spans the finish_call below, during which the lambda still reads the native pointer out
  // of `track`.
  Ref keep = Ref::borrow(track);
  return finish_call(self, CompletionForm::OneParam, completion,
                     [&](PloxaCallClient* handle, std::uint64_t id) {
                       if constexpr (Audio) {
                         // The C interface has no optional bool, so the flag is encoded as an
                         // integer: True gives 1, False gives 0 and no value gives -1.
                         const int32_t flag = ignore ? (*ignore ? 1 : 0) : -1;
                         fn(handle, id, name->c_str(), custom_audio_track_ptr(track), flag);
                       } else {
                         fn(handle, id, name->c_str(), custom_video_track_ptr(track));
                       }
                     });
}

}  // namespace

// ---- Settings, participants and messages -------------------------------------------------

PyObject* cc_set_proxy_url(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Both arguments are optional. None as the URL reaches the export as a null pointer, which
  // differs from an empty string: that one arrives as a pointer to "".
  static const char* kw[] = {"proxy_url", "completion", nullptr};
  return text_op(self, args, kwargs, "|OO:set_proxy_url", kw, "proxy_url",
                 "invalid proxy URL string", &ploxa_core_call_client_set_proxy_url, true);
}

PyObject* cc_set_ice_config(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The configuration takes the optional path of json_op, so None becomes a null pointer and not
  // the JSON text for null.
  static const char* kw[] = {"ice_config", "completion", nullptr};
  return json_op(self, args, kwargs, "|OO:set_ice_config", kw,
                 &ploxa_core_call_client_set_ice_config, true);
}

// Has its own body because it accepts no completion, whereas text_op parses one for its callers.
// The request still gets an id, and finish_call is told through CompletionForm::None that nobody
// is to be notified.
PyObject* cc_set_user_name(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"user_name", nullptr};
  PyObject* value = nullptr;
  if (!parse_args(args, kwargs, "O:set_user_name", kw, &value)) return nullptr;
  auto name = arg_text(value, "user_name");
  if (!name) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  if (!no_nul(*name, "invalid user name string")) return nullptr;
  return finish_call(self, CompletionForm::None, nullptr, [&](PloxaCallClient* handle, auto id) {
    ploxa_core_call_client_set_user_name(handle, id, name->c_str());
  });
}

PyObject* cc_update_remote_participants(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The argument is required and `optional` is false, so the export gets a JSON text even when the
  // caller passes None.
  static const char* kw[] = {"remote_participants", "completion", nullptr};
  return json_op(self, args, kwargs, "O|O:update_remote_participants", kw,
                 &ploxa_core_call_client_update_remote_participants, false);
}

// Does not use json_op because the ids go through to_json_list instead of to_json. The order of
// steps is the same: on a released client the release error comes before one about the list.
PyObject* cc_eject_remote_participants(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"ids", "completion", nullptr};
  PyObject *ids = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "O|O:eject_remote_participants", kw, &ids, &completion)) {
    return nullptr;
  }
  if (check_released(self) == nullptr) return nullptr;
  auto json = to_json_list(ids);
  if (!json) return nullptr;
  const std::string text = json_text(*json);
  return finish_call(self, CompletionForm::OneParam, completion, [&](PloxaCallClient* h, auto id) {
    ploxa_core_call_client_eject_remote_participants(h, id, text.c_str());
  });
}

// Written out instead of using json_op because the converted value is needed twice: as text for
// the engine and, afterwards, as the settings recorded on the client object.
PyObject* cc_update_inputs(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"input_settings", "completion", nullptr};
  PyObject* value = nullptr;
  PyObject* completion = nullptr;
  if (!parse_args(args, kwargs, "O|O:update_inputs", kw, &value, &completion)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  auto json = to_json(value);
  if (!json) return nullptr;
  // Unlike the check that json_op can run, this one also takes the client, so it does not fit that
  // function's `check` parameter. It runs before the text is made, so refused settings reach
  // neither the engine nor the record.
  if (!check_input_settings(self, *json, "input_settings")) return nullptr;
  const std::string text = json_text(*json);
  PyObject* done = finish_call(self, CompletionForm::OneParam, completion,
                               [&](PloxaCallClient* handle, std::uint64_t id) {
                                 ploxa_core_call_client_update_inputs(handle, id, text.c_str());
                               });
  // A null result means an exception is pending, and the recorded settings are then left as they
  // were. Otherwise they are recorded as soon as the request is handed over, without waiting for
  // its completion to report an outcome.
  if (done != nullptr) record_input_settings(self, *json);
  return done;
}

PyObject* cc_update_publishing(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"publishing_settings", "completion", nullptr};
  // The completion form is spelled out, though it equals the default, because the check follows it
  // in the parameter list. check_publishing_values sees the converted JSON before it is turned
  // into text.
  return json_op(self, args, kwargs, "O|O:update_publishing", kw,
                 &ploxa_core_call_client_update_publishing, false, CompletionForm::OneParam,
                 &check_publishing_values);
}

// The two arguments are independent and either may be left out. With neither given the request is
// still made, with two null pointers.
PyObject* cc_update_subscriptions(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"participant_settings", "profile_settings", "completion", nullptr};
  PyObject *participants = nullptr, *profiles = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "|OOO:update_subscriptions", kw, &participants, &profiles,
                  &completion)) {
    return nullptr;
  }
  if (check_released(self) == nullptr) return nullptr;
  std::optional<std::string> participants_text, profiles_text;
  // Each argument is paired with the address of its own result. The loop variables are copies, but
  // writing through `text` still fills the variable outside the loop.
  for (auto [value, text] :
       {std::pair{participants, &participants_text}, std::pair{profiles, &profiles_text}}) {
    if (is_none(value)) continue;
    auto json = to_json(value);
    // A failure in either argument ends the operation before a request exists, so the engine does
    // not see the participant settings alone when the profile settings are the bad part.
    if (!json) return nullptr;
    *text = json_text(*json);
  }
  return finish_call(self, CompletionForm::OneParam, completion, [&](PloxaCallClient* h, auto id) {
    ploxa_core_call_client_update_subscriptions(
        h, id, participants_text ? participants_text->c_str() : nullptr,
        profiles_text ? profiles_text->c_str() : nullptr);
  });
}

PyObject* cc_update_subscription_profiles(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Here the profile settings are required, while update_subscriptions lets them be left out. None
  // is converted to JSON and not handed over as a null pointer.
  static const char* kw[] = {"profile_settings", "completion", nullptr};
  return json_op(self, args, kwargs, "O|O:update_subscription_profiles", kw,
                 &ploxa_core_call_client_update_subscription_profiles, false);
}

PyObject* cc_update_permissions(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The permissions are converted as they are, without a check on this side; json_op is given no
  // `check`, so a value that converts is passed on.
  static const char* kw[] = {"permissions", "completion", nullptr};
  return json_op(self, args, kwargs, "O|O:update_permissions", kw,
                 &ploxa_core_call_client_update_permissions, false);
}

PyObject* cc_send_app_message(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"message", "participant_id", "completion", nullptr};
  PyObject *message = nullptr, *participant_arg = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "O|OO:send_app_message", kw, &message, &participant_arg,
                  &completion)) {
    return nullptr;
  }
  std::optional<std::string> participant;
  if (!arg_optional_text(participant_arg, "participant_id", participant)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  // This compares with the None object itself. Falsy messages such as 0, "" or an empty list go on
  // to the conversion, and so does a container that holds None.
  if (message == Py_None) return raise(PyExc_ValueError, "invalid app message 'None'");
  // Without an id the test is skipped and the export gets a null pointer. An id that is given must
  // have one of the UUID forms: "" fails on its length, and so does "*".
  if (participant && !is_uuid(*participant)) {
    return raise(PyExc_ValueError, fmt::format("invalid participant ID '{}'", *participant));
  }
  // Measuring comes after the id test, so a bad id is reported even when the message is too large
  // as well. within_app_message_limit has set the exception when it returns false.
  if (!within_app_message_limit(json_size_at_least(message, kMaxAppMessageBytes))) {
    return nullptr;
  }
  auto json = to_json(message);
  if (!json) return nullptr;
  const std::string text = json_text(*json);
  if (participant && !no_nul(*participant, "invalid participant ID string")) return nullptr;
  return finish_call(self, CompletionForm::OneParam, completion, [&](PloxaCallClient* h, auto id) {
    ploxa_core_call_client_send_app_message(h, id, text.c_str(),
                                            participant ? participant->c_str() : nullptr);
  });
}

// The size test comes first here, even before the release check, because arg_text already copies
// the text. An oversized message on a released client is therefore reported as too large.
PyObject* cc_send_veltrano_chat_message(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* kw[] = {"message", "user_name", "completion", nullptr};
  PyObject *message_arg = nullptr, *user_arg = nullptr, *completion = nullptr;
  if (!parse_args(args, kwargs, "O|OO:send_veltrano_chat_message", kw, &message_arg, &user_arg,
                  &completion)) {
    return nullptr;
  }
  // The chat record holds the message and the user name as JSON strings.
  const bool texts =
      PyUnicode_Check(message_arg) && (is_none(user_arg) || PyUnicode_Check(user_arg));
  // Both strings count towards one limit. A message of at least 16000000 bytes with a user name of
  // at least 1000000 gives 17000000, above 16711680, though each would fit alone. If either
  // argument has the wrong type the sum is skipped, and the conversions below report the type.
  if (texts && !within_app_message_limit(
                   json_size_at_least(message_arg, kMaxAppMessageBytes) +
                   (is_none(user_arg) ? 0 : json_size_at_least(user_arg, kMaxAppMessageBytes)))) {
    return nullptr;
  }
  auto message = arg_text(message_arg, "message");
  if (!message) return nullptr;
  std::optional<std::string> user;
  if (!arg_optional_text(user_arg, "user_name", user)) return nullptr;
  if (check_released(self) == nullptr) return nullptr;
  if (!no_nul(*message, "invalid message")) return nullptr;
  if (user && !no_nul(*user, "invalid user name string")) return nullptr;
  return finish_call(self, CompletionForm::OneParam, completion, [&](PloxaCallClient* h, auto id) {
    ploxa_core_call_client_send_veltrano_chat_message(h, id, message->c_str(),
                                                      user ? user->c_str() : nullptr, nullptr);
  });
}

// ---- Dial-out, SIP, DTMF -----------------------------------------------------------------

PyObject* cc_start_dialout(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The completion uses the two-parameter form, unlike the other operations here that take one; a
  // change to the form changes how callers' completions are called.
  static const char* kw[] = {"settings", "completion", nullptr};
  return json_op(self, args, kwargs, "O|O:start_dialout", kw, &ploxa_core_call_client_start_dialout,
                 false, CompletionForm::TwoParams);
}

PyObject* cc_stop_dialout(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The participant id is required, and text without a NUL is handed on as it is; the UUID forms
  // that send_app_message insists on are not tested here.
  static const char* kw[] = {"participant_id", "completion", nullptr};
  return text_op(self, args, kwargs, "O|O:stop_dialout", kw, "participant_id",
                 "invalid participant ID string", &ploxa_core_call_client_stop_dialout, false);
}

PyObject* cc_sip_call_transfer(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The settings are required and go to the engine as JSON, with no check of their fields on this
  // side.
  static const char* kw[] = {"settings", "completion", nullptr};
  return json_op(self, args, kwargs, "O|O:sip_call_transfer", kw,
                 &ploxa_core_call_client_sip_call_transfer, false);
}

PyObject* cc_sip_refer(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Follows the same path as sip_call_transfer and differs in the export it calls, so the two stay
  // separate requests to the engine.
  static const char* kw[] = {"settings", "completion", nullptr};
  return json_op(self, args, kwargs, "O|O:sip_refer", kw, &ploxa_core_call_client_sip_refer, false);
}

PyObject* cc_send_dtmf(PyObject* self, PyObject* args, PyObject* kwargs) {
  // One settings object carries the whole request, so a new field in it needs no change here as
  // long as to_json can convert it.
  static const char* kw[] = {"settings", "completion", nullptr};
  return json_op(self, args, kwargs, "O|O:send_dtmf", kw, &ploxa_core_call_client_send_dtmf, false);
}

// ---- Custom tracks -------------------------------------------------------------------------

PyObject* cc_add_custom_audio_track(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The names must stand in the order in which custom_track_op lists its pointers: name, track,
  // ignore flag, completion. The bar after "OO" makes the last two optional, and leaving out the
  // flag sends -1.
  static const char* kw[] = {"track_name", "audio_track", "ignore_audio_level", "completion",
                             nullptr};
  return custom_track_op<true>(self, args, kwargs, "OO|OO:add_custom_audio_track", kw,
                               &ploxa_core_call_client_add_custom_audio_track);
}

PyObject* cc_update_custom_audio_track(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Takes the same arguments as the add operation. Leaving out the flag sends -1 again and not the
  // value given when the track was added, since nothing is remembered here.
  static const char* kw[] = {"track_name", "audio_track", "ignore_audio_level", "completion",
                             nullptr};
  return custom_track_op<true>(self, args, kwargs, "OO|OO:update_custom_audio_track", kw,
                               &ploxa_core_call_client_update_custom_audio_track);
}

PyObject* cc_remove_custom_audio_track(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Removal needs just the name, so it goes through text_op and no track object is involved.
  static const char* kw[] = {"track_name", "completion", nullptr};
  return text_op(self, args, kwargs, "O|O:remove_custom_audio_track", kw, "track_name",
                 "invalid track name string", &ploxa_core_call_client_remove_custom_audio_track,
                 false);
}

PyObject* cc_add_custom_video_track(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Video has no ignore flag, so there are three names and the format has three O's. This must
  // agree with the `false` branch of custom_track_op, which passes three pointers.
  static const char* kw[] = {"track_name", "video_track", "completion", nullptr};
  return custom_track_op<false>(self, args, kwargs, "OO|O:add_custom_video_track", kw,
                                &ploxa_core_call_client_add_custom_video_track);
}

PyObject* cc_update_custom_video_track(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The track object is required for an update too, and it must be a video track: an audio track
  // is refused by the type test before the engine is called.
  static const char* kw[] = {"track_name", "video_track", "completion", nullptr};
  return custom_track_op<false>(self, args, kwargs, "OO|O:update_custom_video_track", kw,
                                &ploxa_core_call_client_update_custom_video_track);
}

PyObject* cc_remove_custom_video_track(PyObject* self, PyObject* args, PyObject* kwargs) {
  // The NUL message is the same as in custom_track_op, so a bad track name reads alike in the add,
  // update and remove operations.
  static const char* kw[] = {"track_name", "completion", nullptr};
  return text_op(self, args, kwargs, "O|O:remove_custom_video_track", kw, "track_name",
                 "invalid track name string", &ploxa_core_call_client_remove_custom_video_track,
                 false);
}

}  // namespace ploxa::python
