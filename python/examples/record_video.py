"""Records a participant's camera as numbered PPM pictures (frame-00001.ppm, ...): the first
other participant in the meeting, or the one named.

    python3 record_video.py MEETING_URL OUT_FOLDER [--frames N] [--participant ID]
"""

import argparse
import pathlib
import sys
import threading

import ploxa
from local_service import interrupts, leaves_loopback, wait

# Nothing to publish: no camera, no microphone.
LISTEN_ONLY = {"inputs": {"camera": {"isEnabled": False}, "microphone": {"isEnabled": False}}}


class VideoRecorder(ploxa.EventHandler):
    def __init__(self, folder, frames, wanted, done):
        self.folder, self.frames_left, self.wanted, self.done = folder, frames, wanted, done
        self.saved = 0
        self.client = None
        self.participant = None
        self.lock = threading.Lock()

    def on_participant_joined(self, participant):
        self.watch(participant["id"])

    def watch(self, participant_id):
        with self.lock:
            if self.participant or (self.wanted and participant_id != self.wanted):
                return
            self.participant = participant_id
        print(f"recording {participant_id}", flush=True)
        # "RGB" frames are exactly the pixel data of a binary PPM picture.
        self.client.set_video_renderer(participant_id, self.on_frame, color_format="RGB")

    def on_frame(self, participant_id, frame, source):
        # Called on the renderer's own thread for every frame.
        with self.lock:
            if self.saved >= self.frames_left:
                return
            self.saved += 1
            path = self.folder / f"frame-{self.saved:05d}.ppm"
            path.write_bytes(b"P6 %d %d 255\n" % (frame.width, frame.height) + frame.buffer)
            if self.saved == self.frames_left:
                print(f"last frame {frame.width}x{frame.height}", flush=True)
                self.done.set()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("meeting_url")
    parser.add_argument("folder", type=pathlib.Path)
    parser.add_argument("--frames", type=int, default=100, help="how many frames to save")
    parser.add_argument("--participant", help="whose camera (default: the first other one)")
    args = parser.parse_args()
    problem = leaves_loopback(args.meeting_url)
    if problem:
        sys.exit(problem)
    args.folder.mkdir(parents=True, exist_ok=True)

    done, joined, interrupted = threading.Event(), threading.Event(), threading.Event()

    interrupts(interrupted, joined, done)

    ploxa.Ploxa.init()
    recorder = VideoRecorder(args.folder, args.frames, args.participant, done)
    client = recorder.client = ploxa.CallClient(recorder)
    errors = []
    client.join(args.meeting_url, client_settings=LISTEN_ONLY,
                completion=lambda data, error: (errors.append(error), joined.set()))
    if not wait(joined, 30) or interrupted.is_set() or errors[0]:
        if not interrupted.is_set():
            print(f"join failed: {errors[0] if errors else 'no answer'}", flush=True)
        done.set()
    else:
        print("joined", flush=True)
        # Someone already in the meeting may have been listed before the handler saw them.
        for participant_id in client.participants():
            if participant_id != "local":
                recorder.watch(participant_id)
    wait(done)

    left = threading.Event()
    client.leave(completion=lambda error: left.set())
    wait(left, 10)
    client.release()  # no frame callback runs after this
    ploxa.Ploxa.deinit()
    print(f"saved {recorder.saved} frames in {args.folder}", flush=True)
    sys.exit(0 if recorder.saved or interrupted.is_set() else 1)


if __name__ == "__main__":
    main()
