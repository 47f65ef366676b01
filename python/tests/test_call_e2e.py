"""Whole calls through the module, against the local room service and SFU on 127.0.0.1: two
clients in one room, a tone through a virtual microphone and frames through a virtual camera
received by a virtual speaker and a video renderer, app messages, leave and join again,
release."""

import math
import struct
import sys
import threading
import time

import pytest

import ploxa
from conftest import ROOT, WAIT, CallEvents, join_call, leave_call

# The demo's own measure of the tone, robust to playout drops and to silence written late.
sys.path.insert(0, str(ROOT / "python" / "examples"))
from demo import frequency  # noqa: E402

RATE = 16000
WIDTH, HEIGHT = 320, 240
# Both clients share this process's devices: a receiver that also sent the microphone would put
# a second, delayed copy of the tone into the speaker's mix.
LISTEN_ONLY = {"inputs": {"camera": {"isEnabled": False}, "microphone": {"isEnabled": False}}}


def tone(start, frames, freq=440.0):
    return struct.pack(f"<{frames}h", *(int(10000 * math.sin(2 * math.pi * freq * (start + i) /
                                                              RATE)) for i in range(frames)))


def test_two_clients_meet_exchange_messages_leave_and_join_again(service):
    url = service.meeting_url("python-e2e-messages")
    first_events, second_events = CallEvents(), CallEvents()
    first, second = ploxa.CallClient(first_events), ploxa.CallClient(second_events)
    try:
        join_call(first, url)
        join_call(second, url)
        (seen,) = first_events.wait_for("joined")
        (seen_by_second,) = second_events.wait_for("joined")
        second_id, first_id = seen["id"], seen_by_second["id"]
        assert set(second.participants()) >= {"local", first_id}

        sent = threading.Event()
        first.send_app_message({"hello": [1, 2]}, completion=lambda error: sent.set())
        assert sent.wait(WAIT)
        message, sender = second_events.wait_for("app-message")
        assert (message, sender) == ({"hello": [1, 2]}, first_id)
        first.send_app_message("only you", second_id)
        assert second_events.wait_for("app-message", lambda a: a[0] == "only you")[1] == first_id

        leave_call(first)
        second_events.wait_for("left", lambda a: a[0]["id"] == first_id)
        join_call(first, url)
        second_events.wait_for("joined", lambda a: a[0]["id"] != first_id)
        leave_call(first)
        leave_call(second)
    finally:
        first.release()
        second.release()
    with pytest.raises(RuntimeError, match="this object has already been released"):
        first.participants()


def test_two_clients_exchange_media_and_messages(service):
    url = service.meeting_url("python-e2e")
    mic = ploxa.Ploxa.create_microphone_device("e2e-mic", RATE, 1)
    camera = ploxa.Ploxa.create_camera_device("e2e-cam", WIDTH, HEIGHT, "RGBA")
    speaker = ploxa.Ploxa.create_speaker_device("e2e-speaker", RATE, 1)
    ploxa.Ploxa.select_speaker_device("e2e-speaker")
    sender_events, receiver_events = CallEvents(), CallEvents()
    sender, receiver = ploxa.CallClient(sender_events), ploxa.CallClient(receiver_events)
    running = threading.Event()
    running.set()

    def feed():
        written = 0
        white = bytes([255]) * (WIDTH * HEIGHT * 4)
        while running.is_set():
            camera.write_frame(white)
            if mic.write_frames(tone(written, RATE // 100)) == 0:
                time.sleep(0.01)  # pacing while no call records from the microphone
            written += RATE // 100

    feeder = threading.Thread(target=feed)
    feeder.start()
    try:
        inputs = {"camera": {"isEnabled": True, "settings": {"deviceId": "e2e-cam"}},
                  "microphone": {"isEnabled": True, "settings": {"deviceId": "e2e-mic"}}}
        join_call(sender, url, {"inputs": inputs})
        join_call(receiver, url, LISTEN_ONLY)
        (participant,) = receiver_events.wait_for("joined")
        sender_id = participant["id"]

        frames = []
        got_frame = threading.Event()
        receiver.set_video_renderer(
            sender_id, lambda p, frame, source: (frames.append(frame), got_frame.set()))
        assert got_frame.wait(WAIT), "no video frame arrived"
        assert (frames[0].width, frames[0].height, frames[0].color_format) == (WIDTH, HEIGHT,
                                                                               "RGBA")

        samples = []
        deadline = time.monotonic() + WAIT
        while len(samples) < RATE and time.monotonic() < deadline:
            data = speaker.read_frames(RATE // 10)
            if not data:
                time.sleep(0.01)  # pacing while the call does not play out to the speaker yet
                continue
            chunk = struct.unpack(f"<{len(data) // 2}h", data)
            if chunk and max(abs(s) for s in chunk) > 1000:
                samples.extend(chunk)
        assert len(samples) >= RATE, "the tone did not arrive"
        assert frequency(samples) == pytest.approx(440.0, abs=10)

        sent = threading.Event()
        sender.send_app_message({"hello": "receiver"}, completion=lambda error: sent.set())
        assert sent.wait(WAIT)
        message, from_id = receiver_events.wait_for("app-message")[:2]
        assert message == {"hello": "receiver"} and from_id == sender_id

        leave_call(sender)
        receiver_events.wait_for("left", lambda args: args[0]["id"] == sender_id)
        join_call(sender, url, {"inputs": inputs})
        receiver_events.wait_for("joined", lambda args: args[0]["id"] != sender_id)
        leave_call(sender)
        leave_call(receiver)
    finally:
        running.clear()
        feeder.join(WAIT)
        sender.release()
        receiver.release()
    with pytest.raises(RuntimeError, match="this object has already been released"):
        sender.participants()


# The encoder's periodic key frame comes only every 3000 frames: a receiver that had to wait for
# it after a publishing change would see nothing for about 100 s.
FIRST_FRAME_LIMIT = 5.0  # seconds; measured: under 0.1 s


class CameraStates(CallEvents):
    def on_participant_updated(self, participant):
        if not participant["info"].get("isLocal"):
            self.record("camera", participant["media"]["camera"]["state"])


def test_the_receiver_gets_a_frame_promptly_after_the_camera_comes_back(service):
    url = service.meeting_url("python-e2e-republish")
    camera = ploxa.Ploxa.create_camera_device("e2e-republish-cam", WIDTH, HEIGHT, "RGBA")
    sender_events, receiver_events = CallEvents(), CameraStates()
    sender, receiver = ploxa.CallClient(sender_events), ploxa.CallClient(receiver_events)
    running = threading.Event()
    running.set()

    def feed():
        grey = bytes([128]) * (WIDTH * HEIGHT * 4)
        while running.is_set():
            camera.write_frame(grey)
            time.sleep(1 / 30)  # the camera's frame rate, not a wait

    feeder = threading.Thread(target=feed)
    feeder.start()
    frames = []
    arrived = threading.Condition()

    def on_frame(participant, frame, source):
        with arrived:
            frames.append(time.monotonic())
            arrived.notify_all()

    def frame_after(start):
        with arrived:
            return arrived.wait_for(lambda: frames and frames[-1] > start, FIRST_FRAME_LIMIT)

    def command(method, **kwargs):
        done = threading.Event()
        answers = []
        method(completion=lambda *answer: (answers.append(answer), done.set()), **kwargs)
        assert done.wait(WAIT), method
        assert answers[0][-1] is None, answers

    camera_on = {"camera": {"isEnabled": True, "settings": {"deviceId": "e2e-republish-cam"}}}
    try:
        join_call(sender, url, {"inputs": {**camera_on, "microphone": {"isEnabled": False}}})
        join_call(receiver, url, LISTEN_ONLY)
        (participant,) = receiver_events.wait_for("joined")
        receiver.set_video_renderer(participant["id"], on_frame)
        assert frame_after(0.0), "no video frame arrived"

        rows = [
            ("camera off and on", sender.update_inputs, "input_settings",
             {"camera": {"isEnabled": False}}, camera_on),
            ("publishing off and on", sender.update_publishing, "publishing_settings",
             {"camera": {"isPublishing": False}}, {"camera": {"isPublishing": True}}),
        ]
        for label, method, argument, off, on in rows:
            seen_off = len([s for (s,) in receiver_events.all("camera") if s == "off"])
            command(method, **{argument: off})
            receiver_events.wait_for("camera", lambda args, n=seen_off: len(
                [s for (s,) in receiver_events.all("camera") if s == "off"]) > n)
            start = time.monotonic()
            command(method, **{argument: on})
            assert frame_after(start), f"{label}: no frame within {FIRST_FRAME_LIMIT} s"
        leave_call(sender)
        leave_call(receiver)
    finally:
        running.clear()
        feeder.join(WAIT)
        sender.release()
        receiver.release()


# Diagonal stripes of every shade (RGBA), one frame a slice of it further on: a detailed picture
# that moves.
STRIPES = bytes(c for x in range(WIDTH + 2 * HEIGHT)
                for v in [(x * 7) % 256] for c in (v, 255 - v, (v * 3) % 256, 255))


def moving_picture(n):
    shift = n * 5 % HEIGHT
    return b"".join(STRIPES[4 * (y + shift):4 * (y + shift + WIDTH)] for y in range(HEIGHT))


def feed_devices(mic, camera, running):
    """A moving picture at 30 frames a second beside a tone, 10 ms at a time, while `running`."""
    written, shown = 0, -1
    while running.is_set():
        if written * 30 // RATE != shown:
            shown = written * 30 // RATE
            camera.write_frame(moving_picture(shown))
        if mic.write_frames(tone(written, RATE // 100)) == 0:
            time.sleep(0.01)  # pacing while no call records from the microphone
        written += RATE // 100


# How a program lets go of a client still in the call.
RELEASES = [
    ("release", lambda clients: clients.pop().release()),
    ("last reference dropped", lambda clients: clients.clear()),
    ("release from its own completion", lambda clients: clients[0].send_app_message(
        "bye", completion=lambda error: clients.pop().release())),
]


@pytest.mark.parametrize("label, how", RELEASES, ids=[r[0] for r in RELEASES])
def test_a_released_client_leaves_the_call(service, label, how):
    # A client released (or dropped) in a call kept both its signalling connections until
    # deinit: the other participants still listed it 150 s later.
    name = "py-release-" + label.replace(" ", "-")
    url = service.meeting_url(name)
    mic = ploxa.Ploxa.create_microphone_device(f"{name}-mic", RATE, 1)
    camera = ploxa.Ploxa.create_camera_device(f"{name}-cam", WIDTH, HEIGHT, "RGBA")
    watcher_events = CallEvents()
    clients = [ploxa.CallClient(CallEvents())]
    watcher = ploxa.CallClient(watcher_events)
    running = threading.Event()
    running.set()

    feeder = threading.Thread(target=feed_devices, args=(mic, camera, running))
    feeder.start()
    try:
        join_call(clients[0], url, {"inputs": {
            "camera": {"isEnabled": True, "settings": {"deviceId": f"{name}-cam"}},
            "microphone": {"isEnabled": True, "settings": {"deviceId": f"{name}-mic"}}}})
        join_call(watcher, url, LISTEN_ONLY)
        (participant,) = watcher_events.wait_for("joined")
        released = participant["id"]
        got_frame = threading.Event()
        watcher.set_video_renderer(released, lambda *args: got_frame.set())
        assert got_frame.wait(WAIT), "no video frame arrived"
        started = time.monotonic()
        how(clients)
        watcher_events.wait_for("left", lambda args: args[0]["id"] == released)
        assert time.monotonic() - started < WAIT
        assert released not in watcher.participants()
        leave_call(watcher)
    finally:
        running.clear()
        feeder.join(WAIT)
        for client in clients:
            client.release()
        watcher.release()


class FirstMedia(CallEvents):
    """Renders the first participant that joins, from its joined event on, as a program that
    shows everyone does; keeps when its first sound and first picture came."""

    def __init__(self):
        super().__init__()
        self.client = None
        self.audio = self.video = None

    def on_participant_joined(self, participant):
        super().on_participant_joined(participant)
        self.client.set_audio_renderer(participant["id"], lambda *args: self.first("audio"),
                                       callback_interval_ms=10)
        self.client.set_video_renderer(participant["id"], lambda *args: self.first("video"))

    def first(self, kind):
        with self.cond:
            if getattr(self, kind) is None:
                setattr(self, kind, time.monotonic())
                self.cond.notify_all()

    def wait_both(self):
        with self.cond:
            return self.cond.wait_for(lambda: self.audio and self.video, WAIT)


# Of a few joins, the least time by which the first picture came after the first sound: the
# picture's key frame is asked for as the sound starts and comes within a few frames (measured
# at load 10 to 13: -25 to 175 ms a join, the least of three 31 ms at most). A video jitter buffer
# that held the stream's first packet for its whole latency, in case an earlier one was still to
# come, put every join's picture 275 to 345 ms after its sound.
PICTURE_AFTER_SOUND = 0.2  # seconds


def test_a_joining_client_sees_the_picture_about_as_soon_as_it_hears_the_sound(service):
    name = "py-first-picture"
    url = service.meeting_url(name)
    mic = ploxa.Ploxa.create_microphone_device(f"{name}-mic", RATE, 1)
    camera = ploxa.Ploxa.create_camera_device(f"{name}-cam", WIDTH, HEIGHT, "RGBA")
    publisher = ploxa.CallClient(CallEvents())
    running = threading.Event()
    running.set()

    feeder = threading.Thread(target=feed_devices, args=(mic, camera, running))
    feeder.start()
    lags = []
    try:
        join_call(publisher, url, {"inputs": {
            "camera": {"isEnabled": True, "settings": {"deviceId": f"{name}-cam"}},
            "microphone": {"isEnabled": True, "settings": {"deviceId": f"{name}-mic"}}}})
        for _ in range(3):
            media = FirstMedia()
            receiver = ploxa.CallClient(media)
            media.client = receiver
            try:
                join_call(receiver, url, LISTEN_ONLY)
                assert media.wait_both(), f"sound at {media.audio}, picture at {media.video}"
                lags.append(media.video - media.audio)
                leave_call(receiver)
            finally:
                receiver.release()
        leave_call(publisher)
    finally:
        running.clear()
        feeder.join(WAIT)
        publisher.release()
    print("picture after sound (ms):", [round(lag * 1000) for lag in lags])
    assert min(lags) < PICTURE_AFTER_SOUND, "picture after sound (s): " + str(lags)


@pytest.mark.parametrize("size", [100_000, 1_000_000])
def test_a_join_with_a_meeting_token_too_large_to_send_answers_at_once(service, size):
    # The join never answered: no error, no time-out, until leave().
    client = ploxa.CallClient()
    answered = threading.Event()
    outcome = []
    try:
        started = time.monotonic()
        client.join(service.meeting_url("python-e2e-large-token"), meeting_token="t" * size,
                    client_settings=LISTEN_ONLY,
                    completion=lambda data, error: (outcome.append(error), answered.set()))
        assert answered.wait(WAIT), "the join did not answer"
        assert time.monotonic() - started < 5
        assert f"the meeting token is {size} bytes long; at most 16384 bytes are sent" in \
            outcome[0]
    finally:
        client.release()
