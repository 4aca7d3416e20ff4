"""Reads the exported XLSX packages back with Python's zipfile and an XML parser."""

import os
import re
import xml.etree.ElementTree as ET
import zipfile

from fixtures import (CONTENT_TYPES, CONTROL_ESCAPED, CONTROL_SHEET, CONTROL_TEXTS, DECLARATION,
                      EARLIER_ROWS, ENTRIES, FILES, LINES_ESCAPED, LINES_SHEET, LINES_TEXTS,
                      MANY_ROWS, MANY_SHEET, MIXED_ROWS, MIXED_SHEET, ROOT_RELS, WIDE_COLUMNS,
                      WORKBOOK_RELS, Checker, fixture_dir)

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}
SHEET_START = DECLARATION + '<worksheet xmlns="%s"><sheetData>' % NS["m"]

# file: (sheet name as written in the attribute after XML decoding, rows, columns)
SHAPES = {
    "mixed.xlsx": (MIXED_SHEET, len(MIXED_ROWS) + 1, 6),
    "control.xlsx": (CONTROL_SHEET, len(CONTROL_TEXTS) + 1, 1),
    "lines.xlsx": (LINES_SHEET, len(LINES_TEXTS) + 1, 1),
    "wide.xlsx": ("Wide", 3, WIDE_COLUMNS),
    "many.xls": (MANY_SHEET, MANY_ROWS + 1, 10),
    "empty.xlsx": ("Sheet1", 1, 3),
    "nocols.xlsx": ("Sheet1", 3, 0),
}


def check_package(check, path, complete=True):
    name = os.path.basename(path)
    with zipfile.ZipFile(path) as archive:
        infos = archive.infolist()
        check.equal([i.filename for i in infos], ENTRIES, name + ": entries in order")
        check.equal(archive.testzip(), None, name + ": every CRC matches")
        for info in infos:
            check.equal(info.compress_type, zipfile.ZIP_DEFLATED, name + ": " + info.filename + " method")
            check.equal(info.date_time, (1980, 1, 1, 0, 0, 0), name + ": " + info.filename + " time stamp")
        parts = {i.filename: archive.read(i.filename).decode("utf-8") for i in infos}
    check.equal(parts.get(ENTRIES[0]), CONTENT_TYPES, name + ": [Content_Types].xml")
    check.equal(len(CONTENT_TYPES), 557, "content types length")
    check.equal(parts.get(ENTRIES[1]), ROOT_RELS, name + ": _rels/.rels")
    check.equal(len(ROOT_RELS), 295, "root relationships length")
    check.equal(parts.get(ENTRIES[3]), WORKBOOK_RELS, name + ": workbook relationships")
    check.equal(len(WORKBOOK_RELS), 296, "workbook relationships length")
    for part, text in parts.items():
        check.true(text.startswith(DECLARATION), name + ": " + part + " starts with the declaration")
        markup = re.sub(r'<t xml:space="preserve">.*?</t>', "", text, flags=re.S)
        check.true("\n" not in markup and "\r" not in markup, name + ": " + part + " markup has no line break")
        # XML would read a raw CR back as LF: every CR is written as _x000D_.
        check.true("\r" not in text, name + ": " + part + " holds no raw CR")
        if complete or part != ENTRIES[4]:
            try:
                ET.fromstring(text.encode("utf-8"))
            except ET.ParseError as error:
                check.true(False, "%s: %s is not well-formed: %s" % (name, part, error))
    return parts


def main():
    check = Checker("zipfile")
    directory = fixture_dir()

    for name, (sheet, rows, columns) in SHAPES.items():
        parts = check_package(check, os.path.join(directory, name))
        workbook = ET.fromstring(parts[ENTRIES[2]].encode("utf-8"))
        sheets = workbook.findall("m:sheets/m:sheet", NS)
        check.equal([s.get("name") for s in sheets], [sheet], name + ": sheet name")
        sheet_xml = parts[ENTRIES[4]]
        check.true(sheet_xml.startswith(SHEET_START), name + ": worksheet start")
        check.true(sheet_xml.endswith("</sheetData></worksheet>"), name + ": worksheet end")
        root = ET.fromstring(sheet_xml.encode("utf-8"))
        row_elements = root.findall("m:sheetData/m:row", NS)
        check.equal([r.get("r") for r in row_elements], [str(i) for i in range(1, rows + 1)],
                    name + ": row numbers")
        check.equal({len(r) for r in row_elements}, {columns}, name + ": cells per row")
        for element in ("dimension", "sheetViews", "cols", "mergeCells", "sheetFormatPr"):
            check.true(root.find("m:" + element, NS) is None, name + ": no " + element)

    # A worksheet cell of every kind, as the spreadsheet format reads it.
    parts = check_package(check, os.path.join(directory, "mixed.xlsx"))
    root = ET.fromstring(parts[ENTRIES[4]].encode("utf-8"))
    cells = {c.get("r"): c for c in root.iter("{%s}c" % NS["m"])}
    check.equal((cells["C2"].get("t"), cells["C2"].findtext("m:v", None, NS)), (None, "2.5"), "C2 number")
    check.equal((cells["D2"].get("t"), cells["D2"].findtext("m:v", None, NS)), ("b", "1"), "D2 boolean")
    check.equal(cells["A4"].findtext("m:v", None, NS), "9007199254740993", "A4 digits unchanged")
    check.equal(cells["C4"].findtext("m:v", None, NS), "1e+16", "C4 exponent form")
    check.equal(cells["C5"].findtext("m:v", None, NS), "1e-05", "C5 exponent form")
    for ref, text in (("C6", "nan"), ("C7", "inf"), ("C8", "-inf")):
        check.equal((cells[ref].get("t"), cells[ref].findtext("m:is/m:t", None, NS)),
                    ("inlineStr", text), ref + ": nan and inf are texts, not numbers")
    check.equal(len(cells["F2"]), 0, "F2 none is an empty cell")
    check.equal(len(cells["F4"]), 0, "F4 the empty text is an empty cell")
    check.equal(cells["B3"].find("m:is/m:t", NS).get("{http://www.w3.org/XML/1998/namespace}space"),
                "preserve", "xml:space on inline strings")
    check.equal(cells["B3"].findtext("m:is/m:t", None, NS), "  spaced  ", "spaces preserved")

    # CR as _x000D_, and a literal _x000D_ kept by escaping its underscore; tab and LF unchanged.
    parts = check_package(check, os.path.join(directory, "lines.xlsx"))
    root = ET.fromstring(parts[ENTRIES[4]].encode("utf-8"))
    texts = [t.text for t in root.iter("{%s}t" % NS["m"])]
    check.equal(texts, ["Two_x000D_lines"] + LINES_ESCAPED, "lines: texts as the XML reads them")

    # What XML cannot carry as _xHHHH_, and every underscore that would start such a pattern in
    # the text written (also where the next character's escape closes it) escaped itself.
    parts = check_package(check, os.path.join(directory, "control.xlsx"))
    root = ET.fromstring(parts[ENTRIES[4]].encode("utf-8"))
    texts = [t.text for t in root.iter("{%s}t" % NS["m"])]
    check.equal(texts, ["T_x0002_"] + CONTROL_ESCAPED, "control: texts as the XML reads them")

    # The failing sequence left the earlier workbook whole, and created no file where none was.
    parts = check_package(check, os.path.join(directory, "failing.xlsx"))
    root = ET.fromstring(parts[ENTRIES[4]].encode("utf-8"))
    check.equal(len(root.findall("m:sheetData/m:row", NS)), len(EARLIER_ROWS) + 1,
                "failing: the earlier rows")
    check.true(not os.path.exists(os.path.join(directory, "failing-new.xlsx")),
               "failing-new.xlsx was not created")
    # No file of an export's own is left behind, hidden ones included.
    check.equal(sorted(os.listdir(directory)), FILES, "the files in the fixture directory")

    check.finish()


if __name__ == "__main__":
    main()
