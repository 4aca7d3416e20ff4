"""The many-group benchmark in pandas: the same data and the same five aggregates as
group_many_bench, grouped by name (100,000 groups) and by id (a group per row), the memory that
the million-group result holds, and the growth from 10,000 to 1,000,000 groups. Each figure is
one call, the first of its kind in the process; pass a line name to run only that line.
Run with Debian's interpreter: /usr/bin/python3 bench/peers/pandas_group_many.py [rows [line]]"""

import gc
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dataset import make_dataset, report  # noqa: E402


def group_by(frame, key):
    # Groups in order of first appearance, as the grouping engine lists them.
    return frame.groupby([key], sort=False).agg(
        qty=("qty", "sum"), price=("price", "mean"), id=("id", "count"),
        score=("score", "min"), day=("day", "max"))


def timed_ms(fn):
    start = time.perf_counter()
    result = fn()
    return (time.perf_counter() - start) * 1000, result


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def group_line(name, frame, key):
    ms, groups = timed_ms(lambda: group_by(frame, key))
    report(name, ms, "ms")
    report(name + "_groups", len(groups), "groups")


def memory_per_group(frame):
    gc.collect()
    before = resident_bytes()
    groups = group_by(frame, "id")
    gc.collect()
    after = resident_bytes()
    report("group_by_id_memory_per_group", (after - before) / len(groups), "bytes")


def scaling(frame, groups):
    if groups > len(frame):
        return
    part = frame.iloc[:groups]
    ms, _ = timed_ms(lambda: group_by(part, "id"))
    name = "group_scaling_%d" % groups
    report(name, ms, "ms")
    report(name + "_per_group", ms * 1e6 / groups, "ns")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    only = sys.argv[2] if len(sys.argv) > 2 else None
    frame = make_dataset(count)

    def wanted(line):
        return only is None or only == line

    if wanted("group_by_name"):
        group_line("group_by_name", frame, "name")
    if wanted("group_by_id"):
        group_line("group_by_id", frame, "id")
    if wanted("group_by_id_memory_per_group"):
        memory_per_group(frame)
    for groups in (10000, 100000, 1000000):
        if wanted("group_scaling_%d" % groups):
            scaling(frame, groups)


if __name__ == "__main__":
    main()
