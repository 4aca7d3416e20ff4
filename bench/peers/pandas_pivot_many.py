"""The many-rows pivot benchmark in pandas: the same data, pivot tables of summed qty by name and
kind and by id and kind with a per-row total, printed as `name: value unit` lines. Each line times
one call, the first of its kind in the process; name a line as the second argument to run that
line alone, as bench/pivot_many_bench does.
Run with Debian's interpreter: /usr/bin/python3 bench/peers/pandas_pivot_many.py [rows] [line]"""

import os
import sys
import time

import pandas as pd

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dataset import make_dataset, report  # noqa: E402

LINES = [("pivot_name_kind", "name"), ("pivot_id_kind", "id")]


def pivot(frame, index):
    table = pd.pivot_table(frame, index=index, columns="kind", values="qty", aggfunc="sum")
    # The total column aggregates the rows themselves, like the pivot transform's total.
    table["Total"] = frame.groupby(index)["qty"].sum()
    return table


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    only = sys.argv[2] if len(sys.argv) > 2 else None
    if only is not None and only not in dict(LINES):
        sys.exit("usage: pandas_pivot_many.py [rows] [%s]" % "|".join(n for n, _ in LINES))
    frame = make_dataset(count)
    for name, index in LINES:
        if only is not None and name != only:
            continue
        start = time.perf_counter()
        table = pivot(frame, index)
        report(name, (time.perf_counter() - start) * 1000, "ms")
        report(name + "_rows", len(table), "rows")


if __name__ == "__main__":
    main()
