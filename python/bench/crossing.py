"""The cost of crossing between Python and the engine, per operation (not a timed test).

    /usr/bin/python3 python/bench/crossing.py [build folder]

Measures, with the engine's context up and nothing else running:
  - a 10 ms chunk (16 kHz mono) written into a virtual microphone (non-blocking, so the
    write returns once handed over; no call records from it, so no pacing is waited for);
  - a 10 ms chunk read from a non-blocking virtual speaker (handed to the completion);
  - a 1280x720 RGBA frame written into a virtual camera (conversion to I420 included) and the
    same frame into a custom video source; the same in I420, where nothing is converted, and
    the conversion alone (libyuv, into a buffer made once);
  - a 1280x720 RGBA frame delivered to a Python video renderer (test build's delivery hook:
    the engine thread takes the interpreter lock, builds the VideoFrame and calls Python).
Goals: at most 50 us per audio chunk and 200 us per 720p frame beyond the conversion; a frame's
crossing at most 1.5x one Python copy of its bytes (measured in the same run, printed last).
"""

import ctypes
import pathlib
import sys
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
BUILD = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ROOT / "build"
sys.path.insert(0, str(BUILD / "python" / "testing"))

import ploxa  # noqa: E402

P = ploxa.Ploxa
UUID = "1b4e28ba-2fa1-11d2-883f-0016d3cca427"


def per_call(label, fn, n):
    for _ in range(min(n, 50)):
        fn()
    start = time.perf_counter()
    for _ in range(n):
        fn()
    elapsed = (time.perf_counter() - start) / n
    print(f"{label:58s} {elapsed * 1e6:9.1f} us  ({n} calls)")
    return elapsed


def main():
    P.init()
    chunk = bytes(320)
    frame = bytes(1280 * 720 * 4)

    mic = P.create_microphone_device("bench-mic", non_blocking=True)
    per_call("virtual microphone: write 10 ms (16 kHz mono)", lambda: mic.write_frames(chunk),
             20000)

    speaker = P.create_speaker_device("bench-speaker", non_blocking=True)
    done = threading.Event()
    per_call("virtual speaker: read 10 ms, completion called",
             lambda: speaker.read_frames(160, completion=lambda data: None), 20000)
    del done

    i420 = bytes(1280 * 720 * 3 // 2)
    figures = {}
    camera = P.create_camera_device("bench-cam", 1280, 720)
    figures["camera"] = per_call("virtual camera: write 1280x720 RGBA (with conversion)",
                                 lambda: camera.write_frame(frame), 300)
    camera_i420 = P.create_camera_device("bench-cam-i420", 1280, 720, "I420")
    figures["camera_i420"] = per_call("virtual camera: write 1280x720 I420 (no conversion)",
                                      lambda: camera_i420.write_frame(i420), 300)
    tiny = P.create_camera_device("bench-cam-tiny", 2, 2)
    per_call("virtual camera: write 2x2 RGBA (the crossing alone)",
             lambda: tiny.write_frame(bytes(16)), 20000)
    source = ploxa.CustomVideoSource(1280, 720)
    figures["source"] = per_call("custom video source: write 1280x720 RGBA (with conversion)",
                                 lambda: source.write_frame(frame), 300)
    source_i420 = ploxa.CustomVideoSource(1280, 720, "I420")
    figures["source_i420"] = per_call("custom video source: write 1280x720 I420 (no conversion)",
                                      lambda: source_i420.write_frame(i420), 300)
    # The engine's own conversion of the host's RGBA (libyuv's ABGR is RGBA in byte order).
    libyuv = ctypes.CDLL("libyuv.so.0")
    planes = ctypes.create_string_buffer(len(i420))
    base = ctypes.addressof(planes)
    y, u = base, base + 1280 * 720
    v = u + 640 * 360
    figures["conversion"] = per_call(
        "(for scale: RGBA to I420 conversion alone, libyuv)",
        lambda: libyuv.ABGRToI420(frame, 1280 * 4, ctypes.c_void_p(y), 1280, ctypes.c_void_p(u),
                                  640, ctypes.c_void_p(v), 640, 1280, 720), 300)

    client = ploxa.CallClient()
    lib = ctypes.PyDLL(ploxa.__file__)
    deliver = lib.ploxa_testing_deliver_video_repeated
    deliver.argtypes = [ctypes.py_object, ctypes.c_uint64, ctypes.c_char_p, ctypes.c_char_p,
                        ctypes.c_uint64, ctypes.c_int32, ctypes.c_int32, ctypes.c_uint64]
    peek = lib.ploxa_testing_peek_request_id
    peek.restype = ctypes.c_uint64
    for label, data, width, height, n in (
            ("video renderer: deliver 1280x720 RGBA to Python", frame, 1280, 720, 300),
            ("video renderer: deliver 1x1 RGBA (the crossing alone)", bytes(4), 1, 1, 20000)):
        received = []
        renderer = peek()
        client.set_video_renderer(UUID, lambda p, f, s, r=received: r.append(f.width),
                                  video_source=label)
        # Warmed up as the other figures are: each delivery runs on a new thread, whose first
        # frames also grow the allocator's arena.
        warm = min(n, 50)
        deliver(client, renderer, UUID.encode(), data, len(data), width, height, warm)
        start = time.perf_counter()
        deliver(client, renderer, UUID.encode(), data, len(data), width, height, n)
        elapsed = (time.perf_counter() - start) / n
        assert len(received) == warm + n
        print(f"{label:58s} {elapsed * 1e6:9.1f} us  ({n} calls)")
        figures.setdefault("renderer", elapsed)

    copy = per_call("(for scale: a Python copy of 1280x720 RGBA into new bytes)",
                    lambda: bytes(memoryview(frame)), 300)
    copy_i420 = per_call("(for scale: a Python copy of 1280x720 I420 into new bytes)",
                         lambda: bytes(memoryview(i420)), 300)
    print(f"ratios to one copy of the frame's bytes: renderer {figures['renderer'] / copy:.2f}x, "
          f"custom source I420 {figures['source_i420'] / copy_i420:.2f}x, "
          f"virtual camera I420 {figures['camera_i420'] / copy_i420:.2f}x; beyond the conversion, "
          f"custom source RGBA {(figures['source'] - figures['conversion']) / copy:.2f}x, "
          f"virtual camera RGBA {(figures['camera'] - figures['conversion']) / copy:.2f}x")
    client.release()
    P.deinit()


if __name__ == "__main__":
    main()
