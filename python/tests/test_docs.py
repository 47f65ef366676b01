"""docs/python.md against the module: every shape a help text names is described there, and
the settings examples are what the module's readers accept."""

import json
import re
import threading

import pytest

import ploxa
from conftest import ROOT, WAIT

DOCS = ROOT / "docs" / "python.md"
# The input examples name the virtual camera the ColorFormat example creates; a camera deviceId
# that no camera has is refused.
_camera = ploxa.Ploxa.create_camera_device("my-camera", 640, 480, "RGB")


def help_texts():
    yield ploxa.__doc__
    for name in ploxa.__all__:
        cls = getattr(ploxa, name)
        yield cls.__doc__
        for attr in vars(cls):
            yield getattr(getattr(cls, attr), "__doc__", None) or ""


def sections():
    """Each "### Name" section of the docs: its text up to the next heading."""
    parts = re.split(r"^### (\w+)\n", DOCS.read_text(), flags=re.M)
    return dict(zip(parts[1::2], parts[2::2]))


def example(section):
    """The first JSON example of a section."""
    block = re.search(r"```json\n(.*?)```", section, re.S)
    assert block, section[:200]
    return json.loads(block[1])


def test_every_shape_a_help_text_names_is_described_in_the_docs():
    """The help texts named 36 shapes (:ref:`ClientSettings`, ...) that were described nowhere."""
    text = "\n".join(help_texts())
    assert ":ref:" not in text
    named = set(re.findall(r"`(\w+)` in docs/python\.md", text))
    assert len(named) == 36, sorted(named)
    described = sections()
    assert named - set(described) == set()
    for name in named:
        assert "```" in described[name], f"{name} has no example"


# Each settings shape, handed to the operation that reads it on a client outside a call: the
# reader runs before anything else, so a rejected example fails with the reader's words.
SETTINGS = [
    ("InputSettings", lambda c, ex, done: c.update_inputs(ex, completion=done)),
    ("PublishingSettings", lambda c, ex, done: c.update_publishing(ex, completion=done)),
    ("ClientSettings", lambda c, ex, done: c.update_inputs(ex["inputs"], completion=done)),
    ("ClientSettings", lambda c, ex, done: c.update_publishing(ex["publishing"], completion=done)),
    ("ParticipantSubscriptions",
     lambda c, ex, done: c.update_subscriptions(participant_settings=ex, completion=done)),
    ("SubscriptionProfileSettings",
     lambda c, ex, done: c.update_subscription_profiles(ex, completion=done)),
    ("RemoteParticipantUpdates",
     lambda c, ex, done: c.update_remote_participants(ex, completion=done)),
    ("ParticipantPermissions", lambda c, ex, done: c.update_permissions(ex, completion=done)),
    ("IceConfig", lambda c, ex, done: c.set_ice_config(ex, completion=done)),
    ("StreamingSettings",
     lambda c, ex, done: c.start_recording(streaming_settings=ex, completion=done)),
    ("StreamingUpdateSettings", lambda c, ex, done: c.update_recording(ex, completion=done)),
    ("TranscriptionSettings", lambda c, ex, done: c.start_transcription(ex, completion=done)),
    ("DialoutSettings", lambda c, ex, done: c.start_dialout(ex, completion=done)),
    ("DialoutSendDtmfSettings", lambda c, ex, done: c.send_dtmf(ex, completion=done)),
    ("SipCallTransferSettings", lambda c, ex, done: c.sip_call_transfer(ex, completion=done)),
]


@pytest.mark.parametrize("name, apply", SETTINGS, ids=[f"{n}-{i}" for i, (n, _) in
                                                        enumerate(SETTINGS)])
def test_the_settings_examples_pass_the_readers(client, name, apply):
    done, results = threading.Event(), []
    apply(client, example(sections()[name]), lambda *args: (results.append(args), done.set()))
    assert done.wait(WAIT), f"{name}: no completion"
    error = results[0][-1]
    # Outside a call, what the readers accepted is refused for the call state alone.
    assert error is None or error.endswith("(CallState(NotInACall))"), f"{name}: {error}"


def test_the_docs_list_every_public_method_of_call_client():
    """15 public methods (set_user_name, active_speaker, stop_recording, ...) were in no part of
    the docs."""
    text = DOCS.read_text()
    section = re.search(r"^## CallClient methods\n(.*?)^## ", text, re.S | re.M)
    assert section, "no CallClient methods section"
    listed = set(re.findall(r"^\| (.*?) \| ", section[1], re.M)[2:])
    named = {name for cell in listed for name in re.findall(r"`(\w+)\(", cell)}
    public = {name for name in dir(ploxa.CallClient) if not name.startswith("_")}
    assert named == public, (sorted(public - named), sorted(named - public))


def test_the_default_subscription_profile_is_what_a_new_client_has(client):
    blocks = re.findall(r"```json\n(.*?)```", sections()["SubscriptionProfileSettings"], re.S)
    assert json.loads(blocks[1]) == client.subscription_profiles()
