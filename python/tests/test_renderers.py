"""Audio and video renderers: registration, gathering of audio chunks to the callback interval,
video frames, and the read-only AudioData and VideoFrame objects."""

import struct
import sys

import pytest

import ploxa

UUID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427"


def chunk(value, frames=160):
    return struct.pack(f"<{frames}h", *([value] * frames))


def renderer_id(client, hooks, register):
    """Registers a renderer and returns its id (the request id it took)."""
    register(client)
    [(_, request_id, _)] = hooks.calls()
    return request_id


@pytest.fixture(autouse=True)
def fresh_calls(hooks):
    hooks.calls()


@pytest.mark.parametrize("interval, rate, chunks, fired, frames", [
    ("every chunk", 16000, 3, 3, 160),
    ("defaults: every second chunk", 16000, 4, 2, 320),
    ("every third chunk at 48 kHz", 48000, 7, 2, 1440),
])
def test_audio_gathered_to_the_callback_interval(client, hooks, waiter, interval, rate, chunks,
                                                 fired, frames):
    ms = {"every chunk": 10, "defaults: every second chunk": 20}.get(interval, 30)
    rid = renderer_id(client, hooks, lambda c: c.set_audio_renderer(
        UUID, waiter, sample_rate=rate, callback_interval_ms=ms))
    for i in range(chunks):
        hooks.audio(client, rid, UUID, chunk(i, rate // 100), rate=rate)
    assert len(waiter.calls) == fired
    participant, data, source = waiter.calls[-1]
    assert (participant, source) == (UUID, "microphone")
    assert (data.num_audio_frames, data.sample_rate, data.num_channels, data.bits_per_sample) == (
        frames, rate, 1, 16)
    assert len(data.audio_frames) == frames * 2
    per_interval = ms // 10
    first = fired * per_interval - per_interval
    assert data.audio_frames == b"".join(chunk(first + k, rate // 100) for k in range(per_interval))
    assert data.audio_frames is data.audio_frames


def test_video_frames_reach_the_callback(client, hooks, waiter):
    rid = renderer_id(client, hooks, lambda c: c.set_video_renderer(UUID, waiter, "screenVideo"))
    pixels = bytes(range(16)) * 4
    hooks.video(client, rid, UUID, pixels, 4, 4, ts=1234)
    [(participant, frame, source)] = waiter.calls
    assert (participant, source) == (UUID, "screenVideo")
    assert (frame.buffer, frame.width, frame.height, frame.timestamp_us, frame.color_format) == (
        pixels, 4, 4, 1234, "RGBA")


def test_media_objects_are_read_only(client, hooks, waiter):
    rid = renderer_id(client, hooks, lambda c: c.set_video_renderer(UUID, waiter))
    hooks.video(client, rid, UUID, b"\0" * 4, 1, 1)
    frame = waiter.calls[0][1]
    for name in ("buffer", "width", "color_format"):
        with pytest.raises(AttributeError):
            setattr(frame, name, 1)
    with pytest.raises(TypeError):
        ploxa.VideoFrame()
    with pytest.raises(TypeError):
        ploxa.AudioData()


def test_deliveries_for_unknown_renderers_are_ignored(client, hooks, waiter):
    renderer_id(client, hooks, lambda c: c.set_audio_renderer(UUID, waiter))
    hooks.audio(client, 10 ** 15, UUID, chunk(1))
    hooks.video(client, 10 ** 15, UUID, b"\0" * 4, 1, 1)
    assert waiter.calls == []


def test_registering_the_same_source_again_replaces_the_record(client, hooks, waiter):
    # Renderer records piled up for every registration of the same participant and source.
    first = renderer_id(client, hooks, lambda c: c.set_video_renderer(UUID, waiter))
    second = renderer_id(client, hooks, lambda c: c.set_video_renderer(UUID, waiter))
    other = renderer_id(client, hooks, lambda c: c.set_video_renderer(UUID, waiter, "screenVideo"))
    assert second == first + 1
    for rid in (first, second, other):
        hooks.video(client, rid, UUID, b"\0" * 4, 1, 1)
    assert [source for _, _, source in waiter.calls] == ["camera", "screenVideo"]


def test_a_raising_callback_is_called_again(client, hooks, unraisable):
    calls = []

    def callback(participant, frame, source):
        calls.append(frame)
        raise ValueError("callback")

    rid = renderer_id(client, hooks, lambda c: c.set_video_renderer(UUID, callback))
    with unraisable() as seen:
        hooks.video(client, rid, UUID, b"\0" * 4, 1, 1)
        hooks.video(client, rid, UUID, b"\0" * 4, 1, 1)
    assert len(calls) == 2 and [type(e) for e in seen] == [ValueError, ValueError]


def test_no_callback_after_release(hooks, waiter):
    client = ploxa.CallClient()
    audio = renderer_id(client, hooks, lambda c: c.set_audio_renderer(
        UUID, waiter, callback_interval_ms=10))
    video = renderer_id(client, hooks, lambda c: c.set_video_renderer(UUID, waiter))
    client.release()
    hooks.audio(client, audio, UUID, chunk(1))
    hooks.video(client, video, UUID, b"\0" * 4, 1, 1)
    assert waiter.calls == []


def test_a_chunk_without_channels_is_dropped(client, hooks, waiter):
    rid = renderer_id(client, hooks, lambda c: c.set_audio_renderer(
        UUID, waiter, callback_interval_ms=10))
    hooks.audio(client, rid, UUID, chunk(1), channels=0)
    hooks.audio(client, rid, UUID, chunk(1), bits=0)
    assert waiter.calls == []


def test_a_refused_registration_is_logged(client, hooks, capfd):
    # The engine's refusal of a renderer registration vanished without a trace.
    ploxa.Ploxa.set_log_level(ploxa.LogLevel.Error)
    try:
        with hooks.engine_silent():
            rid = renderer_id(client, hooks, lambda c: c.set_video_renderer("not-a-uuid", print))
            hooks.event(client, {"action": "request-completed", "requestId": {"id": rid},
                                 "requestError": {"msg": "Failed to parse participant ID: x"}})
            accepted = renderer_id(client, hooks, lambda c: c.set_audio_renderer(UUID, print))
            hooks.event(client, {"action": "request-completed", "requestId": {"id": accepted},
                                 "requestSuccess": None})
    finally:
        ploxa.Ploxa.set_log_level(ploxa.LogLevel.Off)
    err = capfd.readouterr().err
    assert ("Registering the video renderer of not-a-uuid (camera) was refused: "
            "Failed to parse participant ID: x") in err
    assert "audio renderer" not in err


def test_a_raising_callback_is_reported_with_its_name(hooks):
    # The report reached sys.unraisablehook with no object: which callback failed was unknown.
    class Handler(ploxa.EventHandler):
        def on_error(self, message):
            raise KeyError(message)

    def on_frame(participant, frame, source):
        raise ValueError("frame")

    def on_left(error):
        raise RuntimeError("completion")

    client = ploxa.CallClient(Handler())
    reports = []
    previous = sys.unraisablehook
    sys.unraisablehook = lambda u: reports.append((u.exc_type, u.object))
    try:
        rid = renderer_id(client, hooks, lambda c: c.set_video_renderer(UUID, on_frame))
        hooks.video(client, rid, UUID, b"\0" * 4, 1, 1)
        hooks.event(client, {"action": "error", "message": "one"})
        with hooks.engine_silent():
            request_id = hooks.next_id()
            client.leave(completion=on_left)
        hooks.event(client, {"action": "request-completed", "requestId": {"id": request_id},
                             "requestSuccess": None})
    finally:
        sys.unraisablehook = previous
        client.release()
    named = [(kind, getattr(obj, "__qualname__", None)) for kind, obj in reports]
    assert named == [
        (ValueError, "test_a_raising_callback_is_reported_with_its_name.<locals>.on_frame"),
        (KeyError, "test_a_raising_callback_is_reported_with_its_name.<locals>.Handler.on_error"),
        (RuntimeError, "test_a_raising_callback_is_reported_with_its_name.<locals>.on_left"),
    ]
