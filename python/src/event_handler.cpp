// `EventHandler`: the base class an application subclasses to receive a client's events; one
// method per event, each doing nothing by default.
#include <array>
#include <utility>

#include "module.h"

namespace ploxa::python {
namespace {

struct HandlerMethod {
  const char* name;
  std::array<const char*, 3> params;  // null-terminated parameter names
  const char* doc;                    // text signature, marker and body
};

#define PLOXA_SIG(name, sig) name "($self, " sig ")\n--\n\n"

const HandlerMethod kHandlerMethods[] = {
    {"on_active_speaker_changed",
     {"participant"},
     PLOXA_SIG("on_active_speaker_changed",
               "participant") "Event emitted when the active speaker of the call has "
                              "changed.\n\n:param Mapping[str, Any] "
                              "participant: See `Participant` in docs/python.md"},
    {"on_app_message",
     {"message", "sender"},
     PLOXA_SIG("on_app_message",
               "message, sender") "Event emitted when a custom app message is received from "
                                  "another\nparticipant or via the "
                                  "REST API.\n\n:param Any message: Message received from a remote "
                                  "participant\n:param string "
                                  "sender: Sender of the message"},
    {"on_available_devices_updated",
     {"available_devices"},
     PLOXA_SIG("on_available_devices_updated",
               "available_devices") "Event emitted when an audio device is plugged or "
                                    "removed.\n\n:param Mapping[str, Any] "
                                    "available_devices: See `AvailableDevices` in docs/python.md"},
    {"on_call_state_updated",
     {"state"},
     PLOXA_SIG("on_call_state_updated",
               "state") "Event emitted when the call state changes, normally as a consequence "
                        "of\ninvocations to "
                        ":func:`ploxa.CallClient.join` "
                        "or\n:func:`ploxa.CallClient.leave`\n\n:param string state: "
                        "See `CallState` in docs/python.md"},
    {"on_dialin_connected",
     {"data"},
     PLOXA_SIG(
         "on_dialin_connected",
         "data") "Event emitted when the session with the dial-in remote end is\nestablished "
                 "(i.e. SIP "
                 "endpoint or PSTN are connectd to the Ploxa room).\n\nNote: connected does "
                 "not mean media "
                 "(audio or video) has started flowing\nbetween the room and PSTN, it means "
                 "the room "
                 "received the connection\nrequest and both endpoints are negotiating the "
                 "media flow.\n\n"
                 ":param Mapping[str, Any] data: See `DialinConnectedEvent` in docs/python.md"},
    {"on_dialin_error",
     {"data"},
     PLOXA_SIG("on_dialin_error", "data") "Event emitted in the case of dial-in errors which are "
                                          "fatal and the\nservice cannot "
                                          "proceed. For example, an error in SDP negotiation "
                                          "is\nfatal to the media/SIP pipeline and "
                                          "will result in dialin-error being\ntriggered.\n\n:param "
                                          "Mapping[str, Any] data: See "
                                          "`DialinEvent` in docs/python.md"},
    {"on_dialin_ready",
     {"sip_endpoint"},
     PLOXA_SIG("on_dialin_ready",
               "sip_endpoint") "Event emitted when dial-in is ready. This happens after the room "
                               "has\nconnected to the SIP "
                               "endpoint and the system is ready to receive "
                               "dial-in\ncalls.\n\n:param string sip_endpoint: "
                               "The SIP endpoint the room has connected to"},
    {"on_dialin_stopped",
     {"data"},
     PLOXA_SIG("on_dialin_stopped", "data") "Event emitted when the dial-in remote end disconnects "
                                            "the call.\n\n:param Mapping[str, Any] "
                                            "data: See `DialinStoppedEvent` in docs/python.md"},
    {"on_dialin_warning",
     {"data"},
     PLOXA_SIG("on_dialin_warning", "data") "Event emitted when there is a dial-in non-fatal "
                                            "error, such as the\nselected codec not "
                                            "being used and a fallback codec being "
                                            "utilized.\n\n:param Mapping[str, Any] data: See "
                                            "`DialinEvent` in docs/python.md"},
    {"on_dialout_answered",
     {"data"},
     PLOXA_SIG("on_dialout_answered",
               "data") "Event emitted when the session with the dial-out "
                       "remote end is\nanswered.\n\n:param "
                       "Mapping[str, Any] data: See `DialoutEvent` in docs/python.md"},
    {"on_dialout_connected",
     {"data"},
     PLOXA_SIG("on_dialout_connected",
               "data") "Event emitted when the session with the dial-out "
                       "remote end is\nestablished.\n\n:param "
                       "Mapping[str, Any] data: See `DialoutEvent` in docs/python.md"},
    {"on_dialout_error",
     {"data"},
     PLOXA_SIG("on_dialout_error",
               "data") "Event emitted in the case of dial-out errors which are fatal and "
                       "the\nservice cannot "
                       "proceed. For example, an error in SDP negotiation is\nfatal to the "
                       "media/SIP pipeline and "
                       "will result in dialout-error being\ntriggered.\n\n:param Mapping[str, Any] "
                       "data: See "
                       "`DialoutEvent` in docs/python.md"},
    {"on_dialout_stopped",
     {"data"},
     PLOXA_SIG("on_dialout_stopped",
               "data") "Event emitted when the dial-out remote end disconnects the call or "
                       "the\ncall is stopped by "
                       "calling :func:`ploxa.CallClient.stop_dialout`.\n\n:param Mapping[str, Any] "
                       "data: See "
                       "`DialoutEvent` in docs/python.md"},
    {"on_dialout_warning",
     {"data"},
     PLOXA_SIG("on_dialout_warning", "data") "Event emitted when there is a dial-out non-fatal "
                                             "error, such as the\nselected codec not "
                                             "being used and a fallback codec being "
                                             "utilized.\n\n:param Mapping[str, Any] data: See "
                                             "`DialoutEvent` in docs/python.md"},
    {"on_dtmf_event",
     {"data"},
     PLOXA_SIG(
         "on_dtmf_event",
         "data") "Event emitted when there is a DTMF event.\n\n:param Mapping[str, Any] data: See "
                 "`DtmfEvent` in docs/python.md"},
    {"on_error",
     {"message"},
     PLOXA_SIG("on_error", "message") "Event emitted when an error occurs.\n\n:param string "
                                      "message: The error message"},
    {"on_inputs_updated",
     {"input_settings"},
     PLOXA_SIG(
         "on_inputs_updated",
         "input_settings") "Event emitted when the input settings are updated, normally as "
                           "a\nconsequence of "
                           "invocations to "
                           ":func:`ploxa.CallClient.join`,\n:func:`ploxa.CallClient.leave` or\n"
                           ":func:`ploxa.CallClient.update_inputs`.\n\n:param Mapping[str, Any] "
                           "inputs: See "
                           "`InputSettings` in docs/python.md"},
    {"on_live_stream_error",
     {"stream_id", "message"},
     PLOXA_SIG("on_live_stream_error",
               "stream_id, message") "Event emitted for all participants when a live stream "
                                     "encounters an\nerror.\n\n:param "
                                     "string stream_id: The ID of the live stream that generated "
                                     "the error\n:param string "
                                     "message: The error message"},
    {"on_live_stream_started",
     {"status"},
     PLOXA_SIG("on_live_stream_started",
               "status") "Event emitted for all participants when a live "
                         "stream starts.\n\n:param Mapping[str, Any] "
                         "status: See `LiveStreamStatus` in docs/python.md"},
    {"on_live_stream_stopped",
     {"stream_id"},
     PLOXA_SIG("on_live_stream_stopped",
               "stream_id") "Event emitted for all participants when a live stream "
                            "stops.\n\n:param string stream_id: "
                            "The ID of the live stream that was stopped"},
    {"on_live_stream_updated",
     {"update"},
     PLOXA_SIG("on_live_stream_updated",
               "update") "Event emitted for all participants when a live "
                         "stream is updated.\n\n:param Mapping[str, "
                         "Any] update: See `LiveStreamUpdate` in docs/python.md"},
    {"on_live_stream_warning",
     {"stream_id", "message"},
     PLOXA_SIG("on_live_stream_warning",
               "stream_id, message") "Event emitted for all participants when a live stream "
                                     "encounters a\nwarning.\n\n:param "
                                     "string stream_id: The ID of the live stream that generated "
                                     "the warning\n:param string "
                                     "message: The warning message"},
    {"on_network_stats_updated",
     {"stats"},
     PLOXA_SIG("on_network_stats_updated",
               "stats") "Event emitted when the logging & telemetry backend updates the "
                        "network\nstatistics.\n\n"
                        ":param Mapping[str, Any] stats: See `NetworkStats` in docs/python.md"},
    {"on_participant_counts_updated",
     {"counts"},
     PLOXA_SIG("on_participant_counts_updated",
               "counts") "Event emitted when the participant count changes.\n\n:param Mapping[str, "
                         "Any] stats: See "
                         "`ParticipantCounts` in docs/python.md"},
    {"on_participant_joined",
     {"participant"},
     PLOXA_SIG("on_participant_joined",
               "participant") "Event emitted when a participant joins the call.\n\n:param "
                              "Mapping[str, Any] participant: "
                              "See `Participant` in docs/python.md"},
    {"on_participant_left",
     {"participant", "reason"},
     PLOXA_SIG(
         "on_participant_left",
         "participant, reason") "Event emitted when a participant has left the call.\n\n:param "
                                "Mapping[str, Any] "
                                "participant: See `Participant` in docs/python.md\n:param string "
                                "reason: See "
                                "`ParticipantLeftReason` in docs/python.md"},
    {"on_participant_updated",
     {"participant"},
     PLOXA_SIG("on_participant_updated",
               "participant") "Event emitted when a participant is updated. This can mean either "
                              "the\nparticipant's "
                              "metadata was updated, or the tracks belonging to the\nparticipant "
                              "changed.\n\n:param "
                              "Mapping[str, Any] participant: See `Participant` in docs/python.md"},
    {"on_publishing_updated",
     {"publishing_settings"},
     PLOXA_SIG("on_publishing_updated",
               "publishing_settings") "Event emitted when the publishing settings are updated, "
                                      "normally as a\nconsequence of "
                                      "invocations to "
                                      ":func:`ploxa.CallClient.join`,\n:func:`ploxa.CallClient."
                                      "update_publishing`."
                                      "\n\n:param Mapping[str, Any] publishing_settings: See "
                                      "`PublishingSettings` in docs/python.md"},
    {"on_recording_error",
     {"stream_id", "message"},
     PLOXA_SIG("on_recording_error",
               "stream_id, message") "Event emitted when a recording error occurs.\n\n:param "
                                     "string stream_id: The ID of the "
                                     "recording that generated the error\n:param string message: "
                                     "The error message"},
    {"on_recording_started",
     {"status"},
     PLOXA_SIG("on_recording_started", "status") "Event emitted for all participants when a "
                                                 "recording starts.\n\n:param Mapping[str, Any] "
                                                 "status: See `RecordingStatus` in docs/python.md"},
    {"on_recording_stopped",
     {"stream_id"},
     PLOXA_SIG("on_recording_stopped",
               "stream_id") "Event emitted for all participants when a recording stops.\n\n:param "
                            "string stream_id: The "
                            "ID of the live stream that was stopped"},
    {"on_subscription_profiles_updated",
     {"subscription_profiles"},
     PLOXA_SIG("on_subscription_profiles_updated",
               "subscription_profiles") "Event emitted when the subscription profile settings are "
                                        "updated as a\nconsequence of "
                                        "calls "
                                        "to\n:func:`ploxa.CallClient.update_subscription_profiles`."
                                        "\n\n:param Mapping[str, "
                                        "Any] subscription_profiles: See "
                                        "`SubscriptionProfileSettings` in docs/python.md"},
    {"on_subscriptions_updated",
     {"subscriptions"},
     PLOXA_SIG("on_subscriptions_updated",
               "subscriptions") "Event emitted when the subscription settings are updated as "
                                "a\nconsequence of calls to "
                                ":func:`ploxa.CallClient.update_subscriptions`.\n\n:param "
                                "Mapping[str, Any] subscriptions: "
                                "See `ParticipantSubscriptions` in docs/python.md"},
    {"on_transcription_error",
     {"message"},
     PLOXA_SIG("on_transcription_error", "message") "Event emitted when a transcription error "
                                                    "occurs.\n\n:param string message: The error "
                                                    "message"},
    {"on_transcription_message",
     {"message"},
     PLOXA_SIG("on_transcription_message",
               "message") "Event emitted when a transcription message "
                          "is received.\n\n:param Mapping[str, Any] "
                          "message: See `TranscriptionMessage` in docs/python.md"},
    {"on_transcription_started",
     {"status"},
     PLOXA_SIG("on_transcription_started",
               "status") "Event emitted when transcription starts.\n\n:param Mapping[str, Any] "
                         "status: See "
                         "`TranscriptionStatus` in docs/python.md"},
    {"on_transcription_stopped",
     {"stopped_by", "stopped_by_error"},
     PLOXA_SIG("on_transcription_stopped",
               "stopped_by, stopped_by_error") "Event emitted when transcription stops.\n\n:param "
                                               "str stopped_by: The ID of the "
                                               "participant that stopped the transcription or "
                                               "None\n:param bool stopped_by_error: Whether "
                                               "the transcription was stopped by an error"},
    {"on_transcription_updated",
     {"update"},
     PLOXA_SIG("on_transcription_updated",
               "update") "Event emitted when transcription is updated.\n\n:param Mapping[str, Any] "
                         "update: See "
                         "`TranscriptionUpdated` in docs/python.md"},
};
#undef PLOXA_SIG

constexpr std::size_t kHandlerMethodCount = std::size(kHandlerMethods);
static_assert(kHandlerMethodCount == 38);

// The base method: checks the arguments, ignores them.
template <std::size_t I>
PyObject* base_method(PyObject*, PyObject* args, PyObject* kwargs) {
  static const std::string format = [] {
    std::string f;
    for (const char* p : kHandlerMethods[I].params) {
      if (p != nullptr) f += 'O';
    }
    return f + ":" + kHandlerMethods[I].name;
  }();
  PyObject* slots[2] = {nullptr, nullptr};
  const char** names = const_cast<const char**>(kHandlerMethods[I].params.data());
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, format.c_str(), const_cast<char**>(names),
                                   &slots[0], &slots[1])) {
    return nullptr;
  }
  Py_RETURN_NONE;
}

template <std::size_t... I>
std::array<PyMethodDef, kHandlerMethodCount + 1> method_defs(std::index_sequence<I...>) {
  return {PyMethodDef{kHandlerMethods[I].name,
                      reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&base_method<I>)),
                      METH_VARARGS | METH_KEYWORDS, kHandlerMethods[I].doc}...,
          PyMethodDef{nullptr, nullptr, 0, nullptr}};
}

PyObject* handler_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  if (kwargs != nullptr && PyDict_Size(kwargs) > 0) {
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t pos = 0;
    PyDict_Next(kwargs, &pos, &key, &value);
    PyErr_Format(PyExc_TypeError, "EventHandler() got an unexpected keyword argument '%U'", key);
    return nullptr;
  }
  (void)args;
  return alloc_object(type);
}

void handler_dealloc(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  // Subclass instances may carry a dict and weak references of their own.
  if (PyType_GetFlags(type) & Py_TPFLAGS_HAVE_GC) PyObject_GC_UnTrack(self);
  free_object(self);
}

}  // namespace

PyTypeObject* event_handler_type() {
  static PyTypeObject* type = [] {
    static auto methods = method_defs(std::make_index_sequence<kHandlerMethodCount>{});
    static PyType_Slot slots[] = {
        {Py_tp_doc,
         const_cast<char*>(
             "EventHandler(*args)\n--\n\n"
             "This a base class for event handlers. Event handlers are used to handle\nevents from "
             "the meeting, for example when a participant joins or leaves the\nmeeting or when "
             "the active speaker changes.\n\nEvent handlers are registered when creating a "
             ":class:`CallClient` and\nshould be created as a subclass of this class. Since event "
             "handlers are\ncreated as a subclass, there is no need implement all the handler "
             "methods.")},
        {Py_tp_new, reinterpret_cast<void*>(&handler_new)},
        {Py_tp_dealloc, reinterpret_cast<void*>(&handler_dealloc)},
        {Py_tp_methods, methods.data()},
        {0, nullptr}};
    static PyType_Spec spec = {"ploxa.EventHandler", sizeof(PyObject), 0,
                               Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    return make_type(&spec);
  }();
  return type;
}

}  // namespace ploxa::python
