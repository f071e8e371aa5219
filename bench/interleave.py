#!/usr/bin/env python3
"""Times commands in turn, one run of each per round, in the current directory.

    python3 bench/interleave.py ROUNDS NAME=COMMAND [NAME=COMMAND ...]

Prints a JSON object: each name's median wall time in seconds, from the
start of the process to its end, standard output and error to /dev/null.
Runs in turn rather than in batches: on a shared or virtual machine the
speed drifts by a fifth between batches of the same command, and a ratio of
two batches carries that drift; two commands run alternately see the same
machine. Three rounds first warm the caches and are not counted.
"""
import json
import os
import shlex
import statistics
import sys
import time


def run_once(argv):
    devnull = os.open(os.devnull, os.O_WRONLY)
    try:
        actions = [(os.POSIX_SPAWN_DUP2, devnull, 1), (os.POSIX_SPAWN_DUP2, devnull, 2)]
        start = time.perf_counter()
        pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=actions)
        _, status = os.waitpid(pid, 0)
        elapsed = time.perf_counter() - start
    finally:
        os.close(devnull)
    code = os.waitstatus_to_exitcode(status)
    # meldotub converts images past the generic device's flash with exit 3.
    if code not in (0, 3):
        sys.exit(f"interleave: {shlex.join(argv)} exits {code}")
    return elapsed


def main():
    if len(sys.argv) < 3 or not sys.argv[1].isdigit() or not all("=" in a for a in sys.argv[2:]):
        sys.exit(__doc__)
    rounds = int(sys.argv[1])
    commands = [argument.split("=", 1) for argument in sys.argv[2:]]
    times = {name: [] for name, _ in commands}
    for round_number in range(rounds + 3):
        for name, command in commands:
            elapsed = run_once(shlex.split(command))
            if round_number >= 3:
                times[name].append(elapsed)
    print(json.dumps({name: statistics.median(values) for name, values in times.items()}))


if __name__ == "__main__":
    main()
