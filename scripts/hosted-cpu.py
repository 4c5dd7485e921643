#!/usr/bin/env python3
"""CPU of the LV2 plug-in in a real host: jalv on a JACK server with the dummy driver at 48 kHz.

Reports, per thread of the jalv process (the plug-in's threads and jalv's own), the share of one core
and the wake-ups per second over a measured span, then the total.

  scripts/hosted-cpu.py --lv2 build/rel/Sorv_artefacts/Release/LV2 [--lv2 OTHER] [--block 256] [--seconds 30]
        [--warmup 5] [--noise] [--rounds N] [--chainbench build/rel/bench/ChainBench [--all-off]]
        [--state DIR] [--convolution S] [-c SYMBOL=VALUE ...]

--noise feeds white noise to the main input while measuring. --all-off loads a state with every
module off, written by ChainBench (--jalv-state), and prints ChainBench's idle chain at the same
block size after the table. --convolution S (with --chainbench) loads a state with only the convolution
section on (its diffusion, movement and damping at 0, width at unity, no pre-delay) and a stereo noise
impulse of S seconds. --state loads another jalv state folder. With --rounds N the jalv
measurement is repeated N times (a new jalv each round) and each thread's median is shown. Given
--lv2 more than once, each round runs every build in turn on the same server (old and new alternated
under the same load) and a table is printed per build.

The plug-in's parameters are LV2 parameters (patch:Set messages), not control ports. jalv 1.6's console
front end queues a -c value for such a parameter but applies queued messages only while it shows a UI,
so without one the plug-in never receives it: set parameters through a state (--state, --all-off).
"""

import argparse
import os
import random
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import wave

URI = "http://kallowen.invalid/plugins/sorv"


def ports(env):
    return subprocess.run(["jack_lsp"], env=env, capture_output=True, text=True).stdout


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def thread_times(pid):
    """tid -> (name, cpu seconds, context switches) for every thread of pid."""
    result = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        base = f"/proc/{pid}/task/{tid}"
        try:
            with open(f"{base}/comm") as f:
                name = f.read().strip()
            with open(f"{base}/schedstat") as f:
                cpu = int(f.read().split()[0]) * 1e-9
            switches = 0
            with open(f"{base}/status") as f:
                for line in f:
                    if line.startswith("voluntary_ctxt_switches") or line.startswith("nonvoluntary_ctxt_switches"):
                        switches += int(line.split()[1])
            result[tid] = (name, cpu, switches)
        except OSError:
            pass
    return result


def write_noise(path, seconds, rate=48000):
    rng = random.Random(7)
    frames = int(seconds * rate)
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(2)
        w.setframerate(rate)
        chunk = 4800
        for start in range(0, frames, chunk):
            n = min(chunk, frames - start)
            w.writeframes(struct.pack(f"<{2 * n}h", *(int(rng.uniform(-0.25, 0.25) * 32767) for _ in range(2 * n))))


def measure_round(args, env, folder, client):
    command = ["jalv", "-i", "-x", "-n", client]
    for control in args.control:
        command += ["-c", control]
    if args.state:
        command += ["-l", os.path.abspath(args.state)]
    command.append(args.uri)

    log = open(os.path.join(folder, "jalv.log"), "w")
    jalv = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
    player = None
    try:
        if not wait_for(lambda: f"{client}:audio_out_2" in ports(env), 20):
            sys.exit("jalv did not come up; see " + log.name)

        if args.noise:
            noise = os.path.join(folder, "noise.wav")
            if not os.path.exists(noise):
                write_noise(noise, args.warmup + args.seconds + 5)
            player_env = dict(env, JACK_PLAY_CONNECT_TO=f"{client}:audio_in_%d")
            player = subprocess.Popen(["jack-play", noise], env=player_env, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)

        time.sleep(args.warmup)
        before = thread_times(jalv.pid)
        time.sleep(args.seconds)
        after = thread_times(jalv.pid)
    finally:
        for process in (player, jalv):
            if process is not None:
                process.terminate()
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
        log.close()

    rows = {}
    for tid, (name, cpu, switches) in after.items():
        _, cpu0, switches0 = before.get(tid, (name, 0.0, 0))
        rows[tid] = (name, (cpu - cpu0) / args.seconds, (switches - switches0) / args.seconds)
    return rows


def print_table(args, rounds, build):
    """One table: each thread's median share over the rounds of one build."""
    # Threads are matched across rounds by name and order of creation.
    def keyed(rows):
        seen = {}
        out = {}
        for tid in sorted(rows, key=int):
            name, cpu, wakes = rows[tid]
            index = seen.get(name, 0)
            seen[name] = index + 1
            out[(name, index)] = (cpu, wakes)
        return out

    keyed_rounds = [keyed(r) for r in rounds]
    keys = sorted({k for r in keyed_rounds for k in r}, key=lambda k: -max(r.get(k, (0, 0))[0] for r in keyed_rounds))
    what = ("every module off" if args.all_off else
            f"convolution only, {args.convolution:g} s stereo impulse" if args.convolution > 0 else
            f"state {args.state}" if args.state else "as loaded")
    print(f"jalv on JACK (dummy, 48 kHz), block {args.block}, {what}{', noise in' if args.noise else ''}, "
          f"{args.seconds:g} s{f', median of {args.rounds} rounds' if args.rounds > 1 else ''}"
          f"{f', {build}' if build else ''}")
    print(f"{'thread':<24} {'% of a core':>12} {'wake-ups/s':>11}")
    total = 0.0
    for key in keys:
        cpu = statistics.median(r.get(key, (0.0, 0.0))[0] for r in keyed_rounds)
        wakes = statistics.median(r.get(key, (0.0, 0.0))[1] for r in keyed_rounds)
        total += cpu
        label = key[0] if key[1] == 0 else f"{key[0]} #{key[1] + 1}"
        print(f"{label:<24} {cpu * 100:12.3f} {wakes:11.0f}")
    totals = [sum(cpu for cpu, _ in r.values()) for r in keyed_rounds]
    print(f"{'total (median of rounds)':<24} {statistics.median(totals) * 100:12.3f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--lv2", required=True, action="append", help="folder holding the .lv2 bundle")
    parser.add_argument("--uri", default=URI)
    parser.add_argument("--block", type=int, default=256)
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--warmup", type=float, default=5.0)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--all-off", action="store_true")
    parser.add_argument("--noise", action="store_true")
    parser.add_argument("-c", dest="control", action="append", default=[])
    parser.add_argument("--state")
    parser.add_argument("--chainbench")
    parser.add_argument("--convolution", type=float, default=0.0)
    args = parser.parse_args()

    if args.control:
        print("note: without a UI jalv does not pass -c values to the plug-in's parameters; use a state",
              file=sys.stderr)

    folder = tempfile.mkdtemp(prefix="sorv-hosted-")

    if args.all_off:
        if not args.chainbench:
            sys.exit("--all-off needs --chainbench, which writes the state")
        args.state = os.path.join(folder, "all-off")
        subprocess.run([args.chainbench, "--jalv-state", args.state], check=True, stdout=subprocess.DEVNULL)
    elif args.convolution > 0:
        if not args.chainbench:
            sys.exit("--convolution needs --chainbench, which writes the state")
        args.state = os.path.join(folder, "convolution")
        subprocess.run([args.chainbench, "--jalv-state", args.state, "--convolution", str(args.convolution)],
                       check=True, stdout=subprocess.DEVNULL)
    server = f"sorv-cpu-{os.getpid()}"
    client = f"sorvcpu{os.getpid()}"
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_START_SERVER="1")
    build_envs = [dict(env, LV2_PATH=os.path.abspath(lv2)) for lv2 in args.lv2]

    jack_log = open(os.path.join(folder, "jackd.log"), "w")
    jackd = subprocess.Popen(["jackd", "-n", server, "--no-realtime", "-d", "dummy", "-r", "48000", "-p",
                              str(args.block)], env=env, stdout=jack_log, stderr=subprocess.STDOUT)
    try:
        if not wait_for(lambda: "system:playback_1" in ports(env), 10):
            sys.exit("jackd did not start; see " + jack_log.name)
        rounds = [[] for _ in args.lv2]
        for _ in range(args.rounds):
            for index, build_env in enumerate(build_envs):
                rounds[index].append(measure_round(args, build_env, folder, client))
    finally:
        jackd.terminate()
        jackd.wait(10)
        jack_log.close()

    for lv2, build_rounds in zip(args.lv2, rounds):
        print_table(args, build_rounds, lv2 if len(args.lv2) > 1 else None)

    if args.chainbench and args.all_off:
        print(f"\nChainBench, idle chain, block {args.block}:")
        sys.stdout.flush()
        subprocess.run([args.chainbench, "--scenario", "idle", "--block", str(args.block), "--seconds", "8"])


if __name__ == "__main__":
    main()
