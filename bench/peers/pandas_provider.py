"""The provider benchmark in pandas: the same data, a lower-cased substring filter over all ten
columns, a stable sort on price (descending) and stable sorts on the name texts, printed as
`name: value unit` lines.
Run with Debian's interpreter: /usr/bin/python3 bench/peers/pandas_provider.py [rows] [line]
where line, one of the sort lines (say sort_text_first_window), measures only that sort, the
first one of a fresh process."""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dataset import make_dataset, report  # noqa: E402


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def none_every_fifth_name(frame):
    """Every fifth row's name becomes none."""
    names = frame["name"].to_numpy(copy=True)
    names[::5] = None
    frame["name"] = names


def distinct_names(frame):
    """Every row gets a name of its own: "name" + a number below the row count, each once
    (104729 is a prime)."""
    count = len(frame)
    i = np.arange(count, dtype=np.int64)
    frame["name"] = np.array(["name%d" % k for k in (i * 104729 % count)], dtype=object)


PRICE_LINE = ("sort_first_window", "price", False, None)
# The text sorts, measured in this order after the other lines: each line's frame is the one
# before with its own change, as in provider_bench.
TEXT_LINES = [
    ("sort_text_first_window", "name", True, None),
    ("sort_text_nones_first_window", "name", True, none_every_fifth_name),
    ("sort_distinct_text_first_window", "name", True, distinct_names),
]


def measure_sort(frame, line):
    name, column, ascending, prepare = line
    if prepare:
        prepare(frame)
    start = time.perf_counter()
    first = frame.sort_values(column, ascending=ascending, kind="stable").iloc[0:200]
    report(name, (time.perf_counter() - start) * 1000, "ms")
    return len(first) == 200


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    if len(sys.argv) > 2:
        frame = make_dataset(count)
        for line in [PRICE_LINE] + TEXT_LINES:
            if line[0] == sys.argv[2]:
                return 0 if measure_sort(frame, line) else 1
        print("unknown line %s" % sys.argv[2], file=sys.stderr)
        return 2

    baseline = resident_bytes()
    start = time.perf_counter()
    frame = make_dataset(count)
    report("build_rows", (time.perf_counter() - start) * 1000, "ms")

    start = time.perf_counter()
    total = len(frame)
    report("total_no_filter", (time.perf_counter() - start) * 1000, "ms")
    report("total_rows", total, "rows")

    start = time.perf_counter()
    needle = "city12"
    mask = np.zeros(len(frame), dtype=bool)
    for column in frame.columns:
        texts = frame[column].astype(str)
        mask |= texts.str.lower().str.contains(needle, regex=False).to_numpy()
    window = frame[mask].iloc[0:200]
    report("filter_first_window", (time.perf_counter() - start) * 1000, "ms")
    report("filter_matches", int(mask.sum()), "rows")

    start = time.perf_counter()
    ordered = frame.sort_values("price", ascending=False, kind="stable")
    first = ordered.iloc[0:200]
    report("sort_first_window", (time.perf_counter() - start) * 1000, "ms")

    start = time.perf_counter()
    following = ordered.iloc[200:400]
    report("sort_next_window", (time.perf_counter() - start) * 1e6, "us")
    report("memory_per_row", (resident_bytes() - baseline) / count, "bytes")

    windows = all([measure_sort(frame, line) for line in TEXT_LINES])
    return 0 if len(window) and len(first) == 200 and len(following) == 200 and windows else 1


if __name__ == "__main__":
    sys.exit(main())
