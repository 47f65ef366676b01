"""CallClient: construction, release, request ids, argument handling and what reaches the
exported commands, and completions answered by the engine."""

import dataclasses
import resource
import threading
import time

import pytest

import ploxa

RELEASED = "this object has already been released"
CAMERA = "call-client-test-cam"
# Cameras stay registered for the process's life, whatever becomes of this object.
_camera = ploxa.Ploxa.create_camera_device(CAMERA, 2, 2)
UUID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427"
# The engine's limit on an app message's JSON text, in bytes.
APP_MESSAGE_LIMIT = 16 * 1024 * 1024 - 64 * 1024
# BaseException but not Exception: a broken invariant, not an ordinary failure.
INTERNAL = BaseException


@pytest.fixture(autouse=True)
def fresh_calls(hooks):
    hooks.calls()


def test_constructor_takes_an_event_handler_or_nothing():
    for handler in (None, ploxa.EventHandler()):
        ploxa.CallClient(handler).release()
    ploxa.CallClient().release()
    with pytest.raises(TypeError, match=r"^event_handler should be a subclass of `EventHandler`$"):
        ploxa.CallClient(object())


def test_getters_answer_from_the_cache(client):
    assert client.participant_counts() == {"hidden": 0, "present": 0}
    assert client.inputs() is client.inputs()
    assert isinstance(client.participants(), (dict, type(None)))


def test_release_is_one_way(client, hooks):
    client.release()
    before = hooks.next_id()
    cases = [
        ("release", lambda: client.release()),
        ("inputs", lambda: client.inputs()),
        ("participants", lambda: client.participants()),
        ("leave", lambda: client.leave(completion=print)),
        ("join with a NUL", lambda: client.join("a\0b")),
        ("set_audio_renderer", lambda: client.set_audio_renderer(UUID, print)),
        ("add_live_streaming_endpoints", lambda: client.add_live_streaming_endpoints(5)),
    ]
    for label, call in cases:
        with pytest.raises(RuntimeError, match=f"^{RELEASED}$"):
            call()
    # No id is taken by a call on a released client; the live-stream start converts first.
    assert hooks.next_id() == before
    with pytest.raises(TypeError, match="^unexpected type: int"):
        client.start_live_stream_with_endpoints(5)
    assert hooks.calls() == []


def test_request_ids_are_process_wide_and_taken_in_call_order(client, hooks):
    other = ploxa.CallClient()
    try:
        start = hooks.next_id()
        client.leave()
        other.leave()
        client.set_user_name("bot")
        client.set_video_renderer(UUID, print)
        other.stop_transcription()
        ids = [(name, i) for name, i, _ in hooks.calls()]
        assert ids == [("leave", start), ("leave", start + 1), ("set_user_name", start + 2),
                       ("set_participant_video_renderer", start + 3),
                       ("stop_transcription", start + 4)]
    finally:
        other.release()


@dataclasses.dataclass
class Layout:
    preset: str
    max_cam_streams: int


# (label, call, exported command, its arguments after the client and request id)
FORWARDED = [
    ("join, settings sorted", lambda c: c.join("https://x/r", None, {"b": 1, "a": [1.5, None]}),
     "join", ["https://x/r", None, '{"a":[1.5,null],"b":1}']),
    ("join with token", lambda c: c.join("u", "tok"), "join", ["u", "tok", None]),
    ("proxy unset", lambda c: c.set_proxy_url(), "set_proxy_url", [None]),
    ("ice config unset", lambda c: c.set_ice_config(), "set_ice_config", [None]),
    ("inputs None is null", lambda c: c.update_inputs(None), "update_inputs", ["null"]),
    ("publishing", lambda c: c.update_publishing({"camera": {"isPublishing": True}}),
     "update_publishing", ['{"camera":{"isPublishing":true}}']),
    ("subscriptions none", lambda c: c.update_subscriptions(), "update_subscriptions",
     [None, None]),
    ("subscriptions profiles only", lambda c: c.update_subscriptions(profile_settings={}),
     "update_subscriptions", [None, "{}"]),
    ("eject two ids", lambda c: c.eject_remote_participants(["a", "b"]),
     "eject_remote_participants", ['["a","b"]']),
    ("eject a tuple", lambda c: c.eject_remote_participants(("a",)),
     "eject_remote_participants", ['["a"]']),
    ("app message broadcast", lambda c: c.send_app_message({"x": 1.5}),
     "send_app_message", ['{"x":1.5}', None]),
    ("camera named by an existing device", lambda c: c.update_inputs(
        {"camera": {"settings": {"deviceId": CAMERA}}}), "update_inputs",
     ['{"camera":{"settings":{"deviceId":"%s"}}}' % CAMERA]),
    ("camera back to the default", lambda c: c.update_inputs(
        {"camera": {"settings": {"deviceId": "fromDefaults"}}}), "update_inputs",
     ['{"camera":{"settings":{"deviceId":"fromDefaults"}}}']),
    ("app message to one", lambda c: c.send_app_message("hi", UUID.upper()),
     "send_app_message", ['"hi"', UUID.upper()]),
    ("chat", lambda c: c.send_veltrano_chat_message("m", "me"), "send_veltrano_chat_message",
     ["m", "me", None]),
    ("recording, no arguments", lambda c: c.start_recording(), "start_recording", ["{}"]),
    ("recording, instance id and force", lambda c: c.start_recording({"b": 1}, "s", False),
     "start_recording", ['{"streamingSettings":{"b":1},"instanceId":"s","forceNew":false}']),
    ("recording, dataclass settings", lambda c: c.start_recording(Layout("p", 2)),
     "start_recording", ['{"streamingSettings":{"max_cam_streams":2,"preset":"p"}}']),
    ("stop recording", lambda c: c.stop_recording(), "stop_recording", [None]),
    ("stop recording, empty id", lambda c: c.stop_recording(""), "stop_recording", [""]),
    ("update recording None", lambda c: c.update_recording(None), "update_recording",
     ["null", None]),
    ("live stream, rtmp", lambda c: c.start_live_stream_with_rtmp_urls(["r1", "r2"]),
     "start_live_stream", ['{"endpoints":{"preset":"rtmpUrls","rtmpUrls":["r1","r2"]}}']),
    ("live stream, endpoints", lambda c: c.start_live_stream_with_endpoints(
        "ab", stream_id="s", force_new=True), "start_live_stream",
     ['{"endpoints":{"preset":"preconfigured","preConfiguredEndpoints":["a","b"]},'
      '"streamId":"s","forceNew":true}']),
    ("add endpoints", lambda c: c.add_live_streaming_endpoints(["e"], "s"),
     "add_live_streaming_endpoints", ['{"preset":"preconfigured","preConfiguredEndpoints":["e"]}',
                                      "s"]),
    ("remove endpoints", lambda c: c.remove_live_streaming_endpoints(["e"]),
     "remove_live_streaming_endpoints",
     ['{"preset":"preconfigured","preConfiguredEndpoints":["e"]}', None]),
    ("transcription start", lambda c: c.start_transcription(), "start_transcription", [None]),
    ("transcription update", lambda c: c.update_transcription([], "i"), "update_transcription",
     ["[]", "i"]),
    ("transcription update, none", lambda c: c.update_transcription(), "update_transcription",
     [None, None]),
    ("dialout None", lambda c: c.start_dialout(None), "start_dialout", ["null"]),
    ("sip refer", lambda c: c.sip_refer({"toEndPoint": "sip:x"}), "sip_refer",
     ['{"toEndPoint":"sip:x"}']),
    ("sip transfer", lambda c: c.sip_call_transfer({"toEndPoint": "sip:x"}), "sip_call_transfer",
     ['{"toEndPoint":"sip:x"}']),
    ("dtmf", lambda c: c.send_dtmf({"tones": "12"}), "send_dtmf", ['{"tones":"12"}']),
    ("stop dialout", lambda c: c.stop_dialout("abc"), "stop_dialout", ["abc"]),
    ("remove audio track", lambda c: c.remove_custom_audio_track("t"),
     "remove_custom_audio_track", ["t"]),
    ("audio renderer defaults", lambda c: c.set_audio_renderer(UUID, print),
     "set_participant_audio_renderer", ["<id>", UUID, "microphone", 16000]),
    ("video renderer RGB", lambda c: c.set_video_renderer(UUID, print, "screenVideo", "RGB"),
     "set_participant_video_renderer", ["<id>", UUID, "screenVideo", "RGB"]),
]


@pytest.mark.parametrize("label, call, fn, args", FORWARDED, ids=[f[0] for f in FORWARDED])
def test_what_reaches_the_exported_command(client, hooks, label, call, fn, args):
    call(client)
    [(name, request_id, sent)] = hooks.calls()
    assert name == fn
    # A renderer's id is its request id.
    assert sent == [request_id if a == "<id>" else a for a in args]


@pytest.mark.parametrize("flag, sent", [(None, -1), (False, 0), (True, 1)])
def test_ignore_audio_level_flag(client, hooks, flag, sent):
    track = ploxa.CustomAudioTrack(ploxa.CustomAudioSource(16000, 1))
    client.add_custom_audio_track("t", track, flag)
    client.update_custom_video_track("v", ploxa.CustomVideoTrack(ploxa.CustomVideoSource(2, 2)))
    assert [(n, a) for n, _, a in hooks.calls()] == [
        ("add_custom_audio_track", ["t", "<track>", sent]),
        ("update_custom_video_track", ["v", "<track>"])]


# (label, call, exception, message pattern)
REFUSED = [
    ("url not str", lambda c: c.join(5), TypeError, "meeting_url"),
    ("token not str", lambda c: c.join("u", 5), TypeError, "meeting_token"),
    ("unknown keyword", lambda c: c.leave(done=None), TypeError, "done"),
    ("missing argument", lambda c: c.update_inputs(), TypeError, "input_settings"),
    ("url with NUL", lambda c: c.join("a\0b"), INTERNAL, "^invalid meeting URL string"),
    ("token with NUL", lambda c: c.join("a", "\0"), INTERNAL, "^invalid meeting token string"),
    ("user name with NUL", lambda c: c.set_user_name("\0"), INTERNAL, "^invalid user name string"),
    ("stream id with NUL", lambda c: c.stop_live_stream("\0"), INTERNAL,
     "^invalid stream id string"),
    ("instance id with NUL", lambda c: c.update_transcription(None, "\0"), INTERNAL,
     "^invalid instance ID string"),
    ("track name with NUL", lambda c: c.remove_custom_video_track("\0"), INTERNAL,
     "^invalid track name string"),
    ("dialout id with NUL", lambda c: c.stop_dialout("\0"), INTERNAL,
     "^invalid participant ID string"),
    ("renderer participant with NUL", lambda c: c.set_video_renderer("\0", print), INTERNAL,
     "^invalid participant ID string"),
    ("app message None", lambda c: c.send_app_message(None), ValueError,
     r"^invalid app message 'None'$"),
    ("app message to a non-UUID", lambda c: c.send_app_message({}, "abc"), ValueError,
     r"^invalid participant ID 'abc'$"),
    ("dict key not str", lambda c: c.update_inputs({1: 2}), TypeError,
     "^dict keys must have type str$"),
    # Both were a bare Exception, which only `except Exception` could single out.
    ("bytes", lambda c: c.update_inputs(b"x"), TypeError, "^invalid type: "),
    ("bytearray", lambda c: c.send_app_message(bytearray(b"x")), TypeError, "^invalid type: "),
    ("unsupported object", lambda c: c.update_inputs(object()), TypeError,
     "^unsupported type object"),
    ("int beyond 64 bits", lambda c: c.update_inputs(2 ** 64), OverflowError,
     "^JSON number out of range$"),
    ("int beyond 128 bits", lambda c: c.update_inputs(-2 ** 200), OverflowError, ""),
    ("endpoints not a list", lambda c: c.add_live_streaming_endpoints(5), TypeError,
     "^unexpected type: int"),
    ("force_new not bool", lambda c: c.start_recording(force_new=1), TypeError, "force_new"),
    ("audio track of the wrong kind", lambda c: c.add_custom_audio_track(
        "t", ploxa.CustomVideoTrack(ploxa.CustomVideoSource(2, 2))), TypeError, "audio_track"),
    ("video renderer lower-case format", lambda c: c.set_video_renderer(UUID, print,
                                                                        color_format="rgba"),
     ValueError, r"^invalid color format 'rgba'$"),
    ("renderer sample rate out of range", lambda c: c.set_audio_renderer(UUID, print,
                                                                         sample_rate=2 ** 32),
     OverflowError, "sample_rate"),
    # Any other interval never fills: the gathered audio would grow without end.
    ("audio renderer interval not a multiple of 10", lambda c: c.set_audio_renderer(
        UUID, print, callback_interval_ms=15), ValueError, "callback interval"),
    ("audio renderer interval 0", lambda c: c.set_audio_renderer(
        UUID, print, callback_interval_ms=0), ValueError, "callback interval"),
    # Sent as null, these silently became another setting.
    ("NaN in settings", lambda c: c.update_publishing({"camera": {"maxBitrate": float("nan")}}),
     ValueError, "^nan has no JSON form"),
    ("infinity in a message", lambda c: c.send_app_message([float("-inf")]), ValueError,
     "^-inf has no JSON form"),
    # Refused by the engine only after 13 s of copying (100 MB): refused here, before any work.
    ("app message over the limit", lambda c: c.send_app_message("x" * (APP_MESSAGE_LIMIT - 1)),
     ValueError, f"^App message too large: at least {APP_MESSAGE_LIMIT + 1} bytes of JSON, at "
     f"most {APP_MESSAGE_LIMIT} can be sent$"),
    ("app message over the limit inside", lambda c: c.send_app_message(
        {"a": [1, "x" * (APP_MESSAGE_LIMIT // 2)], "b": ("y" * (APP_MESSAGE_LIMIT // 2),)}),
     ValueError, "^App message too large: at least "),
    ("chat message over the limit", lambda c: c.send_veltrano_chat_message(
        "x" * APP_MESSAGE_LIMIT), ValueError, "^App message too large: at least "),
    # A callback that cannot be called failed at each delivery, on an engine thread.
    ("audio renderer callback not callable", lambda c: c.set_audio_renderer(UUID, 5), TypeError,
     "^argument 'callback': expected a callable, got int$"),
    ("video renderer callback None", lambda c: c.set_video_renderer(UUID, None), TypeError,
     "^argument 'callback': expected a callable, got NoneType$"),
    # A completion that cannot be called failed only later, on an engine thread.
    ("join completion not callable", lambda c: c.join("u", completion=5), TypeError,
     "completion"),
    ("leave completion not callable", lambda c: c.leave(completion="done"), TypeError,
     "completion"),
    ("operation completion not callable", lambda c: c.update_inputs({}, completion=object()),
     TypeError, "completion"),
    # The camera then waited for a device that never comes.
    ("camera that does not exist", lambda c: c.update_inputs(
        {"camera": {"isEnabled": True, "settings": {"deviceId": "no-such-cam"}}}), ValueError,
     "no camera has the deviceId 'no-such-cam'"),
    ("camera that does not exist, exact constraint", lambda c: c.update_inputs(
        {"camera": {"settings": {"deviceId": {"exact": "no-such-cam"}}}}), ValueError,
     "no-such-cam"),
    ("camera that does not exist, at join", lambda c: c.join("u", client_settings={
        "inputs": {"camera": {"settings": {"deviceId": "no-such-cam"}}}}), ValueError,
     "no-such-cam"),
]




def encoding(**values):
    return {"camera": {"sendSettings": {"encodings": {"low": values}}}}


# Values the engine took and then dropped, or refused only on its media thread while the
# completion reported success: refused where they are given, naming the setting.
OUT_OF_RANGE = [
    *[(f"renderer sample rate {rate}", lambda c, rate=rate: c.set_audio_renderer(
        UUID, print, sample_rate=rate), "invalid sample rate") for rate in (0, 7, 2 ** 31 - 1)],
    *[(f"scale down {scale}", lambda c, scale=scale: c.update_publishing(
        encoding(scaleResolutionDownBy=scale)),
       r"camera\.sendSettings\.encodings\.low\.scaleResolutionDownBy must be")
      for scale in (0, -1, 0.5, 1e308)],
    ("negative frame rate", lambda c: c.update_publishing(encoding(maxFramerate=-5)),
     "maxFramerate must be"),
    ("frame rate past a 32-bit float", lambda c: c.update_publishing(
        encoding(maxFramerate=1e39)), "maxFramerate must be"),
    ("negative bitrate", lambda c: c.update_publishing(encoding(maxBitrate=-1)),
     "maxBitrate must be"),
    ("screen video scale down", lambda c: c.update_publishing(
        {"screenVideo": {"sendSettings": {"encodings": {"low": {"scaleResolutionDownBy": 0}}}}}),
     "screenVideo.sendSettings"),
    ("custom video scale down", lambda c: c.update_publishing(
        {"customVideo": {"t": {"sendSettings": {"encodings": {"low": {
            "scaleResolutionDownBy": 0}}}}}}), r"customVideo\.t\.sendSettings"),
    ("scale down at join", lambda c: c.join("u", client_settings={
        "publishing": encoding(scaleResolutionDownBy=0)}), "argument 'client_settings'"),
    *[(f"microphone bitrate {rate}", lambda c, rate=rate: c.update_publishing(
        {"microphone": {"sendSettings": {"bitrate": rate}}}),
       r"microphone\.sendSettings\.bitrate must be an integer from 6000 to 510000")
      for rate in (0, 5999, 510001)],
    ("custom audio bitrate", lambda c: c.update_publishing(
        {"customAudio": {"t": {"sendSettings": {"bitrate": 0}}}}), "customAudio.t.sendSettings"),
    *[(f"camera {key} {value}", lambda c, key=key, value=value: c.update_inputs(
        {"camera": {"settings": {key: value}}}),
       rf"^argument 'input_settings': camera\.settings\.{key} must be")
      for key, value in [("zoom", -1), ("zoom", 0), ("zoom", 2 ** 31), ("width", 0),
                         ("height", 0), ("width", 70000), ("frameRate", 0),
                         ("frameRate", 256),
                         # Whole numbers only: these read as "`videoWidth` is not a number".
                         ("width", 0.5), ("width", -5.0), ("width", 70000.0),
                         ("height", 640.0)]],
    ("camera frame rate at join", lambda c: c.join("u", client_settings={
        "inputs": {"camera": {"settings": {"frameRate": 0}}}}), "argument 'client_settings'"),
]
REFUSED += [(label, call, ValueError, pattern) for label, call, pattern in OUT_OF_RANGE]

# Values at the edges of what the engine takes go through.
IN_RANGE = [
    ("scale down 1, frame rate 0, bitrate 0", lambda c: c.update_publishing(
        encoding(scaleResolutionDownBy=1, maxFramerate=0, maxBitrate=0)), "update_publishing"),
    ("microphone bitrate 6000", lambda c: c.update_publishing(
        {"microphone": {"sendSettings": {"bitrate": 6000}}}), "update_publishing"),
    ("camera edges", lambda c: c.update_inputs({"camera": {"settings": {
        "width": 1, "height": 65535, "frameRate": 255, "zoom": 0.5}}}), "update_inputs"),
    ("fromDefaults and None", lambda c: c.update_inputs({"camera": {"settings": {
        "width": "fromDefaults", "zoom": None}}}), "update_inputs"),
    ("renderer sample rate 48000", lambda c: c.set_audio_renderer(UUID, print,
                                                                  sample_rate=48000),
     "set_participant_audio_renderer"),
]


@pytest.mark.parametrize("label, call, fn", IN_RANGE, ids=[r[0] for r in IN_RANGE])
def test_values_in_range_are_forwarded(client, hooks, label, call, fn):
    call(client)
    assert [name for name, _, _ in hooks.calls()] == [fn]


@pytest.mark.parametrize("label, call, error, pattern", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused_arguments_take_no_request_id(client, hooks, label, call, error, pattern):
    before = hooks.next_id()
    with pytest.raises(error, match=pattern) as raised:
        call(client)
    if error is INTERNAL:
        assert not isinstance(raised.value, Exception)
    assert hooks.next_id() == before
    assert hooks.calls() == []


def test_a_message_far_over_the_limit_is_refused_at_once_without_a_copy(client, hooks):
    message = {"text": "x" * (100 * 1024 * 1024)}
    peak = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB
    started = time.monotonic()
    with pytest.raises(ValueError, match="^App message too large: at least "):
        client.send_app_message(message)
    assert time.monotonic() - started < 1.0
    # A single copy of the text would raise the peak by 100 MB.
    assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak < 20 * 1024
    assert hooks.calls() == []


def test_a_stream_id_with_nul_travels_inside_json(client, hooks):
    client.start_recording(stream_id="a\0b")
    [(_, _, [sent])] = hooks.calls()
    assert sent == '{"instanceId":"a\\u0000b"}'


def test_completions_get_the_engines_answer(client, waiter):
    # A refused join, a leave outside a call and a refused setting, each with its own answer.
    client.join("not a url", completion=lambda data, error: waiter("join", data, error))
    client.leave(completion=lambda error: waiter("leave", error))
    client.set_ice_config({"iceServers": 5}, completion=lambda error: waiter("ice", error))
    # Each answers on its own road, so only their texts are fixed, not their order.
    calls = {call[0]: call[1:] for call in waiter.wait(3)}
    assert calls["join"][0] is None and calls["join"][1].startswith("Failed to parse url")
    assert calls["leave"] == (None,)
    assert calls["ice"][0].startswith("Invalid ice config settings: ")


def test_a_completion_of_a_successful_request_gets_none(client, waiter):
    client.set_ice_config({"iceServers": [{"urls": ["stun:127.0.0.1:3478"]}]}, completion=waiter)
    assert waiter.wait() == [(None,)]


def test_completions_run_on_another_thread_after_the_call_returned(client, waiter):
    main = threading.get_ident()
    returned = []
    client.set_ice_config(None, completion=lambda e: waiter(threading.get_ident(), list(returned)))
    returned.append(True)
    [(thread, seen)] = waiter.wait()
    assert thread != main and seen == [True]


def test_release_from_inside_a_completion_does_not_wait_on_itself(waiter):
    # The emitter thread delivering the completion is the one destroy waits for.
    client = ploxa.CallClient()

    def completion(error):
        client.release()
        waiter(error)

    client.set_ice_config(None, completion=completion)
    waiter.wait()
    with pytest.raises(RuntimeError, match=RELEASED):
        client.inputs()


def test_garbage_collection_releases_the_client(hooks):
    client = ploxa.CallClient()
    client.set_ice_config(None, completion=print)
    del client  # nothing left to wait for; the engine client is destroyed
    ploxa.CallClient().release()


# (label, call with a completion, the start of the engine's error text)
ENGINE_REFUSALS = [
    ("stop_dialout, not a UUID", lambda c, done: c.stop_dialout("abc", completion=done),
     "Failed to parse participant ID: "),
    ("update_transcription, not a participant id",
     lambda c, done: c.update_transcription(["x"], completion=done),
     "Failed to deserialize participant IDs JSON: "),
]


@pytest.mark.parametrize("label, call, text", ENGINE_REFUSALS, ids=[r[0] for r in ENGINE_REFUSALS])
def test_engine_refusals_reach_the_completion(client, waiter, label, call, text):
    call(client, waiter)
    [(error,)] = waiter.wait()
    assert text in error


def unknown_keys(keys, allowed):
    quoted = lambda names: "[" + ", ".join(f'\\"{n}\\"' for n in names) + "]"
    return (f'JsonApiError {{ message: "Object contains unknown keys: {quoted(keys)}. '
            f'Allowed keys: {quoted(allowed)}" }}')


# (label, call with a completion, the engine's answer: None or its error text). The tops of the
# input and publishing settings and media settings ignore unknown keys; the records below
# them refuse them.
UNKNOWN_KEYS = [
    ("inputs top", lambda c, done: c.update_inputs({"camerra": True}, completion=done), None),
    ("publishing top", lambda c, done: c.update_publishing({"volume": 3}, completion=done), None),
    ("profile media", lambda c, done: c.update_subscription_profiles(
        {"base": {"webcam": "unsubscribed", "screenvideo": "unsubscribed"}}, completion=done),
     None),
    ("input record", lambda c, done: c.update_inputs(
        {"camera": {"isEnabled": True, "foo": 1}}, completion=done),
     "Input settings were not valid: " + unknown_keys(["foo"], ["isEnabled", "settings"])),
    ("publishing record", lambda c, done: c.update_publishing(
        {"camera": {"isPublishing": True, "Foo": 1}}, completion=done),
     unknown_keys(["Foo"], ["isPublishing", "sendSettings"])),
    ("participant record", lambda c, done: c.update_subscriptions(
        participant_settings={UUID: {"profile": "base", "foo": 1}}, completion=done),
     "Participant subscription settings were not valid " +
     unknown_keys(["foo"], ["profile", "media"])),
]


# Keys of settings below those records that were ignored, or values stored unchecked, with
# success reported: each is refused, naming what the host wrote, and nothing is stored.
# (label, call with a completion, texts the error holds)
REFUSED_SETTINGS = [
    ("misspelt encoding member", lambda c, done: c.update_publishing(
        encoding(maxBitrat=50000), completion=done), ["`low`", "maxBitrat", "Allowed keys"]),
    *[(f"scalabilityMode {mode}", lambda c, done, mode=mode: c.update_publishing(
        encoding(scalabilityMode=mode), completion=done),
       ["`low`", "`scalabilityMode` must be one of 'L1T1', 'L1T2', 'L1T3'", mode])
      for mode in ("L9T9", "nope")],
    ("encodings without low", lambda c, done: c.update_publishing(
        {"camera": {"sendSettings": {"encodings": {"medium": {"maxBitrate": 1}}}}},
        completion=done), ["`low` is required"]),
    ("microphone send settings key", lambda c, done: c.update_publishing(
        {"microphone": {"sendSettings": {"bitrat": 32000}}}, completion=done),
     ["bitrat", "channelConfig"]),
    ("camera processor key", lambda c, done: c.update_inputs(
        {"camera": {"settings": {"processor": {"processor": "background-blur", "strength": 1,
                                               "strenght": 5}}}}, completion=done),
     ["strenght", "strength"]),
    ("camera width as text", lambda c, done: c.update_inputs(
        {"camera": {"settings": {"width": "640"}}}, completion=done),
     ["`width` is not a number"]),
]


@pytest.mark.parametrize("label, call, texts", REFUSED_SETTINGS,
                         ids=[r[0] for r in REFUSED_SETTINGS])
def test_settings_below_the_records_are_checked(client, waiter, label, call, texts):
    before = (client.inputs(), client.publishing())
    call(client, waiter)
    [(error,)] = waiter.wait()
    assert error is not None
    for text in texts:
        assert text in error, error
    assert (client.inputs(), client.publishing()) == before


@pytest.mark.parametrize("label, call, answer", UNKNOWN_KEYS, ids=[r[0] for r in UNKNOWN_KEYS])
def test_settings_readers_on_unknown_keys(client, waiter, label, call, answer):
    before = (client.inputs(), client.publishing(), client.subscription_profiles())
    call(client, waiter)
    [(error,)] = waiter.wait()
    if answer is None:
        assert error is None
    else:
        assert error is not None and error.endswith(answer), error
    assert (client.inputs(), client.publishing(), client.subscription_profiles()) == before


def test_getters_hold_the_engines_settings(client):
    assert {"camera", "microphone"} <= set(client.inputs())
    assert "camera" in client.publishing()
    assert "base" in client.subscription_profiles()


def test_the_engines_refusal_of_a_renderer_is_logged(client, waiter, capfd):
    ploxa.Ploxa.set_log_level(ploxa.LogLevel.Error)
    try:
        client.set_video_renderer("not-a-uuid", print)
        client.set_ice_config(None, completion=waiter)  # answered after the renderer's request
        waiter.wait()
    finally:
        ploxa.Ploxa.set_log_level(ploxa.LogLevel.Off)
    assert ("Registering the video renderer of not-a-uuid (camera) was refused: Failed to parse "
            "participant ID: ") in capfd.readouterr().err


def test_a_virtual_microphone_held_by_another_client_is_not_replaced(client):
    # The process records from one microphone: a second one took over the first client's audio
    # while its inputs() still named its own.
    devices = [ploxa.Ploxa.create_microphone_device(name) for name in ("held-mic", "other-mic")]
    other = ploxa.CallClient()

    def select(c, name):
        c.update_inputs({"microphone": {"isEnabled": True, "settings": {"deviceId": name}}})

    try:
        select(client, "held-mic")
        refused = "'held-mic' is in use by another CallClient"
        with pytest.raises(ValueError, match=refused):
            select(other, "other-mic")
        with pytest.raises(ValueError, match=refused):
            other.join("u", client_settings={"inputs": {"microphone": {"settings": {
                "deviceId": {"exact": "other-mic"}}}}})
        select(other, "held-mic")  # the same one serves both
        client.update_inputs({"microphone": {"isEnabled": False}})
        select(other, "other-mic")  # nobody else holds one now
        with pytest.raises(ValueError, match="'other-mic' is in use"):
            select(client, "held-mic")
    finally:
        other.release()
    select(client, "held-mic")  # a released client holds nothing
    assert [d.name for d in devices] == ["held-mic", "other-mic"]
