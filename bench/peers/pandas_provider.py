"""The provider benchmark in pandas: the same data, a lower-cased substring filter over all ten
columns, and a stable sort on price (descending), printed as `name: value unit` lines.
Run with Debian's interpreter: /usr/bin/python3 bench/peers/pandas_provider.py [rows]"""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dataset import make_dataset, report  # noqa: E402


def resident_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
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
    return 0 if len(window) and len(first) == 200 and len(following) == 200 else 1


if __name__ == "__main__":
    sys.exit(main())
