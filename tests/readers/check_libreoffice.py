"""Opens the exported workbooks in LibreOffice Calc (headless) and checks what it reads.

LibreOffice converts each workbook to CSV with every text cell quoted, so that the CSV shows the
cell types: a quoted field is a text, TRUE and FALSE unquoted are booleans, and any other
unquoted field is a number. With sheet -1 it writes one file per sheet, named after the sheet.
Skipped (exit 77) only when LibreOffice is not installed.
"""

import glob
import math
import os
import shutil
import subprocess
import sys
import tempfile

from fixtures import (CONTROL_SHEET, CONTROL_TEXTS, CONTROL_TITLE, EARLIER_ROWS, EARLIER_TITLES,
                      LINES_SHEET, LINES_TEXTS, LINES_TITLE, MANY_KEYS, MANY_ROWS, MANY_SHEET,
                      MIXED_ROWS, MIXED_SHEET, MIXED_TITLES, SKIP, WIDE_COLUMNS, WIDE_SHEET,
                      Checker, fixture_dir, many_row, real_text)

# separator, quote, UTF-8, first line, no column formats, en-US, quote all texts, numbers as
# numbers, raw values (not as shown), no formulas, no trimming, every sheet to its own file
FILTER = "csv:Text - txt - csv (StarCalc):44,34,76,1,,1033,true,true,false,false,false,-1"
WORKBOOKS = ["mixed.xlsx", "control.xlsx", "lines.xlsx", "wide.xlsx", "many.xls", "empty.xlsx",
             "failing.xlsx"]


def parse(text):
    """Records of (text, quoted) fields; LibreOffice ends records with LF."""
    records, record, field, quoted, i = [], [], [], False, 0
    at_start = True
    while i < len(text):
        c = text[i]
        if at_start and c == '"':
            quoted, at_start = True, False
            i += 1
            while True:
                j = text.index('"', i)
                field.append(text[i:j])
                if text.startswith('""', j):
                    field.append('"')
                    i = j + 2
                else:
                    i = j + 1
                    break
            continue
        if c == ",":
            record.append(("".join(field), quoted))
            field, quoted, at_start = [], False, True
        elif c == "\n":
            record.append(("".join(field), quoted))
            records.append(record)
            record, field, quoted, at_start = [], [], False, True
        else:
            field.append(c)
            at_start = False
        i += 1
    if field or record:
        record.append(("".join(field), quoted))
        records.append(record)
    return records


def expected_field(value):
    """(text, quoted) as LibreOffice shows a value the exporter wrote; numbers as floats."""
    if value is None or value == "":
        return ("", False)
    if value is True:
        return ("TRUE", False)
    if value is False:
        return ("FALSE", False)
    if isinstance(value, float) and not math.isfinite(value):
        return (real_text(value), True)
    if isinstance(value, (int, float)):
        return (float(value), False)
    # A cell's line break is one paragraph break to LibreOffice: CR LF comes out as LF, while a
    # lone CR stays a CR.
    return (value.replace("\r\n", "\n"), True)


def same_field(actual, expected):
    text, quoted = actual
    if isinstance(expected[0], float):
        try:
            return not quoted and math.isclose(float(text), expected[0], rel_tol=1e-14, abs_tol=1e-300)
        except ValueError:
            return False
    return actual == expected


def compare(check, records, rows, what):
    check.equal(len(records), len(rows), what + ": row count")
    for number, (record, row) in enumerate(zip(records, rows), start=1):
        expected = [expected_field(v) for v in row]
        check.equal(len(record), len(expected), "%s: row %d column count" % (what, number))
        if not all(same_field(a, e) for a, e in zip(record, expected)):
            check.true(False, "%s: row %d: got %r, expected %r" % (what, number, record, expected))


def main():
    office = shutil.which("soffice") or shutil.which("libreoffice")
    if not office:
        print("LibreOffice is not installed: skipped")
        sys.exit(SKIP)
    check = Checker("libreoffice")
    directory = fixture_dir()
    work = tempfile.mkdtemp(prefix="corvel-export-lo-")
    try:
        profile = os.path.join(work, "profile")
        out = os.path.join(work, "out")
        os.makedirs(out)
        command = [office, "--headless", "--norestore", "-env:UserInstallation=file://" + profile,
                   "--convert-to", FILTER, "--outdir", out]
        command += [os.path.join(directory, name) for name in WORKBOOKS]
        result = subprocess.run(command, capture_output=True, text=True, timeout=240)
        check.equal(result.returncode, 0, "soffice exit status (%s)" % result.stderr.strip())

        def sheet_file(workbook, sheet):
            stem = os.path.splitext(workbook)[0]
            path = os.path.join(out, "%s-%s.csv" % (stem, sheet))
            found = glob.glob(os.path.join(glob.escape(out), glob.escape(stem) + "-*.csv"))
            check.equal([os.path.basename(p) for p in found], [os.path.basename(path)],
                        workbook + ": the one sheet, by name")
            if not os.path.exists(path):
                return []
            with open(path, encoding="utf-8", newline="") as stream:
                return parse(stream.read())

        records = sheet_file("mixed.xlsx", MIXED_SHEET)
        compare(check, records, [MIXED_TITLES] + [list(r) for r in MIXED_ROWS], "mixed")

        # LibreOffice reads SpreadsheetML's _xHHHH_ escapes back into the characters.
        records = sheet_file("control.xlsx", CONTROL_SHEET)
        compare(check, records, [[CONTROL_TITLE]] + [[t] for t in CONTROL_TEXTS], "control")

        # CR reads back as CR (CR LF as CR LF), and the sheet keeps its cleaned name.
        records = sheet_file("lines.xlsx", LINES_SHEET)
        compare(check, records, [[LINES_TITLE]] + [[t] for t in LINES_TEXTS], "lines")

        records = sheet_file("wide.xlsx", WIDE_SHEET)
        compare(check, records, [["c%d" % i for i in range(WIDE_COLUMNS)]]
                + [[r * 1000 + i for i in range(WIDE_COLUMNS)] for r in range(2)], "wide")

        records = sheet_file("many.xls", MANY_SHEET)
        compare(check, records, [MANY_KEYS] + [list(many_row(i)) for i in range(MANY_ROWS)], "many")

        records = sheet_file("empty.xlsx", "Sheet1")
        compare(check, records, [["a", "b", "c"]], "empty")

        # A failing sequence left the earlier workbook as it was.
        records = sheet_file("failing.xlsx", "Sheet1")
        compare(check, records, [EARLIER_TITLES] + [list(r) for r in EARLIER_ROWS], "failing")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    check.finish()


if __name__ == "__main__":
    main()
