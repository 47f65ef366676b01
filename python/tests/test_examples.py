"""The example programs of python/examples, each run as its own process (the installed build of
the module) against the local room service, with a client of this process on the other side."""

import concurrent.futures
import http.server
import json
import math
import os
import queue
import re
import shlex
import signal
import ssl
import struct
import subprocess
import sys
import threading
import time
import types
import wave

import pytest

import ploxa
from conftest import (BUILD, PACKAGE_DIR, ROOT, SLOWDOWN, WAIT, CallEvents, join_call,
                      leave_call, slowed, with_ctrl_c)
from demo import frequency  # the demo's own measure of the tone, robust to playout drops
from local_service import LocalRoomService

EXAMPLES = ROOT / "python" / "examples"
START = 3 * WAIT  # a fresh process brings its engine up before it joins
LISTEN_ONLY = {"inputs": {"camera": {"isEnabled": False}, "microphone": {"isEnabled": False}}}


class Example:
    """One example program as a child process; expect() reads its output line by line."""

    def __init__(self, name, *args, env=None):
        env = env or dict(os.environ, PYTHONPATH=str(PACKAGE_DIR), PYTHONUNBUFFERED="1")
        # A session of its own, as a program run from a terminal: Ctrl-C reaches its group.
        # Interrupted with Ctrl-C by finish(): it must not inherit the suite's SIGINT ignored.
        self.process = subprocess.Popen(with_ctrl_c([sys.executable, EXAMPLES / name, *args]),
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True, env=env, start_new_session=True)
        self.output = []
        self._lines = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def expect(self, prefix, timeout=WAIT):
        """The first line from here on that starts with prefix."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self._lines.get(timeout=max(deadline - time.monotonic(), 0))
            except queue.Empty:
                raise AssertionError(f"no line {prefix!r} within {timeout} s: {self.output}")
            assert line is not None, f"exited before {prefix!r}: {self.output}"
            self.output.append(line)
            if "join failed:" in line:
                pytest.fail(f"the example could not join: {self.output}")
            if line.startswith(prefix):
                return line

    def finish(self, interrupt=False, timeout=WAIT):
        """Stops the program (Ctrl-C when interrupt) and returns its exit code."""
        if interrupt:
            os.killpg(self.process.pid, signal.SIGINT)
        code = self.process.wait(timeout)
        self._reader.join(timeout)
        while not self._lines.empty():
            line = self._lines.get()
            if line is not None:
                self.output.append(line)
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(WAIT)


def tone(start, frames, rate, freq=440.0):
    return struct.pack(f"<{frames}h", *(int(10000 * math.sin(2 * math.pi * freq * (start + i) /
                                                              rate)) for i in range(frames)))


def loud(data):
    samples = struct.unpack(f"<{len(data) // 2}h", data)
    return samples if samples and max(abs(s) for s in samples) > 1000 else ()


class Feeder:
    """Writes a 440 Hz tone into a virtual microphone, or frames into a virtual camera, on a
    thread of its own until stopped."""

    def __init__(self, mic=None, camera=None, frame=b""):
        self.running = threading.Event()
        self.running.set()
        self.thread = threading.Thread(target=self._feed, args=(mic, camera, frame))
        self.thread.start()

    def _feed(self, mic, camera, frame):
        written = 0
        while self.running.is_set():
            if camera is not None:
                camera.write_frame(frame)
                time.sleep(1 / 30)  # the frame rate
            elif mic.write_frames(tone(written, 160, 16000)) == 0:
                time.sleep(0.01)  # pacing while no call records from the microphone
            written += 160

    def stop(self):
        self.running.clear()
        self.thread.join(WAIT)


@pytest.fixture
def peer():
    """A client of this process in the example's meeting, released after the test."""
    events = CallEvents()
    peer = types.SimpleNamespace(client=ploxa.CallClient(events), events=events)
    yield peer
    peer.client.release()


def test_print_events_shows_who_comes_says_what_and_goes(service, peer):
    url = service.meeting_url("example-print-events")
    with Example("print_events.py", url) as example:
        example.expect("joined", START)
        join_call(peer.client, url, LISTEN_ONLY)
        local_id = peer.client.participants()["local"]["id"]
        example.expect(f"participant-joined {json.dumps(local_id)}")
        peer.client.send_app_message({"hello": [1, 2]})
        example.expect(f'app-message {{"hello": [1, 2]}} {json.dumps(local_id)}')
        leave_call(peer.client)
        assert example.expect("participant-left").startswith(
            f"participant-left {json.dumps(local_id)}")
        assert example.finish(interrupt=True) == 0, example.output
        assert example.output[-1] == "left"


def is_echo(app_message_args):
    return isinstance(app_message_args[0], dict) and "echo" in app_message_args[0]


def test_the_echo_bot_stays_its_seconds_after_it_joined(service):
    """The bot left its --seconds after it began to join, which cut short a join that a loaded
    machine made slower than that ("join failed: Connection(OperationInterrupted)")."""
    with Example("echo_bot.py", service.meeting_url("example-echo-stay"), "--seconds", 0) as bot:
        bot.expect("joined, waiting for app messages", START)
        assert bot.finish(timeout=START) == 0, bot.output


def test_echo_bot_answers_each_sender_alone(service, peer):
    url = service.meeting_url("example-echo-bot")
    other_events = CallEvents()
    other = ploxa.CallClient(other_events)
    try:
        with Example("echo_bot.py", url) as bot:
            bot.expect("joined", START)
            join_call(peer.client, url, LISTEN_ONLY)
            join_call(other, url, LISTEN_ONLY)
            other_id = other.participants()["local"]["id"]
            (bot_participant,) = peer.events.wait_for("joined", lambda a: a[0]["id"] != other_id)
            other.send_app_message("from the other")
            other_events.wait_for("app-message", lambda a: a[0] == {"echo": "from the other"})
            peer.client.send_app_message({"n": 1}, bot_participant["id"])
            message, sender = peer.events.wait_for("app-message", is_echo)
            # The bot answered the other client first on the same road: had that answer gone
            # to everyone, it would have reached this client before its own.
            assert [a[0] for a in peer.events.all("app-message") if is_echo(a)] == \
                [{"echo": {"n": 1}}]
            assert sender == bot_participant["id"]
            assert bot.finish(interrupt=True) == 0, bot.output
        leave_call(peer.client)
        leave_call(other)
    finally:
        other.release()


def test_send_wav_plays_the_file_into_the_call(service, peer, tmp_path):
    url = service.meeting_url("example-send-wav")
    rate, seconds = 48000, 3
    path = tmp_path / "tone.wav"
    with wave.open(str(path), "wb") as wav:
        wav.setnchannels(1)
        wav.setsampwidth(2)
        wav.setframerate(rate)
        wav.writeframes(tone(0, rate * seconds, rate))

    received, enough = [], threading.Event()

    def on_audio(participant_id, audio, source):
        received.extend(loud(audio.audio_frames))
        if len(received) >= 16000:
            enough.set()

    join_call(peer.client, url, LISTEN_ONLY)
    with Example("send_wav.py", url, path) as example:
        (sender,) = peer.events.wait_for("joined", timeout=START)
        peer.client.set_audio_renderer(sender["id"], on_audio)
        assert enough.wait(seconds + WAIT), "less than a second of the tone arrived"
        assert example.expect("sent") == f"sent {seconds:.2f} s of audio"
        assert example.finish() == 0, example.output
    assert frequency(received) == pytest.approx(440.0, abs=10)
    leave_call(peer.client)


def test_save_wav_writes_what_a_participant_sends(service, peer, tmp_path):
    url = service.meeting_url("example-save-wav")
    path = tmp_path / "saved.wav"
    mic = ploxa.Ploxa.create_microphone_device("example-mic", 16000, 1)
    inputs = {"camera": {"isEnabled": False},
              "microphone": {"isEnabled": True, "settings": {"deviceId": "example-mic"}}}
    with Example("save_wav.py", url, path, "--seconds", 2) as example:
        example.expect("joined", START)
        feeder = Feeder(mic=mic)
        try:
            join_call(peer.client, url, {"inputs": inputs})
            local_id = peer.client.participants()["local"]["id"]
            assert example.expect("recording") == f"recording {local_id}"
            assert example.finish(timeout=2 + WAIT) == 0, example.output
            leave_call(peer.client)
        finally:
            feeder.stop()
    with wave.open(str(path), "rb") as wav:
        assert (wav.getnchannels(), wav.getsampwidth(), wav.getframerate(),
                wav.getnframes()) == (1, 2, 16000, 32000)
        samples = loud(wav.readframes(32000)[-16000:])
    assert frequency(samples) == pytest.approx(440.0, abs=10)


def test_record_video_saves_the_participants_frames(service, peer, tmp_path):
    url = service.meeting_url("example-record-video")
    width, height = 320, 240
    camera = ploxa.Ploxa.create_camera_device("example-cam", width, height, "RGBA")
    inputs = {"camera": {"isEnabled": True, "settings": {"deviceId": "example-cam"}},
              "microphone": {"isEnabled": False}}
    red = bytes([230, 20, 20, 255]) * (width * height)
    with Example("record_video.py", url, tmp_path, "--frames", 5) as example:
        example.expect("joined", START)
        feeder = Feeder(camera=camera, frame=red)
        try:
            join_call(peer.client, url, {"inputs": inputs})
            assert example.finish(timeout=START) == 0, example.output
            leave_call(peer.client)
        finally:
            feeder.stop()
    assert f"last frame {width}x{height}" in example.output
    pictures = sorted(tmp_path.glob("frame-*.ppm"))
    assert [p.name for p in pictures] == [f"frame-0000{n}.ppm" for n in range(1, 6)]
    header = f"P6 {width} {height} 255\n".encode()
    data = pictures[-1].read_bytes()
    assert data.startswith(header) and len(data) == len(header) + width * height * 3
    middle = len(header) + (height // 2 * width + width // 2) * 3
    assert tuple(data[middle:middle + 3]) == pytest.approx((230, 20, 20), abs=30)


def test_another_program_joins_the_demo_room_as_the_demo_says():
    """The demo's room could not be joined from outside: its service's port is new each run and
    was printed nowhere."""
    if not LocalRoomService.available():
        pytest.skip("the local room service is not set up (tools/testservice/setup)")
    # The line gave no PLOXA_DEFAULT_STUN_URL: a program started from a fresh shell that way got
    # the public default STUN server as its ICE server.
    with Example("demo.py", "--seconds", 60, "--build", BUILD) as demo:
        words = shlex.split(demo.expect("join it while the demo runs", START).split(": ", 1)[1])
        program = words.index("python3")
        given = dict(word.split("=", 1) for word in words[:program])
        assert set(given) == set(SERVICE_VARIABLES), given
        assert given["PLOXA_DEFAULT_STUN_URL"].startswith("stun:127.0.0.1:"), given
        env = fresh_shell_env(**given)
        assert words[program + 1] == "python/examples/echo_bot.py", words
        with Example("echo_bot.py", *words[program + 2:], "--seconds", 1, env=env) as bot:
            bot.expect("joined, waiting for app messages", START)
            assert bot.finish(timeout=START) == 0, bot.output
        assert demo.finish(interrupt=True, timeout=START) == 0, demo.output


def test_demo_prints_what_arrived():
    """The demo starts the local room service itself."""
    if not LocalRoomService.available():
        pytest.skip("the local room service is not set up (tools/testservice/setup)")
    # Its running time holds its first picture, a slowed one's too.
    with Example("demo.py", "--seconds", slowed(2), "--build", BUILD) as demo:
        # The two clients join at once, so either may print first.
        joined = {demo.expect(("publisher:", "receiver:"), START) for _ in range(2)}
        assert {line.split(":")[0] for line in joined} == {"publisher", "receiver"}, joined
        assert all(re.fullmatch(r"\w+: joined after \d+ ms", line) for line in joined), joined
        tone_line = demo.expect("first audio", START)
        frames_line = demo.expect("first frame")
        assert demo.finish(timeout=START) == 0, demo.output
    hz = float(re.fullmatch(r"first audio after \d+ ms, tone ([\d.]+) Hz", tone_line)[1])
    assert hz == pytest.approx(440.0, abs=10)
    fps, size = re.fullmatch(r"first frame after \d+ ms, ([\d.]+) frames/s at (\d+x\d+)",
                             frames_line).groups()
    assert size == "640x480" and float(fps) > 5 / SLOWDOWN, frames_line


def test_the_demo_reads_a_tone_written_late_at_its_pitch(service, peer):
    """A microphone written late gets silence where the writes fell behind: the tone arrives with
    gaps of the codec's faint noise. Counting that noise's zero crossings as periods read the
    440 Hz tone at 700 to 1100 Hz (the demo under sanitizers, whose camera writes held up its
    microphone's)."""
    url = service.meeting_url("example-late-tone")
    mic = ploxa.Ploxa.create_microphone_device("late-mic", 16000, 1)
    inputs = {"camera": {"isEnabled": False},
              "microphone": {"isEnabled": True, "settings": {"deviceId": "late-mic"}}}
    received, enough, running = [], threading.Event(), threading.Event()

    def write_late():
        written = 0
        while running.is_set():
            if written % 480 == 0:
                time.sleep(0.04)  # every third 10 ms write twice as late as the call bears
            if mic.write_frames(tone(written, 160, 16000)) == 0:
                time.sleep(0.01)
            written += 160

    def on_audio(participant_id, audio, source):
        received.extend(loud(audio.audio_frames))
        if len(received) >= 2 * 16000:
            enough.set()

    publisher = ploxa.CallClient(CallEvents())
    running.set()
    writer = threading.Thread(target=write_late)
    writer.start()
    try:
        join_call(peer.client, url, LISTEN_ONLY)
        join_call(publisher, url, {"inputs": inputs})
        (sender,) = peer.events.wait_for("joined")
        peer.client.set_audio_renderer(sender["id"], on_audio)
        assert enough.wait(2 + WAIT), "less than two seconds of the tone arrived"
        leave_call(publisher)
        leave_call(peer.client)
    finally:
        running.clear()
        writer.join(WAIT)
        publisher.release()
    last = received[-16000:]
    gaps = sum(1 for i in range(1, len(last)) if abs(last[i - 1]) > 1000 >= abs(last[i])
               and max(map(abs, last[i:i + 40]), default=0) < 1000)
    assert gaps > 10, "the late writes left no silence: the case is not what it tests"
    assert frequency(last) == pytest.approx(440.0, abs=10)


# What the local service's environment sets; a fresh shell has none of it.
SERVICE_VARIABLES = ("SSL_CERT_FILE", "PLOXA_GATEWAY_URL", "PLOXA_DEFAULT_STUN_URL")


def fresh_shell_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in SERVICE_VARIABLES}
    return dict(env, PYTHONPATH=str(PACKAGE_DIR), PYTHONUNBUFFERED="1", **extra)


def test_the_lines_the_service_prints_let_an_example_join_it():
    """The examples' README had a shell join with the certificate alone: the lookup of the
    default gateway failed ("Host not found") after asking a name server outside."""
    if not LocalRoomService.available():
        pytest.skip("the local room service is not set up (tools/testservice/setup)")
    service = subprocess.Popen(with_ctrl_c([ROOT / "tools" / "testservice" / "run", "--room",
                                            "example-readme"]), stdout=subprocess.PIPE, text=True)
    try:
        lines = queue.Queue()
        threading.Thread(target=lambda: [lines.put(line) for line in service.stdout],
                         daemon=True).start()
        exports, deadline = {}, time.monotonic() + START
        while "MEETING_URL" not in exports:
            try:
                line = lines.get(timeout=max(deadline - time.monotonic(), 0))
            except queue.Empty:
                raise AssertionError(f"the service printed no MEETING_URL line: {exports}")
            if line.startswith("export "):
                name, _, value = line[len("export "):].strip().partition("=")
                exports[name] = shlex.split(value)[0]
        assert set(exports) == {*SERVICE_VARIABLES, "MEETING_URL"}, exports
        with Example("print_events.py", exports["MEETING_URL"],
                     env=fresh_shell_env(**exports)) as example:
            assert example.expect("join", START) == "joined", example.output
            assert example.finish(interrupt=True) == 0, example.output
    finally:
        service.send_signal(signal.SIGINT)
        service.wait(WAIT)
        service.stdout.close()


@pytest.mark.parametrize("program, url, args", [
    ("print_events.py", "https://127.0.0.1:4443/room?bypassRegionDetection=true", []),
    ("echo_bot.py", "https://localhost/room", []),
    ("send_wav.py", "https://[::1]:4443/room", ["in.wav"]),
    ("save_wav.py", "https://127.0.0.2/room", ["out.wav"]),
    ("record_video.py", "https://127.0.0.1/room", ["frames"]),
])
def test_a_local_meeting_without_the_local_gateway_is_refused(program, url, args, tmp_path):
    """Without PLOXA_GATEWAY_URL, joining a meeting on this machine looked up the default
    gateway's name outside it."""
    run = subprocess.run([sys.executable, str(EXAMPLES / program), url, *args],
                         capture_output=True, text=True, timeout=WAIT, cwd=tmp_path,
                         env=fresh_shell_env())
    assert run.returncode == 1 and "PLOXA_GATEWAY_URL is not set" in run.stderr, \
        run.stdout + run.stderr
    assert not list(tmp_path.iterdir())


# The examples' own handlers, fed through the test build's delivery hooks: no call needed.
PARTICIPANT = "6a1d7f7e-3f7b-4f3e-9c59-2b1f0c4d5e6f"
sys.path.insert(0, str(EXAMPLES))


def test_echo_bot_answers_to_the_sender_only(hooks):
    import echo_bot
    bot = echo_bot.EchoBot()
    bot.client = ploxa.CallClient(bot)
    try:
        with hooks.engine_silent():
            hooks.calls()
            hooks.event(bot.client, {"action": "app-message", "msgData": {"a": [1]},
                                     "from": PARTICIPANT})
            (name, _, args), = hooks.calls()
        assert (name, args) == ("send_app_message", ['{"echo":{"a":[1]}}', PARTICIPANT])
    finally:
        bot.client.release()


def test_recorders_keep_to_their_limits_and_formats(hooks, tmp_path):
    import record_video
    import save_wav
    with wave.open(str(tmp_path / "out.wav"), "wb") as wav:
        wav.setnchannels(1)
        wav.setsampwidth(2)
        wav.setframerate(16000)
        audio_done, video_done = threading.Event(), threading.Event()
        audio = save_wav.Recorder(wav, 16000, 0.25, None, audio_done)
        video = record_video.VideoRecorder(tmp_path, 3, PARTICIPANT, video_done)
        audio.client, video.client = ploxa.CallClient(audio), ploxa.CallClient(video)
        try:
            audio_id = hooks.next_id()
            audio.listen_to(PARTICIPANT)
            audio.listen_to("5b1d7f7e-3f7b-4f3e-9c59-2b1f0c4d5e6f")  # only the first is heard
            for n in range(30):  # 300 ms in 10 ms chunks
                hooks.audio(audio.client, audio_id, PARTICIPANT, struct.pack("<h", n) * 160)
            assert audio_done.is_set() and wav.getnframes() == 4000
            video.watch("5b1d7f7e-3f7b-4f3e-9c59-2b1f0c4d5e6f")  # not the one asked for
            video_id = hooks.next_id()
            video.watch(PARTICIPANT)
            for n in range(5):
                hooks.video(video.client, video_id, PARTICIPANT, bytes([n, 1, 2]) * 8, 4, 2,
                            fmt="RGB")
            assert video_done.is_set() and video.saved == 3
        finally:
            audio.client.release()
            video.client.release()
    with wave.open(str(tmp_path / "out.wav"), "rb") as wav:
        saved = wav.readframes(4000)
    assert saved == b"".join(struct.pack("<h", n) * 160 for n in range(25))
    pictures = sorted(tmp_path.glob("frame-*.ppm"))
    assert [p.read_bytes() for p in pictures] == [b"P6 4 2 255\n" + bytes([n, 1, 2]) * 8
                                                  for n in range(3)]


class HeldLookups:
    """An HTTPS server on loopback whose room lookups never answer, so that a join stays at its
    lookup; reached(room) waits until the lookup of that room arrived."""

    def __init__(self):
        self._arrived, self._lock, self.released = {}, threading.Lock(), threading.Event()
        held = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                # /rooms/check/{domain}/{room}
                held._event(self.path.split("?")[0].rstrip("/").rsplit("/", 1)[-1]).set()
                held.released.wait(START)
                self.close_connection = True

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls_dir = ROOT / "tools" / "testservice" / ".tls"
        tls.load_cert_chain(tls_dir / "server.pem", tls_dir / "server.key")
        self.server.socket = tls.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def _event(self, room):
        with self._lock:
            return self._arrived.setdefault(room, threading.Event())

    def url(self, room):
        return f"https://localhost:{self.server.server_address[1]}/{room}?bypassRegionDetection=true"

    def reached(self, room):
        assert self._event(room).wait(START), f"no lookup of {room}"

    def close(self):
        self.released.set()
        self.server.shutdown()
        self.server.server_close()


# Each example interrupted at work: (label, program, its arguments after the meeting URL,
# where: in the call, or with its join waiting on a room lookup that never answers). The demo
# makes its own meeting URL, so it is interrupted in the call only.
INTERRUPTED = [(f"{program} {where}", program, args, where)
               for program, args in [("print_events.py", []), ("echo_bot.py", []),
                                     ("send_wav.py", ["long.wav"]), ("save_wav.py", ["out.wav"]),
                                     ("record_video.py", ["frames"]), ("demo.py", [])]
               for where in ("call", "lookup") if program != "demo.py" or where == "call"]
CTRL_C_LIMIT = slowed(3.0)  # seconds from Ctrl-C to the end of the program


def test_every_example_ends_on_the_first_ctrl_c(service, tmp_path):
    """The demo hung on Ctrl-C once its clients existed (its threads never saw the stop) and
    its clean-up raised from deinit; the others waited out their joins, up to the lookup's
    30 s time-out when the join was still at its room lookup."""
    with wave.open(str(tmp_path / "long.wav"), "wb") as wav:
        wav.setnchannels(1)
        wav.setsampwidth(2)
        wav.setframerate(16000)
        wav.writeframes(bytes(2 * 16000 * 60))
    held = HeldLookups()

    def interrupt(row):
        label, program, args, where = row
        room = re.sub(r"\W", "-", f"ctrl-c-{label}")
        if program == "demo.py":
            command = ["--seconds", 60, "--build", BUILD]
        else:
            url = held.url(room) if where == "lookup" else service.meeting_url(room)
            command = [url, *(tmp_path / f"{room}-{a}" if a != "long.wav" else tmp_path / a
                              for a in args)]
        with Example(program, *command) as example:
            if where == "lookup":
                held.reached(room)
            else:
                for _ in range(2 if program == "demo.py" else 1):
                    example.expect("", START) if program == "demo.py" else \
                        example.expect("joined", START)
            started = time.monotonic()
            code = example.finish(interrupt=True, timeout=START)
            took = time.monotonic() - started
        return label, code, took, example.output

    try:
        with concurrent.futures.ThreadPoolExecutor(len(INTERRUPTED)) as pool:
            results = list(pool.map(interrupt, INTERRUPTED))
    finally:
        held.close()
    failed = [(label, code, f"{took:.1f} s", output) for label, code, took, output in results
              if code not in (0, -signal.SIGINT) or took > CTRL_C_LIMIT or
              any("Traceback" in line for line in output)]
    assert not failed, failed
