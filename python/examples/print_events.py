"""Joins a meeting and prints the call's events as they arrive, until Ctrl-C.

    python3 print_events.py MEETING_URL [--seconds N]
"""

import argparse
import json
import sys
import threading

import ploxa
from local_service import leaves_loopback, on_interrupt, wait

# Nothing to publish: no camera, no microphone.
LISTEN_ONLY = {"inputs": {"camera": {"isEnabled": False}, "microphone": {"isEnabled": False}}}


class PrintingHandler(ploxa.EventHandler):
    def show(self, name, *values):
        print(name, *(json.dumps(v, sort_keys=True) for v in values), flush=True)

    def on_call_state_updated(self, state):
        self.show("call-state-updated", state)

    def on_participant_joined(self, participant):
        self.show("participant-joined", participant["id"])

    def on_participant_updated(self, participant):
        self.show("participant-updated", participant["id"])

    def on_participant_left(self, participant, reason):
        self.show("participant-left", participant["id"], reason)

    def on_participant_counts_updated(self, counts):
        self.show("participant-counts-updated", counts)

    def on_active_speaker_changed(self, participant):
        self.show("active-speaker-changed", participant)

    def on_app_message(self, message, sender):
        self.show("app-message", message, sender)

    def on_error(self, message):
        self.show("error", message)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("meeting_url")
    parser.add_argument("--seconds", type=float, help="leave after this long (default: Ctrl-C)")
    args = parser.parse_args()
    problem = leaves_loopback(args.meeting_url)
    if problem:
        sys.exit(problem)

    stop, interrupted = threading.Event(), threading.Event()
    on_interrupt(lambda: (interrupted.set(), stop.set()))

    ploxa.Ploxa.init()
    client = ploxa.CallClient(PrintingHandler())

    failed = []

    def joined(data, error):
        # A join that Ctrl-C cut short (at its room lookup, say) is no failure.
        if interrupted.is_set():
            return
        print(f"join failed: {error}" if error else "joined", flush=True)
        if error:
            failed.append(error)
            stop.set()

    client.join(args.meeting_url, client_settings=LISTEN_ONLY, completion=joined)
    wait(stop, args.seconds)

    left = threading.Event()
    client.leave(completion=lambda error: left.set())
    wait(left, 10)
    client.release()
    ploxa.Ploxa.deinit()
    print("left", flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
