"""Reads the exported CSV files back with Python's csv module."""

import csv
import io
import os

from fixtures import (EARLIER_ROWS, EARLIER_TITLES, MANY_KEYS, MANY_ROWS, MIXED_ROWS,
                      MIXED_TITLES, Checker, csv_text, fixture_dir, many_row)


def read_records(path):
    with open(path, newline="", encoding="utf-8") as stream:
        return list(csv.reader(stream, strict=True))


def python_bytes(records):
    """The same records as Python's own writer lays them out: the same quoting rules."""
    out = io.StringIO(newline="")
    writer = csv.writer(out, lineterminator="\r\n", quoting=csv.QUOTE_MINIMAL)
    writer.writerows(records)
    return out.getvalue().encode("utf-8")


def main():
    check = Checker("csv")
    directory = fixture_dir()

    path = os.path.join(directory, "mixed.csv")
    raw = open(path, "rb").read()
    expected = [MIXED_TITLES] + [[csv_text(v) for v in row] for row in MIXED_ROWS]
    records = read_records(path)
    check.equal(records, expected, "mixed.csv records")
    check.true(not raw.startswith(b"\xef\xbb\xbf"), "mixed.csv starts with a byte-order mark")
    check.equal(raw, python_bytes(expected), "mixed.csv bytes")
    check.true(b'"line1\nline2"' in raw, "a line feed inside a field is kept raw")
    check.true(b'"CR LF\r\nend"' in raw, "CR LF inside a field is kept raw")
    check.true(b',"a,b",\r\n' in raw, "a comma field is quoted")
    check.true(b'"Note ""quoted"""' in raw, "quotes are doubled")
    check.true(b",  spaced  ," in raw, "spaces alone do not quote")
    check.equal(raw.count(b"\r\n"), len(expected) + 1, "CR LF count (one embedded)")

    path = os.path.join(directory, "many.csv")
    records = read_records(path)
    check.equal(len(records), MANY_ROWS + 1, "many.csv record count")
    check.equal(records[0], MANY_KEYS, "many.csv header")
    mismatches = [i for i in range(MANY_ROWS)
                  if records[i + 1] != [csv_text(v) for v in many_row(i)]]
    check.equal(mismatches[:5], [], "many.csv rows that differ")
    check.true(all(len(r) == 10 for r in records), "many.csv: ten fields per record")
    raw = open(path, "rb").read()
    check.true(raw.endswith(b"\r\n") and not raw.endswith(b"\r\n\r\n"), "no trailing empty record")

    # A failing export leaves the earlier file as it was, and writes no file where none was.
    path = os.path.join(directory, "failing.csv")
    earlier = [EARLIER_TITLES] + [[csv_text(v) for v in row] for row in EARLIER_ROWS]
    check.equal(read_records(path), earlier, "failing.csv is the earlier file")
    check.equal(open(path, "rb").read(), python_bytes(earlier), "failing.csv bytes")
    check.true(not os.path.exists(os.path.join(directory, "failing-new.csv")),
               "failing-new.csv was not created")

    path = os.path.join(directory, "single.csv")
    check.equal(open(path, "rb").read(), b'""\r\n""\r\nv\r\n', "single.csv bytes")
    check.equal(read_records(path), [[""], [""], ["v"]], "single.csv records")

    check.finish()


if __name__ == "__main__":
    main()
