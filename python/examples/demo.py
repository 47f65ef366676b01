"""The demo call: two clients in one room of the local room service.

The first publishes a 440 Hz tone through a virtual microphone and a moving pattern through a
virtual camera; the second receives the room's audio through a virtual speaker and the first
client's camera through a video renderer. Prints the join time, the times to the first audio
and the first frame, the tone's frequency and the frame rate and size.

    python3 python/examples/demo.py [--seconds N] [--build BUILD_FOLDER]

Everything stays on 127.0.0.1 (tools/testservice).
"""

import argparse
import math
import pathlib
import shlex
import struct
import sys
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from local_service import LocalRoomService, on_interrupt, wait  # noqa: E402

_print_lock = threading.Lock()


def say(line):
    """One whole line per write: completions of both clients print from the library's threads."""
    with _print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


RATE = 16000
TONE_HZ = 440.0
WIDTH, HEIGHT, FPS = 640, 480, 30
SWING = 1000  # a tenth of the tone's amplitude, what `listen` calls loud


def tone_chunk(start_frame, frames):
    return struct.pack(f"<{frames}h", *(
        int(10000 * math.sin(2 * math.pi * TONE_HZ * (start_frame + i) / RATE))
        for i in range(frames)))


def pattern(n):
    """A frame whose bright band moves down one row per frame."""
    band = (n * 8) % HEIGHT
    row_dark, row_bright = bytes(WIDTH * 4), bytes([255, 255, 255, 255]) * WIDTH
    return b"".join(row_bright if band <= y < band + 32 else row_dark for y in range(HEIGHT))


def frequency(samples):
    """The tone's frequency from the median period between rising zero crossings, each placed
    between its two samples: robust to the odd 10 ms the playout drops to keep latency low.
    A crossing counts only after the tone swung loud below zero since the last one: the codec's
    faint noise in a silent stretch (a microphone written late is filled with silence) crosses
    zero every few samples and is no period of the tone."""
    crossings, armed = [], False
    for i in range(1, len(samples)):
        armed = armed or samples[i - 1] < -SWING
        if armed and samples[i - 1] < 0 <= samples[i]:
            crossings.append(i - 1 + samples[i - 1] / (samples[i - 1] - samples[i]))
            armed = False
    if len(crossings) < 2:
        return 0.0
    periods = sorted(b - a for a, b in zip(crossings, crossings[1:]))
    return RATE / periods[len(periods) // 2]


class Demo:
    def __init__(self, ploxa, seconds, stop):
        self.ploxa = ploxa
        self.seconds = seconds
        self.stop = stop  # Ctrl-C: every wait below ends at once
        self.waits = []
        self.start = time.monotonic()
        self.first_frame = None
        self.first_audio = None
        self.frames = []
        self.audio = []
        self.failed = False

    def joined(self, name, done):
        def completion(data, error):
            if error:
                say(f"{name}: join failed: {error}")
                self.failed = True
            else:
                say(f"{name}: joined after {1000 * (time.monotonic() - self.start):.0f} ms")
            done.set()
        return completion

    def speak(self, mic):
        """The tone, on a thread of its own: a write of the camera's that takes long (a slow
        machine converting the picture) must not make the microphone's writes late, since the
        call fills a microphone written late with silence."""
        written = 0
        while not self.stop.is_set():
            # A blocking microphone paces the loop once the call records from it: 10 ms a write.
            if mic.write_frames(tone_chunk(written, RATE // 100)) == 0:
                time.sleep(0.01)
            written += RATE // 100

    def film(self, camera):
        n = 0
        frame_interval = 1 / FPS
        next_frame = time.monotonic()
        while not self.stop.is_set():
            camera.write_frame(pattern(n))
            n += 1
            # A write that took long is not caught up with a burst of frames.
            next_frame = max(next_frame + frame_interval, time.monotonic())
            self.stop.wait(max(next_frame - time.monotonic(), 0))

    def listen(self, speaker):
        while not self.stop.is_set():
            data = speaker.read_frames(RATE // 10)
            if not data:
                time.sleep(0.01)
                continue
            samples = struct.unpack(f"<{len(data) // 2}h", data) if data else ()
            if samples and max(abs(s) for s in samples) > 1000:
                if self.first_audio is None:
                    self.first_audio = time.monotonic()
                self.audio.extend(samples)

    def on_frame(self, participant_id, frame, source):
        now = time.monotonic()
        if self.first_frame is None:
            self.first_frame = now
        self.frames.append((now, frame.width, frame.height))

    def interrupt(self):
        """Ctrl-C: ends the run and every wait under way."""
        self.stop.set()
        for event in self.waits:
            event.set()

    def event(self):
        """An event that Ctrl-C sets too."""
        event = threading.Event()
        self.waits.append(event)
        if self.stop.is_set():
            event.set()
        return event

    def run(self, meeting_url):
        P = self.ploxa.Ploxa
        mic = P.create_microphone_device("demo-mic", RATE, 1)
        camera = P.create_camera_device("demo-cam", WIDTH, HEIGHT, "RGBA")
        speaker = P.create_speaker_device("demo-speaker", RATE, 1)
        P.select_speaker_device("demo-speaker")

        demo = self

        class Receiver(self.ploxa.EventHandler):
            def on_participant_joined(self, participant):
                receiver.set_video_renderer(participant["id"], demo.on_frame)

        publisher = self.ploxa.CallClient()
        receiver = self.ploxa.CallClient(Receiver())
        try:
            return self.call(meeting_url, publisher, receiver, mic, camera, speaker)
        finally:
            # Both leave whatever happened, so that deinit finds no client left.
            left = [self.event(), self.event()]
            publisher.leave(lambda error: left[0].set())
            receiver.leave(lambda error: left[1].set())
            for event in left:
                wait(event, 10)
            publisher.release()
            receiver.release()

    def call(self, meeting_url, publisher, receiver, mic, camera, speaker):
        inputs = {"camera": {"isEnabled": True, "settings": {"deviceId": "demo-cam"}},
                  "microphone": {"isEnabled": True, "settings": {"deviceId": "demo-mic"}}}
        published, received = self.event(), self.event()
        publisher.join(meeting_url, client_settings={"inputs": inputs},
                       completion=self.joined("publisher", published))
        # The receiver sends nothing: in one process it would share the publisher's devices.
        listen_only = {"camera": {"isEnabled": False}, "microphone": {"isEnabled": False}}
        receiver.join(meeting_url, client_settings={"inputs": listen_only},
                      completion=self.joined("receiver", received))
        # Daemon threads: a read still waiting for audio does not hold the end of the program.
        threads = [threading.Thread(target=self.speak, args=(mic,), daemon=True),
                   threading.Thread(target=self.film, args=(camera,), daemon=True),
                   threading.Thread(target=self.listen, args=(speaker,), daemon=True)]
        for t in threads:
            t.start()
        joined = wait(published, 30) and wait(received, 30) and not self.failed
        joined = joined and not self.stop.is_set()
        if joined:
            wait(self.stop, self.seconds)  # the demo's running time, or Ctrl-C
        self.stop.set()
        for t in threads:
            t.join(1)  # each loop ends within one 10 ms write or 100 ms read
        if not joined:
            return False
        self.report()
        return self.first_audio is not None and self.first_frame is not None

    def report(self):
        if self.first_audio is not None:
            say(f"first audio after {1000 * (self.first_audio - self.start):.0f} ms, "
                  f"tone {frequency(self.audio[-RATE:]):.1f} Hz")
        else:
            say("no audio arrived")
        if self.first_frame is not None and len(self.frames) > 1:
            span = self.frames[-1][0] - self.frames[0][0]
            _, width, height = self.frames[-1]
            say(f"first frame after {1000 * (self.first_frame - self.start):.0f} ms, "
                  f"{(len(self.frames) - 1) / span:.1f} frames/s at {width}x{height}")
        else:
            say("no video arrived")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--build", default=str(HERE.parents[1] / "build"),
                        help="the CMake build folder holding python/package/ploxa.abi3.so")
    args = parser.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build) / "python" / "package"))
    import ploxa

    demo = Demo(ploxa, args.seconds, threading.Event())
    interrupted = []
    on_interrupt(lambda: (interrupted.append(True), demo.interrupt()))
    with LocalRoomService() as service:
        url = service.meeting_url()
        # The service's port is new each run: this is how another program joins the same room.
        say(f"room: {url}")
        variables = " ".join(f"{name}={shlex.quote(value)}"
                             for name, value in service.environment().items())
        say(f"join it while the demo runs (--seconds N keeps it open): "
            f"{variables} python3 python/examples/echo_bot.py {shlex.quote(url)}")
        ploxa.Ploxa.init()
        try:
            ok = demo.run(url)
        finally:
            ploxa.Ploxa.deinit()
    if interrupted:
        say("interrupted")
    sys.exit(0 if ok or interrupted else 1)


if __name__ == "__main__":
    main()
