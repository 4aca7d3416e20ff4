// Writes the files that the reader checks (check_*.py) read back with readers written elsewhere:
// Python's csv and zipfile modules, openpyxl and LibreOffice. The expected contents are spelled
// out in fixtures.py; keep the two in step.
//
//   export_fixtures <output directory>

#include "corvel/datatable/export.h"
#include "corvel/errors.h"

#include <QDir>
#include <QString>

#include <cmath>
#include <cstdio>

using namespace corvel;
using norvane::ColumnDefinition;

namespace {

// Builds the text from single UTF-16 units, so it can hold what is awkward in a literal: a NUL, a
// control character, a noncharacter such as 0xFFFE, or the two halves of a surrogate pair.
QString chars(std::initializer_list<char16_t> units)
{
    QString s;
    for (char16_t u : units)
        s.append(QChar(u));
    return s;
}

// The labels hold a comma and double quotes, which a CSV header has to quote. "missing" is last,
// and only two of the rows below have a value under that key.
ExportColumns mixedColumns()
{
    return {ColumnDefinition("id", "ID"),          ColumnDefinition("name", "Name, full"),
            ColumnDefinition("price", "Price"),    ColumnDefinition("flag", "Flag"),
            ColumnDefinition("note", "Note \"quoted\""), ColumnDefinition("missing", "Missing")};
}

// Null, empty and absent are different inputs here: "missing" is a null QVariant in the first row,
// an empty text in the third, and not a key at all in the others. 9007199254740993 is 2^53 + 1,
// which a double cannot hold: an integer sent through a double would come back as
// 9007199254740992.
RowList mixedRows()
{
    // One character outside the Basic Multilingual Plane, U+1F600, as its surrogate pair: two
    // QChars that must stay together when the text is encoded.
    const QString face = chars({0xD83D, 0xDE00});
    return {
        RowRecord{{"id", 1}, {"name", "Alice"}, {"price", 2.5}, {"flag", true}, {"note", "a,b"},
                  {"missing", QVariant()}},
        RowRecord{{"id", -2}, {"name", "  spaced  "}, {"price", 2.0}, {"flag", false},
                  {"note", "line1\nline2"}},
        RowRecord{{"id", qint64(9007199254740993)}, {"name", QStringLiteral("Grüße €") + face},
                  {"price", 1e16}, {"flag", true}, {"note", "CR LF\r\nend"}, {"missing", ""}},
        RowRecord{{"id", 0}, {"name", "0"}, {"price", 0.00001}, {"flag", false},
                  {"note", "<tag> & \"q\" 'a'"}},
        RowRecord{{"id", 42}, {"name", "nan text"}, {"price", std::nan("")}, {"flag", true},
                  {"note", "inf"}},
        RowRecord{{"id", 7}, {"name", ""}, {"price", HUGE_VAL}, {"flag", false}, {"note", "x"}},
        RowRecord{{"id", 8}, {"name", "x"}, {"price", -HUGE_VAL}, {"flag", true}, {"note", "y"}},
    };
}

// Texts that XML 1.0 cannot carry, and texts that look like SpreadsheetML's escapes.
RowList controlRows()
{
    // "_x00zz_" is not four hexadecimal digits and so only resembles an escape, while "_x005F_"
    // has the full pattern. The tab in the fourth row is allowed in XML 1.0; the 0x1F after it is
    // not.
    return {
        RowRecord{{"text", chars({u'a', 0x01, u'b'})}},
        RowRecord{{"text", chars({0x00})}},
        RowRecord{{"text", QStringLiteral("_x0041_")}},
        RowRecord{{"text", chars({u't', u'\t', u'a', u'b', 0x1F})}},
        RowRecord{{"text", chars({0xFFFE, u'z'})}},
        RowRecord{{"text", QStringLiteral("keep_x00zz_and_x005F_")}},
        // Digits whose pattern the next character's own escape would close.
        RowRecord{{"text", QStringLiteral("_x0041\r")}},
        RowRecord{{"text", chars({u'_', u'x', u'0', u'0', u'4', u'1', 0x01})}},
        RowRecord{{"text", chars({u'_', u'x', u'0', u'0', u'f', u'f', 0xFFFF})}},
        RowRecord{{"text", QStringLiteral("_x0041_x0042\r")}},
    };
}

// The benchmark rows' shape: ten columns of numbers, texts and booleans.
RowList datasetRows(int count)
{
    // The values below are matched to these keys by position, so a change to the order here needs
    // the same change there.
    const RecordKeys keys({"id", "city", "kind", "qty", "price", "flag", "name", "day", "score", "note"});
    RowList rows;
    for (qint64 i = 0; i < count; ++i) {
        // Each value depends on i alone, so a reader can compute the same rows. For i = 3:
        // city757, d, 93, 12.75, true, name14187, 3, -461, n3. Prices are quarters, which a double
        // holds exactly.
        rows.append(RowRecord(keys, {i, QStringLiteral("city%1").arg(i * 7919 % 1000),
                                     QString(QLatin1Char("abcd"[i % 4])), qint64(i * 31 % 97),
                                     double(i * 17 % 1000) / 4.0, i % 3 == 0,
                                     QStringLiteral("name%1").arg(i * 104729 % 100000),
                                     qint64(i % 365), qint64(i * 13 % 1001) - 500,
                                     QStringLiteral("n%1").arg(i % 50)}));
    }
    return rows;
}

// Uses each key as its own label, so the header row of the file repeats the keys.
ExportColumns keyColumns(const QStringList &keys)
{
    ExportColumns columns;
    for (const QString &key : keys)
        columns.append(ColumnDefinition(key, key));
    return columns;
}

// Carriage returns, which XML would read back as line feeds unless escaped.
RowList lineRows()
{
    // The fourth text is literally "_x000D_", the escape's own spelling of a carriage return: it
    // must come back as seven characters, unlike the real carriage return before it.
    return {RowRecord{{"text", "a\rb"}}, RowRecord{{"text", "CR LF\r\nend"}},
            RowRecord{{"text", "\r"}},   RowRecord{{"text", "_x000D_"}},
            RowRecord{{"text", "a\nb"}}, RowRecord{{"text", "a\tb"}}};
}

// What a good export wrote before: the failing exports below must leave it as it is.
RowList earlierRows()
{
    return {RowRecord{{"n", 1}, {"t", "kept"}}, RowRecord{{"n", 2}, {"t", "yesterday"}}};
}

// The counter lives in the closure, so each call makes a sequence of its own. With count 10 it
// hands out n = 1 to 10 (r1 to r10) and throws on the eleventh pull; it never reports a normal
// end.
RowStream failingAfter(int count)
{
    return RowStream([count, i = 0]() mutable -> std::optional<RowRecord> {
        if (i == count)
            throw ValueError(QStringLiteral("fetch failed"));
        ++i;
        return RowRecord{{"n", i}, {"t", QStringLiteral("r%1").arg(i)}};
    });
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: export_fixtures <output directory>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    // mkpath() also succeeds when the directory is already there, so a second run into the same
    // place works.
    if (!QDir().mkpath(dir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    const auto at = [&](const char *name) { return dir.filePath(QString::fromLatin1(name)); };
    try {
        export_table(at("mixed.csv"), mixedColumns(), mixedRows());
        // The last argument holds an ampersand, angle brackets and double quotes, all of which
        // have a meaning in XML.
        export_table(at("mixed.xlsx"), mixedColumns(), mixedRows(), QString(),
                     QStringLiteral("Data & <Report> \"Q1\""));
        export_xlsx(at("lines.xlsx"), {ColumnDefinition("text", "Two\rlines")}, lineRows(),
                    QStringLiteral("  'Q1\tplan'\n"));
        // Here the column's label and the last argument carry control characters too, not just the
        // cells.
        export_xlsx(at("control.xlsx"), {ColumnDefinition("text", chars({u'T', 0x02}))},
                    controlRows(), chars({u'C', u't', u'l', 0x07}));

        // Column letters run A to Z (26) and AA to ZZ (676), 702 in all, so the 703rd column is
        // the first with three letters, AAA.
        ExportColumns wide;
        for (int i = 0; i < 703; ++i)
            wide.append(ColumnDefinition(QStringLiteral("k%1").arg(i), QStringLiteral("c%1").arg(i)));
        RowList wideRows;
        for (int r = 0; r < 2; ++r) {
            RowRecord row;
            // Because i stays below 1000, no two cells share a value: row 1, column 702 holds
            // 1702, and a misplaced cell shows.
            for (int i = 0; i < 703; ++i)
                row.setValue(QStringLiteral("k%1").arg(i), r * 1000 + i);
            wideRows.append(row);
        }
        export_xlsx(at("wide.xlsx"), wide, wideRows, QStringLiteral("Wide"));

        const RowList many = datasetRows(2000);
        const ExportColumns manyColumns = keyColumns(
            {"id", "city", "kind", "qty", "price", "flag", "name", "day", "score", "note"});
        export_csv(at("many.csv"), manyColumns, many);
        // Excel does not allow the slash, colon and square brackets of this text in a sheet name.
        export_table(at("many.xls"), manyColumns, many, QString(), QStringLiteral("  sales/2024: [all]  "));

        // Two empty shapes: columns without rows, then rows without columns.
        export_xlsx(at("empty.xlsx"), keyColumns({"a", "b", "c"}), RowList());
        export_xlsx(at("nocols.xlsx"), ExportColumns(), RowList{RowRecord{{"a", 1}}, RowRecord()});
        // With a single column, a null leaves a record whose only field is empty, which in CSV is
        // easily taken for a blank line. The header's label is empty as well.
        export_csv(at("single.csv"), {ColumnDefinition("a", "")},
                   RowList{RowRecord{{"a", QVariant()}}, RowRecord{{"a", "v"}}});
        // These two must succeed before the loop below runs, since it exports over the same two
        // names.
        export_table(at("failing.csv"), keyColumns({"n", "t"}), earlierRows());
        export_table(at("failing.xlsx"), keyColumns({"n", "t"}), earlierRows());
    } catch (const Error &error) {
        std::fprintf(stderr, "export failed: %s\n", error.what());
        return 1;
    }

    // The sequences that fail after ten records, over the earlier files and where no file is:
    // the error is expected here.
    for (const char *name : {"failing.csv", "failing.xlsx", "failing-new.csv", "failing-new.xlsx"}) {
        // Each name has its own try, so one expected error does not end the loop. Only ValueError
        // counts as expected; an exception of an unrelated type would leave main().
        try {
            export_table(at(name), keyColumns({"n", "t"}), failingAfter(10));
            std::fprintf(stderr, "%s: the failing sequence did not fail\n", name);
            return 1;
        } catch (const ValueError &) {
        }
    }
    return 0;
}
