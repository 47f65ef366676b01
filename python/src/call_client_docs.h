// Docstrings of `CallClient` and its methods, each opened by its text signature.
#pragma once

namespace ploxa::python::docs {

// Expands to string literals, so the compiler joins it to the literal in front of it, which it
// could not do with a constexpr pointer. The text starts at ":param" with no line break of its
// own, so what precedes it must end in one: "\n" after another field, "\n\n" after a paragraph, or
// reStructuredText reads the field as part of the prose. It describes a completion called with one
// argument, the error; operations that also hand back a result spell out their own text.
#define PLOXA_CC_ONE                                                                       \
  ":param Optional[func] completion: An optional completion callback with one parameter: " \
  "(`CallClientError` in docs/python.md)"

// CPython splits this text at ")\n--\n\n": what comes before becomes `__text_signature__`, what
// follows becomes `__doc__`. The split happens only if the text opens with the type's own name and
// a parenthesis, so renaming the Python type means changing this first word too. A constructor
// signature has no `$self`, unlike those of the methods below.
inline constexpr const char* call_client =
    "CallClient(event_handler=None)\n--\n\n"
    "This class represents a call client. A call client is a participant of a\nPloxa meeting and "
    "it can receive audio and video from other participants in\nthe meeting as well as send "
    "audio and video. Multiple instances of call\nclients can be created in the same "
    "application.\n\n:param class event_handler: A subclass of :class:`EventHandler`";

// For a method the text must open with the exact Python method name, here "release(", and reach
// the "--" marker without a blank line; otherwise `__text_signature__` is None and the raw header
// shows up in `help()`. `$self` marks the bound argument, which `inspect` drops for a bound
// method. The pointer itself goes into a method table, which CPython does not copy, so the text
// needs the static lifetime a literal has. The wait described here cannot cover a callback that
// itself calls `release`, since that thread would wait for itself; `delivering_on_this_thread`
// tells that case apart.
inline constexpr const char* release =
    "release($self)\n--\n\n"
    "Release internal resources. This function should be called when this\nobject is not "
    "needed anymore making sure all internal resources are\nfreed.\n\nA client still in a call "
    "(or joining one) leaves it first, as\n:func:`leave` does, so the other participants see it "
    "leave; then its\nconnections close and its callbacks stop. It returns when that is done,\n"
    "waiting at most 5 seconds for a callback of this client still running.\n\n"
    "If this function is not called, the same happens when the last reference\nto the object "
    "goes. An event handler that refers back to its client keeps\nboth alive until the program "
    "ends, therefore it is strongly recommended\nto always call this function.";

// Spells out its completion instead of using the shared macro because the callback takes two
// arguments, the join data and then the error, which is the `TwoParams` form. A one-parameter
// callable written for `leave` does not fit here. With two optional arguments before it,
// `completion` is fourth, so callers who skip those should pass it by keyword.
inline constexpr const char* cc_join_doc =
    "join($self, meeting_url, meeting_token=None, client_settings=None, completion=None)\n--\n\n"
    "Join a meeting given the `meeting_url` and the optional `meeting_token`\nand "
    "`client_settings`. The client settings specifie inputs updates or\npublising settings.\n\n"
    ":param str meeting_url: The URL of the Ploxa meeting to join\n:param Optional[str] "
    "meeting_token: Meeting token if needed. This is needed if the client is an owner of the "
    "meeting\n:param Optional[Mapping[str, Any]] client_settings: See `ClientSettings` in "
    "docs/python.md\n"
    ":param Optional[func] completion: An optional completion callback with two parameters: "
    "(`JoinData` in docs/python.md, `CallClientError` in docs/python.md)";

// There are no other parameters, so the paragraph ends in "\n\n" before the macro to start the
// field list. `completion` is the first argument here, so `leave(cb)` works, while in most
// operations below a lone positional argument would land in another parameter.
inline constexpr const char* cc_leave_doc =
    "leave($self, completion=None)\n--\n\n"
    "Leave a previously joined meeting.\n\n" PLOXA_CC_ONE;

// One of the values `Inner` keeps as a Python object between events, so this reports the last
// known speaker rather than asking for a completion. The same holds for the other getters here
// except `participants`.
inline constexpr const char* active_speaker =
    "active_speaker($self)\n--\n\n"
    "Returns the current active speaker.\n\n:return: See `Participant` in docs/python.md\n:rtype: "
    "Mapping[str, Any]";
// Unlike its neighbours, this has no field in `Inner`, so there is no kept value to describe. Do
// not document it as a last known value.
inline constexpr const char* participants =
    "participants($self)\n--\n\n"
    "Returns the current participants in the meeting.\n\n:return: See `CallParticipants` in "
    "docs/python.md\n"
    ":rtype: Mapping[str, Any]";
// Counts only, kept in `Inner` apart from the participants themselves; the text names hidden
// participants because they are part of the count and a caller may otherwise expect one number.
inline constexpr const char* participant_counts =
    "participant_counts($self)\n--\n\n"
    "Returns the number of hidden and non-hidden participants in the meeting.\n\n:return: The "
    "number of participants in the meeting. See `ParticipantCounts` in docs/python.md\n:rtype: "
    "Mapping[str, "
    "Any]";
// Describes the settings of this client, in the same `InputSettings` shape that `update_inputs`
// accepts; keep the two references in step.
inline constexpr const char* inputs =
    "inputs($self)\n--\n\n"
    "Returns the current client inputs. The inputs define the call client\nvideo and audio "
    "sources (i.e. cameras and microphones).\n\n:return: See `InputSettings` in "
    "docs/python.md\n:rtype: "
    "Mapping[str, Any]";
// Shares its `PublishingSettings` reference with `update_publishing`, so a change to the shape
// touches both texts.
inline constexpr const char* publishing =
    "publishing($self)\n--\n\n"
    "Returns the current client publishing settings. The publishing settings\nspecify if media "
    "should be published (i.e. sent) and, if so, how it\nshould be sent (e.g. what resolutions "
    "or bitrate).\n\n:return: See `PublishingSettings` in docs/python.md\n:rtype: Mapping[str, "
    "Any]";
// Holds settings per participant; the named presets they may refer to come from
// `subscription_profiles`. `update_subscriptions` can change both at once.
inline constexpr const char* subscriptions =
    "subscriptions($self)\n--\n\n"
    "Returns the current client subscriptions. The client subscriptions is an\nobject "
    "containing specific subscriptions per remote participant.\n\n:return: See "
    "`ParticipantSubscriptions` in docs/python.md\n:rtype: Mapping[str, Any]";
// The mapping is keyed by profile name, and its shape is the one `profile_settings` takes in the
// two subscription updates below.
inline constexpr const char* subscription_profiles =
    "subscription_profiles($self)\n--\n\n"
    "Returns the current client subscription profiles. A subscription profile\ngives a set of "
    "subscription media settings a name.\n\n:return: See `SubscriptionProfileSettings` in "
    "docs/python.md\n"
    ":rtype: Mapping[str, Any]";
// The Python name carries a `get_` prefix the other getters lack, and the signature has to repeat
// it exactly, although the field in `Inner` is just `network_stats`.
inline constexpr const char* get_network_stats =
    "get_network_stats($self)\n--\n\n"
    "Returns the latest network statistics.\n\n:return: See `NetworkStats` in "
    "docs/python.md\n:rtype: "
    "Mapping[str, Any]";

// The bytes E2 80 99 are the UTF-8 form of the right single quotation mark, which CPython decodes
// as UTF-8 when it builds `__doc__`. A hex escape takes in every hex digit that follows, so the
// text works because "s" is not one; a letter from a to f there would have to start a new literal.
// Since `proxy_url` defaults to None, `set_proxy_url()` with no arguments unsets the proxy instead
// of leaving it alone.
inline constexpr const char* cc_set_proxy_url_doc =
    "set_proxy_url($self, proxy_url=None, completion=None)\n--\n\n"
    "Sets a proxy URL for this client. For users whose firewall policies\nprevent them from "
    "directly accessing Ploxa\xE2\x80\x99s web domains, using a proxy\nURL provide a mechanism "
    "to send connections to Ploxa's HTTPS and\nWebSocket endpoints to a specified proxy server "
    "instead.\n\n:param Optional[str] proxy_url: The proxy URL to use or `None` to unset the "
    "current proxy.\n" PLOXA_CC_ONE;
// None is a command here too: it unsets the configuration, so an omitted `ice_config` is not the
// same as no change.
inline constexpr const char* cc_set_ice_config_doc =
    "set_ice_config($self, ice_config=None, completion=None)\n--\n\n"
    "Allows for specifying custom TURN servers rather than only using Ploxa's\ndefault TURN "
    "servers.\n\n:param Optional[Mapping[str, Any]] ice_config: See `IceConfig` in docs/python.md "
    "or `None` "
    "to unset the current ICE config\n" PLOXA_CC_ONE;
// The one operation in this group without a `completion`, so the text ends without the macro and
// without a trailing line break. Callers get no callback that tells them when the name took
// effect.
inline constexpr const char* cc_set_user_name_doc =
    "set_user_name($self, user_name)\n--\n\n"
    "Sets this client's user name. The user name is what other participants\nmight be able to "
    "see as a description of this client.\n\n:param str user_name: This client's user name";
// One mapping covers several participants, yet there is one request and so one completion for the
// whole update.
inline constexpr const char* cc_update_remote_participants_doc =
    "update_remote_participants($self, remote_participants, completion=None)\n--\n\n"
    "Updates remote participants.\n\n:param Mapping[str, Any] remote_participants: See "
    "`RemoteParticipantUpdates` in docs/python.md\n" PLOXA_CC_ONE;
// Takes a list even for a single participant: `["id"]`, not `"id"`. The completion reports on the
// request as a whole, not on each ID.
inline constexpr const char* cc_eject_remote_participants_doc =
    "eject_remote_participants($self, ids, completion=None)\n--\n\n"
    "Ejects remote participants.\n\n:param List[str] ids: A list of IDs of remote participants "
    "to eject\n" PLOXA_CC_ONE;
// Some settings are refused before any request is sent, with a ValueError raised from the call and
// no completion run. For example, while one live client holds virtual microphone "a", another may
// select "a" as well, but selecting "b" raises.
inline constexpr const char* cc_update_inputs_doc =
    "update_inputs($self, input_settings, completion=None)\n--\n\n"
    "Updates input settings. This function allows you to update the call\nclient video and "
    "audio inputs.\n\n:param Mapping[str, Any] input_settings: See "
    "`InputSettings` in docs/python.md\n" PLOXA_CC_ONE;
// Decides how media is sent, while `update_inputs` decides where it comes from; a caller changing
// a camera needs the latter.
inline constexpr const char* cc_update_publishing_doc =
    "update_publishing($self, publishing_settings, completion=None)\n--\n\n"
    "Updates publishing settings. This function allows you to update the call\nclient video "
    "and audio publishing settings.\n\n:param Mapping[str, Any] publishing_settings: See "
    "`PublishingSettings` in docs/python.md\n" PLOXA_CC_ONE;
// Both settings are optional, so a caller changing only profiles must name the argument: a single
// positional mapping is taken as `participant_settings`. One completion answers for both parts.
inline constexpr const char* cc_update_subscriptions_doc =
    "update_subscriptions($self, participant_settings=None, profile_settings=None, "
    "completion=None)\n--\n\n"
    "Updates subscriptions and subscription profiles. This function allows\nyou to update "
    "subscription profiles and at the same time assign specific\nsubscription profiles to a "
    "participant and even change specific settings\nfor some participants.\n\n:param "
    "Optional[Mapping[str, Any]] participant_settings: See `ParticipantSubscriptions` in "
    "docs/python.md\n"
    ":param Optional[Mapping[str, Any]] profile_settings: See `SubscriptionProfileSettings` in "
    "docs/python.md"
    "\n" PLOXA_CC_ONE;
// The narrower form of `update_subscriptions`: here `profile_settings` is required and comes
// first, so the same mapping can be passed positionally.
inline constexpr const char* cc_update_subscription_profiles_doc =
    "update_subscription_profiles($self, profile_settings, completion=None)\n--\n\n"
    "Updates subscription profiles.\n\n:param Mapping[str, Any] profile_settings: See "
    "`SubscriptionProfileSettings` in docs/python.md\n" PLOXA_CC_ONE;
// The argument applies to this client alone; permissions of others are not addressed by any ID in
// this signature.
inline constexpr const char* cc_update_permissions_doc =
    "update_permissions($self, permissions, completion=None)\n--\n\n"
    "Updates the client permissions. This will only update permissions for\nthis client and is "
    "only allowed if this client is the owner of the\nmeeting.\n\n:param Mapping[str, Any] "
    "permissions: See `ParticipantPermissions` in docs/python.md\n" PLOXA_CC_ONE;
// Leaving out `participant_id` widens the audience to everyone, so code that looks up an ID and
// may get None should check it first. `message` may be any JSON value, not just a mapping.
inline constexpr const char* cc_send_app_message_doc =
    "send_app_message($self, message, participant_id=None, completion=None)\n--\n\n"
    "Sends a message to other participants, or another specific participant,\nduring the "
    "call.\n\n:param Any message: The message to send (should be serializable to JSON)\n:param "
    "Optional[str] participant_id: The participant ID to send the message to. Or `None` to "
    "broadcast the message\n" PLOXA_CC_ONE;
// Takes plain text and no recipient, unlike `send_app_message`, because the destination is a fixed
// room. `user_name` applies to the sender shown for this message and is separate from
// `set_user_name`.
inline constexpr const char* cc_send_veltrano_chat_message_doc =
    "send_veltrano_chat_message($self, message, user_name=None, completion=None)\n--\n\n"
    "Sends a chat message to Ploxa's Veltrano main room.\n\n:param str message: The chat "
    "message to send\n:param Optional[str] user_name: The user name that will appear as a "
    "sender of the message\n" PLOXA_CC_ONE;

// The completion receives the stream ID before the error, so this uses its own two-parameter text
// instead of the macro. That ID is what `stop_recording` and `update_recording` take to pick one
// of several recordings. `completion` is fourth in order, so it is best passed by keyword.
inline constexpr const char* cc_start_recording_doc =
    "start_recording($self, streaming_settings=None, stream_id=None, force_new=None, "
    "completion=None)\n--\n\n"
    "Starts a recording, if recording is enabled for the current room.\n\n:param "
    "Optional[Mapping[str, Any]] streaming_settings: See `StreamingSettings` in "
    "docs/python.md\n:param "
    "Optional[str] stream_id: A unique stream identifier. Multiple recording sessions can be "
    "started by specifying a unique ID\n:param Optional[bool] force_new: Whether to force a new "
    "recording, even if there is already one in progress\n:param Optional[func] completion: An "
    "optional completion callback with two parameters: (stream_id, `CallClientError` in "
    "docs/python.md)";
// `stream_id` comes first, so `stop_recording(cb)` would offer the callback as a stream ID;
// `stop_recording(completion=cb)` is the form to use.
inline constexpr const char* cc_stop_recording_doc =
    "stop_recording($self, stream_id=None, completion=None)\n--\n\n"
    "Stops an ongoing recording. If multiple recording instances are running,\neach instance "
    "must be stopped individually by providing the unique\nstream ID.\n\n:param Optional[str] "
    "stream_id: A unique stream identifier\n" PLOXA_CC_ONE;
// The required settings come first and push `stream_id` to second place, the reverse of what a
// caller used to `stop_recording` may expect.
inline constexpr const char* cc_update_recording_doc =
    "update_recording($self, update_settings, stream_id=None, completion=None)\n--\n\n"
    "Updates an ongoing recording. If multiple recording instances are\nrunning, each instance "
    "must be updated individually by providing the\nunique stream ID.\n\n:param Mapping[str, "
    "Any] update_settings: See `StreamingUpdateSettings` in docs/python.md\n:param Optional[str] "
    "stream_id: "
    "A unique stream identifier\n" PLOXA_CC_ONE;
// Endpoints here are names of destinations configured beforehand, whereas the RTMP variant below
// takes the addresses directly. Unlike `start_recording`, the completion gets only the error and
// no stream ID, so a caller running several streams should choose the `stream_id` itself and keep
// it.
inline constexpr const char* cc_start_live_stream_with_endpoints_doc =
    "start_live_stream_with_endpoints($self, endpoints, streaming_settings=None, "
    "stream_id=None, force_new=None, completion=None)\n--\n\n"
    "Starts a new live-stream with the given pre-configured endpoints.\n\n:param List[str] "
    "endpoints: A list of preconfigured live streaming endpoints\n:param Optional[Mapping[str, "
    "Any]] streaming_settings: See `StreamingSettings` in docs/python.md\n:param Optional[str] "
    "stream_id: A "
    "unique stream identifier. Multiple live streaming sessions can be started by specifying a "
    "unique ID\n:param Optional[str] force_new: Whether to force a new live stream, even if "
    "there is already one in progress\n" PLOXA_CC_ONE;
// Differs from the endpoint variant only in its first argument. The long signature spans two
// literals, which is fine because they are joined before CPython searches for the end marker.
inline constexpr const char* cc_start_live_stream_with_rtmp_urls_doc =
    "start_live_stream_with_rtmp_urls($self, rtmp_urls, streaming_settings=None, "
    "stream_id=None, force_new=None, completion=None)\n--\n\n"
    "Starts a new live-stream with the given RTMP URLs.\n\n:param List[str] rtmp_urls: A list "
    "of live streaming RTMP URLs\n:param Optional[Mapping[str, Any]] streaming_settings: See "
    "`StreamingSettings` in docs/python.md\n:param Optional[str] stream_id: A unique stream "
    "identifier. "
    "Multiple live streaming sessions can be started by specifying a unique ID\n:param "
    "Optional[bool] force_new: Whether to force a new live stream, even if there is already one "
    "in progress\n" PLOXA_CC_ONE;
// Stops one stream per call, so a client running streams "a" and "b" needs two calls, each with
// its own ID and completion.
inline constexpr const char* cc_stop_live_stream_doc =
    "stop_live_stream($self, stream_id=None, completion=None)\n--\n\n"
    "Stops an ongoing live stream. If multiple live stream instances are running,\neach "
    "instance must be stopped individually by providing the unique\nstream ID.\n\n:param "
    "Optional[str] stream_id: A unique stream identifier\n" PLOXA_CC_ONE;
// Uses the same `StreamingUpdateSettings` as `update_recording`. Destinations are not changed here
// but through the add and remove calls below.
inline constexpr const char* cc_update_live_stream_doc =
    "update_live_stream($self, update_settings, stream_id=None, completion=None)\n--\n\n"
    "Updates an ongoing live stream. If multiple live stream instances are\nrunning, each "
    "instance must be updated individually by providing the\nunique stream ID.\n\n:param "
    "Mapping[str, Any] update_settings: See `StreamingUpdateSettings` in docs/python.md\n:param "
    "Optional[str] stream_id: A unique stream identifier\n" PLOXA_CC_ONE;
// Accepts preconfigured endpoints only, not RTMP URLs, also when the stream was started from URLs.
inline constexpr const char* cc_add_live_streaming_endpoints_doc =
    "add_live_streaming_endpoints($self, endpoints, stream_id=None, completion=None)\n--\n\n"
    "Adds additional preconfigured endpoints to an existing live stream.\n\n:param List[str] "
    "endpoints: A list of preconfigured live streaming endpoints\n:param Optional[str] "
    "stream_id: A unique stream identifier\n" PLOXA_CC_ONE;
// Mirrors the argument order of `add_live_streaming_endpoints`, so the same list and stream ID can
// be passed to undo an addition.
inline constexpr const char* cc_remove_live_streaming_endpoints_doc =
    "remove_live_streaming_endpoints($self, endpoints, stream_id=None, completion=None)\n--\n\n"
    "Removes endpoints from an existing live stream.\n\n:param List[str] endpoints: The list "
    "of live streaming endpoints to remove\n:param Optional[str] stream_id: A unique stream "
    "identifier\n" PLOXA_CC_ONE;
// `settings` is optional, so a bare call is a valid start; a callback alone must be named, since
// the first position is `settings`.
inline constexpr const char* cc_start_transcription_doc =
    "start_transcription($self, settings=None, completion=None)\n--\n\n"
    "Starts a transcription service. This can be done by meeting owners or\ntranscription "
    "admins when transcription is enabled in the Ploxa domain.\n\n:param Optional[Mapping[str, "
    "Any]] settings: See `TranscriptionSettings` in docs/python.md\n" PLOXA_CC_ONE;
// Has no instance argument, while `update_transcription` has one, so do not copy that parameter
// over when editing these texts.
inline constexpr const char* cc_stop_transcription_doc =
    "stop_transcription($self, completion=None)\n--\n\n"
    "Stops a currently running transcription service. This can be done by\nmeeting owners or "
    "transcription admins when transcription is enabled in\nthe Ploxa domain.\n\n" PLOXA_CC_ONE;
// None for `participants` means transcribe everyone, not keep the current choice. After selecting
// `["a"]`, a call that passes only `instance_id` therefore asks for all participants again.
inline constexpr const char* cc_update_transcription_doc =
    "update_transcription($self, participants=None, instance_id=None, completion=None)\n--\n\n"
    "Updates a transcription service. This allows selecting participants who\nshould be "
    "transcribed (by default all are). This can be done by meeting\nowners or transcription "
    "admins when transcription is enabled in the\nPloxa domain.\n\n:param "
    "Optional[List[str]] participants: List of participant IDs who should be transcribed or "
    "`None` to transcrible all\n:param Optional[str] instance_id: An optional transcription "
    "instance ID\n" PLOXA_CC_ONE;

// The completion gets `session_id` first and the error second, so the text is written out instead
// of using the macro. `settings` is required, unlike in `start_transcription`.
inline constexpr const char* cc_start_dialout_doc =
    "start_dialout($self, settings, completion=None)\n--\n\n"
    "Starts a dial-out service. This can be done by meeting owners when\ndial-out is enabled in "
    "the Ploxa domain.\n\n:param Mapping[str, Any] settings: See `DialoutSettings` in "
    "docs/python.md\n:param "
    "Optional[func] completion: An optional completion callback with two parameters: "
    "(session_id, `CallClientError` in docs/python.md)";
// Asks for a participant ID, while the completion of `start_dialout` delivers a session ID, so a
// caller should not assume the two names stand for the same argument.
inline constexpr const char* cc_stop_dialout_doc =
    "stop_dialout($self, participant_id, completion=None)\n--\n\n"
    "Stops a currently running dial-out service. This can be done by meeting\nowners when "
    "dial-out is enabled in the Ploxa domain.\n\n:param str participant_id: The participant ID "
    "of the dial-out session to stop\n" PLOXA_CC_ONE;
// Covers transfers to another Ploxa room, and for dial-out calls also to a SIP URI or phone
// number; `sip_refer` is for sending a dial-in call outside.
inline constexpr const char* cc_sip_call_transfer_doc =
    "sip_call_transfer($self, settings, completion=None)\n--\n\n"
    "Transfer a SIP dial-in call from one Ploxa room to another Ploxa\nroom. Alternatively, "
    "transfer an initiated SIP/PSTN dial-out to another\nSIP URI or PSTN number.\n\n:param "
    "Mapping[str, Any] settings: See `SipCallTransferSettings` in docs/python.md\n" PLOXA_CC_ONE;
// Refers to the same settings type as `sip_call_transfer`, so a change to that shape affects both
// methods.
inline constexpr const char* cc_sip_refer_doc =
    "sip_refer($self, settings, completion=None)\n--\n\n"
    "Transfer a SIP dial-in call to another SIP endpoint outside Ploxa.\n\n:param Mapping[str, "
    "Any] settings: See `SipCallTransferSettings` in docs/python.md\n" PLOXA_CC_ONE;
// Needs a dial-out session that already exists; there is no separate session parameter, so
// `settings` is the only place to say what is sent and where.
inline constexpr const char* cc_send_dtmf_doc =
    "send_dtmf($self, settings, completion=None)\n--\n\n"
    "Sends DTMF tones in an existing dial-out session.\n\n:param Mapping[str, Any] settings: "
    "See `DialoutSendDtmfSettings` in docs/python.md\n" PLOXA_CC_ONE;
// The name given here is the handle for later calls: `update_custom_audio_track` and
// `remove_custom_audio_track` find the track by `track_name`, not by the object.
inline constexpr const char* cc_add_custom_audio_track_doc =
    "add_custom_audio_track($self, track_name, audio_track, ignore_audio_level=None, "
    "completion=None)\n--\n\n"
    "Adds a new custom audio track with the given name. Audio frames need to\nbe written using "
    "the audio source.\n\n:param str track_name: The audio track name\n:param audio_track: The "
    "custom audio track being added\n:type audio_track: :class:`CustomAudioTrack`\n:param "
    "Optional[bool] ignore_audio_level_value: If the audio track should be ignored by the SFU "
    "when calculating the audio level\n" PLOXA_CC_ONE;
// Replaces the track behind an existing name, so the name stays the same while the
// `CustomAudioTrack` object changes.
inline constexpr const char* cc_update_custom_audio_track_doc =
    "update_custom_audio_track($self, track_name, audio_track, ignore_audio_level=None, "
    "completion=None)\n--\n\n"
    "Updates an existing custom audio track with a new custom audio source.\n\n:param str "
    "track_name: The audio track name\n:param audio_track: The new custom audio track\n:type "
    "audio_track: :class:`CustomAudioTrack`\n:param Optional[bool] ignore_audio_level_value: If "
    "the audio track should be ignored by the SFU when calculating the audio level\n" PLOXA_CC_ONE;
// Takes the name alone; the track object is not passed back.
inline constexpr const char* cc_remove_custom_audio_track_doc =
    "remove_custom_audio_track($self, track_name, completion=None)\n--\n\n"
    "Removes an existing custom audio track.\n\n:param str track_name: The audio track "
    "name\n" PLOXA_CC_ONE;
// Has no counterpart to `ignore_audio_level`, so `completion` is third here but fourth in the
// audio version.
inline constexpr const char* cc_add_custom_video_track_doc =
    "add_custom_video_track($self, track_name, video_track, completion=None)\n--\n\n"
    "Adds a new custom video track with the given name. Video frames need to\nbe written using "
    "the video source.\n\n:param str track_name: The video track name\n:param video_track: The "
    "custom video track being added\n:type video_track: :class:`CustomVideoTrack`\n" PLOXA_CC_ONE;
// Same name, new `CustomVideoTrack`, as with the audio version.
inline constexpr const char* cc_update_custom_video_track_doc =
    "update_custom_video_track($self, track_name, video_track, completion=None)\n--\n\n"
    "Updates an existing custom video track with a new custom video source.\n\n:param str "
    "track_name: The video track name\n:param video_track: The new custom video track\n:type "
    "video_track: :class:`CustomVideoTrack`\n" PLOXA_CC_ONE;
// Only the name is needed, as in the audio version.
inline constexpr const char* cc_remove_custom_video_track_doc =
    "remove_custom_video_track($self, track_name, completion=None)\n--\n\n"
    "Removes an existing custom video track.\n\n:param str track_name: The video track "
    "name\n" PLOXA_CC_ONE;

// Default values are read as Python literals by `inspect`, so string defaults need their own
// escaped quotes; a bare word there would be taken for a name. With the defaults, 20 ms at 16000
// Hz comes to 320 samples per channel for each callback, and the logging interval to 10 seconds.
// There is no `completion`: if the engine refuses the registration, that goes to the log, and the
// data callback is not told.
inline constexpr const char* cc_set_audio_renderer_doc =
    "set_audio_renderer($self, participant_id, callback, audio_source=\"microphone\", "
    "sample_rate=16000, callback_interval_ms=20, logging_interval_ms=10000)\n--\n\n"
    "Registers an audio renderer for the given audio source of the provided\nparticipant.\n\n"
    ":param str participant_id: The ID of the participant to receive audio from\n:param func "
    "callback: A callback to be called when audio data is available. It receives three "
    "arguments: the participant ID, the :class:`AudioData` and the audio source\n:param str "
    "audio_source: The audio source of the remote participant to receive (e.g. `microphone`, "
    "`screenAudio` or a custom track name)\n:param str sample_rate: The sample rate the audio "
    "should be resampled to\n:param str callback_interval_ms: How often the callback should be "
    "called (multiple of 10ms)\n:param str logging_interval_ms: Set logging internal (only with "
    "debug logging)";
// Follows the audio version in argument order, with `callback` second so that source and format
// can be left out. There is no interval to set because the callback runs per received frame. A
// refused registration is likewise only logged, so a callback that never runs calls for a look at
// the log.
inline constexpr const char* cc_set_video_renderer_doc =
    "set_video_renderer($self, participant_id, callback, video_source=\"camera\", "
    "color_format=\"RGBA\", logging_interval_ms=10000)\n--\n\n"
    "Registers a video renderer for the given video source of the provided\nparticipant. The "
    "color format of the received frames can be chosen.\n\n:param str participant_id: The ID "
    "of the participant to receive video from\n:param func callback: A callback to be called on "
    "every received frame. It receives three arguments: the participant ID, a "
    ":class:`VideoFrame` and the video source\n:param str video_source: The video source of the "
    "remote participant to receive (e.g. `camera`, `screenVideo` or a custom track name)\n"
    ":param str color_format: The color format that frames should be received. See "
    "`ColorFormat` in docs/python.md\n:param str logging_interval_ms: Set logging internal (only "
    "with debug "
    "logging)";

#undef PLOXA_CC_ONE

}  // namespace ploxa::python::docs
