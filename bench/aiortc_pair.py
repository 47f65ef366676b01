"""aiortc on the work webrtc_pair_bench does with our engine: two peer connections in one
process, no ICE servers, the same pre-rendered 1280x720 frames; each figure one JSON line.

Run with Debian's python3 (python3-aiortc):
  aiortc_pair.py connect <runs> <frames.i420>
  aiortc_pair.py audio <clicks>
  aiortc_pair.py cpu <seconds> <bitrate_bps> <frames.i420>
"""

import asyncio
import fractions
import json
import resource
import sys
import time

import av
import numpy
from aiortc import RTCConfiguration, RTCPeerConnection
from aiortc.codecs import vpx
from aiortc.mediastreams import MediaStreamError, MediaStreamTrack

WIDTH, HEIGHT = 1280, 720
DEADLINE = 20.0


def percentile(values, p):
    values = sorted(values)
    index = max(0, min(len(values) - 1, -(-int(p * len(values) * 1000) // 1000) - 1))
    return values[index]


def print_figure(name, values, unit="ms"):
    print(json.dumps({"name": name, "p50": round(percentile(values, 0.5), 2),
                      "p95": round(percentile(values, 0.95), 2),
                      "samples": len(values), "unit": unit}), flush=True)


def read_frames(path):
    size = WIDTH * HEIGHT * 3 // 2
    data = open(path, "rb").read()
    frames = []
    for offset in range(0, len(data) - size + 1, size):
        frame = av.VideoFrame(WIDTH, HEIGHT, "yuv420p")
        raw = data[offset:offset + size]
        y, u = WIDTH * HEIGHT, WIDTH * HEIGHT // 4
        for plane, chunk in zip(frame.planes, (raw[:y], raw[y:y + u], raw[y + u:])):
            plane.update(chunk)
        frames.append(frame)
    return frames


class FrameTrack(MediaStreamTrack):
    """The pre-rendered frames at 30 fps, paced by the real clock."""
    kind = "video"

    def __init__(self, frames):
        super().__init__()
        self.frames = frames
        self.count = 0
        self.start = None

    async def recv(self):
        if self.start is None:
            self.start = time.monotonic()
        due = self.start + self.count / 30
        await asyncio.sleep(max(0.0, due - time.monotonic()))
        frame = self.frames[self.count % len(self.frames)]
        # Stamped with the real time it is taken: an encoder that takes fewer than 30 frames a
        # second gives each a share of the target bitrate that keeps the sent rate on target
        # (stamped as if every frame came 1/30 s after the last, its rate control ran on a
        # slower clock than the wall's and missed the target).
        frame.pts = round((max(due, time.monotonic()) - self.start) * 90000)
        frame.time_base = fractions.Fraction(1, 90000)
        self.count += 1
        return frame


class ClickTrack(MediaStreamTrack):
    """20 ms of silence per frame with a loud click every 200 ms after the first second."""
    kind = "audio"

    def __init__(self, clicks=0):
        super().__init__()
        self.clicks = clicks
        self.sent = []
        self.count = 0
        self.start = None
        self.silence = numpy.zeros((1, 960), dtype=numpy.int16)
        square = numpy.where((numpy.arange(960) // 24) % 2 == 1, 20000, -20000)
        self.click = numpy.concatenate([square[:480], numpy.zeros(480)]).astype(
            numpy.int16).reshape(1, 960)

    async def recv(self):
        if self.start is None:
            self.start = time.monotonic()
        due = self.start + self.count * 0.02
        await asyncio.sleep(max(0.0, due - time.monotonic()))
        clicking = (self.count >= 50 and self.count % 10 == 0
                    and len(self.sent) < self.clicks)
        frame = av.AudioFrame.from_ndarray(self.click if clicking else self.silence,
                                           format="s16", layout="mono")
        frame.sample_rate = 48000
        frame.pts = self.count * 960
        frame.time_base = fractions.Fraction(1, 48000)
        if clicking:
            self.sent.append(time.monotonic())
        self.count += 1
        return frame


async def connect(tracks, on_track):
    config = RTCConfiguration(iceServers=[])  # no outside STUN server
    sender = RTCPeerConnection(config)
    receiver = RTCPeerConnection(config)
    connected = {sender: asyncio.Event(), receiver: asyncio.Event()}
    for pc in (sender, receiver):
        def changed(pc=pc):
            if pc.connectionState == "connected":
                connected[pc].set()
        pc.on("connectionstatechange", changed)
    receiver.on("track", on_track)
    for track in tracks:
        sender.addTransceiver(track, direction="sendonly")
    await sender.setLocalDescription(await sender.createOffer())
    await receiver.setRemoteDescription(sender.localDescription)
    await receiver.setLocalDescription(await receiver.createAnswer())
    await sender.setRemoteDescription(receiver.localDescription)
    await asyncio.wait_for(connected[sender].wait(), DEADLINE)
    await asyncio.wait_for(connected[receiver].wait(), DEADLINE)
    return sender, receiver, time.monotonic()


async def run_connect(runs, path):
    frames = read_frames(path)
    connect_ms, first_ms = [], []
    for _ in range(runs):
        first = asyncio.get_running_loop().create_future()

        def on_track(track):
            async def read():
                try:
                    await track.recv()
                except MediaStreamError:
                    return
                if not first.done():
                    first.set_result(time.monotonic())
            if track.kind == "video":
                asyncio.ensure_future(read())
        start = time.monotonic()
        sender, receiver, connected = await connect(
            [FrameTrack(frames)], on_track)
        frame_at = await asyncio.wait_for(first, DEADLINE)
        connect_ms.append((connected - start) * 1000)
        first_ms.append((frame_at - start) * 1000)
        await sender.close()
        await receiver.close()
    print_figure("aiortc.connect", connect_ms)
    print_figure("aiortc.first_frame", first_ms)


async def run_audio(clicks):
    track = ClickTrack(clicks)
    arrived = []

    def on_track(remote):
        async def read():
            in_click = False
            while True:
                try:
                    frame = await remote.recv()
                except MediaStreamError:  # closed
                    return
                loud = bool(numpy.abs(frame.to_ndarray()).max() > 4000)
                if loud and not in_click:
                    arrived.append(time.monotonic())
                in_click = loud
        asyncio.ensure_future(read())
    sender, receiver, _ = await connect([track], on_track)
    await asyncio.sleep((clicks + 8) * 0.2)
    latency = []
    for i, sent in enumerate(track.sent):
        following = track.sent[i + 1] if i + 1 < len(track.sent) else float("inf")
        hits = [t for t in arrived if sent <= t < following]
        if hits:
            latency.append((hits[0] - sent) * 1000)
    await sender.close()
    await receiver.close()
    print_figure("aiortc.audio_latency", latency)


async def run_cpu(seconds, bitrate, path):
    # The same sent bitrate as the engine: aiortc's encoder otherwise follows REMB.
    vpx.DEFAULT_BITRATE = vpx.MIN_BITRATE = vpx.MAX_BITRATE = bitrate
    frames = read_frames(path)
    received = {"bytes": 0}

    def on_track(track):
        async def read():
            try:
                while True:
                    await track.recv()
            except MediaStreamError:  # closed
                pass
        asyncio.ensure_future(read())
    track = FrameTrack(frames)
    sender, receiver, _ = await connect([track], on_track)
    await asyncio.sleep(2)

    async def bytes_sent():
        total = 0
        for stat in (await sender.getStats()).values():
            if stat.type == "outbound-rtp":
                total += stat.bytesSent
        return total
    before_bytes, before_frames = await bytes_sent(), track.count
    before = resource.getrusage(resource.RUSAGE_SELF)
    start = time.monotonic()
    await asyncio.sleep(seconds)
    after = resource.getrusage(resource.RUSAGE_SELF)
    elapsed = time.monotonic() - start
    kbps = (await bytes_sent() - before_bytes) * 8 / 1000 / elapsed
    fps = (track.count - before_frames) / elapsed  # frames the sender took to encode
    cpu = ((after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)) / elapsed
    await sender.close()
    await receiver.close()
    print(json.dumps({"name": "aiortc.cpu_720p_vp8", "value": round(cpu * 100, 1),
                      "unit": "% of a core", "samples": seconds, "kbps": round(kbps),
                      "fps": round(fps, 1)}),
          flush=True)


def main(argv):
    if len(argv) > 3 and argv[1] == "connect":
        return asyncio.run(run_connect(int(argv[2]), argv[3]))
    if len(argv) > 2 and argv[1] == "audio":
        return asyncio.run(run_audio(int(argv[2])))
    if len(argv) > 4 and argv[1] == "cpu":
        return asyncio.run(run_cpu(int(argv[2]), int(argv[3]), argv[4]))
    sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
