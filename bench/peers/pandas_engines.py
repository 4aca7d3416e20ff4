"""The grouping and pivot benchmark in pandas: the same data, a two-key groupby with five
aggregates, and pivot tables (city by kind, city by day) of summed qty with a per-row total,
printed as `name: value unit` lines. The best of three runs is reported for each.
Run with Debian's interpreter: /usr/bin/python3 bench/peers/pandas_engines.py [rows]"""

import os
import sys
import time

import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dataset import make_dataset, report  # noqa: E402


def best_ms(fn, runs=3):
    best = None
    result = None
    for _ in range(runs):
        start = time.perf_counter()
        result = fn()
        elapsed = (time.perf_counter() - start) * 1000
        best = elapsed if best is None else min(best, elapsed)
    return best, result


def group_by(frame):
    # Groups in order of first appearance, as the grouping engine lists them.
    return frame.groupby(["city", "kind"], sort=False).agg(
        qty=("qty", "sum"), price=("price", "mean"), id=("id", "count"),
        score=("score", "min"), day=("day", "max"))


def pivot(frame, columns):
    table = pd.pivot_table(frame, index="city", columns=columns, values="qty", aggfunc="sum")
    # The total column aggregates the rows themselves, like the pivot transform's total.
    table["Total"] = frame.groupby("city")["qty"].sum()
    return table


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    frame = make_dataset(count)

    ms, groups = best_ms(lambda: group_by(frame))
    report("group_by", ms, "ms")
    report("group_count", len(groups), "groups")

    ms, table = best_ms(lambda: pivot(frame, "kind"))
    report("pivot_kind", ms, "ms")
    report("pivot_kind_shape", table.shape[1], "columns")

    ms, table = best_ms(lambda: pivot(frame, "day"))
    report("pivot_day", ms, "ms")
    report("pivot_day_shape", table.shape[1], "columns")


if __name__ == "__main__":
    main()
