#!/usr/bin/env python3
"""A long run of the viewer under load.

Starts the built viewer (build/client/lumivane) on the virtual grabber with web
access on, in private home, data, runtime and temporary folders, and has the
grabber unplugged and plugged back in every few seconds. Meanwhile a load of
clients opens and closes streams, fetches stills and pages, and switches
cameras through /setup; a few streams stay open the whole time.

Every second it samples the viewer's resident size and open descriptors. It
fails when the viewer ends, when a long-lived stream stops receiving frames
(for longer than an unplug lasts), or when memory or descriptors grow: after a
warm-up of a third of the run (at least a minute), the last quarter of the rest
is compared with its first quarter.

Usage: scripts/soak.py [seconds, default 120] [--replug SECONDS] [--log FILE] (--help for more)
Exit status 0 when the run is clean; the figures are printed either way.
"""

import argparse
import http.client
import os
import random
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Allowed growth, last quarter against the quarter after the warm-up (medians).
MEMORY_GROWTH_KIB = 16 * 1024
DESCRIPTOR_GROWTH = 8


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def proc_status(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def descriptor_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Stream(threading.Thread):
    """Reads /mjpeg parts: for the whole run (long-lived), or a few parts."""

    def __init__(self, port, stop, parts=None):
        super().__init__(daemon=True)
        self.port, self.stop, self.parts = port, stop, parts
        self.frames = 0
        self.last_frame = time.monotonic()
        self.reconnects = 0
        self.errors = []

    def run(self):
        while not self.stop.is_set():
            try:
                self.read_stream()
            except (OSError, http.client.HTTPException, ValueError) as error:
                if self.parts is not None:
                    self.errors.append(repr(error))
                    return
                self.reconnects += 1
                time.sleep(0.5)
            if self.parts is not None:
                return

    def read_stream(self):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            connection.request("GET", "/mjpeg")
            response = connection.getresponse()
            if response.status != 200:
                # No camera right now (unplugged): try again.
                response.read()
                raise ValueError(f"/mjpeg answered {response.status}")
            taken = 0
            while not self.stop.is_set():
                length = None
                while True:
                    line = response.fp.readline(1024)
                    if not line:
                        raise ValueError("stream ended")
                    if line.lower().startswith(b"content-length:"):
                        length = int(line.split(b":", 1)[1])
                    if line in (b"\r\n", b"\n") and length is not None:
                        break
                data = response.fp.read(length)
                if len(data) != length or not data.startswith(b"\xff\xd8"):
                    raise ValueError("a part is not a whole JPEG")
                self.frames += 1
                self.last_frame = time.monotonic()
                taken += 1
                if self.parts is not None and taken >= self.parts:
                    return
        finally:
            connection.close()


class Load(threading.Thread):
    """Short requests, one after another: streams opened and closed, stills,
    pages, and a camera switch through /setup."""

    def __init__(self, port, stop, seed):
        super().__init__(daemon=True)
        self.port, self.stop = port, stop
        self.random = random.Random(seed)
        self.counts = {}
        self.failures = []

    def request(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            headers = {"Content-Type": "application/x-www-form-urlencoded"} if body else {}
            connection.request(method, path, body=body, headers=headers)
            response = connection.getresponse()
            response.read()
            return response.status
        finally:
            connection.close()

    def run(self):
        while not self.stop.is_set():
            kind = self.random.choice(["stream", "still", "page", "setup"])
            try:
                if kind == "stream":
                    stream = Stream(self.port, self.stop, parts=self.random.randint(1, 5))
                    stream.run()
                    # A stream opened while the grabber is away gets 404, and one
                    # whose camera goes away may be ended by the server: both
                    # are fine. A broken part is not.
                    ok = stream.frames > 0 or all("answered 404" in e or "stream ended" in e for e in stream.errors)
                    status = 200 if ok else stream.errors
                elif kind == "still":
                    status = self.request("GET", "/image.jpg")
                    ok = status in (200, 404)
                elif kind == "page":
                    status = self.request("GET", "/")
                    ok = status == 200
                else:
                    camera = self.random.randint(0, 1)
                    status = self.request("POST", "/setup", f"change-camera=1&camera={camera}")
                    ok = status == 302
            except (OSError, http.client.HTTPException) as error:
                ok, status = False, repr(error)
            self.counts[kind] = self.counts.get(kind, 0) + 1
            if not ok:
                self.failures.append((kind, status))
            time.sleep(self.random.uniform(0.05, 0.3))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("seconds", nargs="?", type=int, default=120)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "client", "lumivane"))
    parser.add_argument("--replug", type=int, default=4, help="seconds between unplugging and plugging")
    parser.add_argument("--streams", type=int, default=4, help="long-lived streams")
    parser.add_argument("--load", type=int, default=4, help="clients making short requests")
    parser.add_argument("--log", help="copy the viewer's log file here at the end")
    args = parser.parse_args()
    if args.seconds < 20:
        parser.error("a run takes at least 20 seconds")

    sandbox = tempfile.mkdtemp(prefix="lumivane-soak.")
    port = free_port()
    env = dict(os.environ)
    for name in ("home", "data", "runtime", "tmp", "dev"):
        os.makedirs(os.path.join(sandbox, name))
    os.chmod(os.path.join(sandbox, "runtime"), 0o700)
    env.update(HOME=f"{sandbox}/home", XDG_DATA_HOME=f"{sandbox}/data", XDG_RUNTIME_DIR=f"{sandbox}/runtime",
               TMPDIR=f"{sandbox}/tmp", LUMIVANE_DEV_DIR=f"{sandbox}/dev", LUMIVANE_UDEV="0",
               QT_QPA_PLATFORM="offscreen", LUMIVANE_VIRTUAL_GRABBER_REPLUG=str(args.replug))
    os.makedirs(f"{sandbox}/data/Lumivane")
    with open(f"{sandbox}/data/Lumivane/lumivane.conf", "w") as settings:
        settings.write(f"[HTTP]\nEnabled=true\nPort={port}\n")

    viewer = subprocess.Popen([args.binary, "--virtual-grabber"], env=env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    stop = threading.Event()
    problems = []
    streams, loads = [], []
    try:
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                if viewer.poll() is not None or time.monotonic() > deadline:
                    raise SystemExit("soak: the viewer did not start serving")
                time.sleep(0.2)

        streams = [Stream(port, stop) for _ in range(args.streams)]
        loads = [Load(port, stop, seed) for seed in range(args.load)]
        for worker in streams + loads:
            worker.start()

        # A stream is stalled when it gets nothing for longer than the grabber
        # stays away plus the time a device takes to start again.
        stall_limit = 2 * args.replug + 10
        samples = []
        start = time.monotonic()
        while time.monotonic() - start < args.seconds:
            time.sleep(1)
            if viewer.poll() is not None:
                problems.append(f"the viewer ended with status {viewer.returncode}")
                break
            samples.append((proc_status(viewer.pid, "VmRSS"), descriptor_count(viewer.pid),
                            proc_status(viewer.pid, "Threads")))
            now = time.monotonic()
            for index, stream in enumerate(streams):
                if now - max(stream.last_frame, start) > stall_limit:
                    problems.append(f"long-lived stream {index} got no frame for {stall_limit} s")
            if problems:
                break
    finally:
        stop.set()
        # The short requests end before the viewer does: one still in flight
        # when the viewer exits is reset, and that says nothing about the run.
        for load in loads:
            load.join(25)
        if viewer.poll() is None:
            viewer.send_signal(signal.SIGTERM)
            try:
                viewer.wait(30)
            except subprocess.TimeoutExpired:
                viewer.kill()
                problems.append("the viewer did not end within 30 s of SIGTERM")
        if args.log and os.path.exists(f"{sandbox}/data/Lumivane/lumivane.log"):
            shutil.copy(f"{sandbox}/data/Lumivane/lumivane.log", args.log)
        shutil.rmtree(sandbox, ignore_errors=True)

    for stream in streams:
        stream.join(25)
    for load in loads:
        for kind, status in load.failures[:5]:
            problems.append(f"{kind} failed: {status}")

    # The allocator's arenas and Qt's caches grow for the first minute or so
    # (more when the machine is busy): the first third of the run, at least a
    # minute, is warm-up. Growth is the last quarter of the rest against its
    # first quarter.
    rest = samples[max(60, len(samples) // 3):] or samples
    quarter = max(1, len(rest) // 4)
    warm = rest[:quarter]
    late = rest[-quarter:]
    memory = (statistics.median(s[0] for s in warm), statistics.median(s[0] for s in late))
    descriptors = (statistics.median(s[1] for s in warm), statistics.median(s[1] for s in late))
    if memory[1] - memory[0] > MEMORY_GROWTH_KIB:
        problems.append(f"resident size grew from {memory[0]:.0f} to {memory[1]:.0f} KiB")
    if descriptors[1] - descriptors[0] > DESCRIPTOR_GROWTH:
        problems.append(f"open descriptors grew from {descriptors[0]:.0f} to {descriptors[1]:.0f}")

    counts = {}
    for load in loads:
        for kind, n in load.counts.items():
            counts[kind] = counts.get(kind, 0) + n
    print(f"soak: {len(samples)} s, grabber replugged every {args.replug} s")
    print(f"  resident size (KiB): after warm-up {memory[0]:.0f}, at the end {memory[1]:.0f}, "
          f"peak {max(s[0] for s in samples)}")
    print(f"  open descriptors: after warm-up {descriptors[0]:.0f}, at the end {descriptors[1]:.0f}, "
          f"peak {max(s[1] for s in samples)}; threads peak {max(s[2] for s in samples)}")
    print("  long-lived streams: " + ", ".join(f"{s.frames} frames ({s.reconnects} reconnects)" for s in streams))
    print("  short requests: " + ", ".join(f"{kind} {n}" for kind, n in sorted(counts.items()))
          + f"; failed {sum(len(load.failures) for load in loads)}")
    if problems:
        for problem in problems:
            print("soak: FAILED: " + problem)
        return 1
    print("soak: clean")
    return 0


if __name__ == "__main__":
    sys.exit(main())
