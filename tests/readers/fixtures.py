"""What export_fixtures writes, spelled out for the reader checks (keep in step with it)."""

import math
import os
import sys

SKIP = 77  # CTest's SKIP_RETURN_CODE for these checks

FACE = "\U0001F600"

MIXED_TITLES = ["ID", "Name, full", "Price", "Flag", 'Note "quoted"', "Missing"]
# One tuple per record: id, name, price, flag, note, missing (None: no value).
MIXED_ROWS = [
    (1, "Alice", 2.5, True, "a,b", None),
    (-2, "  spaced  ", 2.0, False, "line1\nline2", None),
    (9007199254740993, "Grüße €" + FACE, 1e16, True, "CR LF\r\nend", ""),
    (0, "0", 0.00001, False, "<tag> & \"q\" 'a'", None),
    (42, "nan text", math.nan, True, "inf", None),
    (7, "", math.inf, False, "x", None),
    (8, "x", -math.inf, True, "y", None),
]
MIXED_SHEET = 'Data & <Report> "Q1"'

CONTROL_TITLE = "T\x02"
CONTROL_SHEET = "Ctl"  # cleaned from "Ctl\x07": control characters become spaces
CONTROL_TEXTS = ["a\x01b", "\x00", "_x0041_", "t\tab\x1f", "\ufffez", "keep_x00zz_and_x005F_",
                 "_x0041\r", "_x0041\x01", "_x00ff\uffff", "_x0041_x0042\r"]
# The same texts as SpreadsheetML writes them (_xHHHH_ for what XML cannot carry).
CONTROL_ESCAPED = ["a_x0001_b", "_x0000_", "_x005F_x0041_", "t\tab_x001F_", "_xFFFE_z",
                   "keep_x00zz_and_x005F_x005F_", "_x005F_x0041_x000D_", "_x005F_x0041_x0001_",
                   "_x005F_x00ff_xFFFF_", "_x005F_x0041_x005F_x0042_x000D_"]

LINES_TITLE = "Two\rlines"
LINES_SHEET = "Q1 plan"  # cleaned from "  'Q1\tplan'\n"
LINES_TEXTS = ["a\rb", "CR LF\r\nend", "\r", "_x000D_", "a\nb", "a\tb"]
# The same texts as SpreadsheetML writes them: CR as _x000D_, tab and LF unchanged.
LINES_ESCAPED = ["a_x000D_b", "CR LF_x000D_\nend", "_x000D_", "_x005F_x000D_", "a\nb", "a\tb"]

# failing.csv and failing.xlsx as a good export wrote them before the failing ones.
EARLIER_TITLES = ["n", "t"]
EARLIER_ROWS = [(1, "kept"), (2, "yesterday")]

# Every file export_fixtures leaves: the failing exports add none of their own.
FILES = ["control.xlsx", "empty.xlsx", "failing.csv", "failing.xlsx", "lines.xlsx", "many.csv",
         "many.xls", "mixed.csv", "mixed.xlsx", "nocols.xlsx", "single.csv", "wide.xlsx"]

WIDE_COLUMNS = 703
WIDE_SHEET = "Wide"

MANY_ROWS = 2000
MANY_KEYS = ["id", "city", "kind", "qty", "price", "flag", "name", "day", "score", "note"]
MANY_SHEET = "sales 2024   all"  # cleaned from "  sales/2024: [all]  "


def many_row(i):
    return (i, "city%d" % (i * 7919 % 1000), "abcd"[i % 4], i * 31 % 97, (i * 17 % 1000) / 4.0,
            i % 3 == 0, "name%d" % (i * 104729 % 100000), i % 365, i * 13 % 1001 - 500,
            "n%d" % (i % 50))


def real_text(value):
    """The text form of a real, as the exporter writes it (Python's repr rules)."""
    return repr(float(value))


def csv_text(value):
    if value is None:
        return ""
    if value is True:
        return "TRUE"
    if value is False:
        return "FALSE"
    if isinstance(value, float):
        return real_text(value)
    return str(value)


DECLARATION = '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
HOST = "http://schemas.openxmlformats.org"
CONTENT_TYPES = (
    DECLARATION + '<Types xmlns="' + HOST + '/package/2006/content-types">'
    '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
    '<Default Extension="xml" ContentType="application/xml"/>'
    '<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
    '<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
    '</Types>')
ROOT_RELS = (
    DECLARATION + '<Relationships xmlns="' + HOST + '/package/2006/relationships">'
    '<Relationship Id="rId1" Type="' + HOST + '/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/>'
    '</Relationships>')
WORKBOOK_RELS = (
    DECLARATION + '<Relationships xmlns="' + HOST + '/package/2006/relationships">'
    '<Relationship Id="rId1" Type="' + HOST + '/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>'
    '</Relationships>')
ENTRIES = ["[Content_Types].xml", "_rels/.rels", "xl/workbook.xml", "xl/_rels/workbook.xml.rels",
           "xl/worksheets/sheet1.xml"]

WORKBOOKS = ["mixed.xlsx", "control.xlsx", "lines.xlsx", "wide.xlsx", "many.xls", "empty.xlsx",
             "nocols.xlsx"]


class Checker:
    """Collects failures so that one run reports all of them."""

    def __init__(self, name):
        self.name = name
        self.failures = []

    def equal(self, actual, expected, what):
        if actual != expected:
            self.failures.append("%s: got %r, expected %r" % (what, actual, expected))

    def true(self, condition, what):
        if not condition:
            self.failures.append(what)

    def finish(self):
        for failure in self.failures:
            print("FAIL " + failure)
        print("%s: %d failure(s)" % (self.name, len(self.failures)))
        sys.exit(1 if self.failures else 0)


def fixture_dir():
    return sys.argv[1] if len(sys.argv) > 1 else os.getcwd()
