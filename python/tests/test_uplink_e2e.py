"""The publisher's uplink through the module, against the local room service and SFU on
127.0.0.1: the send-side estimate reaches the host's network statistics soon after the join, and
with the camera's adaptive layers switched on by the service the receiver keeps its video."""

import os
import threading
import time

import ploxa
import pytest
from conftest import CallEvents, join_call, leave_call, slowed

WIDTH, HEIGHT = 320, 240
ESTIMATE_LIMIT = slowed(8.0)  # seconds from the join; it took about 23 s


class UplinkEvents(CallEvents):
    def on_network_stats_updated(self, stats):
        self.record("network", stats)


def moving_band(n):
    """A bright band that moves down one row a frame, over grey."""
    row = n % HEIGHT
    frame = bytearray(b"\x60" * (WIDTH * HEIGHT * 4))
    band = min(24, HEIGHT - row)
    frame[row * WIDTH * 4:(row + band) * WIDTH * 4] = b"\xf0" * (band * WIDTH * 4)
    return bytes(frame)


def noise(n):
    """A picture no encoder can shrink: the adaptive layers' one layer needs its whole rate."""
    return os.urandom(WIDTH * HEIGHT * 4)


@pytest.mark.parametrize("picture", [moving_band, noise], ids=["moving band", "noise"])
def test_the_estimate_reaches_the_host_soon_and_the_receiver_keeps_its_video(service, picture):
    # Regression: the host heard no network statistics, and so no estimate, until ten
    # periods (about 23 s) after the join. And on noise the receiver got no frame at all: the
    # adaptive layers' one layer needed more than the SFU first allowed its consumer.
    url = service.meeting_url(f"python-e2e-uplink-{picture.__name__}")
    camera = ploxa.Ploxa.create_camera_device(f"e2e-uplink-cam-{picture.__name__}", WIDTH, HEIGHT, "RGBA")
    sender_events, receiver_events = UplinkEvents(), CallEvents()
    sender, receiver = ploxa.CallClient(sender_events), ploxa.CallClient(receiver_events)
    running = threading.Event()
    running.set()

    def feed():
        n = 0
        while running.is_set():
            camera.write_frame(picture(n))
            n += 1
            time.sleep(1 / 30)  # the camera's frame rate, not a wait

    feeder = threading.Thread(target=feed)
    feeder.start()
    frames = []
    try:
        joined_at = time.monotonic()
        join_call(sender, url, {"inputs": {
            "camera": {"isEnabled": True, "settings": {"deviceId": f"e2e-uplink-cam-{picture.__name__}"}},
            "microphone": {"isEnabled": False}}})
        (stats,) = sender_events.wait_for(
            "network",
            lambda a: a[0]["stats"]["latest"].get("availableOutgoingBitrate", 0) > 0,
            timeout=ESTIMATE_LIMIT)
        assert time.monotonic() - joined_at < ESTIMATE_LIMIT
        assert stats["quality"] == 100

        join_call(receiver, url, {"inputs": {"camera": {"isEnabled": False},
                                             "microphone": {"isEnabled": False}}})
        (participant,) = receiver_events.wait_for("joined")
        receiver.set_video_renderer(participant["id"],
                                    lambda p, frame, source: frames.append(time.monotonic()))
        # The service switched the camera's adaptive layers on when it was produced: whatever
        # layers they keep, the picture goes on, second after second.
        start = time.monotonic()
        time.sleep(slowed(6))  # the window measured, not a wait for an event
        # A sanitizer slows the sender's threads, and each layer's queue drops what its encoder
        # cannot take: there each second of the window is stretched by the suite's slowdown, so
        # the floor of 10 frames a second is divided by it, and a slowed pipeline's bursts are
        # judged over as long a span as its slowness.
        for second in range(2, 6):
            begin, end = start + slowed(second), start + slowed(second + 1)
            count = len([t for t in frames if begin <= t < end])
            assert count >= 10, f"second {second}: {count} frames"
        leave_call(receiver)
        leave_call(sender)
    finally:
        running.clear()
        feeder.join(10)
        sender.release()
        receiver.release()
