#!/usr/bin/env python3
"""What each long gap of a traced loss_bench case waited on.

    PLOXA_LOSS_TRACE=<dir> loss_bench 10 VP8 both_20
    PLOXA_LOSS_TRACE=<dir> GST_DEBUG=rtpjitterbuffer:5 PLOXA_BENCH_LOG_LEVEL=0 loss_bench ...
    bench/loss_trace.py [--gap MS] <dir or case .json> ...

For every gap between the receiver's pictures longer than --gap (default 1100 ms), from the
SFU's trace: the layer the subscriber was sent and the SFU's layer changes, the picture's width
before and after, the subscriber's key-frame requests and the SFU's to the publisher with the
time each took to bring a key frame of that layer, how long the layer's frames took to reach
the SFU from their first packet to their last (a large frame paced out slowly), the longest
silence of the layer at the SFU, and the layer's packets the SFU never got. With a gst.log in
the directory (GST_DEBUG with rtpjitterbuffer at level 5): the packets the receiver's video
jitter buffer gave up, and how long it had asked for each (a frame that reached it late, paced
out or held on the way, leaves little of the wait).
"""
import argparse
import glob
import json
import os
import re
from collections import defaultdict


def received(entry):
    return entry["role"] == "producer" and entry["type"] in ("rtp", "keyframe")


def layer_of_consumer(trace, rid, a, b):
    """The producer stream whose RTP timestamps the consumer sent most of in [a, b]."""
    sent = {e["timestamp"] for e in trace if e["role"] == "consumer" and e["type"] in ("rtp", "keyframe")
            and a <= e["at"] <= b}
    counts = defaultdict(int)
    for e in trace:
        if received(e) and a <= e["at"] <= b and e.get("timestamp") in sent:
            counts[e.get("ssrc")] += 1
    return max(counts, key=counts.get) if counts else None


def jitter_buffer_losses(log_path, a, b):
    """The packets the receiver's video jitter buffers gave up within [a, b]: (time, seq, how
    long it had been asked for again, ms)."""
    video = set()
    first_asked = {}  # (element, seq) -> when it was first found missing
    lost = []
    with open(log_path, errors="replace") as log:
        for line in log:
            parts = line.rstrip("\n").split(" ", 4)
            if len(parts) < 5 or parts[1] != "rtpjitterbuffer":
                continue
            element, text = parts[3], parts[4]
            if "parse_caps" in parts[2] and "media=(string)video" in text:
                video.add(element)
            if element not in video:
                continue
            if m := re.search(r"expected #(\d+) didn't arrive", text):
                first_asked.setdefault((element, int(m.group(1))), float(parts[0]))
            elif m := re.search(r"Packet #(\d+) lost", text):
                at = float(parts[0])
                if a <= at <= b:
                    asked = first_asked.get((element, int(m.group(1))))
                    lost.append((at, int(m.group(1)), round(at - asked) if asked is not None else None))
    return lost


def gaps_of(case, threshold):
    frames = [f[0] for f in case["frames"] if case["from"] <= f[0] <= case["to"]]
    out, last = [], case["from"]
    for at in frames + [case["to"]]:
        if at - last > threshold:
            out.append((last, at))
        last = at
    return out


def describe(path, threshold):
    case = json.load(open(path))
    trace = case["trace"]
    rid = {s["ssrc"]: s["rid"] for s in case["streams"] if s["kind"] == "video"}
    log_path = os.path.join(os.path.dirname(path), "gst.log")
    lines = []
    for a, b in gaps_of(case, threshold):
        def rel(t, a=a):
            return round(t - a)

        ssrc = layer_of_consumer(trace, rid, a - 1000, b)
        layer = rid.get(ssrc, "?")
        widths = [f[1] for f in case["frames"]]
        times = [f[0] for f in case["frames"]]
        before = [w for t, w in zip(times, widths) if t <= a][-1:]
        after = [w for t, w in zip(times, widths) if t >= b][:1]
        lines.append(f"{os.path.basename(path)}: gap {round(b - a)} ms from {round(a - case['from'])} ms "
                     f"into the window; layer {layer}; width {before} -> {after}")
        changes = [(rel(e["at"]), e.get("layers")) for e in trace
                   if e["type"] == "layerschange" and a - 1000 <= e["at"] <= b]
        if changes:
            lines.append(f"  SFU layer changes (ms, layers): {changes}")
        asked = [rel(e["at"]) for e in trace
                 if e["role"] == "consumer" and e["type"] in ("pli", "fir") and a - 1000 <= e["at"] <= b]
        lines.append(f"  subscriber's key-frame requests at {asked}")
        # A key frame whose first packet came repaired shows as a retransmission.
        key_frames = sorted(e["at"] for e in trace if received(e) and e["type"] == "keyframe"
                            and e.get("ssrc") == ssrc)
        answered = []
        for e in trace:
            if e["role"] == "producer" and e["type"] in ("pli", "fir") and a - 1000 <= e["at"] <= b:
                nxt = [k for k in key_frames if k >= e["at"]]
                answered.append((rel(e["at"]), round(nxt[0] - e["at"]) if nxt else None))
        lines.append(f"  SFU's requests to the publisher (at, ms to the layer's key frame): {answered}")
        packets = defaultdict(list)
        seqs = {}
        for e in trace:
            if received(e) and e.get("ssrc") == ssrc:
                seqs.setdefault(e["sequenceNumber"], e["at"])
                if not e.get("isRtx"):
                    packets[e["timestamp"]].append((e["at"], e["type"] == "keyframe"))
        slow = []
        for ts, p in packets.items():
            first = min(t for t, _ in p)
            spread = max(t for t, _ in p) - first
            if a - 1000 <= first <= b and spread > 150:
                slow.append((rel(first), round(spread), len(p), "key" if any(k for _, k in p) else "delta"))
        lines.append(f"  frames reaching the SFU over > 150 ms (at, ms, packets, kind): {sorted(slow)}")
        arrivals = sorted(t for t in seqs.values() if a - 1000 <= t <= b)
        if len(arrivals) > 1:
            silence = max((arrivals[i] - arrivals[i - 1], arrivals[i - 1]) for i in range(1, len(arrivals)))
            lines.append(f"  the layer's longest silence at the SFU: {round(silence[0])} ms from {rel(silence[1])}")
        if seqs:
            lo, hi = min(seqs), max(seqs)
            if hi - lo < 30000:
                holes = [s for s in range(lo, hi + 1) if s not in seqs]
                near = [s for s in holes if a - 1000 <= seqs.get(s + 1, seqs.get(s + 2, 0)) <= b]
                lines.append(f"  the layer's packets the SFU never got, near the gap: {near}")
        if os.path.exists(log_path):
            lost = jitter_buffer_losses(log_path, a - 1000, b)
            lines.append("  packets the video jitter buffer gave up (ms, seq, how long it had asked for "
                         f"each, ms): {[(rel(t), s, w) for t, s, w in lost]}")
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--gap", type=float, default=1100, help="the shortest gap shown, ms")
    parser.add_argument("paths", nargs="+", help="trace directories or case files")
    args = parser.parse_args()
    for path in args.paths:
        files = sorted(glob.glob(os.path.join(path, "*.json"))) if os.path.isdir(path) else [path]
        for f in files:
            for line in describe(f, args.gap):
                print(line)


if __name__ == "__main__":
    main()
