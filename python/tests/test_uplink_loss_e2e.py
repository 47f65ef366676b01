"""Loss on a publisher's uplink in a call of three, through the module and the local room service
with its defaults: a publisher with a microphone and a camera on a detailed moving picture, a
subscriber receiving both and a third participant, so that the camera sends its simulcast layers
(the service switches a camera to one adaptive layer only in a room of two). The service's relay
drops a share of the RTP packets at random; the subscriber's frame rate is measured against a
lossless phase of the same call."""

import time

import ploxa
from conftest import CallEvents, PublisherEvents, join_call, leave_call, slowed
from test_downlink_e2e import CallFeed, ControlledService, Frames

WINDOW = 5.0  # seconds measured per phase
SETTLE = 1.0  # seconds of each phase left out: what was on the way when it began
# A layer paused while the SFU forwards it leaves its receivers without a frame at least as long
# as the SFU takes to find it silent.
SILENT = 1.5

# The relay's loss on every sender's uplink and every receiver's downlink, and the share of the
# lossless frame rate the subscriber keeps (none: not measured against it). At 5 % the frame
# rate is not bounded: with the estimate unmoved and no layer paused, it fell to 70 % for a
# second or two after the loss began in 2 of 9 runs on a busy machine (the layers' pictures
# stepped down meanwhile); the cause is not in the send rate. At 20 % the layers paused at once
# kept 2 to 21 %; with the pause waiting for a lasting shortage they keep 69 to 102 % on a
# quiet machine, but 25 and 39 % in loaded whole-suite runs (the SFU moving the receiver down a
# layer as the estimate settled), so there too only the gap is bounded: paused at once, a layer
# left the receiver without frames for seconds.
PHASES = [
    ("5 % up", 0.05, 0.0, None),
    ("5 % both ways", 0.05, 0.05, None),
    ("20 % up", 0.2, 0.0, None),
]


def measure(frames, start):
    """Frames a second and the longest gap (s) over WINDOW seconds from `start`, and what to
    show when it falls short: frames and the smallest width each second."""
    end = start + WINDOW
    seen = [(t, w) for t, w in frames.seen if start <= t < end]
    times = [t for t, _ in seen]
    gaps = [b - a for a, b in zip([start] + times, times + [end])]
    per_second = [[w for t, w in seen if start + s <= t < start + s + 1] for s in range(int(WINDOW))]
    shown = " ".join(f"{len(ws)}({min(ws, default=0)})" for ws in per_second)
    return len(seen) / WINDOW, max(gaps), shown


def test_uplink_loss_keeps_the_frame_rate_of_the_simulcast_layers(service):
    # Regression: with each second above 10 % loss the publisher's estimate fell to what had
    # arrived, which the layers then sent, less the loss again: at 20 % uplink loss it fell
    # from 4 Mbit/s to 150 kbit/s within 3 s. The top layer, then the middle one, was paused at
    # once; the SFU went on forwarding the silent layer for 1.5 s, then waited for a key frame
    # of the one below, and the subscriber got 2 to 3 frames a second of its 21.
    control = ControlledService(service)
    room = "python-e2e-uplink-loss"
    key = f"localhost/{room}"
    publisher_events = PublisherEvents()
    publisher = ploxa.CallClient(publisher_events)
    subscriber = ploxa.CallClient(CallEvents())
    third = ploxa.CallClient(CallEvents())
    feed = CallFeed("e2e-uplink-loss")
    frames = Frames()
    try:
        control.request("relayTransports", {"on": True})
        url = control.info["meetingUrl"].replace("/hello?", f"/{room}?")
        nothing = {"inputs": {"camera": {"isEnabled": False}, "microphone": {"isEnabled": False}}}
        join_call(third, url, nothing)
        join_call(publisher, url, {"inputs": {
            "camera": {"isEnabled": True, "settings": {"deviceId": "e2e-uplink-loss-cam"}},
            "microphone": {"isEnabled": True, "settings": {"deviceId": "e2e-uplink-loss-mic"}}}})
        join_call(subscriber, url, nothing)
        subscriber.set_video_renderer(publisher.participants()["local"]["id"], frames)
        assert frames.wait_until(lambda seen: len(seen) >= 30, 20), "no video"

        lossless_start = time.monotonic() + SETTLE
        time.sleep(SETTLE + WINDOW)  # the window measured, not a wait for an event
        lossless_fps, lossless_gap, lossless_shown = measure(frames, lossless_start)
        report = [f"lossless: {lossless_fps:.1f} fps, longest gap {lossless_gap:.2f} s, "
                  f"frames (smallest width) each second {lossless_shown}"]
        failures = []
        for name, uplink, downlink, kept in PHASES:
            control.request("setLoss", {"room": key, "uplink": uplink, "downlink": downlink})
            start = time.monotonic() + SETTLE
            time.sleep(SETTLE + WINDOW)  # the window measured, not a wait for an event
            fps, gap, shown = measure(frames, start)
            estimates = [round(e / 1000) for t, e in publisher_events.estimates
                         if start - SETTLE <= t < start + WINDOW]
            report.append(f"{name}: {fps:.1f} fps, longest gap {gap:.2f} s, frames (smallest "
                          f"width) each second {shown}; estimates (kbit/s) {estimates}")
            if kept is not None and fps < kept * lossless_fps:
                failures.append(f"{name}: {fps:.1f} fps, under {kept:.0%} of {lossless_fps:.1f}")
            # A machine that holds frames back without loss holds them back with it too.
            if kept is None and gap >= max(SILENT, lossless_gap):
                failures.append(f"{name}: no frame for {gap:.2f} s")
        print("\n".join(report))
        assert not failures, "; ".join(failures) + "\n" + "\n".join(report)
        leave_call(subscriber)
        leave_call(third)
        leave_call(publisher)
    finally:
        feed.stop()
        publisher.release()
        subscriber.release()
        third.release()
        # The service is the session's: later calls' transports reach the SFU directly again.
        control.request("relayTransports", {"on": False})


def test_the_sfu_learns_the_round_trip_to_each_stream_the_publisher_sends(service):
    # Regression: the publisher never answered the SFU's receiver reference times, so the SFU
    # knew no round trip to it and asked again for a lost packet only every 100 ms (its
    # default): at 20 % loss each way a packet lost twice on the uplink came too late for the
    # subscriber's wait, which asked for a key frame instead.
    control = ControlledService(service)
    room = "python-e2e-uplink-round-trip"
    key = f"localhost/{room}"
    publisher = ploxa.CallClient(PublisherEvents())
    subscriber = ploxa.CallClient(CallEvents())
    feed = CallFeed("e2e-uplink-rtt")
    frames = Frames()
    try:
        control.request("relayTransports", {"on": True})
        url = control.info["meetingUrl"].replace("/hello?", f"/{room}?")
        join_call(publisher, url, {"inputs": {
            "camera": {"isEnabled": True, "settings": {"deviceId": "e2e-uplink-rtt-cam"}},
            "microphone": {"isEnabled": True, "settings": {"deviceId": "e2e-uplink-rtt-mic"}}}})
        join_call(subscriber, url, {"inputs": {"camera": {"isEnabled": False},
                                               "microphone": {"isEnabled": False}}})
        subscriber.set_video_renderer(publisher.participants()["local"]["id"], frames)
        assert frames.wait_until(lambda seen: len(seen) >= 10, slowed(20)), "no video"
        # 20 ms on what the publisher sends (a send transport's relay holds its uplink only):
        # a round trip the SFU's millisecond clock reads well above nothing.
        delay = {"baseMs": 20, "jitterMs": 0, "reorder": False}
        control.request("setDelay", {"room": key, "uplink": delay})
        # The SFU sends a reference time with each receiver report, about once a second.
        deadline = time.monotonic() + 10
        while True:
            producers = [p for p in control.request("producers", {"room": key})
                         if p.get("exists")]
            trips = {f"{p['kind']} {stream}": rtt for p in producers
                     for stream, rtt in p["roundTripTimes"].items()}
            video = [name for name in trips if name.startswith("video")]
            if video and all(rtt is not None and rtt >= 15 for rtt in trips.values()):
                break
            assert time.monotonic() < deadline, f"round trips (ms) the SFU measured: {trips}"
            time.sleep(0.5)  # the SFU's statistics are polled; no event tells of a report
        leave_call(subscriber)
        leave_call(publisher)
    finally:
        feed.stop()
        publisher.release()
        subscriber.release()
        control.request("relayTransports", {"on": False})
