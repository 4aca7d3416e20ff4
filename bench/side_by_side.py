"""Runs a benchmark program and its peer in alternation, several rounds, and prints for every
line both print the median with its range and the ratio of the medians (peer / ours), so that a
comparison holds while the machine's speed drifts.

    /usr/bin/python3 bench/side_by_side.py --rounds 3 \
        --ours 'build-release/bench/engines_bench 1000000' \
        --peer '/usr/bin/python3 bench/peers/pandas_engines.py 1000000' \
        [--lines group_by,pivot_kind]

Each command prints `name: value unit` lines; a line that only one side prints is listed alone.
"""

import argparse
import re
import shlex
import statistics
import subprocess
import sys

LINE = re.compile(r"^\s*([A-Za-z0-9_]+):\s*([-+0-9.eE]+|nan|inf)\s*(.*)$")


def run(command):
    out = subprocess.run(shlex.split(command), check=True, capture_output=True, text=True).stdout
    figures = {}
    for text in out.splitlines():
        match = LINE.match(text)
        if match:
            figures[match.group(1)] = (float(match.group(2)), match.group(3))
    return figures


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ours", required=True)
    parser.add_argument("--peer", default="")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--lines", default="", help="comma-separated line names (default: all)")
    args = parser.parse_args()
    wanted = [name for name in args.lines.split(",") if name]

    ours, peer = {}, {}
    for _ in range(args.rounds):
        for command, into in ((args.ours, ours), (args.peer, peer)):
            if not command:
                continue
            for name, (value, unit) in run(command).items():
                into.setdefault(name, ([], unit))[0].append(value)

    names = wanted or list(dict.fromkeys(list(ours) + list(peer)))
    for name in names:
        parts = [name + ":"]
        medians = []
        for label, side in (("ours", ours), ("peer", peer)):
            if name in side:
                values, unit = side[name]
                median, low, high = summary(values)
                medians.append(median)
                parts.append(f"{label} {median:.4g} ({low:.4g}-{high:.4g}) {unit}")
        if len(medians) == 2 and medians[0] > 0:
            parts.append(f"peer/ours {medians[1] / medians[0]:.2f}x")
        print("  ".join(parts))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
