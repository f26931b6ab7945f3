// Text HTML whose table asks for a length no layout finishes with: a board
// text of about 16 KB (a note of sixty lines, then a one-cell table) with a
// cell padding or spacing of 10^11 pixels. Qt's table layout held the
// window for good on it; the reader must bring the length within bounds.
#pragma once

#include "text/richtextlimits.h"

#include <QAbstractTextDocumentLayout>
#include <QString>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTest>

#include <vector>

namespace HugeLengthText {

// The note, then `table` (the markup of a one-cell table holding "x").
inline QString boardTextHolding(const QString &table)
{
    QString html = QStringLiteral("<html><body style=\" font-family:'Sans Serif'; font-size:14px;\">\n");
    for (int line = 0; line < 60; ++line)
        html += QStringLiteral("<p style=\" margin-top:0px; margin-bottom:0px;\"><span style=\" color:#ffffff;\">A note "
                               "about the reference pictures on this board, line %1.</span></p>\n")
                    .arg(line);
    return html + table + QStringLiteral("</body></html>");
}

// `attributes` of the table, e.g. cellpadding="99999999999".
inline QString boardText(const QString &attributes)
{
    return boardTextHolding(QStringLiteral("<table border=\"1\" ") + attributes
                            + QStringLiteral("><tr><td>x</td></tr></table>"));
}

// The ways markup can write the same huge length that Qt reads (the
// length in digits, entities, a style attribute, a style sheet from a
// "data:" address; the table written with a space after '<', or inside
// elements whose content Qt reads as markup), each as a one-cell table, and
// what the notice calls the length.
struct Form
{
    const char *name;
    QString table;
    QString named;
};

inline QString digits(const QString &digit)
{
    return digit.repeated(11);
}

inline std::vector<Form> forms()
{
    const QString cell = QStringLiteral("<tr><td>x</td></tr></table>");
    const QString padding = QStringLiteral("padding");
    const QString sheet =
        QStringLiteral("data:text/css,td%7Bpadding%3A") + digits(QStringLiteral("%39")) + QStringLiteral("px%7D");
    return {
        {"padding in entities", "<table border=\"1\" cellpadding=\"" + digits("&#57;") + "\">" + cell, padding},
        {"padding in hex entities", "<table border=\"1\" cellpadding=\"" + digits("&#x39;") + "\">" + cell, padding},
        {"spacing in entities", "<table border=\"1\" cellspacing=\"" + digits("&#57;") + "\">" + cell,
         QStringLiteral("cell spacing")},
        {"cell style in entities",
         "<table border=\"1\"><tr><td style=\"padding:" + digits("&#57;") + "px\">x</td></tr></table>", padding},
        {"space after <", "< table border=\"1\" cellpadding=\"99999999999\">< tr>< td>x</td></tr></table>", padding},
        {"inside xmp", "<xmp><table border=\"1\" cellpadding=\"99999999999\">" + cell + "</xmp>", padding},
        {"inside textarea", "<textarea><table border=\"1\" cellpadding=\"99999999999\">" + cell + "</textarea>",
         padding},
        {"style sheet link",
         "<head><link rel=\"stylesheet\" type=\"text/css\" href=\"" + sheet + "\"></head><table border=\"1\">" + cell,
         padding},
        {"style sheet import", "<style>@import url(\"" + sheet + "\");</style><table border=\"1\">" + cell, padding},
    };
}

inline const char *const kPadding = "cellspacing=\"2\" cellpadding=\"99999999999\"";
inline const char *const kSpacing = "cellspacing=\"99999999999\" cellpadding=\"2\"";

// The rows of a table-driven test over those forms: "markup" (the table's)
// and "named" (what the notice calls its length), the plain padding and
// spacing first.
inline void addRows()
{
    QTest::addColumn<QString>("markup");
    QTest::addColumn<QString>("named");
    const auto plain = [](const char *attributes) -> QString {
        return QStringLiteral("<table border=\"1\" ") + QLatin1String(attributes)
               + QStringLiteral("><tr><td>x</td></tr></table>");
    };
    QTest::newRow("cell padding") << plain(kPadding) << QStringLiteral("padding");
    QTest::newRow("cell spacing") << plain(kSpacing) << QStringLiteral("cell spacing");
    for (const Form &form : forms())
        QTest::newRow(form.name) << form.table << form.named;
}

// Whether `doc` holds a table, and every table of it (nested ones too) has
// its padding and spacing within bounds, and its cells their paddings.
inline bool tablesWithinBounds(const QTextDocument *doc)
{
    bool any = false;
    std::vector<QTextFrame *> frames{doc->rootFrame()};
    while (!frames.empty()) {
        QTextFrame *frame = frames.back();
        frames.pop_back();
        const QList<QTextFrame *> children = frame->childFrames();
        frames.insert(frames.end(), children.begin(), children.end());
        auto *table = qobject_cast<QTextTable *>(frame);
        if (!table)
            continue;
        any = true;
        const QTextTableFormat format = table->format();
        if (format.cellPadding() > RichTextLimits::kMaxGap || format.cellSpacing() > RichTextLimits::kMaxGap)
            return false;
        for (int r = 0; r < table->rows(); ++r) {
            for (int c = 0; c < table->columns(); ++c) {
                const QTextTableCellFormat cell = table->cellAt(r, c).format().toTableCellFormat();
                for (const double padding :
                     {cell.leftPadding(), cell.rightPadding(), cell.topPadding(), cell.bottomPadding()}) {
                    if (padding > RichTextLimits::kMaxGap)
                        return false;
                }
            }
        }
    }
    return any;
}

} // namespace HugeLengthText
