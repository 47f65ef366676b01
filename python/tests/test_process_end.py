"""The end of the interpreter with a thread inside a call of the module that runs without the
interpreter lock: each such call, looped on a daemon thread, while the script ends with its
client joined, after a leave, after a release and after deinit. Every row is a child process
of its own; the rows run side by side (a few at a time when sanitized)."""

import concurrent.futures
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from conftest import SANITIZER, SLOWDOWN, TESTING_DIR, slowed, with_ctrl_c

CHILD_DEADLINE = slowed(60.0)  # seconds: a child still running then is hung

# Each child starts an engine and most join a call: a core's work for a second or two, several
# times that when sanitized, where 26 children at once on a loaded machine kept some from their
# deadline. Sanitized children run a few at a time, each with its deadline from its own start.
AT_ONCE = 4 if SLOWDOWN > 1 else 32


def each_child(rows, run):
    """run(row) for every row, at most AT_ONCE at a time: {row: what it answered}."""
    with concurrent.futures.ThreadPoolExecutor(min(AT_ONCE, len(rows))) as pool:
        return dict(zip(rows, pool.map(run, rows)))


def child_code(script):
    """`script` as a child runs it, with WAIT, the deadline of its own waits."""
    return f"WAIT = {slowed(30.0)}\n" + textwrap.dedent(script)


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
        assert done.wait(WAIT), STATE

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
    assert running.wait(WAIT)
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
    code = child_code(CHILD)
    rows = [(call, state) for call in CALLS for state in STATES
            if not (call == "client.participants" and state in ("released", "deinit"))]

    def run(row):
        call, state = row
        url = service.meeting_url(f"py-end-{call}-{state}".replace(".", "-"))
        child = subprocess.Popen(
            [sys.executable, "-c", code, call, state, url], env=env, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, text=True)
        try:
            out, err = child.communicate(timeout=CHILD_DEADLINE)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
            return "hung", err[-500:]
        if child.returncode != 0 or "ENDING" not in out or "terminate" in err:
            return child.returncode, err[-500:]
        return None

    failed = [(row, *result) for row, result in each_child(rows, run).items() if result]
    assert not failed, "\n".join(f"{row}: {status}: {err}" for row, status, err in failed)


BLOCKED_CHILD = """
    import atexit, os, signal, sys, threading, time
    import ploxa

    CASE, URL = sys.argv[1:3]

    def program_ctrl_c(signum, frame):
        raise KeyboardInterrupt

    # Ctrl-C as in a terminal, whatever the disposition this process was started with. The
    # "ctrl-c" row's own handler shows when the module's end has begun: the end puts Python's
    # back.
    signal.signal(signal.SIGINT,
                  program_ctrl_c if CASE == "ctrl-c" else signal.default_int_handler)
    P = ploxa.Ploxa
    P.init()
    camera = P.create_camera_device("cam", 64, 48, "RGBA")
    entered = threading.Event()

    def block(*args):
        entered.set()
        if CASE == "short":
            time.sleep(1.5)
            print("CALLBACK DONE", flush=True)
            return
        if CASE == "blocked":
            print("TICK", flush=True)
            threading.Event().wait()  # outside Python code: SystemExit never reaches it
        while True:
            print("TICK", flush=True)
            if CASE == "ctrl-c" and signal.getsignal(signal.SIGINT) is signal.default_int_handler:
                # Ctrl-C while the end waits for this callback, at once rather than when a
                # loaded parent would have read this far.
                print("CTRL-C", flush=True)
                os.kill(os.getpid(), signal.SIGINT)
            time.sleep(0.05 if CASE == "ctrl-c" else 0.2)

    class Handler(ploxa.EventHandler):
        def on_participant_joined(self, participant):
            if CASE == "handler":
                block()

    def feed():
        while True:
            camera.write_frame(bytes(64 * 48 * 4))
            time.sleep(0.03)

    threading.Thread(target=feed, daemon=True).start()
    sender, receiver = ploxa.CallClient(), ploxa.CallClient(Handler())
    joined = threading.Event()
    sender.join(URL, client_settings={"inputs": {
        "camera": {"isEnabled": True, "settings": {"deviceId": "cam"}},
        "microphone": {"isEnabled": False}}}, completion=lambda *a: joined.set())
    assert joined.wait(WAIT)
    listen = {"inputs": {"camera": {"isEnabled": False}, "microphone": {"isEnabled": False}}}
    joined.clear()
    receiver.join(URL, client_settings=listen,
                  completion=block if CASE == "completion" else lambda *a: joined.set())
    if CASE in ("renderer", "short", "ctrl-c", "blocked"):
        assert joined.wait(WAIT)
        receiver.set_video_renderer(sender.participants()["local"]["id"], block)
    assert entered.wait(WAIT), CASE
    # Runs just before the module's own exit hook, which was registered first.
    atexit.register(lambda: print("EXITING", flush=True))
    print("ENDING", flush=True)
"""

EXIT_LIMIT = 5.0  # seconds the end of the process waits for callbacks still running

# (case, expected status, what stderr names, whether the callback finished)
BLOCKED_CASES = [
    ("renderer", 0, "stopping the video renderer callback block", False),
    ("handler", 0, "stopping the event handler Handler.on_participant_joined", False),
    ("completion", 0, "stopping the completion block", False),
    ("blocked", 0, "exiting without waiting any longer for the video renderer callback block",
     False),
    ("short", 0, None, True),
    ("ctrl-c", -signal.SIGINT, "exit interrupted while waiting for the video renderer callback "
     "block", False),
]


def threads_left_at_exit(env):
    """`env` for a child whose end may leave the engine's threads in place on purpose (a callback
    that holds them, a shutdown no longer waited for): those that finish unjoined at the exit
    are what the row tests, not leaks for ThreadSanitizer to report."""
    if SANITIZER != "tsan":
        return env
    return dict(env, TSAN_OPTIONS=env.get("TSAN_OPTIONS", "") + ":report_thread_leaks=0")


def read_until(child, word, seen):
    while line := child.stdout.readline():
        seen.append(line)
        if line.strip() == word:
            return True
    return False


def end_of(case, child):
    """What the child printed and how it ended: (status, stdout, stderr, seconds from the start
    of its exit, or from Ctrl-C); a child still running at the deadline is killed (status -9)."""
    killer = threading.Timer(CHILD_DEADLINE, child.kill)
    killer.start()
    out = []
    try:
        if read_until(child, "EXITING", out) and case == "ctrl-c":
            # The child sends Ctrl-C itself once the module's wait is under way.
            read_until(child, "CTRL-C", out)
        started = time.monotonic()
        out.append(child.stdout.read())
        err = child.stderr.read()
        child.wait()
        return child.returncode, "".join(out), err, time.monotonic() - started
    finally:
        killer.cancel()


def test_the_end_is_bounded_whatever_a_callback_does(service):
    # A renderer callback still running 7 s after the script's last line crashed the process
    # once the interpreter had ended ("Fatal Python error: PyGILState_Release"); a blocked
    # event handler or completion held the end for ever, and Ctrl-C did not end it. (Started
    # in the background, the suite's "ctrl-c" child inherited SIGINT ignored and was killed at
    # its deadline.)
    env = dict(os.environ, PYTHONPATH=str(TESTING_DIR))
    code = child_code(BLOCKED_CHILD)
    # The rows with a callback still running at the end (all but "short") may end without
    # waiting any longer.
    blocked = {case for case, _, named, _ in BLOCKED_CASES if named is not None}
    ends = each_child([case for case, *_ in BLOCKED_CASES], lambda case: end_of(
        case, subprocess.Popen(with_ctrl_c([sys.executable, "-c", code, case,
                                            service.meeting_url(f"py-exit-{case}")]),
                               env=threads_left_at_exit(env) if case in blocked else env,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)))
    failed = []
    for case, status, named, finished in BLOCKED_CASES:
        returncode, out, err, took = ends[case]
        problems = []
        if returncode != status:
            problems.append(f"status {returncode}" + (" (hung)" if returncode == -9 else ""))
        if named is not None and named not in err:
            problems.append("the callback is not named")
        if named is None and "ploxa: exit" in err:
            problems.append("gave up waiting")
        if ("CALLBACK DONE" in out) != finished:
            problems.append("callback end")
        if "Fatal Python error" in err or "terminate" in err:
            problems.append("crashed")
        if took > EXIT_LIMIT + slowed(5):
            problems.append(f"the end took {took:.1f} s")
        if case == "ctrl-c" and took > EXIT_LIMIT / 2:
            problems.append(f"Ctrl-C took {took:.1f} s")
        if problems:
            failed.append((case, ", ".join(problems), err[-800:]))
    assert not failed, "\n".join(f"{case}: {what}: {err}" for case, what, err in failed)


READ_CHILD = """
    import os, signal, threading, time
    import ploxa

    signal.signal(signal.SIGINT, signal.default_int_handler)

    ploxa.Ploxa.init()
    speaker = ploxa.Ploxa.create_speaker_device("speaker", 16000, 1)
    ploxa.Ploxa.select_speaker_device("speaker")
    sent = []

    def ctrl_c():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    threading.Timer(0.5, ctrl_c).start()
    started = time.monotonic()
    try:
        # Over 100 minutes of audio. Not more: the read allocates its whole result up front, and
        # ASan's allocator took 3 s to hand out 2 GB and as long to take it back.
        speaker.read_frames(10 ** 8)
    except KeyboardInterrupt:
        ended = time.monotonic()
        print(f"INTERRUPTED after {ended - started:.1f} s, {ended - sent[0]:.1f} s after Ctrl-C",
              flush=True)
"""


@pytest.fixture(params=["as started", "ignored"])
def suite_sigint(request):
    """The suite's own SIGINT disposition while the test runs: as the suite was started, and
    ignored, as in a suite started in the background, under nohup or by a CI runner."""
    if request.param == "as started":
        yield request.param
        return
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield request.param
    finally:
        signal.signal(signal.SIGINT, previous)


def test_ctrl_c_ends_a_blocking_read(suite_sigint):
    # A read of 10**9 frames (17 hours of audio) went on 8 s after Ctrl-C and more. Started in
    # the background, the suite's child inherited SIGINT ignored and waited for its deadline.
    env = dict(os.environ, PYTHONPATH=str(TESTING_DIR))
    child = subprocess.run(with_ctrl_c([sys.executable, "-c", textwrap.dedent(READ_CHILD)]),
                           env=env, capture_output=True, text=True, timeout=CHILD_DEADLINE)
    assert child.returncode == 0, child.stderr[-800:]
    # The read blocked until Ctrl-C, which ended it at once; the time the result's allocation
    # holds the interpreter lock, before the Ctrl-C timer can run, is not counted.
    took, after_ctrl_c = float(child.stdout.split()[2]), float(child.stdout.split()[4])
    assert took >= 0.4 and after_ctrl_c < 2.0, child.stdout


LOSSLESS_CHILD = """
    import atexit, sys, threading, time

    CASE, STOPPED_BY, URL, PATH = sys.argv[1:5]
    if CASE == "atexit before import":
        atexit.register(lambda: print("EARLY HANDLER", flush=True))
    import ploxa

    P = ploxa.Ploxa
    P.init()
    camera = P.create_camera_device("cam", 64, 48, "RGBA")
    entered = threading.Event()

    def block(*args):
        entered.set()
        if STOPPED_BY == "SystemExit":
            while True:
                time.sleep(0.2)
        threading.Event().wait()  # outside Python code: SystemExit never reaches it

    def feed():
        picture = bytes(range(256)) * (64 * 48 * 4 // 256)
        for n in range(10 ** 9):
            camera.write_frame(picture[n % 256:] + picture[:n % 256])
            time.sleep(0.03)

    threading.Thread(target=feed, daemon=True).start()
    sender, receiver = ploxa.CallClient(), ploxa.CallClient()
    joined = threading.Event()
    sender.join(URL, client_settings={"inputs": {
        "camera": {"isEnabled": True, "settings": {"deviceId": "cam"}},
        "microphone": {"isEnabled": False}}}, completion=lambda *a: joined.set())
    assert joined.wait(WAIT)
    joined.clear()
    receiver.join(URL, client_settings={"inputs": {
        "camera": {"isEnabled": False}, "microphone": {"isEnabled": False}}},
        completion=lambda *a: joined.set())
    assert joined.wait(WAIT)
    receiver.set_video_renderer(sender.participants()["local"]["id"], block)
    assert entered.wait(WAIT)
    if CASE == "open file":
        left_open = open(PATH, "w")
        left_open.write("x" * 100)
    print("ENDING", flush=True)
    if CASE == "sys.exit(3)":
        sys.exit(3)
"""

# (case, expected status, what shows that nothing was lost), each with a callback that
# SystemExit stops and with one blocked outside Python code, which the end leaves running.
LOSSLESS_CASES = [(case, stopped_by, status, shows)
                  for case, status, shows in [("open file", 0, "file"),
                                              ("atexit before import", 0, "EARLY HANDLER"),
                                              ("sys.exit(3)", 3, None)]
                  for stopped_by in ("SystemExit", "left running")]


def test_the_end_loses_nothing_the_program_wrote(service, tmp_path):
    # When the end stopped waiting for a callback, the process ended at once: a file left open
    # lost its 100 buffered bytes, exit handlers registered before the import never ran, and
    # sys.exit(3) ended with status 0.
    # Every row ends with a callback running.
    env = threads_left_at_exit(dict(os.environ, PYTHONPATH=str(TESTING_DIR)))
    code = child_code(LOSSLESS_CHILD)

    def run(n):
        case, stopped_by, status, shows = LOSSLESS_CASES[n]
        path = tmp_path / f"left-open-{n}.txt"
        child = subprocess.Popen(
            [sys.executable, "-c", code, case, stopped_by, service.meeting_url(f"py-lossless-{n}"),
             str(path)], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            out, err = child.communicate(timeout=CHILD_DEADLINE)
        except subprocess.TimeoutExpired:
            child.kill()
            out, err = child.communicate()
        return path, child, out, err

    failed = []
    for n, (path, child, out, err) in each_child(range(len(LOSSLESS_CASES)), run).items():
        case, stopped_by, status, shows = LOSSLESS_CASES[n]
        problems = []
        if child.returncode != status:
            problems.append(f"status {child.returncode}")
        if "ENDING" not in out or "video renderer callback block" not in err:
            problems.append("the callback was not running at the end")
        if shows == "file" and (not path.exists() or path.read_text() != "x" * 100):
            problems.append("the open file lost its bytes")
        if shows == "EARLY HANDLER" and shows not in out:
            problems.append("the handler registered before the import did not run")
        if "Fatal Python error" in err or "terminate" in err or "Traceback" in err:
            problems.append("crashed")
        if problems:
            failed.append((f"{case} ({stopped_by})", ", ".join(problems), err[-800:]))
    assert not failed, "\n".join(f"{case}: {what}: {err}" for case, what, err in failed)
