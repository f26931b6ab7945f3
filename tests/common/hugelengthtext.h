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

namespace HugeLengthText {

// `attributes` of the table, e.g. cellpadding="99999999999".
inline QString boardText(const QString &attributes)
{
    QString html = QStringLiteral("<html><body style=\" font-family:'Sans Serif'; font-size:14px;\">\n");
    for (int line = 0; line < 60; ++line)
        html += QStringLiteral("<p style=\" margin-top:0px; margin-bottom:0px;\"><span style=\" color:#ffffff;\">A note "
                               "about the reference pictures on this board, line %1.</span></p>\n")
                    .arg(line);
    return html + QStringLiteral("<table border=\"1\" ") + attributes
           + QStringLiteral("><tr><td>x</td></tr></table></body></html>");
}

inline const char *const kPadding = "cellspacing=\"2\" cellpadding=\"99999999999\"";
inline const char *const kSpacing = "cellspacing=\"99999999999\" cellpadding=\"2\"";

// Whether `doc` holds a table, and every table of it has its padding and
// spacing within bounds.
inline bool tablesWithinBounds(const QTextDocument *doc)
{
    bool any = false;
    for (QTextFrame *frame : doc->rootFrame()->childFrames()) {
        if (auto *table = qobject_cast<QTextTable *>(frame)) {
            any = true;
            const QTextTableFormat format = table->format();
            if (format.cellPadding() > RichTextLimits::kMaxGap || format.cellSpacing() > RichTextLimits::kMaxGap)
                return false;
        }
    }
    return any;
}

} // namespace HugeLengthText
