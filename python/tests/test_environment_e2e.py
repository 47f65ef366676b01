"""A program that sets and removes environment variables while its calls run: the engine's threads
must not read the environment (glibc's setenv may move the array a reader walks). The race shows
under ThreadSanitizer; the ordinary build checks that the call works meanwhile."""

import os
import threading

from conftest import WAIT, CallEvents, join_call, leave_call
from test_call_e2e import HEIGHT, LISTEN_ONLY, RATE, WIDTH, feed_devices

import ploxa

# Enough new names that the environment's array grows (and moves) on every round.
CHURNED = [f"PLOXA_TEST_CHURN_{i}" for i in range(200)]


def churn_environment(running):
    """Sets and removes variables in a loop while `running`, as a busy program may."""
    while running.is_set():
        for name in CHURNED:
            os.environ[name] = name
        for name in CHURNED:
            del os.environ[name]
        # The variables the engine itself takes, set to what they already are.
        for name in ("SSL_CERT_FILE", "SSL_CERT_DIR", "PLOXA_GATEWAY_URL", "PLOXA_DEFAULT_STUN_URL"):
            if name in os.environ:
                os.environ[name] = os.environ[name]


# The engine's threads read SSL_CERT_FILE, the gateway and the STUN default at each connection
# while the program's own thread changed the environment: ThreadSanitizer reported the race.
def test_a_call_holds_while_the_program_changes_its_environment(service):
    name = "py-env-churn"
    url = service.meeting_url(name)
    mic = ploxa.Ploxa.create_microphone_device(f"{name}-mic", RATE, 1)
    camera = ploxa.Ploxa.create_camera_device(f"{name}-cam", WIDTH, HEIGHT, "RGBA")
    publisher_events, receiver_events = CallEvents(), CallEvents()
    publisher, receiver = ploxa.CallClient(publisher_events), ploxa.CallClient(receiver_events)
    running = threading.Event()
    running.set()
    threads = [threading.Thread(target=feed_devices, args=(mic, camera, running)),
               threading.Thread(target=churn_environment, args=(running,))]
    for thread in threads:
        thread.start()
    try:
        join_call(publisher, url, {"inputs": {
            "camera": {"isEnabled": True, "settings": {"deviceId": f"{name}-cam"}},
            "microphone": {"isEnabled": True, "settings": {"deviceId": f"{name}-mic"}}}})
        join_call(receiver, url, LISTEN_ONLY)
        (participant,) = receiver_events.wait_for("joined")
        audio, video = threading.Event(), threading.Event()
        receiver.set_audio_renderer(participant["id"], lambda *args: audio.set())
        receiver.set_video_renderer(participant["id"], lambda *args: video.set())
        assert video.wait(WAIT), "no picture arrived"
        assert audio.wait(WAIT), "no sound arrived"
        leave_call(receiver)
        leave_call(publisher)
    finally:
        running.clear()
        for thread in threads:
            thread.join(WAIT)
        publisher.release()
        receiver.release()
    assert not any(name in os.environ for name in CHURNED)
