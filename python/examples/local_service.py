"""The local room service and its SFU on 127.0.0.1 (tools/testservice), as a child process.

    with LocalRoomService() as service:
        client.join(service.meeting_url("hello"), ...)

Needs Node.js and a prepared service (tools/testservice/setup). Its certificate authority is
handed to the engine through SSL_CERT_FILE, the service stands in for the gateway
(PLOXA_GATEWAY_URL) and the fall-back STUN server is kept on loopback, so nothing leaves the
machine. Enter it before ploxa.Ploxa.init(): those variables are set in this process, and
setting one while the engine's threads read the environment races with them.
"""

import ipaddress
import json
import os
import pathlib
import select
import signal
import subprocess
import threading
import time
from urllib.parse import urlsplit

ROOT = pathlib.Path(__file__).resolve().parents[2]
SERVICE = ROOT / "tools" / "testservice" / "service.mjs"


def leaves_loopback(meeting_url):
    """Why joining meeting_url from this environment would ask a host beyond this machine, or
    None. A meeting on this machine needs the local service as the gateway too: without
    PLOXA_GATEWAY_URL the client looks up the default gateway's name, outside."""
    host = urlsplit(meeting_url).hostname or ""
    try:
        local = host == "localhost" or ipaddress.ip_address(host).is_loopback
    except ValueError:
        local = False
    if local and not os.environ.get("PLOXA_GATEWAY_URL"):
        return ("PLOXA_GATEWAY_URL is not set: a meeting on this machine needs the export lines "
                "that tools/testservice/run prints")
    return None


def wait(event, seconds=None):
    """`event.wait(seconds)` in short slices. The kernel may hand Ctrl-C to one of the library's
    threads, and Python runs its handler only once the main thread runs again: one long wait
    would keep the handler waiting until the wait ended."""
    deadline = None if seconds is None else time.monotonic() + seconds
    while not event.is_set():
        left = 0.1 if deadline is None else min(0.1, deadline - time.monotonic())
        if left <= 0:
            return False
        event.wait(left)
    return True


def on_interrupt(action):
    """Runs `action` on a thread of its own on Ctrl-C or SIGTERM. Not in the signal handler: the
    handler runs between two steps of the main thread, which may then hold the lock of the very
    event that `action` sets (an event's wait holds it around its wake-up), and the program
    would wait on itself for ever."""

    def handler(*_):
        threading.Thread(target=action, daemon=True).start()

    signal.signal(signal.SIGINT, handler)
    signal.signal(signal.SIGTERM, handler)


def interrupts(*events):
    """Sets every one of `events` on Ctrl-C or SIGTERM, so that whichever wait is under way ends
    at once."""
    on_interrupt(lambda: [event.set() for event in events])


class LocalRoomService:
    def __init__(self, start_timeout=30.0):
        self.start_timeout = start_timeout
        self.process = None
        self.info = {}

    @staticmethod
    def available():
        return (ROOT / "tools" / "testservice" / "node_modules").is_dir() and \
            (ROOT / "tools" / "testservice" / ".worker" / "mediasoup-worker").exists()

    def __enter__(self):
        # A session of its own: Ctrl-C in the terminal stops the program, which then leaves its
        # calls before it stops the service, not the service under its calls.
        self.process = subprocess.Popen(["node", str(SERVICE), "--control"], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, text=True, cwd=SERVICE.parent,
                                        start_new_session=True)
        deadline = time.monotonic() + self.start_timeout
        while True:
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stdout], [], [], max(remaining, 0))
            if not ready:
                self.__exit__(None, None, None)
                raise TimeoutError("the local room service did not start in time")
            line = self.process.stdout.readline()
            if not line:
                raise RuntimeError("the local room service exited while starting")
            message = json.loads(line)
            if message.get("ready"):
                self.info = message["info"]
                break
        # Before the engine starts (see the module's comment).
        os.environ["SSL_CERT_FILE"] = self.info["caFile"]
        os.environ.setdefault("PLOXA_DEFAULT_STUN_URL", "stun:127.0.0.1:19302")
        # The service is the gateway too (ICE configuration), so no lookup leaves loopback.
        os.environ["PLOXA_GATEWAY_URL"] = self.info["origin"]
        return self

    def environment(self):
        """The variables that point another program at this service, and keep it on loopback."""
        return {name: os.environ[name]
                for name in ("SSL_CERT_FILE", "PLOXA_GATEWAY_URL", "PLOXA_DEFAULT_STUN_URL")}

    def meeting_url(self, room="hello"):
        from urllib.parse import quote
        return f"{self.info['origin']}/{quote(room, safe='')}?bypassRegionDetection=true"

    def __exit__(self, *exc):
        if self.process is None:
            return
        self.process.stdin.close()  # the service stops when its input closes
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(10)
        self.process.stdout.close()
        self.process = None
