#!/usr/bin/env python3
"""Throughput of the engine against the physical limit and against a peer, in one run.

    bench/throughput.py [--engine TOOL] [--build DIR] [--workers 1,2,4,8] [--runs 3]
                        [--files 100] [--latency 20]

Three jobs over the JPEGs of bench/corpus/jobs/jpeg (bench/make_corpus.sh makes them):

    convert   WebP quality 80
    scale     longest edge to 1500 (Lanczos3), then WebP quality 82
    avif      AVIF quality 70

each done by up to three sides with N = 1, 2, 4 and 8 at a time:

    engine    the engine itself, headless (TOOL runs it on a data directory until SIGINT): the
              corpus is copied into a task's watch folder and timed from the first file to the
              last history row
    files     our imaging per file (build/.../bench/encode_file), N processes at a time
    peer      the physical limit: N cwebp or avifenc processes at a time, with the settings our
              encoders use (avifenc gets the same thread count per encode); for the scale job
              sharp (npm, installed into bench/sharp_peer/ only) with N files in flight

Ours and the peer alternate within each run so that the load of a shared machine hits both
alike; the medians count, and every ratio in the table comes from this one run. Times are wall
clock. The engine's time includes its 2-second settle window once; the table shows it with the
window taken off as well. Peak memory: per peer process its maximum resident size; for the
engine (peak resident size - resident size when idle) / N, next to one decoded corpus picture.
Latency: one file at a time into an idle engine (2 workers, convert job), from the end of the
copy to its history row, minus the settle window; p50 and p95.
"""

import argparse
import os
import shutil
import signal
import sqlite3
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SETTLE_S = 2.0
DECODED_BYTES = 3840 * 2400 * 3  # one corpus picture as 8-bit RGB

JOBS = {
    "convert": {
        "plan": '{ op = "convert", format = "webp", quality = 80 }, { op = "save" }',
        "ours": lambda src, out, n: ["--workers", str(n), src, f"{out}.webp", "webp", "80"],
    },
    "scale": {
        "plan": '{ op = "scale", max_edge = 1500 }, '
        '{ op = "convert", format = "webp", quality = 82 }, { op = "save" }',
        "ours": lambda src, out, n: ["--workers", str(n), "--max-edge", "1500", src,
                                     f"{out}.webp", "webp", "82"],
    },
    "avif": {
        "plan": '{ op = "convert", format = "avif", quality = 70 }, { op = "save" }',
        "ours": lambda src, out, n: ["--workers", str(n), src, f"{out}.avif", "avif", "70"],
    },
}


def run_pool(commands, n, env=None):
    """Runs the commands n at a time. Returns (wall seconds, largest peak RSS in bytes)."""
    start = time.monotonic()
    running = {}
    peak = 0
    queue = list(commands)
    while queue or running:
        while queue and len(running) < n:
            p = subprocess.Popen(queue.pop(0), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, env=env)
            running[p.pid] = p
        pid, status, usage = os.wait4(-1, 0)
        p = running.pop(pid, None)
        if p is None:
            continue
        peak = max(peak, usage.ru_maxrss * 1024)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed: {' '.join(p.args)}: {p.stderr.read().decode(errors='replace')}")
    return time.monotonic() - start, peak


class Peers:
    def __init__(self, build, files):
        self.encode_file = build / "bench" / "encode_file"
        self.files = files
        self.sharp = None
        for tool in ("cwebp", "avifenc"):
            if shutil.which(tool) is None:
                sys.exit(f"missing: {tool} (Debian packages webp, libavif-bin)")
        if not self.encode_file.exists():
            sys.exit(f"missing: {self.encode_file} (a Release build with -DTIDEWELL_BENCH=ON)")
        peer_dir = HERE / "sharp_peer"
        if shutil.which("node") and shutil.which("npm"):
            if not (peer_dir / "node_modules" / "sharp").exists():
                subprocess.run(["npm", "ci", "--no-audit", "--no-fund"], cwd=peer_dir,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            check = subprocess.run(["node", "-e", "require('sharp')"], cwd=peer_dir,
                                   capture_output=True)
            if check.returncode == 0:
                self.sharp = peer_dir / "scale_webp.mjs"
        if self.sharp is None:
            print("sharp could not be installed or loaded: the scale job has no peer",
                  file=sys.stderr)

    def avif_settings(self, n):
        out = subprocess.run([str(self.encode_file), "--workers", str(n), "--avif-settings",
                              "70"], capture_output=True, text=True, check=True).stdout
        return out.split()

    def ours(self, job, n, out):
        return run_pool([[str(self.encode_file)] + JOBS[job]["ours"](str(f), str(out / f.stem), n)
                         for f in self.files], n)

    def theirs(self, job, n, out):
        if job == "convert":
            return run_pool([["cwebp", "-quiet", "-q", "80", "-metadata", "none", str(f), "-o",
                              str(out / f"{f.stem}.webp")] for f in self.files], n)
        if job == "avif":
            colour, alpha, threads = self.avif_settings(n)
            return run_pool([["avifenc", "-c", "aom", "-s", "6", "-j", threads, "--autotiling",
                              "--min", colour, "--max", colour, "--minalpha", alpha,
                              "--maxalpha", alpha, "-d", "8", "-y", "420", "-r", "full",
                              "--ignore-exif", "--ignore-xmp", "--ignore-icc", str(f),
                              str(out / f"{f.stem}.avif")]
                             for f in self.files], n)
        if self.sharp is None:
            return None
        env = dict(os.environ, UV_THREADPOOL_SIZE=str(max(4, n)))
        wall, peak = run_pool([["node", str(self.sharp), str(n), str(out)] +
                               [str(f) for f in self.files]], 1, env)
        return wall, peak / n


class Engine:
    """One headless engine on a fresh data directory with one task running `plan`."""

    def __init__(self, tool, workers, plan, scratch):
        self.root = Path(tempfile.mkdtemp(prefix="engine-", dir=scratch))
        self.data = self.root / "data"
        self.watch = self.root / "watch"
        self.output = self.root / "output"
        task = self.data / "tasks" / "bench"
        for d in (task, self.watch, self.output):
            d.mkdir(parents=True)
        (self.data / "kestrane.toml").write_text(
            f"[general]\nworkers = {workers}\nnotify_default = false\n")
        (task / "task.toml").write_text(
            f'watch = "{self.watch}"\noutput = "{self.output}"\nenabled = true\n'
            f"recursive = false\nnotify = false\n")
        (task / "script.lua").write_text(
            "function on_file(file)\n"
            '  if file.ext ~= "jpg" then return nil end\n'
            f"  return {{ {plan} }}\n"
            "end\n")
        env = dict(os.environ, KESTRANE_DATA_DIR=str(self.data))
        self.proc = subprocess.Popen([str(tool)], env=env,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.rows_seen = 0
        self._warm_up()

    def rows(self):
        db = self.data / "history.db"
        if not db.exists():
            return 0
        try:
            with sqlite3.connect(f"file:{db}?mode=ro", uri=True, timeout=5) as conn:
                return conn.execute("SELECT count(*) FROM history").fetchone()[0]
        except sqlite3.OperationalError:
            return 0

    def failures(self):
        with sqlite3.connect(f"file:{self.data / 'history.db'}?mode=ro", uri=True) as conn:
            return conn.execute(
                "SELECT src, error FROM history WHERE status <> 'ok' LIMIT 3").fetchall()

    def wait_rows(self, count, timeout=600):
        deadline = time.monotonic() + timeout
        while (rows := self.rows()) < count:
            if self.proc.poll() is not None:
                sys.exit(f"engine ended: {self.proc.stderr.read().decode(errors='replace')}")
            if time.monotonic() > deadline:
                sys.exit(f"engine: {rows} of {count} history rows after {timeout} s")
            time.sleep(0.005)
        return time.monotonic()

    def _warm_up(self):
        # The engine shows no readiness: a small file is written until one gets a history row.
        warm = HERE / "corpus" / "jobs" / "warm_up.jpg"
        for _ in range(60):
            shutil.copyfile(warm, self.watch / "warm_up.jpg")
            try:
                self.wait_rows(1, timeout=SETTLE_S + 3)
                break
            except SystemExit:
                if self.proc.poll() is not None:
                    raise
        else:
            sys.exit("engine: never processed the warm-up file")
        self.rows_seen = self.rows()

    def memory(self, field):
        for line in Path(f"/proc/{self.proc.pid}/status").read_text().splitlines():
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
        return 0

    def drop(self, files):
        """Copies the files in and waits for their rows: seconds from the first copy."""
        start = time.monotonic()
        for f in files:
            shutil.copyfile(f, self.watch / f.name)
        end = self.wait_rows(self.rows_seen + len(files))
        self.rows_seen += len(files)
        return end - start

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.root, ignore_errors=True)


def engine_job(tool, job, n, files, scratch):
    engine = Engine(tool, n, JOBS[job]["plan"], scratch)
    try:
        idle = engine.memory("VmRSS")
        wall = engine.drop(files)
        peak = engine.memory("VmHWM")
        bad = engine.failures()
        if bad:
            sys.exit(f"engine: failed files, e.g. {bad}")
        return wall, max(0, peak - idle) / n
    finally:
        engine.stop()


def latency(tool, files, samples, scratch):
    engine = Engine(tool, 2, JOBS["convert"]["plan"], scratch)
    try:
        times = []
        for i in range(samples):
            f = files[i % len(files)]
            target = engine.watch / f"latency{i:03d}.jpg"
            shutil.copyfile(f, target)
            written = time.monotonic()
            engine.rows_seen += 1
            times.append(engine.wait_rows(engine.rows_seen) - written - SETTLE_S)
            time.sleep(0.3)  # idle again
        times.sort()
        return statistics.median(times), times[min(len(times) - 1, int(0.95 * len(times)))]
    finally:
        engine.stop()


def mib(b):
    return f"{b / 2**20:6.0f}"


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--engine", type=Path, help="the headless engine tool; without it only "
                    "the per-file side is measured")
    ap.add_argument("--build", type=Path, default=HERE.parent / "build" / "release")
    ap.add_argument("--workers", default="1,2,4,8")
    ap.add_argument("--jobs", default="convert,scale,avif")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--files", type=int, default=100)
    ap.add_argument("--latency", type=int, default=20)
    args = ap.parse_args()

    files = sorted((HERE / "corpus" / "jobs" / "jpeg").glob("*.jpg"))[: args.files]
    if not files:
        sys.exit("no corpus: run bench/make_corpus.sh first")
    peers = Peers(args.build, files)
    scratch = Path(tempfile.mkdtemp(prefix="tidewell-throughput-"))
    print(f"{len(files)} files, {os.cpu_count()} CPUs, load average "
          f"{os.getloadavg()[0]:.1f} at the start; medians of {args.runs} alternating runs")
    header = (f"{'job':8} {'N':>2} | {'engine s':>8} {'-settle':>7} {'files s':>8} "
              f"{'peer s':>7} | {'engine/peer':>11} {'files/peer':>10} | "
              f"{'MiB/worker eng':>14} {'files':>6} {'peer':>6}")
    print(header)
    print("-" * len(header))
    try:
        for job in args.jobs.split(","):
            for n in (int(w) for w in args.workers.split(",")):
                eng, ours, theirs = [], [], []
                eng_mem = ours_mem = theirs_mem = 0
                for r in range(args.runs):
                    out = Path(tempfile.mkdtemp(dir=scratch))
                    sides = ["ours", "theirs", "engine"] if r % 2 == 0 else \
                        ["engine", "theirs", "ours"]
                    for side in sides:
                        if side == "ours":
                            t, m = peers.ours(job, n, out)
                            ours.append(t)
                            ours_mem = max(ours_mem, m)
                        elif side == "theirs":
                            result = peers.theirs(job, n, out)
                            if result:
                                theirs.append(result[0])
                                theirs_mem = max(theirs_mem, result[1])
                        elif args.engine:
                            t, m = engine_job(args.engine, job, n, files, scratch)
                            eng.append(t)
                            eng_mem = max(eng_mem, m)
                    shutil.rmtree(out)
                e = statistics.median(eng) if eng else None
                o = statistics.median(ours)
                p = statistics.median(theirs) if theirs else None
                fmt = lambda v, w=8: f"{v:{w}.2f}" if v is not None else f"{'-':>{w}}"
                ratio = lambda a, b: fmt(a / b, 11) if a is not None and b else f"{'-':>11}"
                print(f"{job:8} {n:>2} | {fmt(e)} {fmt(e - SETTLE_S if e else None, 7)} "
                      f"{fmt(o)} {fmt(p, 7)} | {ratio(e and e - SETTLE_S, p)} "
                      f"{ratio(o, p)[1:]} | {mib(eng_mem) if eng else '     -':>14} "
                      f"{mib(ours_mem)} {mib(theirs_mem) if theirs else '     -'}", flush=True)
        print(f"(time ratios: lower is better for us; one decoded picture is "
              f"{DECODED_BYTES / 2**20:.0f} MiB)")
        if args.engine and args.latency:
            p50, p95 = latency(args.engine, files, args.latency, scratch)
            print(f"settle-to-output latency, one file, idle engine: p50 {p50 * 1000:.0f} ms, "
                  f"p95 {p95 * 1000:.0f} ms (settle window of {SETTLE_S:.0f} s taken off)")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
