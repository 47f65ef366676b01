"""The event bridge: engine events delivered, as the emitter thread delivers them, to the
EventHandler's methods, the cached call state and the completions."""

import threading

import pytest

import ploxa


class Recorder(ploxa.EventHandler):
    """Records every handler call as (method, args)."""

    def __init__(self):
        self.calls = []


def recording(name):
    def method(self, *args):
        self.calls.append((name, args))
    return method


for _name in [n for n in dir(ploxa.EventHandler) if n.startswith("on_")]:
    setattr(Recorder, _name, recording(_name))


@pytest.fixture
def handler():
    return Recorder()


@pytest.fixture
def bridged(handler):
    c = ploxa.CallClient(handler)
    yield c
    try:
        c.release()
    except RuntimeError:
        pass


P = {"id": "p1", "info": {"userName": "a"}}

# (label, event, expected handler calls)
EVENTS = [
    ("participant joined", {"action": "participant-joined", "participant": P},
     [("on_participant_joined", (P,))]),
    ("participant left", {"action": "participant-left", "participant": P, "leftReason": "leftCall"},
     [("on_participant_left", (P, "leftCall"))]),
    ("participant left without reason", {"action": "participant-left", "participant": P}, []),
    ("app message", {"action": "app-message", "msgData": {"x": [1, -2, 2.5]}, "from": "p2"},
     [("on_app_message", ({"x": [1, -2, 2.5]}, "p2"))]),
    ("app message without sender", {"action": "app-message", "msgData": 1}, []),
    ("dtmf: the whole event", {"action": "dtmf-event", "tone": "1", "sessionId": "s"},
     [("on_dtmf_event", ({"sessionId": "s", "tone": "1"},))]),
    ("call state", {"action": "call-state-updated", "state": "joined"},
     [("on_call_state_updated", ("joined",))]),
    ("error", {"action": "error", "message": "boom"}, [("on_error", ("boom",))]),
    ("live stream error", {"action": "live-stream-error", "streamId": "s", "message": "m"},
     [("on_live_stream_error", ("s", "m"))]),
    ("recording stopped", {"action": "recording-stopped", "streamId": "s"},
     [("on_recording_stopped", ("s",))]),
    ("dial-in ready", {"action": "dialin-ready", "sipEndpoint": "sip:x"},
     [("on_dialin_ready", ("sip:x",))]),
    # "stoppedByError" was dropped whenever "updatedBy" was present.
    ("transcription stopped by someone", {"action": "transcription-stopped", "updatedBy": "p3",
                                          "stoppedByError": True},
     [("on_transcription_stopped", ("p3", True))]),
    ("transcription stopped by someone, no error member", {"action": "transcription-stopped",
                                                           "updatedBy": "p3"},
     [("on_transcription_stopped", ("p3", False))]),
    ("transcription stopped by an error", {"action": "transcription-stopped",
                                           "stoppedByError": True},
     [("on_transcription_stopped", (None, True))]),
    ("transcription stopped, neither", {"action": "transcription-stopped"}, []),
    ("an action without a method", {"action": "local-audio-level", "level": 0.5}, []),
    ("counts: the whole event", {"action": "participant-counts-updated", "present": 2,
                                 "hidden": 0},
     [("on_participant_counts_updated", ({"hidden": 0, "present": 2},))]),
    ("unsigned 64-bit stays an int", {"action": "error", "message": 18446744073709551615},
     [("on_error", (18446744073709551615,))]),
]


@pytest.mark.parametrize("label, event, expected", EVENTS, ids=[e[0] for e in EVENTS])
def test_events_reach_their_methods(bridged, handler, hooks, label, event, expected):
    hooks.event(bridged, event)
    assert handler.calls == expected


def test_dict_keys_reach_python_sorted(bridged, handler, hooks):
    hooks.event(bridged, '{"action":"dtmf-event","b":1,"a":2}')
    [(_, (data,))] = handler.calls
    assert list(data) == ["a", "b"]


def test_invalid_utf8_is_read_as_replacement_characters(bridged, handler, hooks):
    hooks.event(bridged, b'{"action":"error","message":"a\xffb"}')
    assert handler.calls == [("on_error", ("a\ufffdb",))]


@pytest.mark.parametrize("action, member, getter", [
    ("inputs-updated", "inputs", "inputs"),
    ("publishing-updated", "publishing", "publishing"),
    ("subscriptions-updated", "subscriptions", "subscriptions"),
    ("subscription-profiles-updated", "profiles", "subscription_profiles"),
    ("active-speaker-changed", "participant", "active_speaker"),
])
def test_update_events_replace_the_cached_state(bridged, handler, hooks, action, member, getter):
    value = {"camera": {"a": 1}}
    hooks.event(bridged, {"action": action, member: value})
    cached = getattr(bridged, getter)()
    [(_, (passed,))] = handler.calls
    assert cached == value == passed
    assert cached is not passed  # two conversions: changing one leaves the other


def test_no_active_speaker_reaches_the_handler_and_the_cache(bridged, handler, hooks):
    # The engine leaves "participant" out when nobody speaks; the event was dropped, so the
    # handler never heard of it and active_speaker() kept the last speaker.
    hooks.event(bridged, {"action": "active-speaker-changed", "participant": P})
    hooks.event(bridged, {"action": "active-speaker-changed"})
    assert handler.calls == [("on_active_speaker_changed", (P,)),
                             ("on_active_speaker_changed", (None,))]
    assert bridged.active_speaker() is None


def test_whole_event_caches(bridged, hooks):
    hooks.event(bridged, {"action": "network-stats-updated", "quality": 100, "threshold": "good"})
    hooks.event(bridged, {"action": "participant-counts-updated", "present": 3, "hidden": 1})
    assert bridged.get_network_stats() == {"quality": 100, "threshold": "good"}
    assert bridged.participant_counts() == {"hidden": 1, "present": 3}


def test_a_client_without_handler_still_caches(client, hooks):
    hooks.event(client, {"action": "inputs-updated", "inputs": {"x": 1}})
    assert client.inputs() == {"x": 1}


def completed(request_id, **members):
    return {"action": "request-completed", "requestId": {"id": request_id}, **members}


def test_completions_from_events(bridged, hooks, waiter):
    cases = [
        ("one, success", 1, {"requestSuccess": {"x": 1}}, (None,)),
        ("one, error", 1, {"requestError": {"msg": "bad"}}, ("bad",)),
        ("two, success null", 2, {"requestSuccess": None}, (None, None)),
        ("two, success", 2, {"requestSuccess": {"id": "s"}}, ({"id": "s"}, None)),
        ("two, error", 2, {"requestError": {"msg": "bad"}}, (None, "bad")),
        ("two, both: a success", 2, {"requestSuccess": 1, "requestError": {"msg": "x"}},
         (1, None)),
        ("one, neither", 1, {}, (None,)),
        # An engine fault fails the completion instead of ending the process.
        ("two, neither", 2, {}, (None, "internal error: completion binary functions should "
                                       "have an error or success")),
        ("one, error without msg", 1, {"requestError": {}},
         ("internal error: request error without msg",)),
    ]
    with hooks.engine_silent():
        for label, form, members, expected in cases:
            request_id = hooks.next_id()
            completion = lambda *a, label=label: waiter(label, *a)  # noqa: E731
            if form == 1:
                bridged.leave(completion=completion)
            else:
                bridged.join("u", completion=completion)
            hooks.event(bridged, completed(request_id, **members))
            hooks.event(bridged, completed(request_id, **members))  # a second time: nothing
    assert waiter.calls == [(label, *expected) for label, _, _, expected in cases]


def test_unusable_request_ids_are_dropped(bridged, hooks, waiter, unraisable):
    with hooks.engine_silent(), unraisable() as seen:
        request_id = hooks.next_id()
        bridged.leave(completion=waiter)
        for bad in (-1, 2.5, str(request_id), None):
            hooks.event(bridged, {"action": "request-completed", "requestId": {"id": bad},
                                  "requestSuccess": None})
        hooks.event(bridged, {"action": "request-completed", "requestSuccess": None})
        assert waiter.calls == [] and seen == []
        hooks.event(bridged, completed(request_id, requestSuccess=None))
        assert waiter.calls == [(None,)]


def test_a_raising_handler_is_reported_and_delivery_goes_on(hooks, unraisable):
    class Raising(ploxa.EventHandler):
        def __init__(self):
            self.errors = []

        def on_error(self, message):
            self.errors.append(message)
            raise KeyError(message)

        def on_participant_left(self, participant):  # one parameter too few
            raise AssertionError("not reached")

    handler = Raising()
    client = ploxa.CallClient(handler)
    try:
        with unraisable() as seen:
            hooks.event(client, {"action": "error", "message": "one"})
            hooks.event(client, {"action": "participant-left", "participant": P,
                                 "leftReason": "x"})
            hooks.event(client, {"action": "error", "message": "two"})
        assert handler.errors == ["one", "two"]
        assert [type(e) for e in seen] == [KeyError, TypeError, KeyError]
    finally:
        client.release()


def test_events_that_are_not_events_are_dropped(bridged, handler, hooks, unraisable):
    # An engine fault is logged and dropped; it never ends the process.
    with unraisable() as seen:
        for text in ("not json", "[1]", '{"message": "no action"}', '{"action": 5}'):
            hooks.event(bridged, text)
    assert handler.calls == [] and seen == []


def test_release_inside_a_handler(hooks):
    class Releasing(ploxa.EventHandler):
        def on_error(self, message):
            client.release()
            done.set()

    done = threading.Event()
    client = ploxa.CallClient(Releasing())
    hooks.event(client, {"action": "error", "message": "x"})
    assert done.is_set()
    with pytest.raises(RuntimeError):
        client.release()


def test_base_handler_methods_check_their_arguments():
    handler = ploxa.EventHandler(1, 2, 3)
    assert handler.on_error("m") is None
    assert handler.on_participant_left(participant={}, reason="r") is None
    with pytest.raises(TypeError):
        handler.on_error()
    with pytest.raises(TypeError):
        handler.on_error("m", "extra")
    with pytest.raises(TypeError, match="x"):
        ploxa.EventHandler(x=1)

    class WithInit(ploxa.EventHandler):
        def __init__(self, name):
            self.name = name

    assert WithInit("a").name == "a"
    with pytest.raises(TypeError):
        WithInit(name="a")
