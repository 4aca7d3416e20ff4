"""The benchmark data set of bench/dataset.h, built as a pandas DataFrame."""

import numpy as np
import pandas as pd


def make_dataset(count):
    i = np.arange(count, dtype=np.int64)
    cities = np.array(["city%d" % k for k in range(1000)], dtype=object)
    names = np.array(["name%d" % k for k in range(100000)], dtype=object)
    notes = np.array(["n%d" % k for k in range(50)], dtype=object)
    kinds = np.array(["a", "b", "c", "d"], dtype=object)
    return pd.DataFrame({
        "id": i,
        "city": cities[i * 7919 % 1000],
        "kind": kinds[i % 4],
        "qty": i * 31 % 97,
        "price": (i * 17 % 1000) / 4.0,
        "flag": i % 3 == 0,
        "name": names[i * 104729 % 100000],
        "day": i % 365,
        "score": (i * 13 % 1001) - 500,
        "note": notes[i % 50],
    })


def report(name, value, unit):
    print("%s: %.6g %s" % (name, value, unit), flush=True)
