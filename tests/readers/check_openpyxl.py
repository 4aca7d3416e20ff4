"""Reads the exported workbooks back with openpyxl: values, types, shape and sheet names."""

import math
import os
import warnings

import openpyxl
from openpyxl.utils import get_column_letter
from openpyxl.utils.escape import unescape

from fixtures import (CONTROL_ESCAPED, CONTROL_SHEET, CONTROL_TEXTS, CONTROL_TITLE,
                      EARLIER_ROWS, EARLIER_TITLES, LINES_ESCAPED, LINES_SHEET, LINES_TEXTS,
                      LINES_TITLE, MANY_KEYS, MANY_ROWS, MANY_SHEET, MIXED_ROWS, MIXED_SHEET,
                      MIXED_TITLES, WIDE_COLUMNS, WIDE_SHEET, Checker, fixture_dir, many_row,
                      real_text)


def load(path):
    # A file object, so that openpyxl does not judge the package by its file name (.xls).
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a reader warning counts as a failure
        with open(path, "rb") as stream:
            return openpyxl.load_workbook(stream)


def as_read(value):
    """What openpyxl gives for a value the exporter wrote."""
    if isinstance(value, float) and not math.isfinite(value):
        return real_text(value)  # written as a text: SpreadsheetML has no nan or inf
    if value == "" or value is None:
        return None
    if isinstance(value, str):
        return value.replace("\r", "_x000D_")  # handed through as written; unescape gives CR
    return value


def main():
    check = Checker("openpyxl")
    directory = fixture_dir()

    book = load(os.path.join(directory, "mixed.xlsx"))
    check.equal(book.sheetnames, [MIXED_SHEET], "mixed: sheet names")
    sheet = book.active
    check.equal((sheet.max_row, sheet.max_column), (len(MIXED_ROWS) + 1, 6), "mixed: shape")
    rows = list(sheet.iter_rows(values_only=True))
    check.equal(list(rows[0]), MIXED_TITLES, "mixed: titles")
    for number, (row, expected) in enumerate(zip(rows[1:], MIXED_ROWS), start=2):
        wanted = [as_read(v) for v in expected]
        check.equal(list(row), wanted, "mixed: row %d" % number)
        check.equal([type(v) for v in row], [type(v) for v in wanted], "mixed: types of row %d" % number)
    check.equal(sheet["C3"].value, 2.0, "2.0 is a number")
    check.true(isinstance(sheet["C3"].value, float), "2.0 reads as a real")
    check.equal(sheet["D3"].value, False, "false is a boolean")
    check.equal(sheet["B5"].data_type, "s", "the text 0 is a text")
    check.equal(sheet["A5"].data_type, "n", "the number 0 is a number")
    check.equal(unescape(sheet["E4"].value), "CR LF\r\nend", "CR LF kept")

    book = load(os.path.join(directory, "lines.xlsx"))
    check.equal(book.sheetnames, [LINES_SHEET], "lines: cleaned sheet name")
    values = [c.value for c in book.active["A"]]
    check.equal(values, ["Two_x000D_lines"] + LINES_ESCAPED, "lines: texts as stored")
    check.equal([unescape(v) for v in values], [LINES_TITLE] + LINES_TEXTS, "lines: texts unescaped")

    book = load(os.path.join(directory, "control.xlsx"))
    sheet = book.active
    check.equal(sheet.title, CONTROL_SHEET, "control: cleaned sheet name")
    # openpyxl hands the _xHHHH_ form through; its own unescape gives the original text.
    values = [c.value for c in sheet["A"]]
    check.equal(values, ["T_x0002_"] + CONTROL_ESCAPED, "control: texts as stored")
    check.equal([unescape(v) for v in values], [CONTROL_TITLE] + CONTROL_TEXTS, "control: texts unescaped")

    book = load(os.path.join(directory, "wide.xlsx"))
    sheet = book.active
    check.equal(book.sheetnames, [WIDE_SHEET], "wide: sheet name")
    check.equal((sheet.max_row, sheet.max_column), (3, WIDE_COLUMNS), "wide: shape")
    check.equal(get_column_letter(sheet.max_column), "AAA", "wide: last column letter")
    check.equal(sheet["AAA1"].value, "c702", "wide: AAA1")
    check.equal(sheet["AA2"].value, 26, "wide: AA2")
    check.equal(sheet["AAA3"].value, 1702, "wide: AAA3")
    check.equal([c.value for c in sheet[2]], list(range(WIDE_COLUMNS)), "wide: row 2")

    book = load(os.path.join(directory, "many.xls"))
    sheet = book.active
    check.equal(book.sheetnames, [MANY_SHEET], "many: cleaned sheet name")
    check.equal((sheet.max_row, sheet.max_column), (MANY_ROWS + 1, 10), "many: shape")
    rows = list(sheet.iter_rows(values_only=True))
    check.equal(list(rows[0]), MANY_KEYS, "many: titles")
    wrong = [i for i in range(MANY_ROWS) if rows[i + 1] != many_row(i)
             or [type(v) for v in rows[i + 1]] != [type(v) for v in many_row(i)]]
    check.equal(wrong[:5], [], "many: rows that differ")

    book = load(os.path.join(directory, "empty.xlsx"))
    rows = list(book.active.iter_rows(values_only=True))
    check.equal(rows, [("a", "b", "c")], "empty: the header row alone")

    book = load(os.path.join(directory, "failing.xlsx"))
    rows = list(book.active.iter_rows(values_only=True))
    check.equal(rows, [tuple(EARLIER_TITLES)] + EARLIER_ROWS, "failing: the earlier workbook")

    book = load(os.path.join(directory, "nocols.xlsx"))
    check.equal(book.sheetnames, ["Sheet1"], "nocols: default sheet name")
    check.equal([c.value for row in book.active.iter_rows() for c in row if c.value is not None], [],
                "nocols: no values")

    check.finish()


if __name__ == "__main__":
    main()
