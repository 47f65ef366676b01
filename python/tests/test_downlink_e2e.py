"""A subscriber's narrow downlink in a call of two, through the module and the local room service
with its defaults (which switch the publisher's camera to one adaptive layer): a publisher with
a microphone and a camera on a detailed moving picture, a subscriber receiving both, tc limiting
what the SFU sends the subscriber. Shapes loopback, so it runs only in the network namespace
media/webrtc/tests/limited_uplink.sh makes (the ctest entry python_limited_downlink)."""

import itertools
import json
import math
import os
import struct
import subprocess
import threading
import time

import ploxa
import pytest
from conftest import CallEvents, PublisherEvents, join_call, leave_call, slowed

WIDTH, HEIGHT, RATE = 640, 480, 16000
LIMIT_KBPS = 300

pytestmark = pytest.mark.skipif(
    not os.environ.get("PLOXA_UPLINK_NAMESPACE"),
    reason="shapes loopback: run through media/webrtc/tests/limited_uplink.sh")


class ControlledService:
    """The session's local room service (the `service` fixture, started before the engine) with
    its control methods: JSON lines over its stdin and stdout."""

    ids = itertools.count(1)

    def __init__(self, service):
        self.info = service.info
        self.process = service.process

    def request(self, method, params):
        request_id = next(self.ids)
        self.process.stdin.write(json.dumps({"id": request_id, "method": method,
                                             "params": params}) + "\n")
        self.process.stdin.flush()
        while True:
            answer = json.loads(self.process.stdout.readline())
            if answer.get("id") == request_id:
                assert "error" not in answer, answer["error"]
                return answer["result"]


def limit_port(port, kbps, direction):
    """Packets to (`direction` "dport") or from ("sport") `port`, an SFU transport's, limited to
    `kbps` with a queue of 100 ms; everything else unhindered. 0 lifts the limit."""
    subprocess.run("tc qdisc del dev lo root".split(), stderr=subprocess.DEVNULL, check=False)
    if kbps == 0:
        return
    for command in [
            "tc qdisc add dev lo root handle 1: htb default 20 r2q 1000",
            f"tc class add dev lo parent 1: classid 1:10 htb rate {kbps}kbit ceil {kbps}kbit "
            "burst 15k quantum 1600",
            "tc class add dev lo parent 1: classid 1:20 htb rate 10gbit quantum 60000",
            f"tc qdisc add dev lo parent 1:10 handle 10: bfifo limit {kbps * 1000 // 80}",
            f"tc filter add dev lo parent 1: protocol ip u32 match ip {direction} {port} 0xffff "
            "flowid 1:10"]:
        subprocess.run(command.split(), check=True)


def join_publisher_and_subscriber(url, publisher, subscriber, subscriber_events, frames, device):
    """The publisher with a microphone and a camera on `device`'s feeds, the subscriber with
    neither, rendering the publisher's camera into `frames`. Returns the publisher as the
    subscriber sees it."""
    join_call(publisher, url, {"inputs": {
        "camera": {"isEnabled": True, "settings": {"deviceId": f"{device}-cam"}},
        "microphone": {"isEnabled": True, "settings": {"deviceId": f"{device}-mic"}}}})
    join_call(subscriber, url, {"inputs": {"camera": {"isEnabled": False},
                                           "microphone": {"isEnabled": False}}})
    (participant,) = subscriber_events.wait_for("joined")
    subscriber.set_video_renderer(participant["id"], frames)
    return participant


class Frames:
    """The widths and arrival times of the frames a renderer gets; waits wake at each frame."""

    def __init__(self):
        self.seen = []
        self.changed = threading.Condition()

    def __call__(self, participant, frame, source):
        with self.changed:
            self.seen.append((time.monotonic(), frame.width))
            self.changed.notify_all()

    def wait_until(self, predicate, timeout):
        with self.changed:
            return self.changed.wait_for(lambda: predicate(self.seen), timeout)


class CallFeed:
    """A camera and a microphone named `name`-cam and `name`-mic, fed on a thread of its own
    until `stop`: a detailed picture that moves, noise in 4x4 blocks (several packets a frame at
    every layer's size, yet codable at full size within the one layer's rate; noise in single
    pixels is not, and its encoder steps the picture down, as it should), and a tone."""

    def __init__(self, name):
        self.camera = ploxa.Ploxa.create_camera_device(f"{name}-cam", WIDTH, HEIGHT, "RGBA")
        self.mic = ploxa.Ploxa.create_microphone_device(f"{name}-mic", RATE, 1)
        rows = []
        for _ in range((HEIGHT + 64) // 4):
            row = b"".join(bytes((v, 255 - v, v // 2, 255)) * 4 for v in os.urandom(WIDTH // 4))
            rows.append(row * 4)
        self.picture = b"".join(rows)
        self.running = threading.Event()
        self.running.set()
        self.thread = threading.Thread(target=self.feed)
        self.thread.start()

    def feed(self):
        n, written, start = 0, 0, time.monotonic()
        while self.running.is_set():
            shift = (n * 4 * 37) % (WIDTH * 4 * 64)
            self.camera.write_frame(self.picture[shift:shift + WIDTH * HEIGHT * 4])
            n += 1
            while self.running.is_set() and time.monotonic() < start + n / 30:
                tone = struct.pack("<160h", *(int(8000 * math.sin(2 * math.pi * 440 * (written + i)
                                                                   / RATE)) for i in range(160)))
                if self.mic.write_frames(tone) == 0:
                    time.sleep(0.005)  # pacing while no call records from the microphone
                written += 160

    def stop(self):
        self.running.clear()
        self.thread.join(10)


def test_a_receiver_on_a_narrow_downlink_gets_a_layer_that_fits(service):
    # Regression: the service turned the camera into one adaptive layer, sized to the
    # publisher's uplink, and nothing told it of the subscriber's downlink: behind 300 kbit/s
    # the subscriber got no frame for 20 s and more (2 of 2 runs). Now the SFU's estimate
    # follows the limit and the service, seeing it below what the one layer sends, brings the
    # simulcast layers back.
    control = ControlledService(service)
    room = "python-e2e-downlink"
    publisher_events, subscriber_events = PublisherEvents(), CallEvents()
    publisher = ploxa.CallClient(publisher_events)
    subscriber = ploxa.CallClient(subscriber_events)
    feed = CallFeed("e2e-downlink")
    frames = Frames()
    try:
        url = control.info["meetingUrl"].replace("/hello?", f"/{room}?")
        participant = join_publisher_and_subscriber(
            url, publisher, subscriber, subscriber_events, frames, "e2e-downlink")
        # The one layer follows the publisher's estimate (and steps its picture down while its
        # encoder is short of rate), so its width varies; it reaches the full size at times.
        # A sanitized call takes longer to start its video, so the wait is slowed.
        assert frames.wait_until(
            lambda seen: len(seen) >= 30 and any(w == WIDTH for _, w in seen), slowed(20)), \
            (f"no video before the limit: {len(frames.seen)} frames, widths "
             + str(sorted({w for _, w in frames.seen})) + ", the publisher's last estimates "
             + str([round(e / 1000) for _, e in publisher_events.estimates[-10:]]) + " kbit/s")

        transports = control.request("transportPorts", {"room": f"localhost/{room}"})
        (port,) = [t["port"] for t in transports
                   if t["direction"] == "recv" and t["peer"] != participant["id"]]
        limit_port(port, LIMIT_KBPS, "sport")
        limited = time.monotonic()

        # Within 30 s, a lower layer's frames: 6 in the last 2 s, none of the top layer's,
        # counted from 3 s into the limit (what the queue held before it no longer counts).
        def lower_layer(seen):
            now = time.monotonic()
            window = [w for t, w in seen if max(now - 2, limited + 3) <= t]
            return len(window) >= 6 and all(w < WIDTH for w in window)

        if not frames.wait_until(lower_layer, 30):
            per_second = [[w for t, w in frames.seen if limited + s <= t < limited + s + 1]
                          for s in range(30)]
            pytest.fail(f"behind {LIMIT_KBPS} kbit/s, frames (widths) each second: "
                        + " ".join(f"{len(ws)}({min(ws, default=0)})" for ws in per_second))
        print(f"a lower layer at {LIMIT_KBPS} kbit/s after {time.monotonic() - limited:.1f} s")
        leave_call(subscriber)
        leave_call(publisher)
    finally:
        feed.stop()
        publisher.release()
        subscriber.release()
