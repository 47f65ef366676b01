"""The module's process life against the local room service: exit and deinit with clients at
work, blocking getters and the interpreter lock, what the signalling path can carry, and the
meeting URL's host. Crashes and hangs are caught in a child interpreter with a deadline."""

import os
import subprocess
import sys
import textwrap
import threading

import pytest

import ploxa
from conftest import ROOT, TESTING_DIR, WAIT, CallEvents, join_call, leave_call

CHILD_DEADLINE = 90.0  # seconds: a child still running then is hung
APP_MESSAGE_LIMIT = 16 * 1024 * 1024 - 64 * 1024  # bytes of JSON


def run_child(source, url):
    """Runs `source` in a fresh interpreter with the test build; URL is the meeting URL."""
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(TESTING_DIR), env.get("PYTHONPATH", "")])
    code = f"URL = {url!r}\n" + textwrap.dedent(source)
    try:
        done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True,
                              text=True, timeout=CHILD_DEADLINE)
    except subprocess.TimeoutExpired as hung:
        pytest.fail(f"the child hung; its output so far: {hung.stdout!r}")
    return done


def output_lines(done, prefix):
    return [line[len(prefix):].strip() for line in done.stdout.splitlines()
            if line.startswith(prefix)]


# The engine's own threads, by the names the system shows (cut to 15 characters).
ENGINE_THREADS = ("ploxa-core", "Ploxa CallManag", "SoupSignalling", "mediasoup-manag",
                  "ploxa-emitter")

# Prints "LEFT" and the engine's threads still running; a child registers it with atexit.
THREADS_LEFT = """
    def engine_threads_left():
        names = []
        for task in os.listdir("/proc/self/task"):
            try:
                with open(f"/proc/self/task/{task}/comm") as comm:
                    names.append(comm.read().strip())
            except OSError:
                pass
        print("LEFT", ",".join(sorted(n for n in names if n in %r)), flush=True)
""" % (ENGINE_THREADS,)

EXIT_WHILE_JOINING = """
    import atexit, os

%(threads_left)s
    # Registered before the module's own hook, so it runs after it.
    atexit.register(engine_threads_left)
    import ploxa
    ploxa.Ploxa.init()
    client = ploxa.CallClient()
    client.join(URL)  # the script ends with the join in flight
""" % {"threads_left": THREADS_LEFT}


def test_exit_while_a_join_is_in_flight_stops_the_engine_first(service):
    # The runtime was still loading certificates while the process's exit clean-up ran: SIGSEGV
    # in about half of the runs.
    url = service.meeting_url("py-exit-while-joining")
    for attempt in range(3):
        done = run_child(EXIT_WHILE_JOINING, url)
        assert done.returncode == 0, (attempt, done.returncode, done.stderr[-2000:])
        assert output_lines(done, "LEFT") == [""], (attempt, done.stdout)


TLS_DIR = ROOT / "tools" / "testservice" / ".tls"

# A caught Ctrl-C while the join is at `POINT`, then the script ends. "lookup": the room lookup
# waits on a local server that holds its answer; "joining" and "joined": the join against the
# room service, interrupted as the call state gets there.
INTERRUPTED_JOIN = """
    import atexit, http.server, os, signal, ssl, threading

%(threads_left)s
    atexit.register(engine_threads_left)
    # A script started in the background by a non-interactive shell inherits SIGINT ignored,
    # and Python then installs no Ctrl-C handler of its own.
    signal.signal(signal.SIGINT, signal.default_int_handler)

    def interrupt():
        os.kill(os.getpid(), signal.SIGINT)

    class HeldLookup(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            interrupt()
            threading.Event().wait(3)  # holds its answer, then gives none
            self.close_connection = True

        def log_message(self, *args):
            pass

    if POINT == "lookup":
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), HeldLookup)
        server.daemon_threads = True
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        tls.load_cert_chain(TLS_DIR + "/server.pem", TLS_DIR + "/server.key")
        server.socket = tls.wrap_socket(server.socket, server_side=True)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        URL = f"https://localhost:{server.server_address[1]}/held?bypassRegionDetection=true"

    import ploxa

    class Interrupter(ploxa.EventHandler):
        def on_call_state_updated(self, state):
            if state == POINT:
                interrupt()

    ploxa.Ploxa.init()
    client = ploxa.CallClient(Interrupter())
    try:
        client.join(URL)
        threading.Event().wait(60)
        print("NOT INTERRUPTED", flush=True)
    except KeyboardInterrupt:
        print("INTERRUPTED", flush=True)
""" % {"threads_left": THREADS_LEFT}


@pytest.mark.parametrize("point", ["lookup", "joining", "joined"])
def test_an_interrupted_join_exits_cleanly(service, point):
    # A caught Ctrl-C during a join, then the end of the script: the exit crashed while the
    # engine was still at work.
    source = f"POINT = {point!r}\nTLS_DIR = {str(TLS_DIR)!r}\n" + textwrap.dedent(INTERRUPTED_JOIN)
    done = run_child(source, service.meeting_url(f"py-interrupted-{point}"))
    assert done.returncode == 0, (done.returncode, done.stderr[-2000:])
    assert "INTERRUPTED" in done.stdout.splitlines(), done.stdout
    assert output_lines(done, "LEFT") == [""], done.stdout


DEINIT_WHILE_JOINED = """
    import threading
    import ploxa

    ploxa.Ploxa.init()
    client = ploxa.CallClient()
    joined = threading.Event()
    client.join(URL, completion=lambda data, error: (print("JOIN", error, flush=True),
                                                     joined.set()))
    assert joined.wait(30)
    try:
        ploxa.Ploxa.deinit()
        print("DEINIT returned", flush=True)
    except RuntimeError as refused:
        print("DEINIT", refused, flush=True)
    print("PARTICIPANTS", len(client.participants()), flush=True)
    left = threading.Event()
    client.leave(completion=lambda error: (print("LEAVE", error, flush=True), left.set()))
    assert left.wait(30)
    client.release()
    ploxa.Ploxa.deinit()
    print("DONE", flush=True)
"""


def test_deinit_refuses_while_a_client_lives(service):
    # deinit() under a joined client returned, and every later getter, leave and even the exit
    # hung for ever.
    done = run_child(DEINIT_WHILE_JOINED, service.meeting_url("py-deinit-while-joined"))
    assert done.returncode == 0, done.stderr[-2000:]
    assert output_lines(done, "JOIN") == ["None"]
    [refusal] = output_lines(done, "DEINIT")
    assert "1 CallClient object(s) not released" in refusal
    assert output_lines(done, "PARTICIPANTS") == ["1"]
    assert output_lines(done, "LEAVE") == ["None"]
    assert output_lines(done, "DONE") == [""]


def test_a_blocking_getter_lets_other_threads_run_while_it_waits(service):
    # participants() waited with the interpreter lock held: no event reached Python meanwhile.
    events = CallEvents()
    client = ploxa.CallClient(events)
    try:
        joined = threading.Event()
        client.join(service.meeting_url("py-getter-lock"),
                    completion=lambda data, error: joined.set())
        # Queued behind the join, the getter waits until the join is done; the join's events
        # are delivered meanwhile, each needing the interpreter lock. A getter waits in the
        # queue only behind a request that has not started, so a command goes between them. A
        # long switch interval keeps this thread from handing the lock over between the
        # getter's return and the look at what arrived.
        client.set_user_name("getter-lock")
        interval = sys.getswitchinterval()
        sys.setswitchinterval(60.0)
        try:
            client.participants()
            states = [state for (state,) in events.all("state")]
        finally:
            sys.setswitchinterval(interval)
        assert "joined" in states, events.events
        assert joined.wait(WAIT)
        leave_call(client)
    finally:
        client.release()


def test_a_message_beyond_what_signalling_carries_is_refused_before_it_is_sent(service):
    # A 100 MB message was reported as sent, never arrived and took the connection down.
    url = service.meeting_url("py-large-app-message")
    sender_events, receiver_events = CallEvents(), CallEvents()
    sender, receiver = ploxa.CallClient(sender_events), ploxa.CallClient(receiver_events)
    try:
        join_call(sender, url)
        join_call(receiver, url)
        sender_events.wait_for("joined")
        answers = {}
        answered = threading.Event()

        def completion(label):
            def done(error):
                answers[label] = error
                if len(answers) == 2:
                    answered.set()
            return done

        # Within the module's first look (a character a byte), beyond the limit once escaped:
        # the engine's refusal, whose limit is the module's.
        escaped = "\n" * (APP_MESSAGE_LIMIT // 2 + 1)
        sender.send_app_message(escaped, completion=completion("large"))
        sender.send_app_message({"big": "y" * (1024 * 1024)}, completion=completion("1 MB"))
        assert answered.wait(WAIT)
        assert answers["large"] == (f"App message too large: {APP_MESSAGE_LIMIT + 4} bytes of "
                                    f"JSON, at most {APP_MESSAGE_LIMIT} can be sent")
        assert answers["1 MB"] is None
        with pytest.raises(ValueError, match=f"at most {APP_MESSAGE_LIMIT} can be sent$"):
            sender.send_app_message("x" * APP_MESSAGE_LIMIT)
        message, _ = receiver_events.wait_for("app-message")
        assert len(message["big"]) == 1024 * 1024
        leave_call(sender)
        leave_call(receiver)
    finally:
        sender.release()
        receiver.release()


def test_a_meeting_url_naming_the_wrong_host_does_not_join(service):
    # With the gateway variable set (as here), the host of the meeting URL was ignored.
    right = service.meeting_url("py-wrong-host")
    port = right.split("://localhost:", 1)[1].split("/", 1)[0]
    wrong = right.replace(f"://localhost:{port}/", "://localhost:1/", 1)  # nothing listens there
    assert wrong != right
    client = ploxa.CallClient()
    try:
        answered = threading.Event()
        result = []
        client.join(wrong, completion=lambda data, error: (result.append((data, error)),
                                                           answered.set()))
        assert answered.wait(60), "the join did not end"
        data, error = result[0]
        assert data is None and error, result
    finally:
        client.release()


def test_a_blocking_write_cut_short_by_the_microphone_going_off_writes_nothing(service):
    # A write whose queued chunks the microphone's stop dropped raised OSError, where a write
    # to a microphone that is off answers 0: a thread feeding the microphone died on a switch.
    rate = 16000
    mic = ploxa.Ploxa.create_microphone_device("py-mic-switched", rate, 1)
    client = ploxa.CallClient()
    on = {"microphone": {"isEnabled": True, "settings": {"deviceId": "py-mic-switched"}},
          "camera": {"isEnabled": False}}
    answers, recording, stop = [], threading.Event(), threading.Event()

    def feed():
        second = bytes(2 * rate)  # one write is a second of audio, so a switch cuts one short
        while not stop.is_set():
            try:
                written = mic.write_frames(second)
            except OSError as failed:
                answers.append(failed)
                continue
            answers.append(written)
            if written:
                recording.set()

    def switch(enabled):
        done = threading.Event()
        errors = []
        client.update_inputs({"microphone": enabled},
                             completion=lambda error: (errors.append(error), done.set()))
        assert done.wait(WAIT) and errors == [None], errors

    feeder = threading.Thread(target=feed)
    try:
        join_call(client, service.meeting_url("py-mic-switched"), {"inputs": on})
        feeder.start()
        for _ in range(3):
            assert recording.wait(WAIT), answers
            recording.clear()
            switch(False)
            switch(True)
        assert recording.wait(WAIT), answers
        stop.set()
        feeder.join(WAIT)
        assert all(a in (0, rate) for a in answers), answers
        assert 0 in answers, "no write was cut short"
        leave_call(client)
    finally:
        stop.set()
        client.release()


TICKER = """
    import sys, threading, time
    import ploxa

    ticks = 0
    ticking = threading.Event()

    def tick():
        global ticks
        while True:
            ticks += 1
            ticking.set()
            time.sleep(0.001)

    threading.Thread(target=tick, daemon=True).start()
    assert ticking.wait(30)
    # The lock changes hands only where a call gives it up: a tick during a call is one.
    sys.setswitchinterval(60.0)
    before = ticks
    ploxa.Ploxa.init()
    print("TICKS", ticks - before, flush=True)
    ploxa.Ploxa.deinit()
"""


def test_init_lets_other_threads_run():
    # Ploxa.init() held the interpreter lock for its whole 200 to 530 ms: a Python thread
    # ticking every millisecond stalled for all of it.
    done = run_child(TICKER, None)
    assert done.returncode == 0, done.stderr[-2000:]
    [ticks] = output_lines(done, "TICKS")
    assert int(ticks) > 0
