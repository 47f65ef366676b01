"""A bot that answers every app message: it sends {"echo": message} back to the sender only.

    python3 echo_bot.py MEETING_URL [--seconds N]

It stays in the meeting until Ctrl-C (or N seconds once it has joined).
"""

import argparse
import sys
import threading

import ploxa
from local_service import leaves_loopback, on_interrupt, wait

# Nothing to publish: no camera, no microphone.
LISTEN_ONLY = {"inputs": {"camera": {"isEnabled": False}, "microphone": {"isEnabled": False}}}


class EchoBot(ploxa.EventHandler):
    def __init__(self):
        self.client = None
        self.leaving = threading.Event()

    def on_app_message(self, message, sender):
        print(f"from {sender}: {message!r}", flush=True)
        # Handlers run on the client's event thread: sending from here is fine, waiting is not.
        self.client.send_app_message({"echo": message}, sender, completion=self.sent)

    def sent(self, error):
        # An answer still on its way when the bot leaves is dropped with the call: no fault.
        if error and not self.leaving.is_set():
            print(f"answer not sent: {error}", flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("meeting_url")
    parser.add_argument("--seconds", type=float,
                        help="leave this long after joining (default: Ctrl-C)")
    args = parser.parse_args()
    problem = leaves_loopback(args.meeting_url)
    if problem:
        sys.exit(problem)

    stop, interrupted, settled = threading.Event(), threading.Event(), threading.Event()
    on_interrupt(lambda: (interrupted.set(), stop.set(), settled.set()))

    ploxa.Ploxa.init()
    bot = EchoBot()
    bot.client = ploxa.CallClient(bot)
    failed = []

    def joined(data, error):
        # A join that Ctrl-C cut short (at its room lookup, say) is no failure.
        if interrupted.is_set():
            return
        if error:
            failed.append(error)
            stop.set()
        print(f"join failed: {error}" if error else "joined, waiting for app messages", flush=True)
        settled.set()

    bot.client.join(args.meeting_url, client_settings=LISTEN_ONLY, completion=joined)
    # The stay counts from the join's end: a loaded machine's join can take longer than the
    # stay, and leaving cuts it short.
    wait(settled)
    wait(stop, args.seconds)

    left = threading.Event()
    bot.leaving.set()
    bot.client.leave(completion=lambda error: left.set())
    wait(left, 10)
    bot.client.release()
    ploxa.Ploxa.deinit()
    print("left", flush=True)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
