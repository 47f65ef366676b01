"""Shared fixtures of the ploxa pytest suite.

The suite imports the test build of the module (build/python/testing/ploxa.abi3.so: the
module plus delivery hooks reached through ctypes); the installed build is checked by the
smoke tests. PLOXA_BUILD_DIR names the build folder (default: build/ at the root).
"""

import contextlib
import ctypes
import os
import pathlib
import sys
import threading
import time

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(os.environ.get("PLOXA_BUILD_DIR", ROOT / "build"))
TESTING_DIR = BUILD / "python" / "testing"
PACKAGE_DIR = BUILD / "python" / "package"

# A room without ICE servers falls back to the default STUN server: keep it on loopback for
# every test, not only those that start the local room service.
os.environ.setdefault("PLOXA_DEFAULT_STUN_URL", "stun:127.0.0.1:19302")

sys.path.insert(0, str(TESTING_DIR))
sys.path.insert(0, str(ROOT / "python" / "examples"))

import ploxa  # noqa: E402
from local_service import LocalRoomService  # noqa: E402


def _sanitizer():
    """The sanitizer the build folder is instrumented with (asan, tsan), or "" for none."""
    try:
        cache = (BUILD / "CMakeCache.txt").read_text()
    except OSError:
        return ""
    for line in cache.splitlines():
        if line.startswith("PLOXA_SANITIZE:"):
            return line.partition("=")[2]
    return ""


SANITIZER = _sanitizer()

# Sanitized code runs several times slower, so waits for it are scaled as the C++ tests' are
# (kSlowdown in media/testing/test_media.h); bounds on what the library promises are not.
SLOWDOWN = 3.0 if SANITIZER else 1.0

# Under TSan the interpreter runs with the sanitizer's runtime preloaded (python/CMakeLists.txt),
# which every child would inherit: the room service's node and SFU worker (slowed, and reported
# on for their own threads) and tc. None of them is ours to check. The Python programs tests
# start load our module, which cannot load without it: they run the build's interpreter
# wrapper, which preloads it again.
_LAUNCHER = sys.executable  # starts other programs; never loads the module
if SANITIZER == "tsan":
    os.environ.pop("LD_PRELOAD", None)
    sys.executable = str(BUILD / "python" / "python3")


def slowed(seconds):
    """`seconds` scaled by SLOWDOWN."""
    return seconds * SLOWDOWN


WAIT = slowed(10.0)  # seconds: the deadline of every wait in the suite

# A child a test interrupts with Ctrl-C starts with SIGINT at its default. A suite started in the
# background by a non-interactive shell, under nohup or by many CI runners has SIGINT ignored,
# every child inherits that, and a Python child then installs no KeyboardInterrupt handler.
# Restoring the default before the exec, in a process of its own, is safe while the suite runs
# threads (a preexec_fn is not).
_DEFAULT_CTRL_C = ("import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); "
                   "os.execvp(sys.argv[1], sys.argv[1:])")


def with_ctrl_c(command):
    """`command` (a program and its arguments) started with SIGINT at its default."""
    return [_LAUNCHER, "-c", _DEFAULT_CTRL_C, *map(str, command)]


@pytest.fixture(scope="session", autouse=True)
def engine(request):
    """One engine context for the whole session, as a program has. The room service the
    session's tests use starts before it: the service points the engine at itself through the
    environment, which the engine reads once, in `init`."""
    if LocalRoomService.available() and any("service" in item.fixturenames
                                            for item in request.session.items):
        try:
            request.getfixturevalue("service")
        except Exception:  # noqa: BLE001 - the tests that use the service fail with it
            pass
    # Regression: the service helpers set SSL_CERT_FILE and PLOXA_GATEWAY_URL after the engine
    # had started, which it no longer sees.
    before = dict(os.environ)
    ploxa.Ploxa.init()
    yield
    ploxa.Ploxa.deinit()
    # PYTEST_CURRENT_TEST is pytest's, set at each phase of each test.
    changed = sorted(name for name in before.keys() | os.environ.keys()
                     if name != "PYTEST_CURRENT_TEST" and before.get(name) != os.environ.get(name))
    assert not changed, f"the environment changed while the engine ran: {changed}"


class Hooks:
    """The test build's delivery hooks: events, audio and video as the engine hands them over."""

    def __init__(self):
        lib = ctypes.PyDLL(ploxa.__file__)
        self._event = lib.ploxa_testing_deliver_event
        self._event.argtypes = [ctypes.py_object, ctypes.c_char_p, ctypes.c_size_t]
        self._audio = lib.ploxa_testing_deliver_audio
        self._audio.argtypes = [ctypes.py_object, ctypes.c_uint64, ctypes.c_char_p, ctypes.c_int32,
                                ctypes.c_int32, ctypes.c_uint64, ctypes.c_uint64, ctypes.c_char_p]
        self._video = lib.ploxa_testing_deliver_video
        self._video.argtypes = [ctypes.py_object, ctypes.c_uint64, ctypes.c_char_p,
                                ctypes.c_char_p, ctypes.c_uint64, ctypes.c_int32, ctypes.c_int32,
                                ctypes.c_int64, ctypes.c_char_p]
        self._peek = lib.ploxa_testing_peek_request_id
        self._peek.restype = ctypes.c_uint64
        self._take = lib.ploxa_testing_take_calls
        self._take.restype = ctypes.py_object
        self._forward = lib.ploxa_testing_forward_commands
        self._forward.argtypes = [ctypes.c_int]

    def event(self, client, event):
        import json
        text = event if isinstance(event, (bytes, str)) else json.dumps(event)
        data = text.encode() if isinstance(text, str) else text
        self._event(client, data, len(data))

    def audio(self, client, renderer_id, participant, samples, rate=16000, channels=1, bits=16):
        frames = len(samples) // (2 * max(channels, 1))
        self._audio(client, renderer_id, participant.encode(), bits, rate, channels, frames, samples)

    def video(self, client, renderer_id, participant, buffer, width, height, ts=0, fmt="RGBA"):
        self._video(client, renderer_id, participant.encode(), buffer, len(buffer), width, height,
                    ts, fmt.encode())

    def next_id(self):
        return self._peek()

    @contextlib.contextmanager
    def engine_silent(self):
        """Commands stop at the recorder: the engine answers none of them meanwhile."""
        self._forward(0)
        try:
            yield
        finally:
            self._forward(1)

    def calls(self):
        """The exported commands called since the last look: (name, request id, args)."""
        import json
        return [(c["fn"], c["id"], c["args"]) for c in json.loads(self._take())]


@pytest.fixture(scope="session")
def hooks():
    return Hooks()


@pytest.fixture
def client():
    c = ploxa.CallClient()
    yield c
    try:
        c.release()
    except RuntimeError:
        pass


class Waiter:
    """Collects calls from any thread; wait(n) blocks until n arrived or the deadline."""

    def __init__(self):
        self.calls = []
        self._cond = threading.Condition()

    def __call__(self, *args):
        with self._cond:
            self.calls.append(args)
            self._cond.notify_all()

    def wait(self, count=1, timeout=WAIT):
        with self._cond:
            ok = self._cond.wait_for(lambda: len(self.calls) >= count, timeout)
        assert ok, f"only {len(self.calls)} of {count} calls within {timeout} s"
        return self.calls


@pytest.fixture
def waiter():
    return Waiter()


@pytest.fixture
def unraisable():
    """A context manager collecting every exception reported as unraisable inside it (pytest
    installs its own hook for the test's call, so this one goes in inside the test body)."""

    @contextlib.contextmanager
    def caught():
        previous = sys.unraisablehook
        seen = []
        sys.unraisablehook = lambda u: seen.append(u.exc_value)
        try:
            yield seen
        finally:
            sys.unraisablehook = previous

    return caught


@pytest.fixture(scope="session")
def service():
    """The local room service and SFU on 127.0.0.1, shared by every call test of the session and
    started before the engine (see `engine`)."""
    if not LocalRoomService.available():
        pytest.skip("the local room service is not set up (tools/testservice/setup)")
    with LocalRoomService() as running:
        yield running


class CallEvents(ploxa.EventHandler):
    """Records participant, app-message and call-state events; wait_for finds one by name."""

    def __init__(self):
        self.cond = threading.Condition()
        self.events = []

    def record(self, name, *args):
        with self.cond:
            self.events.append((name, args))
            self.cond.notify_all()

    def on_participant_joined(self, participant):
        self.record("joined", participant)

    def on_participant_left(self, participant, reason):
        self.record("left", participant, reason)

    def on_app_message(self, message, sender):
        self.record("app-message", message, sender)

    def on_call_state_updated(self, state):
        self.record("state", state)

    def wait_for(self, name, predicate=lambda args: True, timeout=WAIT):
        with self.cond:
            found = self.cond.wait_for(
                lambda: any(n == name and predicate(a) for n, a in self.events), timeout)
        assert found, f"no {name} event within {timeout} s: {self.events}"
        return next(a for n, a in self.events if n == name and predicate(a))

    def all(self, name):
        with self.cond:
            return [a for n, a in self.events if n == name]



class PublisherEvents(CallEvents):
    """Keeps each estimate the host hears, with when it came."""

    def __init__(self):
        super().__init__()
        self.estimates = []

    def on_network_stats_updated(self, stats):
        estimate = stats["stats"]["latest"].get("availableOutgoingBitrate", 0)
        if estimate > 0:
            with self.cond:
                self.estimates.append((time.monotonic(), estimate))
                self.cond.notify_all()

    def wait_estimate(self, predicate, timeout):
        """The first estimate from now on that satisfies `predicate`; None after `timeout`."""
        with self.cond:
            start = len(self.estimates)
            found = self.cond.wait_for(
                lambda: any(predicate(e) for _, e in self.estimates[start:]), timeout)
            return next(e for _, e in self.estimates[start:] if predicate(e)) if found else None

def join_call(client, url, settings=None):
    """Joins and waits for the answer; a refused join fails the test."""
    done = threading.Event()
    result = []
    client.join(url, client_settings=settings,
                completion=lambda data, error: (result.append((data, error)), done.set()))
    assert done.wait(WAIT), "join did not complete"
    data, error = result[0]
    assert error is None, error
    return data


def leave_call(client):
    done = threading.Event()
    errors = []
    client.leave(completion=lambda error: (errors.append(error), done.set()))
    assert done.wait(WAIT), "leave did not complete"
    assert errors == [None]
