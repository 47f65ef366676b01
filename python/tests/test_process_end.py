"""The end of the interpreter with a thread inside a call of the module that runs without the
interpreter lock: each such call, looped on a daemon thread, while the script ends with its
client joined, after a leave, after a release and after deinit. Every row is a child process
of its own; the rows run side by side."""

import os
import subprocess
import sys
import textwrap
import time

import pytest

from conftest import TESTING_DIR

CHILD_DEADLINE = 60.0  # seconds: a child still running then is hung

CHILD = """
    import sys, threading
    import ploxa

    CALL, STATE, URL = sys.argv[1:4]
    P = ploxa.Ploxa
    P.init()
    chunk = bytes(320)  # 10 ms of 16 kHz mono
    mic = P.create_microphone_device("mic", 16000, 1)
    speaker = P.create_speaker_device("speaker", 16000, 1)
    P.select_speaker_device("speaker")
    feed = P.create_speaker_device("feed", 16000, 1, non_blocking=True)
    camera = P.create_camera_device("cam", 32, 32, "RGBA")
    source = ploxa.CustomAudioSource(16000, 1)
    vad = P.create_native_vad(1000, 16000, 1)
    client = ploxa.CallClient()
    running = threading.Event()

    def wait(step):
        done = threading.Event()
        step(lambda *args: done.set())
        assert done.wait(30), STATE

    if STATE in ("joined", "left"):
        inputs = {"camera": {"isEnabled": True, "settings": {"deviceId": "cam"}},
                  "microphone": {"isEnabled": True, "settings": {"deviceId": "mic"}}}
        wait(lambda done: client.join(URL, client_settings={"inputs": inputs}, completion=done))
        wait(lambda done: client.add_custom_audio_track(
            "track", ploxa.CustomAudioTrack(source), completion=done))
    if STATE == "left":
        wait(lambda done: client.leave(completion=done))
    if STATE in ("released", "deinit"):
        client.release()
    if STATE == "deinit":
        P.deinit()

    def chained_read(data=None):
        # A completion that reads again: a delivery always under way.
        running.set()
        feed.read_frames(160, completion=chained_read)

    STEPS = {
        "speaker.read_frames": lambda: speaker.read_frames(160),
        "microphone.write_frames": lambda: mic.write_frames(chunk),
        "source.write_frames": lambda: source.write_frames(chunk),
        "camera.write_frame": lambda: camera.write_frame(bytes(32 * 32 * 4)),
        "vad.analyze_frames": lambda: vad.analyze_frames(chunk),
        "client.participants": lambda: client.participants(),
    }

    def loop():
        while True:
            STEPS[CALL]()
            running.set()

    if CALL == "completion":
        chained_read()
    else:
        threading.Thread(target=loop, daemon=True).start()
    assert running.wait(30)
    print("ENDING", flush=True)
"""

CALLS = ["speaker.read_frames", "microphone.write_frames", "source.write_frames",
         "camera.write_frame", "vad.analyze_frames", "client.participants", "completion"]
STATES = ["joined", "left", "released", "deinit"]


def test_the_interpreter_ends_normally_with_a_thread_inside_the_module(service):
    # The interpreter ends a thread that takes its lock back once it is ending, with a forced
    # unwind: through the lock guard's destructor, which may not throw, that stopped the process
    # ("terminate called without an active exception", status 134).
    env = dict(os.environ, PYTHONPATH=str(TESTING_DIR))
    code = textwrap.dedent(CHILD)
    rows = [(call, state) for call in CALLS for state in STATES
            if not (call == "client.participants" and state in ("released", "deinit"))]
    children = {}
    for call, state in rows:
        url = service.meeting_url(f"py-end-{call}-{state}".replace(".", "-"))
        children[call, state] = subprocess.Popen(
            [sys.executable, "-c", code, call, state, url], env=env, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
    deadline = time.monotonic() + CHILD_DEADLINE
    failed = []
    for row, child in children.items():
        try:
            out, err = child.communicate(timeout=max(deadline - time.monotonic(), 0.1))
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            failed.append((row, "hung", err[-500:]))
            continue
        if child.returncode != 0 or "ENDING" not in out or "terminate" in err:
            failed.append((row, child.returncode, err[-500:]))
    assert not failed, "\n".join(f"{row}: {status}: {err}" for row, status, err in failed)
