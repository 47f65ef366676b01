"""Sends a WAV file (16-bit PCM) into a meeting through a virtual microphone, then leaves.

    python3 send_wav.py MEETING_URL FILE.wav
"""

import argparse
import sys
import threading
import time
import wave

import ploxa
from local_service import leaves_loopback, on_interrupt, wait


def join(client, url, settings, done):
    """The join's error, or None; `done` is also set by Ctrl-C, which ends the wait at once."""
    errors = []
    client.join(url, client_settings=settings,
                completion=lambda data, error: (errors.append(error), done.set()))
    if not wait(done, 30):
        return "no answer"
    return errors[0] if errors else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("meeting_url")
    parser.add_argument("wav_file")
    args = parser.parse_args()
    problem = leaves_loopback(args.meeting_url)
    if problem:
        sys.exit(problem)

    with wave.open(args.wav_file, "rb") as wav:
        if wav.getsampwidth() != 2:
            sys.exit(f"{args.wav_file}: 16-bit samples only, not {8 * wav.getsampwidth()}-bit")
        rate, channels = wav.getframerate(), wav.getnchannels()
        audio = wav.readframes(wav.getnframes())

    stop, joined = threading.Event(), threading.Event()
    on_interrupt(lambda: (stop.set(), joined.set()))

    ploxa.Ploxa.init()
    mic = ploxa.Ploxa.create_microphone_device("wav-mic", rate, channels)
    client = ploxa.CallClient()
    inputs = {"camera": {"isEnabled": False},
              "microphone": {"isEnabled": True, "settings": {"deviceId": "wav-mic"}}}
    error = join(client, args.meeting_url, {"inputs": inputs}, joined)
    if not stop.is_set():
        print(f"join failed: {error}" if error else "joined", flush=True)

    sent = 0
    if not error and not stop.is_set():
        # 100 ms a write: a blocking microphone paces the writes itself, in real time.
        step = rate // 10 * channels * 2
        offset = 0
        deadline = time.monotonic() + 10
        while offset < len(audio) and not stop.is_set():
            written = mic.write_frames(audio[offset:offset + step])
            if written == 0:
                # The call has not started recording from the microphone yet.
                if time.monotonic() > deadline:
                    print("the call never recorded from the microphone", flush=True)
                    break
                time.sleep(0.01)
                continue
            offset += step
            sent += written
        print(f"sent {sent / rate:.2f} s of audio", flush=True)

    left = threading.Event()
    client.leave(completion=lambda error: left.set())
    wait(left, 10)
    client.release()
    ploxa.Ploxa.deinit()
    sys.exit(0 if sent or stop.is_set() else 1)


if __name__ == "__main__":
    main()
