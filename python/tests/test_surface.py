"""The module's surface: every class, method, parameter and default a program may rely on."""

import inspect

import pytest

import ploxa

CLASSES = ["AudioData", "CallClient", "CustomAudioSource", "CustomAudioTrack", "CustomVideoSource",
           "CustomVideoTrack", "Ploxa", "EventHandler", "LogLevel", "NativeVad", "VideoFrame",
           "VirtualCameraDevice", "VirtualMicrophoneDevice", "VirtualSpeakerDevice"]

CALL_CLIENT = {
    "release": "($self)",
    "set_proxy_url": "($self, proxy_url=None, completion=None)",
    "set_ice_config": "($self, ice_config=None, completion=None)",
    "join": "($self, meeting_url, meeting_token=None, client_settings=None, completion=None)",
    "leave": "($self, completion=None)",
    "set_user_name": "($self, user_name)",
    "active_speaker": "($self)",
    "participants": "($self)",
    "participant_counts": "($self)",
    "update_remote_participants": "($self, remote_participants, completion=None)",
    "eject_remote_participants": "($self, ids, completion=None)",
    "inputs": "($self)",
    "update_inputs": "($self, input_settings, completion=None)",
    "add_custom_audio_track":
        "($self, track_name, audio_track, ignore_audio_level=None, completion=None)",
    "update_custom_audio_track":
        "($self, track_name, audio_track, ignore_audio_level=None, completion=None)",
    "remove_custom_audio_track": "($self, track_name, completion=None)",
    "add_custom_video_track": "($self, track_name, video_track, completion=None)",
    "update_custom_video_track": "($self, track_name, video_track, completion=None)",
    "remove_custom_video_track": "($self, track_name, completion=None)",
    "publishing": "($self)",
    "update_publishing": "($self, publishing_settings, completion=None)",
    "subscriptions": "($self)",
    "update_subscriptions":
        "($self, participant_settings=None, profile_settings=None, completion=None)",
    "subscription_profiles": "($self)",
    "update_permissions": "($self, permissions, completion=None)",
    "start_live_stream_with_endpoints":
        "($self, endpoints, streaming_settings=None, stream_id=None, force_new=None, "
        "completion=None)",
    "start_live_stream_with_rtmp_urls":
        "($self, rtmp_urls, streaming_settings=None, stream_id=None, force_new=None, "
        "completion=None)",
    "stop_live_stream": "($self, stream_id=None, completion=None)",
    "update_live_stream": "($self, update_settings, stream_id=None, completion=None)",
    "add_live_streaming_endpoints": "($self, endpoints, stream_id=None, completion=None)",
    "remove_live_streaming_endpoints": "($self, endpoints, stream_id=None, completion=None)",
    "start_recording":
        "($self, streaming_settings=None, stream_id=None, force_new=None, completion=None)",
    "stop_recording": "($self, stream_id=None, completion=None)",
    "update_recording": "($self, update_settings, stream_id=None, completion=None)",
    "start_transcription": "($self, settings=None, completion=None)",
    "stop_transcription": "($self, completion=None)",
    "update_transcription": "($self, participants=None, instance_id=None, completion=None)",
    "start_dialout": "($self, settings, completion=None)",
    "stop_dialout": "($self, participant_id, completion=None)",
    "send_dtmf": "($self, settings, completion=None)",
    "sip_call_transfer": "($self, settings, completion=None)",
    "sip_refer": "($self, settings, completion=None)",
    "send_app_message": "($self, message, participant_id=None, completion=None)",
    "send_veltrano_chat_message": "($self, message, user_name=None, completion=None)",
    "get_network_stats": "($self)",
    "set_audio_renderer":
        '($self, participant_id, callback, audio_source="microphone", sample_rate=16000, '
        "callback_interval_ms=20, logging_interval_ms=10000)",
    "set_video_renderer":
        '($self, participant_id, callback, video_source="camera", color_format="RGBA", '
        "logging_interval_ms=10000)",
    "update_subscription_profiles": "($self, profile_settings, completion=None)",
}

EVENT_HANDLER = {
    "on_active_speaker_changed": "participant",
    "on_app_message": "message, sender",
    "on_available_devices_updated": "available_devices",
    "on_call_state_updated": "state",
    "on_dialin_connected": "data",
    "on_dialin_error": "data",
    "on_dialin_ready": "sip_endpoint",
    "on_dialin_stopped": "data",
    "on_dialin_warning": "data",
    "on_dialout_answered": "data",
    "on_dialout_connected": "data",
    "on_dialout_error": "data",
    "on_dialout_stopped": "data",
    "on_dialout_warning": "data",
    "on_dtmf_event": "data",
    "on_error": "message",
    "on_inputs_updated": "input_settings",
    "on_live_stream_error": "stream_id, message",
    "on_live_stream_started": "status",
    "on_live_stream_stopped": "stream_id",
    "on_live_stream_updated": "update",
    "on_live_stream_warning": "stream_id, message",
    "on_network_stats_updated": "stats",
    "on_participant_counts_updated": "counts",
    "on_participant_joined": "participant",
    "on_participant_left": "participant, reason",
    "on_participant_updated": "participant",
    "on_publishing_updated": "publishing_settings",
    "on_recording_error": "stream_id, message",
    "on_recording_started": "status",
    "on_recording_stopped": "stream_id",
    "on_subscription_profiles_updated": "subscription_profiles",
    "on_subscriptions_updated": "subscriptions",
    "on_transcription_error": "message",
    "on_transcription_message": "message",
    "on_transcription_started": "status",
    "on_transcription_stopped": "stopped_by, stopped_by_error",
    "on_transcription_updated": "update",
}

STATIC = {
    "Ploxa": {
        "init": "(worker_threads=2, log_level=...)",
        "deinit": "()",
        "set_log_level": "(log_level)",
        "create_camera_device": "(device_name, width, height, color_format='RGBA')",
        "create_speaker_device":
            "(device_name, sample_rate=16000, channels=1, non_blocking=False)",
        "create_microphone_device":
            "(device_name, sample_rate=16000, channels=1, non_blocking=False)",
        "select_speaker_device": "(device_name)",
        "create_native_vad": "(reset_period_ms=1000, sample_rate=16000, channels=1)",
    },
    "VirtualCameraDevice": {"write_frame": "($self, frame)"},
    "VirtualMicrophoneDevice": {"write_frames": "($self, frames, completion=None)"},
    "VirtualSpeakerDevice": {"read_frames": "($self, num_frames, completion=None)"},
    "CustomAudioSource": {"write_frames": "($self, frames, completion=None)"},
    "CustomVideoSource": {"write_frame": "($self, frame)"},
    "NativeVad": {"analyze_frames": "($self, frames)"},
}

PROPERTIES = {
    "AudioData": ["audio_frames", "bits_per_sample", "num_audio_frames", "num_channels",
                  "sample_rate"],
    "VideoFrame": ["buffer", "color_format", "height", "timestamp_us", "width"],
    "VirtualCameraDevice": ["color_format", "height", "name", "width"],
    "VirtualMicrophoneDevice": ["channels", "name", "sample_rate"],
    "VirtualSpeakerDevice": ["channels", "name", "sample_rate"],
    "CustomAudioSource": ["channels", "sample_rate"],
    "CustomVideoSource": ["color_format", "height", "width"],
    "CustomAudioTrack": ["id"],
    "CustomVideoTrack": ["id"],
    "NativeVad": ["channels", "reset_period_ms", "sample_rate"],
}

CONSTRUCTORS = {
    "CallClient": "(event_handler=None)",
    "EventHandler": "(*args)",
    "CustomAudioSource": "(sample_rate, channels, auto_silence=True)",
    "CustomVideoSource": "(width, height, color_format='RGBA')",
    "CustomAudioTrack": "(audio_source)",
    "CustomVideoTrack": "(video_source)",
}


def public(cls):
    return sorted(n for n in vars(cls) if not n.startswith("_"))


def test_module_registers_the_fourteen_classes_in_order():
    assert ploxa.__all__ == CLASSES
    for name in CLASSES:
        cls = getattr(ploxa, name)
        assert cls.__module__ == "ploxa", name
        assert cls.__doc__, name
    assert [n for n in dir(ploxa) if not n.startswith("_")] == sorted(CLASSES)


@pytest.mark.parametrize("cls, table", [("CallClient", CALL_CLIENT)] + list(STATIC.items()))
def test_methods_and_text_signatures(cls, table):
    methods = {n for n in public(getattr(ploxa, cls)) if n not in PROPERTIES.get(cls, [])}
    assert methods == set(table)
    for name, signature in table.items():
        method = getattr(getattr(ploxa, cls), name)
        assert method.__text_signature__ == signature, name
        assert method.__doc__ and not method.__doc__.startswith(name + "("), name


def test_call_client_has_48_methods_and_python_sees_their_parameters():
    assert len(CALL_CLIENT) == 48
    params = inspect.signature(ploxa.CallClient.set_audio_renderer).parameters
    assert params["audio_source"].default == "microphone"
    assert params["callback_interval_ms"].default == 20


def test_event_handler_has_38_methods():
    assert public(ploxa.EventHandler) == sorted(EVENT_HANDLER)
    for name, params in EVENT_HANDLER.items():
        assert getattr(ploxa.EventHandler, name).__text_signature__ == f"($self, {params})", name


@pytest.mark.parametrize("cls, names", PROPERTIES.items())
def test_read_only_properties(cls, names):
    for name in names:
        prop = vars(getattr(ploxa, cls))[name]
        assert prop.__doc__, (cls, name)
        assert prop.__set__ is not None  # data descriptor ...
    assert set(names) <= set(public(getattr(ploxa, cls)))


@pytest.mark.parametrize("cls, signature", CONSTRUCTORS.items())
def test_constructor_signatures(cls, signature):
    assert getattr(ploxa, cls).__text_signature__ == signature


@pytest.mark.parametrize("cls", ["AudioData", "Ploxa", "LogLevel", "NativeVad", "VideoFrame",
                                 "VirtualCameraDevice", "VirtualMicrophoneDevice",
                                 "VirtualSpeakerDevice"])
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError):
        getattr(ploxa, cls)()


def test_call_client_cannot_be_subclassed_and_event_handler_can():
    with pytest.raises(TypeError):
        type("Sub", (ploxa.CallClient,), {})
    sub = type("Handler", (ploxa.EventHandler,), {})
    assert isinstance(sub(), ploxa.EventHandler)


@pytest.mark.parametrize("name, value", [("Off", 0), ("Error", 1), ("Warn", 2), ("Info", 3),
                                         ("Debug", 4), ("Trace", 5)])
def test_log_level_members(name, value):
    member = getattr(ploxa.LogLevel, name)
    assert int(member) == value
    assert repr(member) == f"LogLevel.{name}"
    assert getattr(ploxa.LogLevel, name) is member


def test_log_level_must_be_a_member():
    ploxa.Ploxa.set_log_level(ploxa.LogLevel.Off)
    for bad in (None, 3, "Info"):
        with pytest.raises(TypeError, match="log_level"):
            ploxa.Ploxa.set_log_level(bad)


def test_init_refuses_bad_arguments_and_a_second_context():
    # The session's context exists: a second one would stop the process.
    with pytest.raises(RuntimeError):
        ploxa.Ploxa.init()
    with pytest.raises(TypeError, match="log_level"):
        ploxa.Ploxa.init(log_level=None)
    with pytest.raises(TypeError, match="worker_threads"):
        ploxa.Ploxa.init(worker_threads="2")
    with pytest.raises(OverflowError):
        ploxa.Ploxa.init(worker_threads=-1)
    # 2**32 workers stopped the process ("Failed to create a new Execution Context"); 10**4
    # took 18 s to start.
    for threads in (0, 257, 10 ** 4, 2 ** 32):
        with pytest.raises(ValueError, match="^argument 'worker_threads': must be from 1 to 256"):
            ploxa.Ploxa.init(worker_threads=threads)


def test_the_log_level_given_to_init_holds_for_the_engine():
    # The engine's context started at info whatever init asked for.
    import subprocess
    import sys

    from conftest import TESTING_DIR
    program = ("import sys; sys.path.insert(0, sys.argv[1]); import ploxa\n"
               "ploxa.Ploxa.init(log_level=ploxa.LogLevel.{})\n"
               "ploxa.CallClient().release(); ploxa.Ploxa.deinit()\n")
    for level, expect_info in (("Off", False), ("Info", True)):
        out = subprocess.run([sys.executable, "-c", program.format(level), str(TESTING_DIR)],
                             capture_output=True, text=True, timeout=60)
        assert out.returncode == 0, out.stderr[-2000:]
        assert ("INFO" in out.stderr) == expect_info, (level, out.stderr[-2000:])


def test_before_init_null_handles_raise_instead_of_stopping_the_process():
    # Without the engine's context the exported create functions give nothing (or stop the
    # process); the binding raises RuntimeError instead.
    import subprocess
    import sys

    from conftest import TESTING_DIR
    program = """
import sys
sys.path.insert(0, sys.argv[1])
import ploxa
P = ploxa.Ploxa
P.deinit()  # no context: nothing to do
for label, make in [
        ("client", lambda: ploxa.CallClient()),
        ("microphone", lambda: P.create_microphone_device("m")),
        ("speaker", lambda: P.create_speaker_device("s")),
        ("audio track", lambda: ploxa.CustomAudioTrack(ploxa.CustomAudioSource(16000, 1))),
        ("video track", lambda: ploxa.CustomVideoTrack(ploxa.CustomVideoSource(2, 2)))]:
    try:
        make()
        raise SystemExit(label + " made")
    except RuntimeError as e:
        print(label, e)
P.create_camera_device("c", 2, 2).write_frame(bytes(16))
P.create_native_vad().analyze_frames(bytes(320))
P.init(); track = ploxa.CustomAudioTrack(ploxa.CustomAudioSource(16000, 1)); P.deinit()
del track  # after deinit: the registration went with the context
P.deinit()
"""
    out = subprocess.run([sys.executable, "-c", program, str(TESTING_DIR)], capture_output=True,
                         text=True, timeout=60)
    assert out.returncode == 0, out.stdout + out.stderr[-2000:]
    assert "client unable to create a CallClient() object" in out.stdout
    assert len(out.stdout.splitlines()) == 5


def test_a_program_exits_cleanly():
    # At exit the audio device module's threads logged into a torn-down logger (a crash in
    # about one run in twenty on a loaded machine).
    import concurrent.futures
    import subprocess
    import sys

    from conftest import TESTING_DIR
    program = ("import sys; sys.path.insert(0, sys.argv[1]); import ploxa\n"
               "P = ploxa.Ploxa; P.init()\n"
               "s = P.create_speaker_device('s'); P.select_speaker_device('s'); s.read_frames(160)\n"
               "ploxa.CallClient().release(); P.deinit()\n")

    def run(_):
        return subprocess.run([sys.executable, "-c", program, str(TESTING_DIR)],
                              capture_output=True, timeout=60).returncode

    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        codes = list(pool.map(run, range(24)))
    assert codes == [0] * 24
