#!/usr/bin/env python3
"""A storm of files written into a share while the engine reloads, is killed and started again,
and the share is unmounted and mounted again; then every file is accounted for.

    bench/share_storm.py [--build build/debug-asan] [--files 5000] [--kills 3] [--pace 0.01]

Needs root, /dev/fuse and bindfs. A bindfs mount stands in for the share: files are written
into its source folder, which raises no event at the mount, as another machine's writes would.
The engine runs as tests/tools/engine_headless on a data directory of its own with two tasks:
one watching the share (recursively; files land in its top folder and three sub-folders), and a
local one whose script is rewritten now and then, so the engine reloads. The share task's script
prints the path of each file it is given and skips it, so every file stays where it landed and a
second take of it would show.

Writing pauses while the engine is down, so no file lands while nothing runs. A kill -9 drops
what the engine had heard of but not yet taken (files waiting to settle are forgotten, as at any
stop; running the task once picks them up): a file written before a kill and not taken before it
is counted apart, as left by a kill. Every other file must be taken exactly once. Exits 1 when a
file was taken twice or lost.
"""

import argparse
import collections
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time


def write_task(data, name, watch, output, script, recursive):
    folder = os.path.join(data, "tasks", name)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "task.toml"), "w") as f:
        f.write(f'watch = "{watch}"\noutput = "{output}"\nenabled = true\n'
                f'recursive = {"true" if recursive else "false"}\n')
    with open(os.path.join(folder, "script.lua"), "w") as f:
        f.write(script)


class Engine:
    def __init__(self, program, data, out_path, err_path):
        self.program, self.data = program, data
        self.out = open(out_path, "ab")
        self.err_path = err_path
        self.process = None

    def start(self):
        env = dict(os.environ, KESTRANE_DATA_DIR=self.data)
        ready_before = self.ready_count()
        with open(self.err_path, "ab") as err:
            self.process = subprocess.Popen(
                [self.program, os.path.join(self.data, "kestrane.toml")],
                stdout=self.out, stderr=err, env=env)
        deadline = time.monotonic() + 120
        while self.ready_count() <= ready_before:
            if self.process.poll() is not None or time.monotonic() > deadline:
                sys.exit("engine did not start; see " + self.err_path)
            time.sleep(0.05)

    def ready_count(self):
        try:
            with open(self.err_path, "rb") as f:
                return f.read().count(b"engine ready")
        except FileNotFoundError:
            return 0

    def kill(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        self.process.wait(timeout=600)


def taken_lines(path):
    # A kill -9 can fall between a line and its line feed, so the next line runs on.
    with open(path, "rb") as f:
        text = f.read()
    return [part.strip().decode(errors="replace") for part in text.split(b"taken ")
            if part.strip()]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/debug-asan")
    parser.add_argument("--files", type=int, default=5000)
    parser.add_argument("--kills", type=int, default=3)
    parser.add_argument("--pace", type=float, default=0.01,
                        help="seconds between two files written")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    program = os.path.abspath(os.path.join(args.build, "tests", "engine_headless"))
    if not os.access(program, os.X_OK):
        sys.exit(f"{program} not found: build the engine_headless target first")
    if shutil.which("bindfs") is None:
        sys.exit("bindfs is not installed")

    work = tempfile.mkdtemp(prefix="share-storm-")
    data, src, mnt = (os.path.join(work, n) for n in ("data", "share-src", "share"))
    local = os.path.join(work, "local")
    for folder in (data, src, mnt, local):
        os.makedirs(folder)
    for sub in ("sub1", "sub2", "sub3"):
        os.makedirs(os.path.join(src, sub))
    write_task(data, "nas", mnt, os.path.join(work, "out"),
               'function on_file(f)\n  print("taken " .. f.path)\nend\n', True)
    write_task(data, "local", local, os.path.join(work, "out-local"),
               "function on_file(f) end\n", False)

    def mount():
        subprocess.run(["bindfs", src, mnt], check=True)

    def unmount():
        subprocess.run(["umount", "-l", mnt], check=True)

    mount()
    taken_log = os.path.join(work, "taken.log")
    engine = Engine(program, data, taken_log, os.path.join(work, "engine.log"))
    engine.start()

    # Reloads all through the storm: the local task's script changes every 0.3 to 1.5 s.
    stop_reloads = threading.Event()
    reloads = [0]

    pace = random.Random(1)

    def reload_loop():
        while not stop_reloads.wait(pace.uniform(0.3, 1.5)):
            reloads[0] += 1
            write_task(data, "local", local, os.path.join(work, "out-local"),
                       f"function on_file(f) end -- {reloads[0]}\n", False)

    reloader = threading.Thread(target=reload_loop)
    reloader.start()

    kill_at = sorted(random.Random(47).sample(range(args.files // 10, args.files * 9 // 10),
                                              args.kills))
    remount_at = args.files // 2
    written = []  # (share path, index)
    left_by_kill = set()
    content = b"x" * 3000
    started = time.monotonic()
    for i in range(args.files):
        if i in kill_at:
            # What was taken by now stays taken; what was written and not yet taken is dropped
            # with the engine's memory.
            engine.kill()
            taken_now = set(taken_lines(taken_log))
            left_by_kill.update(p for p, _ in written if p not in taken_now)
            engine.start()
        if i == remount_at:
            unmount()
            # Written while the share is away: the watch that follows takes it when it is back.
            for j in range(20):
                with open(os.path.join(src, f"away{j}.jpg"), "wb") as f:
                    f.write(content)
                written.append((os.path.join(mnt, f"away{j}.jpg"), -1))
            time.sleep(1.5)
            mount()
        sub = ("", "sub1", "sub2", "sub3")[i % 4]
        name = f"f{i}.jpg"
        with open(os.path.join(src, sub, name), "wb") as f:
            f.write(content[:1000])
            f.flush()
            f.write(content[1000:])
        written.append((os.path.join(mnt, sub, name), i))
        time.sleep(args.pace)
    write_seconds = time.monotonic() - started

    # Everything settles: the last listing, the settle window and the job, with room to spare.
    expected = {p for p, _ in written} - left_by_kill
    deadline = time.monotonic() + 120
    while time.monotonic() < deadline:
        if expected <= set(taken_lines(taken_log)):
            break
        time.sleep(1)
    time.sleep(10)  # a second take would come by now
    stop_reloads.set()
    reloader.join()
    engine.stop()
    unmount()

    counts = collections.Counter(taken_lines(taken_log))
    twice = sorted(p for p, n in counts.items() if n > 1)
    lost = sorted(p for p in expected if counts[p] == 0)
    never_written = sorted(p for p in counts if p not in {q for q, _ in written})
    left = sorted(p for p in left_by_kill if counts[p] == 0)
    print(f"files written: {len(written)} in {write_seconds:.1f} s, reloads: {reloads[0]}, "
          f"kill -9s: {len(kill_at)} (before files {kill_at}), remount before file {remount_at}")
    print(f"taken once: {sum(1 for n in counts.values() if n == 1)}, "
          f"taken twice or more: {len(twice)}, lost: {len(lost)}, "
          f"left by a kill -9 (for running the task once): {len(left)}, "
          f"taken but never written: {len(never_written)}")
    for label, paths in (("twice", twice), ("lost", lost), ("never written", never_written)):
        for p in paths[:10]:
            print(f"  {label}: {p}")
    if args.keep:
        print("work folder:", work)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if twice or lost or never_written else 0


if __name__ == "__main__":
    sys.exit(main())
