"""Runs every benchmark program of a build, gathers their figures with the sample count and the
machine's load beside each, and writes bench/results/latest.json and latest.md.

    python3 bench/run_all.py <build folder> [--only NAME,...]
    python3 bench/run_all.py --merge <other results/latest.json>

Called by scripts/bench after the build. Every program runs pinned to at most two cores
(PLOXA_BENCH_CPUS, default "0,1"). Programs whose peers find each other through the machine's
interfaces (the engine beside aiortc) run in a network namespace of their own with one private
address, so nothing they send can leave the machine.
"""

import json
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
RESULTS = ROOT / "bench" / "results"
CPUS = os.environ.get("PLOXA_BENCH_CPUS", "0,1")
DEBIAN_PYTHON = "/usr/bin/python3"  # where Debian's python3-aiortc is installed
TIMEOUT = 900
# 1000 join, publish 1 s, leave cycles take about 25 minutes; fewer for a quick look.
LEAK_CYCLES = os.environ.get("PLOXA_BENCH_LEAK_CYCLES", "1000")
# Fresh processes whose first join is measured, each with five later joins beside it.
FIRST_JOIN_PROCESSES = int(os.environ.get("PLOXA_BENCH_FIRST_JOINS", "20"))
# Runs of each timing program; a figure is the median of its runs, with their spread and load.
RUNS = int(os.environ.get("PLOXA_BENCH_RUNS", "5"))
# Runs of each count (memory, calls held and the CPU they take); the leak count is one run.
COUNT_RUNS = int(os.environ.get("PLOXA_BENCH_COUNT_RUNS", "3"))
# Runs of each memory count (its 50-call steps are the slowest of the counts).
MEMORY_RUNS = int(os.environ.get("PLOXA_BENCH_MEMORY_RUNS", str(COUNT_RUNS)))
# Runs of the downlink program (each holds a call through a limit and its lifting).
DOWNLINK_RUNS = int(os.environ.get("PLOXA_BENCH_DOWNLINK_RUNS", "3"))
# The 720p calls held when each leave is timed.
LEAVE_CALLS = (30, 50)
# The call counts at which a call's CPU is set beside the plain path's, stream for stream.
CPU_PAIRS = (20, 30)
# Where the results go (a second runner, e.g. the leak group on other cores, writes elsewhere
# and is merged with --merge).
RESULTS = pathlib.Path(os.environ.get("PLOXA_BENCH_RESULTS", RESULTS))

# name -> (goal, reference figure), as the README's performance section quotes them.
GOALS = {
    "engine.cpu_720p_vp8": ("<= 0.5x aiortc", "aiortc.cpu_720p_vp8"),
    "engine.connect": ("< aiortc", "aiortc.connect"),
    "engine.first_frame": ("< aiortc", "aiortc.first_frame"),
    "engine.audio_latency": ("keep ~5 ms", "aiortc.audio_latency"),
    "call.audio_mouth_to_ear": ("p50 <= 30 ms, p95 <= 45 ms", "gst.audio_reference"),
    "call.video_glass_to_glass_480p": ("", None),
    "call.video_glass_to_glass_720p": ("p50 <= 40 ms", None),
    "call.join_to_joined": ("200 ms", None),
    "call.first_join": ("<= 1.5x a later join", "call.later_join"),
    "call.join_to_first_audio": ("300 ms", None),
    "call.join_to_first_video": ("350 ms", None),
    "call.audio_mouth_to_renderer": ("", "gst.audio_reference"),
    "call.memory_audio_call": ("<= 4 MB per call", None),
    "call.memory_video_call_720p": ("<= 1.15x plain GStreamer", "gst.memory_video_720p"),
    "call.leak_growth_100_to_1000": ("< 2 MB", None),
    "call.leak_threads_after_leave": ("0 (back to baseline)", None),
    "call.leak_fds_after_leave": ("0 (back to baseline)", None),
    "call.scale_audio_calls": ("200 calls", None),
    "call.audio_cpu_per_call": ("<= 2 % of a core, <= 2x the plain GStreamer path",
                                "gst.audio_reference_cpu_per_stream"),
    "call.threads_per_call": ("<= 25", None),
    "call.recovery_1s": ("<= 2 s after the path returns", None),
    "call.recovery_5s": ("<= 2 s after the path returns", None),
    "call.recovery_1s_heard": ("<= 2 s after the path returns", None),
    "call.recovery_5s_heard": ("<= 2 s after the path returns", None),
    "engine.bwe_estimate_300k": ("within 30 % of the limit", None),
    "engine.bwe_estimate_500k": ("within 30 % of the limit in 10 s", None),
    "engine.bwe_estimate_1000k": ("within 30 % of the limit", None),
    "engine.bwe_estimate_2000k": ("within 30 % of the limit", None),
    "downlink.estimate_300k_s": ("within 30 % of the limit in 5 s", None),
    "downlink.fitting_video_300k_s": ("<= 3 s after the estimate", None),
}


def load():
    return float(pathlib.Path("/proc/loadavg").read_text().split()[0])


def isolated(command):
    """The command in a network namespace with loopback and one private address on a veth pair."""
    if shutil.which("unshare") is None or os.geteuid() != 0:
        return None
    setup = ("ip link set lo up && ip link add pb0 type veth peer name pb1 && "
             "sysctl -qw net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1 && "
             "ip addr add 10.77.0.1/24 dev pb0 && ip link set pb0 up && ip link set pb1 up && "
             'exec "$@"')
    return ["unshare", "-n", "sh", "-c", setup, "isolated"] + command


def as_text(output):
    """A timed-out program's captured output, which subprocess leaves as bytes."""
    return output.decode(errors="replace") if isinstance(output, bytes) else output or ""


def stack_dump(pid):
    """Every thread's stack of a running program, through gdb; empty when gdb cannot attach."""
    if shutil.which("gdb") is None:
        return "(no gdb on this machine)\n"
    try:
        done = subprocess.run(["gdb", "-p", str(pid), "-batch", "-nx", "-ex", "set pagination off",
                               "-ex", "thread apply all bt"],
                              capture_output=True, text=True, timeout=120)
        return done.stdout + done.stderr
    except subprocess.TimeoutExpired:
        return "(gdb did not finish within 120 s)\n"


def keep_timed_out(command, stacks, stdout, stderr):
    """Writes what a timed-out program printed and where each of its threads waited, so a repeat
    of the hang can be read after the run; returns the file's path."""
    folder = RESULTS / "timeouts"
    folder.mkdir(parents=True, exist_ok=True)
    program = next((part for part in reversed(command) if os.path.isfile(part)), "run")
    name = re.sub(r"[^A-Za-z0-9_.-]+", "_", pathlib.Path(program).name)
    path = folder / f"{time.strftime('%Y%m%d-%H%M%S')}-{name}.log"
    path.write_text(f"command: {' '.join(command)}\n\n== stack dump ==\n{stacks}\n"
                    f"== stdout ==\n{stdout}\n== stderr ==\n{stderr}\n")
    return path


def run(command, isolate=False, timeout=TIMEOUT):
    """Runs one program pinned to the benchmark cores; its stdout, or None when it failed."""
    if isolate:
        wrapped = isolated(command)
        if wrapped is None:
            print("  (skipped: a private network namespace needs root and unshare)")
            return None
        command = wrapped
    command = ["taskset", "-c", CPUS] + command
    # taskset, unshare and the namespace's shell each exec the next, so the pid is the program's.
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        # The stacks first, while the program still waits where it hung; then its whole output.
        stacks = stack_dump(process.pid)
        process.kill()
        stdout, stderr = process.communicate()
        path = keep_timed_out(command, stacks, as_text(stdout), as_text(stderr))
        print(f"  timed out: {' '.join(command)} (output and stacks kept in {path})")
        sys.stdout.write("".join("    " + line + "\n"
                                 for line in as_text(stderr).splitlines()[-8:]))
        # What it printed says how far it got; the figures it printed before still stand.
        return as_text(stdout)
    if process.returncode != 0:
        print(f"  failed ({process.returncode}): {' '.join(command)}")
        sys.stdout.write("".join("    " + line + "\n" for line in stderr.splitlines()[-8:]))
        # What it printed before it failed still stands (a call program may fail on teardown).
    return stdout


def repeated(commands, runs=None, isolate=False, timeout=TIMEOUT, each_run=None):
    """Each command `runs` times, the commands taking turns (ours and a reference interleaved),
    each figure the median of its runs; `each_run`, when given, is handed one run's figures
    before they are merged (to rename them in place, or to keep what a median hides)."""
    found = []
    for _ in range(runs or RUNS):
        for command in commands:
            figures = with_load(json_figures(run(command, isolate=isolate, timeout=timeout)))
            if each_run:
                each_run(figures)
            found += figures
    return merge_runs(found)


def merge_runs(found):
    """Figures of the same name from several runs as one: the median of each number, the spread
    of the headline one (p50 or value) and of the load."""
    by_name = {}
    for figure in found:
        by_name.setdefault(figure["name"], []).append(figure)
    merged = []
    for name, runs in by_name.items():
        measured = [f for f in runs if "missing" not in f]
        if len(runs) == 1 or not measured:
            merged.append(runs[0])
            continue
        figure = medians(measured)
        headline = "p50" if "p50" in figure else "value"
        figure["runs"] = len(measured)
        figure["spread"] = [min(f[headline] for f in measured), max(f[headline] for f in measured)]
        loads = [f["load"] for f in measured]
        figure["load"] = round(median(loads), 2)
        figure["load_range"] = [min(loads), max(loads)]
        if len(measured) < len(runs):
            figure["failed_runs"] = len(runs) - len(measured)
        merged.append(figure)
    return merged


def medians(records):
    """The first record with each number the median of that number in every record; a list of
    records of the same length in each (a simulcast encoding's layers) is merged item by item."""
    merged = dict(records[0])
    for key, first in records[0].items():
        if isinstance(first, list) and first and all(
                isinstance(f.get(key), list) and len(f[key]) == len(first)
                and all(isinstance(item, dict) for item in f[key]) for f in records):
            merged[key] = [medians([f[key][i] for f in records]) for i in range(len(first))]
            continue
        values = [f[key] for f in records if isinstance(f.get(key), (int, float))]
        if key == "samples" or isinstance(first, bool):
            continue
        if values and len(values) != len(records):
            # Not reached in some runs (null there): each run's, as no median says that.
            merged[key] = [f.get(key) for f in records]
            continue
        if values:
            merged[key] = round(median(values), 2)
    return merged


def median(values):
    values = sorted(values)
    middle = len(values) // 2
    return values[middle] if len(values) % 2 else (values[middle - 1] + values[middle]) / 2


def json_figures(output):
    figures = []
    for line in (output or "").splitlines():
        line = line.strip()
        if line.startswith("{"):
            try:
                figures.append(json.loads(line))
            except json.JSONDecodeError:
                pass
    return figures


def google_benchmark(program):
    """A Google Benchmark program's results, or the median lines of a plain one. The engine's own
    programs (ploxa_bench_*) run 20 repetitions and give the median and the best CPU time of one
    iteration; the device programs keep their own repetitions and give wall time."""
    own = program.name.startswith("ploxa_bench_")
    command = [str(program), "--benchmark_format=json", "--benchmark_min_time=0.2"]
    if own:
        command += ["--benchmark_repetitions=20"]
    output = run(command)
    if output is None:
        return []
    figures = []
    start = output.find("{")
    try:
        found = json.loads(output[start:])["benchmarks"] if start >= 0 else []
    except (json.JSONDecodeError, KeyError):
        found = []
    if own:
        runs = {}
        for b in found:
            if b.get("run_type") == "iteration":
                runs.setdefault(b["run_name"], []).append(b)
        for name, repeats in runs.items():
            cpu = sorted(b["cpu_time"] for b in repeats)
            wall = sorted(b["real_time"] for b in repeats)
            figures.append({"name": f"{program.name}/{name}", "measure": "cpu",
                            "p50": round(cpu[len(cpu) // 2], 2), "best": round(cpu[0], 2),
                            "wall_p50": round(wall[len(wall) // 2], 2),
                            "unit": repeats[0]["time_unit"], "samples": len(repeats)})
        return figures
    for b in found:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        figures.append({"name": f"{program.name}/{b['name']}", "value": round(b["real_time"], 1),
                        "measure": "wall", "unit": b["time_unit"], "samples": b["iterations"]})
    for line in output.splitlines():
        match = re.match(r"(.+?)\s+median\s+([\d.]+) (\w+)\s+p99\s+([\d.]+) \w+\s+\((\d+)", line)
        if match:
            figures.append({"name": f"{program.name}/{match.group(1).strip()}",
                            "p50": float(match.group(2)), "p99": float(match.group(4)),
                            "unit": match.group(3), "samples": int(match.group(5))})
    return figures


def crossing(build):
    output = run([DEBIAN_PYTHON, str(ROOT / "python/bench/crossing.py"), str(build)])
    figures = []
    for line in (output or "").splitlines():
        match = re.match(r"(.+?)\s+([\d.]+) us\s+\((\d+) calls\)$", line)
        if match:
            figures.append({"name": "python." + match.group(1).strip(),
                            "value": float(match.group(2)), "unit": "us",
                            "samples": int(match.group(3))})
    return figures


def render_frames(path):
    """60 frames of 1280x720 I420 with motion over the whole picture, so that VP8 at 1.5 Mbit/s
    has work to do (a still background would code to almost nothing)."""
    command = ["gst-launch-1.0", "-q", "videotestsrc", "pattern=smpte", "horizontal-speed=8",
               "num-buffers=60", "!", "video/x-raw,format=I420,width=1280,height=720", "!",
               "filesink", f"location={path}"]
    return subprocess.run(command).returncode == 0


def engine_pair(build, frames):
    pair = str(build / "media/webrtc/webrtc_pair_bench")
    aiortc = [DEBIAN_PYTHON, str(ROOT / "bench/aiortc_pair.py")]
    bitrate = "1500000"
    steps = [
        ([pair, "connect", "20", frames], [*aiortc, "connect", "20", frames]),
        ([pair, "audio", "100"], [*aiortc, "audio", "100"]),
        ([pair, "cpu", "20", bitrate, frames], [*aiortc, "cpu", "20", bitrate, frames]),
    ]
    figures = []
    for ours, theirs in steps:
        figures += repeated([ours, theirs], isolate=True)
    # The engine's other encoders on the same frames and bitrate, beside its VP8.
    figures += repeated([[pair, "cpu", "20", bitrate, frames, codec] for codec in ("H264", "H265")],
                        isolate=True)
    for figure in figures:
        # A side that cannot keep up encodes fewer frames: compare the cost of one frame.
        if figure.get("fps"):
            figure["cpu_ms_per_frame"] = round(figure["value"] * 10 / figure["fps"], 2)
    return figures


def calls(build):
    """Whole calls through the exported interface against the local room service, beside the
    plain GStreamer audio path; each program prints its own load beside each figure."""
    bench = str(build / "bench/call_bench")
    reference = str(build / "bench/audio_reference_bench")
    # Timings: each the median of RUNS runs, ours and its reference taking turns.
    timed = [
        [[reference, "100"], [bench, "audio", "100"]],
        [[bench, "video", "640", "480", "100"]],
        [[bench, "video", "1280", "720", "100"]],
        [[bench, "join", "20"]],
        [[bench, "recovery", "1000", "5"], [bench, "recovery", "5000", "5"]],
    ]
    figures = []
    for commands in timed:
        figures += repeated(commands)
    return figures


def memory(build):
    """Resident memory per audio and per 720p call at 1, 10 and 50 calls, beside the plain
    pipeline of a 720p call's encoders; each the median of MEMORY_RUNS runs, ours and its
    reference taking turns."""
    bench = str(build / "bench/call_bench")
    counted = [[[bench, "memory", "audio", n], [bench, "memory", "video", n],
                [str(build / "bench/video_memory_reference_bench"), n]] for n in ("1", "10", "50")]
    figures = []
    for commands in counted:
        figures += repeated(commands, runs=MEMORY_RUNS)
    # The leaves group times these leaves on its own.
    timed = {f"call.memory_video_call_720p_{n}_leave" for n in LEAVE_CALLS}
    return [f for f in figures if f["name"] not in timed]


def leaves(build):
    """Each leave of many 720p calls held in one process, timed: the median leave, the longest
    and all of them, at each count the median of COUNT_RUNS runs, the counts taking turns. Only
    the leave figures are kept: the memory group counts the memory beside its reference."""
    bench = str(build / "bench/call_bench")
    each = []
    figures = repeated([[bench, "memory", "video", str(n)] for n in LEAVE_CALLS], runs=COUNT_RUNS,
                       timeout=2 * TIMEOUT, each_run=each.extend)
    # A join that failed says so; a median hides the slow run, so each run's leaves are kept.
    figures = [f for f in figures if f["name"].endswith("_leave") or "missing" in f]
    keep_per_run(figures, each, ("total_s", "max_s", "each_s"))
    for figure in figures:
        if "each_s_per_run" in figure:
            figure.pop("each_s", None)  # the first run's alone
    return figures


def scale(bench, reference, runs=None):
    """Audio calls held in one process, and what a call costs at CPU_PAIRS calls beside the plain
    path with as many streams; each the median of its runs."""
    found = []
    for _ in range(runs or COUNT_RUNS):
        for n in CPU_PAIRS:
            for figure in with_load(json_figures(run([reference, "cpu", str(n)]))):
                figure["name"] += f"_{n}"
                found.append(figure)
        for figure in with_load(json_figures(run([bench, "scale", "200"], timeout=2 * TIMEOUT))):
            if figure.get("name") == "call.audio_cpu_per_call":
                continue  # at whatever count this run held: read per count below
            found.append(figure)
            # Each step's CPU, whether the run held it or not: the cost at a fixed count.
            for step in figure.get("steps", []):
                if step["calls"] in CPU_PAIRS:
                    found.append({"name": f"call.audio_cpu_per_call_{step['calls']}",
                                  "value": round(100 * step["cpu_cores"] / step["calls"], 3),
                                  "unit": "percent of a core", "samples": step["calls"],
                                  "receivers_short_of_audio": step["receivers_short_of_audio"],
                                  "load": figure["load"]})
    figures = merge_runs(found)
    for figure in figures:
        if figure["name"] == "call.scale_audio_calls":
            figure["held_per_run"] = [f["value"] for f in found if f["name"] == figure["name"]]
    return figures


def first_join(bench, processes=None):
    """The first join of a fresh process against its later joins, over several processes, and
    what a program that joins at start waits for: context creation to the first "joined"."""
    first, later, context, waited, loads = [], [], [], [], []
    for _ in range(processes or FIRST_JOIN_PROCESSES):
        for figure in json_figures(run([bench, "first-join", "5"])):
            if figure.get("name") == "call.first_join" and "value" in figure:
                first.append(figure["value"])
                later += figure.get("later_ms", [])
                if "context_ms" in figure:
                    context.append(figure["context_ms"])
                if figure.get("context_to_joined_ms"):
                    waited.append(figure["context_to_joined_ms"])
                loads.append(load())
    if not first:
        return [{"name": "call.first_join", "missing": "no first join reached \"joined\"",
                 "samples": 0, "load": load()}]
    now = round(median(loads), 2)

    def figure(name, values, per_process=True):
        ordered = sorted(values)
        found = {"name": name, "p50": round(median(ordered), 1),
                 "p95": round(ordered[min(len(ordered) - 1, int(len(ordered) * 0.95))], 1),
                 "unit": "ms", "samples": len(ordered), "load": now,
                 "load_range": [min(loads), max(loads)]}
        if per_process:
            # One sample per process: the spread is that of the processes, rounded as the
            # figure is (the programs print microseconds).
            found["runs"] = len(ordered)
            found["spread"] = [round(ordered[0], 1), round(ordered[-1], 1)]
        return found

    figures = [figure("call.first_join", first)]
    if later:
        figures.append(figure("call.later_join", later, per_process=False))
    if context:
        # Creating the context, just before the first join: what the process pays once.
        figures.append(figure("call.context_create", context))
    if waited:
        figures.append(figure("call.context_to_first_joined", waited))
    return figures


def loss(build):
    """Each case the median of its runs, with each run's share of the lossless rate and freezes
    beside it: a goal of no freeze is met only where no run froze."""
    each = []
    figures = repeated([[str(build / "bench/loss_bench")]], timeout=2 * TIMEOUT,
                       each_run=each.extend)
    for figure in figures:
        runs = [f for f in each if f["name"] == figure["name"]]
        if len(runs) > 1:
            figure["of_lossless_per_run"] = [f.get("of_lossless") for f in runs]
            figure["freezes_per_run"] = [f.get("freezes") for f in runs]
            figure["longest_gap_ms_per_run"] = [f.get("longest_gap_ms") for f in runs]
    return figures


def uplink(build):
    """The camera on a limited uplink; the program limits its loopback with tc in a network
    namespace of its own, which needs root."""
    if os.geteuid() != 0 or shutil.which("tc") is None:
        print("  (skipped: the uplink limit needs root, a network namespace of its own and tc)")
        return []
    each = []

    def each_run(figures):
        name_after_limits(figures)
        each.extend(figures)

    figures = repeated([[str(build / "bench/uplink_bench")]], timeout=2 * TIMEOUT,
                       each_run=each_run)
    # The median hides a run that sent little or stalled: each run's reading kept beside it.
    return keep_per_run(figures, each, ("estimate_kbps", "sent_kbps", "video_again_s",
                                        "full_quality_again_s"))


def keep_per_run(figures, each, keys):
    for figure in figures:
        runs = [f for f in each if f["name"] == figure["name"]]
        if len(runs) < 2:
            continue
        for key in keys:
            if key in figure:
                figure[key + "_per_run"] = [f.get(key) for f in runs]
    return figures


def name_after_limits(figures):
    """The phases without a limit come after each limit too: named after the limit lifted."""
    last_limit = None
    for figure in figures:
        if figure["name"] == "engine.uplink_unlimited" and last_limit:
            figure["name"] += f"_after_{last_limit}k"
        if "limit_kbps" in figure:
            last_limit = figure["limit_kbps"] or last_limit


def bwe(build):
    """The send-side estimate behind each uplink limit in a network namespace of its own."""
    return repeated([[str(build / "bench/bwe_bench")]], each_run=name_end_apart)


def name_end_apart(figures):
    """The program ends without a limit too; kept apart from the unlimited start."""
    seen = False
    for figure in figures:
        if figure["name"] == "engine.bwe_estimate_unlimited":
            if seen:
                figure["name"] += "_after_limits"
            seen = True


def downlink(build):
    """A subscriber's downlink limited and lifted in a call; the program limits its loopback with
    tc in a network namespace of its own, which needs root."""
    if os.geteuid() != 0 or shutil.which("tc") is None:
        print("  (skipped: the downlink limit needs root, a network namespace of its own and tc)")
        return []
    each = []
    figures = repeated([[str(build / "bench/downlink_bench")]], runs=DOWNLINK_RUNS,
                       each_run=each.extend)
    return keep_per_run(figures, each, ("estimate_kbps", "sent_kbps", "top_layer_again_s",
                                        "longest_gap_s"))


def with_load(figures):
    now = load()
    for figure in figures:
        figure.setdefault("load", now)
    return figures


def goal_of(name):
    """The goal of a figure, also of one counted at several sizes ("..._call_10")."""
    if name in GOALS:
        return GOALS[name]
    return GOALS.get(re.sub(r"_\d+$", "", name), ("", None))


def annotate(figures):
    by_name = {f["name"]: f for f in figures}
    for figure in figures:
        goal, reference = goal_of(figure["name"])
        figure["goal"] = goal
        # A figure counted at several sizes is read against its reference at the same size.
        count = re.search(r"_\d+$", figure["name"])
        if reference and count and reference + count.group(0) in by_name:
            reference += count.group(0)
        if reference in by_name:
            figure["reference"] = reference
            key = next((k for k in ("cpu_ms_per_frame", "value", "p50")
                        if k in figure and k in by_name[reference]), None)
            ours, theirs = figure.get(key), by_name[reference].get(key)
            if ours is not None and theirs:
                figure["ratio_to_reference"] = round(ours / theirs, 2)
    return figures


def show(figure):
    if "missing" in figure:
        return f"not measured: {figure['missing']}"
    if "best" in figure:
        value = (f"median {figure['p50']} / best {figure['best']} {figure['unit']} CPU"
                 f" (wall median {figure['wall_p50']})")
    elif "p95" in figure:
        value = f"p50 {figure['p50']} / p95 {figure['p95']} {figure['unit']}"
    elif "p99" in figure:
        value = f"p50 {figure['p50']} / p99 {figure['p99']} {figure['unit']}"
    else:
        value = f"{figure['value']} {figure['unit']}"
    extra = ""
    if "ratio_to_reference" in figure:
        extra = f" ({figure['ratio_to_reference']}x {figure['reference']})"
    if "kbps" in figure:
        extra += f" at {figure['kbps']} kbit/s"
    if "fps" in figure:
        extra += f", {figure['fps']} fps"
    if "cpu_ms_per_frame" in figure:
        extra += f", {figure['cpu_ms_per_frame']} CPU ms per frame"
    if "runs" in figure:
        low, high = figure["spread"]
        extra += f"; median of {figure['runs']} runs, {'p50' if 'p50' in figure else 'value'}"
        extra += f" {low} to {high}"
    return value + extra


def show_load(figure):
    if "load_range" in figure:
        return f"{figure['load']} ({figure['load_range'][0]} to {figure['load_range'][1]})"
    return f"{figure['load']}"


def build_commit():
    """The commit the benchmarks were built from, marked when the worktree had changes."""
    try:
        head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"],
                              capture_output=True, text=True, check=True).stdout.strip()
        dirty = subprocess.run(["git", "-C", str(ROOT), "diff", "--quiet", "HEAD", "--", ".",
                                ":!bench/results"],
                               capture_output=True).returncode != 0
    except (OSError, subprocess.CalledProcessError):
        return "unknown"
    return head + ("-dirty" if dirty else "")


def write(figures, rerun, groups):
    """Writes the results; a partial rerun keeps the other groups' figures of the last run, and
    drops kept figures that do not say which build and run made them."""
    RESULTS.mkdir(parents=True, exist_ok=True)
    latest = RESULTS / "latest.json"
    if rerun and latest.exists():
        last = json.loads(latest.read_text())
        kept_groups = {name: group for name, group in last["run"].get("groups", {}).items()
                       if name not in rerun}
        # A figure measured anew replaces the one of that name, also one another group made.
        fresh = {f["name"] for f in figures}
        kept = [f for f in last["figures"]
                if f.get("group") not in rerun and f.get("group") in kept_groups
                and f["name"] not in fresh]
        figures = annotate(kept + figures)
        groups = {**kept_groups, **groups}
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime())
    meta = {"time": stamp, "cpus": CPUS, "machine_cores": os.cpu_count(), "groups": groups}
    (RESULTS / "latest.json").write_text(
        json.dumps({"run": meta, "figures": figures}, indent=2) + "\n")
    lines = [f"Written {stamp}, pinned to cores {CPUS} of {os.cpu_count()}.", "",
             "| Group | Build | Ran (UTC) |", "|---|---|---|"]
    for name, group in groups.items():
        lines.append(f"| {name} | {group['commit']} | {group['start']} to {group['end']} |")
    lines += ["", "| Figure | Result | Samples | Load | Goal |", "|---|---|---|---|---|"]
    for f in figures:
        lines.append(f"| {f['name']} | {show(f)} | {f['samples']} | {show_load(f)} | {f['goal']} |")
    (RESULTS / "latest.md").write_text("\n".join(lines) + "\n")


def main(argv):
    if len(argv) > 2 and argv[1] == "--merge":
        # Another runner's results (its own PLOXA_BENCH_RESULTS) replace those groups here.
        other = json.loads(pathlib.Path(argv[2]).read_text())
        groups = other["run"].get("groups", {})
        write(annotate([f for f in other["figures"] if f.get("group") in groups]), set(groups),
              groups)
        print(f"merged {argv[2]} into {RESULTS / 'latest.json'}")
        return
    build = pathlib.Path(argv[1]).resolve()
    only = set(argv[3].split(",")) if len(argv) > 3 and argv[2] == "--only" else None
    groups = {}
    ran = {}
    commit = build_commit()
    with tempfile.TemporaryDirectory() as scratch:
        frames = os.path.join(scratch, "frames_1280x720.i420")
        groups["google"] = lambda: [
            f for program in sorted(build.rglob("ploxa_bench_*")) + sorted(
                build.rglob("devices_*_bench"))
            if program.is_file() and os.access(program, os.X_OK)
            for f in with_load(google_benchmark(program))]
        groups["python"] = lambda: with_load(crossing(build))
        groups["engine"] = lambda: (render_frames(frames) and engine_pair(build, frames)) or []
        groups["call"] = lambda: calls(build)
        # Fresh processes, each timed from its context's creation: rerun on its own.
        groups["first_join"] = lambda: first_join(str(build / "bench/call_bench"))
        # The memory counts, whose 50-call steps are the slowest: rerun on their own.
        groups["memory"] = lambda: memory(build)
        # Each leave of 30 and 50 720p calls held, timed.
        groups["leaves"] = lambda: leaves(build)
        # Audio calls held and what each costs beside the plain path: rerun on its own.
        groups["scale"] = lambda: scale(str(build / "bench/call_bench"),
                                        str(build / "bench/audio_reference_bench"))
        # In a network namespace of its own, which it makes itself (root).
        groups["bwe"] = lambda: bwe(build)
        groups["loss"] = lambda: loss(build)
        groups["uplink"] = lambda: uplink(build)
        groups["downlink"] = lambda: downlink(build)
        # Its own group: at 1000 cycles it runs for about half an hour.
        groups["leaks"] = lambda: with_load(json_figures(
            run([str(build / "bench/call_bench"), "leaks", LEAK_CYCLES], timeout=4 * 3600)))
        figures = []
        for name, group in groups.items():
            if only and name not in only:
                continue
            print(f"== {name}", flush=True)
            start = time.strftime("%Y-%m-%d %H:%M", time.gmtime())
            found = group()
            ran[name] = {"commit": commit, "start": start,
                         "end": time.strftime("%Y-%m-%d %H:%M", time.gmtime())}
            for f in found:
                f["group"] = name
                print(f"  {f['name']:48s} {show(f):44s} n={f['samples']} load={f['load']}",
                      flush=True)
            figures += found
    write(annotate(figures), only, ran)
    print(f"wrote {RESULTS / 'latest.json'} and {RESULTS / 'latest.md'}")


if __name__ == "__main__":
    main(sys.argv)
