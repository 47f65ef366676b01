"""A publisher's narrow uplink in a call of two, through the module and the local room service
with its defaults (which switch the publisher's camera to one adaptive layer): a publisher with
a microphone and a camera on a detailed moving picture, a subscriber receiving both, tc limiting
what the publisher sends the SFU. Shapes loopback, so it runs only in the network namespace
media/webrtc/tests/limited_uplink.sh makes (the ctest entry python_limited_uplink)."""

import os
import statistics
import time

import ploxa
import pytest
from conftest import CallEvents, PublisherEvents, leave_call
from test_downlink_e2e import (CallFeed, ControlledService, Frames,
                               join_publisher_and_subscriber, limit_port)

LIMIT_KBPS = 300
# The estimate before the limit and soon after its lifting.
FULL_BPS = 1_500_000

pytestmark = pytest.mark.skipif(
    not os.environ.get("PLOXA_UPLINK_NAMESPACE"),
    reason="shapes loopback: run through media/webrtc/tests/limited_uplink.sh")


@pytest.mark.xfail(strict=False, reason=(
    "open under heavy load: 49 of 52 runs passed (the estimate back 3.9 to 7.9 s after the "
    "lifting as the test reads it); the 3 that failed ran at a load average of 76 to 131: once "
    "the estimate stayed near 300 kbit/s for 6 s after the lifting, twice the receiver went "
    "without frames while the limit held. Traced runs under load show the sender's threads "
    "stalled for 200 ms and a lone packet delayed that long read as overuse, which holds "
    "probing back 3 s"))
def test_a_publisher_on_a_narrow_uplink_keeps_its_video_and_comes_back_when_lifted(service):
    # The camera's one adaptive layer, as the service sets it by default, behind 300 kbit/s:
    # video within 3 s of the estimate settling, and the estimate back within 10 s of the
    # lifting.
    control = ControlledService(service)
    room = "python-e2e-uplink-limited"
    publisher_events, subscriber_events = PublisherEvents(), CallEvents()
    publisher = ploxa.CallClient(publisher_events)
    subscriber = ploxa.CallClient(subscriber_events)
    feed = CallFeed("e2e-uplink-limited")
    frames = Frames()
    try:
        url = control.info["meetingUrl"].replace("/hello?", f"/{room}?")
        participant = join_publisher_and_subscriber(
            url, publisher, subscriber, subscriber_events, frames, "e2e-uplink-limited")
        assert frames.wait_until(lambda seen: len(seen) >= 30, 20), "no video before the limit"
        assert publisher_events.wait_estimate(lambda e: e > FULL_BPS, 20), \
            f"estimates before the limit {publisher_events.estimates[-8:]}"

        transports = control.request("transportPorts", {"room": f"localhost/{room}"})
        (port,) = [t["port"] for t in transports
                   if t["direction"] == "send" and t["peer"] == participant["id"]]
        limit_port(port, LIMIT_KBPS, "dport")
        limited = time.monotonic()
        settled_at = publisher_events.wait_estimate(lambda e: e <= 1.3 * LIMIT_KBPS * 1000, 15)
        assert settled_at is not None, f"estimates {publisher_events.estimates[-8:]}"
        settled = time.monotonic()

        # Within 3 s of the estimate settling, 10 frames in a second.
        def video(seen):
            now = time.monotonic()
            return len([t for t, _ in seen if t >= now - 1]) >= 10

        if not frames.wait_until(video, 3):
            per_second = [len([t for t, _ in frames.seen if limited + s <= t < limited + s + 1])
                          for s in range(int(time.monotonic() - limited) + 1)]
            estimates = [(round(t - limited, 1), round(e / 1000))
                         for t, e in publisher_events.estimates if t >= limited - 2]
            pytest.fail(f"estimate {settled_at:.0f} after {settled - limited:.1f} s; frames each "
                        f"second of the limit: {per_second}; estimates (s, kbit/s): {estimates}")
        time.sleep(6)  # the window measured, not a wait for an event
        # The picture goes on.
        assert len([t for t, _ in frames.seen if t >= settled]) >= 30
        window = [e for t, e in publisher_events.estimates if t >= settled]

        limit_port(port, 0, "dport")
        lifted = time.monotonic()
        # Within 10 s the estimate back above 1.5 Mbit/s, and video. (The picture's width says
        # less: on a busy machine the encoder steps it down for want of CPU.)
        assert publisher_events.wait_estimate(lambda e: e > FULL_BPS, 10), \
            f"estimates since the lifting {publisher_events.estimates[-6:]}"
        back = time.monotonic()
        assert frames.wait_until(video, 3)
        print(f"estimate settled after {settled - limited:.1f} s (median "
              f"{statistics.median(window) / 1000:.0f} kbit/s while limited), above "
              f"{FULL_BPS / 1e6} Mbit/s {back - lifted:.1f} s after the lifting")
        leave_call(subscriber)
        leave_call(publisher)
    finally:
        feed.stop()
        publisher.release()
        subscriber.release()
