"""Peer: the benchmark data set written with pandas' DataFrame.to_csv.

The frame is the shared benchmark data set (dataset.py); only to_csv is timed.

    /usr/bin/python3 pandas_export.py [rows] [output path]
"""

import os
import sys
import time

from dataset import make_dataset, report


def status_kib(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        return True
    except OSError:
        return False


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 1000000
    path = sys.argv[2] if len(sys.argv) > 2 else "/tmp/corvel_peer_pandas.csv"
    frame = make_dataset(count)
    peak_reset = reset_peak()
    before = status_kib("VmRSS:") if peak_reset else status_kib("VmHWM:")
    start = time.perf_counter()
    frame.to_csv(path, index=False)
    seconds = time.perf_counter() - start
    peak = status_kib("VmHWM:") - before
    report("pandas_to_csv_seconds", seconds, "s")
    report("pandas_to_csv_peak_above_data", peak / 1024.0, "MiB")
    os.remove(path)


if __name__ == "__main__":
    main()
