"""Virtual devices, custom sources and tracks, and the voice activity detector, on the real
device layer."""

import gc
import math
import struct
import threading

import pytest

import ploxa

P = ploxa.Ploxa


def tone(frames, rate=16000, freq=440.0, channels=1, amplitude=12000):
    samples = []
    for i in range(frames):
        v = int(amplitude * math.sin(2 * math.pi * freq * i / rate))
        samples.extend([v] * channels)
    return struct.pack(f"<{len(samples)}h", *samples)


# ---- Virtual devices --------------------------------------------------------------------------

@pytest.mark.parametrize("width, height", [(1, 1), (16383, 2), (2, 16383)])
def test_sizes_at_the_ends_of_the_range_are_taken(width, height):
    assert P.create_camera_device("py-cam-edge", width, height).width == width
    assert ploxa.CustomVideoSource(width, height).height == height


def test_camera_properties_and_frames():
    cam = P.create_camera_device("py-cam", 4, 2)
    assert (cam.name, cam.width, cam.height, cam.color_format) == ("py-cam", 4, 2, "RGBA")
    cam.write_frame(b"\0" * 32)
    cam.write_frame(b"\0" * 40)  # longer: the first 32 bytes are the frame


def test_camera_refuses_a_short_frame():
    # A frame shorter than the camera's size was read past its end.
    cam = P.create_camera_device("py-cam-short", 640, 480, "RGB")
    with pytest.raises(ValueError, match=r"^frame size mismatch: expected 921600 bytes for "
                                         r"640x480 RGB, got 921599$"):
        cam.write_frame(b"\0" * 921599)


@pytest.mark.parametrize("fmt", ["RGBA", "BGRA", "ARGB", "ABGR", "RGB", "I420"])
def test_camera_formats(fmt):
    assert P.create_camera_device("py-cam-" + fmt, 2, 2, fmt).color_format == fmt


REFUSED = [
    ("camera lower-case format", lambda: P.create_camera_device("c", 2, 2, "rgba"), ValueError,
     r"^invalid color format 'rgba'$"),
    ("camera name with NUL", lambda: P.create_camera_device("a\0", 2, 2), BaseException,
     "^invalid virtual camera device name string"),
    ("camera width negative", lambda: P.create_camera_device("c", -1, 2), OverflowError, "width"),
    # Sizes no encoder codes were taken, and the camera or source then sent nothing.
    *[(f"{kind} {w}x{h}", (lambda make, w=w, h=h: lambda: make(w, h))(make), ValueError,
       fr"^{side} must be from 1 to 16383, got {got}$")
      for kind, make in (("camera", lambda w, h: P.create_camera_device("c", w, h)),
                         ("video source", lambda w, h: ploxa.CustomVideoSource(w, h)))
      for w, h, side, got in ((0, 240, "width", 0), (320, 0, "height", 0),
                              (70000, 1, "width", 70000), (2**31, 2**31, "width", 2**31),
                              (16, 16384, "height", 16384))],
    ("camera frame not bytes", lambda: P.create_camera_device("c", 1, 1).write_frame(
        bytearray(4)), TypeError, "frame"),
    ("microphone name with NUL", lambda: P.create_microphone_device("\0"), BaseException,
     "^invalid virtual microphone device name string"),
    ("speaker name with NUL", lambda: P.create_speaker_device("\0"), BaseException,
     "^invalid virtual speaker device name string"),
    ("select name with NUL", lambda: P.select_speaker_device("\0"), BaseException,
     "^invalid virtual speaker device name string"),
    ("select unknown speaker", lambda: P.select_speaker_device("no such speaker"), RuntimeError,
     "^unable to select virtual speaker device$"),
    ("non_blocking not bool", lambda: P.create_microphone_device("m", non_blocking=1), TypeError,
     "non_blocking"),
    ("channels beyond 8 bits", lambda: P.create_microphone_device("m", channels=256),
     OverflowError, "channels"),
    # Rates and channel counts the device layer has no arithmetic for are refused at creation.
    ("microphone 0 channels", lambda: P.create_microphone_device("m", channels=0), ValueError,
     "channel count 0"),
    ("speaker rate below 100 Hz", lambda: P.create_speaker_device("s", sample_rate=50),
     ValueError, "sample rate 50"),
    ("microphone rate not a multiple of 100", lambda: P.create_microphone_device(
        "m", sample_rate=44101), ValueError, "sample rate 44101"),
    ("source 0 channels", lambda: ploxa.CustomAudioSource(16000, 0), ValueError,
     "channel count 0"),
    ("source rate 0", lambda: ploxa.CustomAudioSource(0, 1), ValueError, "sample rate 0"),
    ("video source lower-case format", lambda: ploxa.CustomVideoSource(2, 2, "rgba"), ValueError,
     r"^invalid color format 'rgba'. Valid formats: RGBA, BGRA, ARGB, ABGR, RGB, I420$"),
    ("audio track from a video source", lambda: ploxa.CustomAudioTrack(
        ploxa.CustomVideoSource(2, 2)), TypeError, "audio_source"),
    ("vad reset period not a multiple of 10", lambda: P.create_native_vad(reset_period_ms=15),
     ValueError, "reset period 15"),
    ("vad reset period below 20", lambda: P.create_native_vad(reset_period_ms=10), ValueError,
     "reset period 10"),
    ("vad rate not a multiple of 100", lambda: P.create_native_vad(sample_rate=16001),
     ValueError, "sample rate 16001"),
    ("vad 0 channels", lambda: P.create_native_vad(channels=0), ValueError, "channel count 0"),
    ("vad frames not bytes", lambda: P.create_native_vad().analyze_frames("x"), TypeError,
     "frames"),
    # A completion that cannot be called failed only later, on a device thread.
    ("microphone completion not callable", lambda: P.create_microphone_device(
        "py-mic-completion", non_blocking=True).write_frames(b"\0\0", completion=1), TypeError,
     "completion"),
    ("speaker completion not callable", lambda: P.create_speaker_device(
        "py-speaker-completion", non_blocking=True).read_frames(160, completion="x"), TypeError,
     "completion"),
    ("audio source completion not callable", lambda: ploxa.CustomAudioSource(
        16000, 1).write_frames(b"\0\0", completion=[]), TypeError, "completion"),
    # A MemoryError without a word: nothing said that the frame count was the cause.
    *[(f"speaker read of {frames} frames", lambda frames=frames: P.create_speaker_device(
        "py-speaker-huge", channels=2).read_frames(frames), MemoryError,
       f"^unable to read {frames} frames: their 2 channel\\(s\\) of 16-bit samples need more "
       "memory than can be allocated$") for frames in (2 ** 62, 2 ** 64 - 1)],
]


@pytest.mark.parametrize("label, call, error, pattern", REFUSED, ids=[r[0] for r in REFUSED])
def test_refused(label, call, error, pattern):
    with pytest.raises(error, match=pattern):
        call()


def test_microphone_that_no_call_records_from():
    mic = P.create_microphone_device("py-mic", 16000, 2)
    assert (mic.name, mic.sample_rate, mic.channels) == ("py-mic", 16000, 2)
    assert mic.write_frames(b"\0" * 640) == 0  # not running: nothing taken
    for size in (3, 2, 6):
        with pytest.raises(ValueError, match="^frames bytestring should contain 16-bit samples$"):
            mic.write_frames(b"\0" * size)
    with pytest.raises(TypeError, match="frames"):
        mic.write_frames(memoryview(b"\0\0\0\0"))


def test_non_blocking_microphone_completes_at_once_when_not_running(waiter):
    mic = P.create_microphone_device("py-mic-nb", non_blocking=True)
    assert mic.write_frames(b"\0" * 320, completion=waiter) == 0
    assert waiter.calls == [(0,)]  # before write_frames returned
    assert mic.write_frames(b"", completion=waiter) == 0
    assert waiter.calls == [(0,), (0,)]


def test_blocking_speaker_reads_the_mix_once_selected():
    speaker = P.create_speaker_device("py-speaker")
    assert speaker.read_frames(160) == b""  # not selected
    P.select_speaker_device("py-speaker")
    data = speaker.read_frames(160)
    assert len(data) == 320
    assert speaker.read_frames(0) == b""


def test_non_blocking_speaker_hands_samples_to_the_completion(waiter):
    speaker = P.create_speaker_device("py-speaker-nb", 16000, 2, True)
    assert speaker.read_frames(160, completion=waiter) == b""
    assert waiter.calls == [(b"",)]  # not selected: at once, no samples
    P.select_speaker_device("py-speaker-nb")
    assert speaker.read_frames(160, completion=waiter) == b""
    calls = waiter.wait(2)
    assert len(calls[1][0]) == 160 * 2 * 2


def test_the_device_stays_borrowed_during_its_call():
    # A microphone no call records from completes at once, inside write_frames.
    mic = P.create_microphone_device("py-mic-borrow", non_blocking=True)
    seen = []

    def completion(frames):
        for use in (lambda: mic.write_frames(b""), lambda: mic.name):
            try:
                use()
            except RuntimeError as e:
                seen.append(str(e))

    mic.write_frames(b"\0" * 320, completion=completion)
    assert seen == ["Already borrowed", "Already mutably borrowed"]
    assert mic.name == "py-mic-borrow"  # given back afterwards


# ---- Custom sources and tracks ------------------------------------------------------------------

def test_audio_source_writes():
    source = ploxa.CustomAudioSource(16000, 1)
    assert (source.sample_rate, source.channels) == (16000, 1)
    assert source.write_frames(b"\0" * 320) == 160  # once the chunk has been sent
    assert source.write_frames(b"") == 0
    with pytest.raises(ValueError, match="16-bit samples"):
        source.write_frames(b"\0" * 3)


def test_audio_source_completion_comes_from_the_sender_thread(waiter):
    source = ploxa.CustomAudioSource(16000, 1, auto_silence=False)
    main = threading.get_ident()
    assert source.write_frames(b"\0" * 320,
                               completion=lambda n: waiter(n, threading.get_ident())) == 160
    [(frames, thread)] = waiter.wait()
    assert frames == 160 and thread != main
    source.write_frames(b"", completion=lambda n: waiter(n, None))
    assert waiter.calls[-1] == (0, None)


def test_a_completion_after_the_source_is_gone_is_dropped(waiter):
    # A completion arriving after the Python object was freed read freed memory.
    source = ploxa.CustomAudioSource(16000, 1, auto_silence=False)
    source.write_frames(tone(3200), completion=waiter)  # 200 ms queued
    del source
    gc.collect()
    # Wait past the queued audio with a blocking write of 300 ms on another source.
    ploxa.CustomAudioSource(16000, 1, auto_silence=False).write_frames(tone(4800))
    assert waiter.calls == []


@pytest.mark.parametrize("fmt, size", [("RGBA", 1228800), ("RGB", 921600), ("I420", 460800)])
def test_video_source_frame_sizes(fmt, size):
    source = ploxa.CustomVideoSource(640, 480, fmt)
    assert (source.width, source.height, source.color_format) == (640, 480, fmt)
    source.write_frame(b"\0" * size)
    for wrong in (size - 1, size + 1):
        with pytest.raises(ValueError, match=f"^frame size mismatch: expected {size} bytes for "
                                             f"640x480 {fmt}, got {wrong}$"):
            source.write_frame(b"\0" * wrong)


def test_tracks_have_their_own_ids():
    source = ploxa.CustomVideoSource(2, 2)
    a, b = ploxa.CustomVideoTrack(source), ploxa.CustomVideoTrack(video_source=source)
    assert a.id != b.id and len(a.id) == 36 and a.id == a.id
    audio = ploxa.CustomAudioTrack(ploxa.CustomAudioSource(48000, 2))
    assert len(audio.id) == 36


# ---- Voice activity detector --------------------------------------------------------------------

def test_vad_defaults_and_lengths():
    vad = P.create_native_vad()
    assert (vad.reset_period_ms, vad.sample_rate, vad.channels) == (1000, 16000, 1)
    assert 0.0 <= vad.analyze_frames(tone(160)) <= 1.0
    assert vad.analyze_frames(b"\0" * 318) == 0.0  # fewer than 10 ms
    with pytest.raises(ValueError, match="^frames bytestring should contain 16-bit samples$"):
        vad.analyze_frames(b"\0" * 3)
    stereo = P.create_native_vad(channels=2)
    assert stereo.analyze_frames(b"\0" * 6) == 0.0


def test_vad_stereo_with_equal_channels_matches_mono():
    mono = P.create_native_vad(sample_rate=16000)
    stereo = P.create_native_vad(sample_rate=16000, channels=2)
    for i in range(20):
        assert mono.analyze_frames(tone(160, freq=200 + 37 * i)) == pytest.approx(
            stereo.analyze_frames(tone(160, freq=200 + 37 * i, channels=2)))


def test_vad_analyses_only_the_first_10_ms():
    a, b = P.create_native_vad(), P.create_native_vad()
    for i in range(10):
        first = tone(160, freq=300 + 11 * i)
        assert a.analyze_frames(first) == b.analyze_frames(first + tone(16000))
