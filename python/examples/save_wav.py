"""Saves a participant's audio to a WAV file (16-bit mono): the first other participant in the
meeting, or the one named.

    python3 save_wav.py MEETING_URL OUT.wav [--seconds N] [--participant ID] [--rate HZ]
"""

import argparse
import sys
import threading
import wave

import ploxa
from local_service import interrupts, leaves_loopback, wait

# Nothing to publish: no camera, no microphone.
LISTEN_ONLY = {"inputs": {"camera": {"isEnabled": False}, "microphone": {"isEnabled": False}}}


class Recorder(ploxa.EventHandler):
    def __init__(self, wav, rate, seconds, wanted, done):
        self.wav, self.rate, self.wanted, self.done = wav, rate, wanted, done
        self.frames_left = int(seconds * rate)
        self.client = None
        self.participant = None
        self.lock = threading.Lock()

    def on_participant_joined(self, participant):
        self.listen_to(participant["id"])

    def listen_to(self, participant_id):
        with self.lock:
            if self.participant or (self.wanted and participant_id != self.wanted):
                return
            self.participant = participant_id
        print(f"recording {participant_id}", flush=True)
        self.client.set_audio_renderer(participant_id, self.on_audio, sample_rate=self.rate,
                                       callback_interval_ms=100)

    def on_audio(self, participant_id, audio, source):
        # Called on the renderer's own thread, 100 ms of audio at a time.
        with self.lock:
            if self.frames_left <= 0:
                return
            frames = audio.audio_frames[:2 * self.frames_left]
            self.wav.writeframes(frames)
            self.frames_left -= len(frames) // 2
            if self.frames_left <= 0:
                self.done.set()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("meeting_url")
    parser.add_argument("wav_file")
    parser.add_argument("--seconds", type=float, default=10.0, help="how much audio to save")
    parser.add_argument("--participant", help="whose audio (default: the first other one)")
    parser.add_argument("--rate", type=int, default=16000, help="sample rate of the file")
    args = parser.parse_args()
    problem = leaves_loopback(args.meeting_url)
    if problem:
        sys.exit(problem)

    done, joined, interrupted = threading.Event(), threading.Event(), threading.Event()

    interrupts(interrupted, joined, done)

    wav = wave.open(args.wav_file, "wb")
    wav.setnchannels(1)
    wav.setsampwidth(2)
    wav.setframerate(args.rate)

    ploxa.Ploxa.init()
    recorder = Recorder(wav, args.rate, args.seconds, args.participant, done)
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
                recorder.listen_to(participant_id)
    wait(done)

    left = threading.Event()
    client.leave(completion=lambda error: left.set())
    wait(left, 10)
    client.release()  # no audio callback runs after this
    ploxa.Ploxa.deinit()
    with recorder.lock:
        saved = wav.getnframes()
        wav.close()
    print(f"saved {saved / args.rate:.2f} s of audio to {args.wav_file}", flush=True)
    sys.exit(0 if saved or interrupted.is_set() else 1)


if __name__ == "__main__":
    main()
