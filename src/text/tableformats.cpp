// A table as tab-separated text and as an HTML table, the forms spreadsheets
// and web pages exchange. Only the cells' text travels: no widths or heights.
// Pasted text decides the grid's size, so both readers refuse a grid above
// the table cap before making any cell; the paste then goes on as text.
#include "text/tableitem.h"

#include "text/richtextlimits.h"
#include "text/textdocument.h"

#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextTable>
#include <QThread>

#include <memory>

// Named, not anonymous: the library is built as a unity build.
namespace TableFormatsLocal {

QString tsvField(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    if (!text.isEmpty() && (text.contains(QLatin1Char('\t')) || text.contains(QLatin1Char('"')))) {
        text.replace(QStringLiteral("\""), QStringLiteral("\"\""));
        text = QLatin1Char('"') + text + QLatin1Char('"');
    }
    return text;
}

QString htmlCellText(QString text)
{
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar(0x2028), QLatin1Char('\n'));
    text = text.toHtmlEscaped();
    text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return text;
}

// The body of a document's HTML, unwrapped from its paragraph when it holds
// just one.
QString cellBody(const QString &html)
{
    const qsizetype bodyTag = html.indexOf(QLatin1String("<body"));
    if (bodyTag < 0)
        return QString();
    const qsizetype open = html.indexOf(QLatin1Char('>'), bodyTag);
    const qsizetype close = html.lastIndexOf(QLatin1String("</body>"));
    if (open < 0 || close < 0 || open >= close)
        return QString();
    QString body = html.mid(open + 1, close - open - 1).trimmed();
    if (body.startsWith(QLatin1String("<p")) && body.endsWith(QLatin1String("</p>"))) {
        const qsizetype pOpen = body.indexOf(QLatin1Char('>'));
        const qsizetype firstClose = body.indexOf(QLatin1String("</p>"), pOpen);
        if (pOpen >= 0 && firstClose == body.size() - 4)
            body = body.mid(pOpen + 1, firstClose - pOpen - 1).trimmed();
    }
    return body;
}

} // namespace TableFormatsLocal

using namespace TableFormatsLocal;

QString TableItem::toTsv() const
{
    QString out;
    for (int r = 0; r < rowCount(); ++r) {
        for (int c = 0; c < columnCount(); ++c) {
            if (c > 0)
                out += QLatin1Char('\t');
            out += tsvField(cellPlainText(r, c));
        }
        out += QLatin1Char('\n');
    }
    return out;
}

QString TableItem::toHtml() const
{
    QString out = QStringLiteral("<table border=\"1\" style=\"border-collapse:collapse\">");
    for (int r = 0; r < rowCount(); ++r) {
        out += QLatin1String("<tr>");
        for (int c = 0; c < columnCount(); ++c) {
            out += QLatin1String("<td>");
            if (cellDocument(r, c))
                out += htmlCellText(cellPlainText(r, c));
            out += QLatin1String("</td>");
        }
        out += QLatin1String("</tr>");
    }
    out += QLatin1String("</table>");
    return out;
}

TableItem *TableItem::fromTsv(const QString &text, Refusal *why)
{
    PreparedGrid grid = prepareTsv(text, defaultCellFont(), QThread::currentThread());
    if (why)
        *why = grid.refusal;
    return fromPrepared(std::move(grid));
}

TableItem::PreparedGrid TableItem::prepareTsv(const QString &text, const QFont &cellFont, QThread *owner)
{
    PreparedGrid grid;
    Refusal &refusal = grid.refusal;
    if (text.isEmpty())
        return grid;
    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    qsizetype widest = 0;
    // Rows and fields are counted as they are found, so text that would
    // make a grid above the cap is refused before it fills memory.
    const auto endRow = [&]() -> bool {
        row.append(field);
        field.clear();
        widest = std::max(widest, row.size());
        rows.push_back(std::move(row));
        row = QStringList();
        return qint64(rows.size()) <= kMaxRows && widest <= kMaxColumns
               && qint64(rows.size()) * qint64(widest) <= kMaxCells;
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar ch = text.at(i);
        if (quoted) {
            if (ch != QLatin1Char('"')) {
                field += ch;
                continue;
            }
            if (i + 1 >= size)
                break;
            if (text.at(i + 1) == QLatin1Char('"')) {
                field += QLatin1Char('"');
                ++i;
                continue;
            }
            quoted = false;
            continue; // the next character is read unquoted
        }
        if (ch == QLatin1Char('"')) {
            if (field.isEmpty())
                quoted = true;
            else
                field += ch;
        } else if (ch == QLatin1Char('\t')) {
            row.append(field);
            field.clear();
            if (row.size() > kMaxColumns) {
                refusal = Refusal::TooLarge;
                return grid;
            }
        } else if (ch == QLatin1Char('\n')) {
            if (!endRow()) {
                refusal = Refusal::TooLarge;
                return grid;
            }
        } else if (ch != QLatin1Char('\r')) {
            field += ch;
        }
    }
    if ((!field.isEmpty() || !row.isEmpty()) && !endRow()) {
        refusal = Refusal::TooLarge;
        return grid;
    }
    while (!rows.empty() && rows.back().size() == 1 && rows.back().first().isEmpty())
        rows.pop_back();
    if (rows.empty())
        return grid;
    qsizetype columns = 0;
    for (const QStringList &fields : rows)
        columns = std::max(columns, fields.size());
    if (!sizeWithinCap(qint64(rows.size()), columns)) {
        refusal = Refusal::TooLarge;
        return grid;
    }
    grid.rows = int(rows.size());
    grid.cols = int(columns);
    for (size_t r = 0; r < rows.size(); ++r) {
        for (qsizetype c = 0; c < rows[r].size(); ++c) {
            if (rows[r][c].isEmpty())
                continue;
            std::unique_ptr<QTextDocument> doc = newCellDocument(cellFont, kDefaultColWidth);
            fillPlainCell(doc.get(), RichTextLimits::capPlain(rows[r][c], RichTextLimits::kCell));
            // Not laid out here: a layout keeps the fonts of the thread that
            // made it, and a worker's go when the thread ends.
            doc->moveToThread(owner);
            grid.cells.push_back({int(r), int(c), std::move(doc)});
        }
    }
    return grid;
}

TableItem *TableItem::fromPrepared(PreparedGrid &&grid)
{
    if (grid.rows < 1 || grid.cols < 1)
        return nullptr;
    auto *table = new TableItem(grid.rows, grid.cols);
    for (PreparedCell &cell : grid.cells) {
        if (cell.row >= grid.rows || cell.col >= grid.cols || !cell.doc)
            continue;
        QTextDocument *&doc = table->cells[size_t(cell.row)][size_t(cell.col)].doc;
        delete doc;
        doc = cell.doc.release();
    }
    table->contentModified();
    return table;
}


TableItem *TableItem::fromHtml(const QString &html, Refusal *why)
{
    Refusal ignored;
    Refusal &refusal = why ? *why : ignored;
    refusal = Refusal::None;
    // HTML beyond the bounds of rich text is refused before Qt reads any of
    // it, cells beyond any grid the cap allows among them (its tags counted
    // as Qt's reader reads them; the grid itself is one level of tables and
    // its size is checked again on what Qt made of it below).
    TextDocument scratch;
    QString unused;
    constexpr qsizetype cellBound = 4 * kMaxCells;
    if (!RichTextLimits::loadHtml(&scratch, html, {RichTextLimits::kTableHtml, RichTextLimits::kTableHtml, cellBound},
                                  unused)) {
        // Too many cells is said as the grid being too large.
        const bool manyCells =
            html.size() <= 2 * RichTextLimits::kTableHtml && RichTextLimits::measure(html).cells > cellBound;
        refusal = manyCells ? Refusal::TooLarge : Refusal::TooComplex;
        return nullptr;
    }
    QTextTable *source = nullptr;
    const QList<QTextFrame *> frames = scratch.rootFrame()->childFrames();
    for (QTextFrame *frame : frames) {
        if (auto *found = qobject_cast<QTextTable *>(frame)) {
            source = found;
            break;
        }
    }
    if (!source || source->rows() < 1 || source->columns() < 1)
        return nullptr;
    if (!sizeWithinCap(source->rows(), source->columns())) {
        refusal = Refusal::TooLarge;
        return nullptr;
    }
    auto table = std::make_unique<TableItem>(source->rows(), source->columns());
    for (int r = 0; r < source->rows(); ++r) {
        for (int c = 0; c < source->columns(); ++c) {
            const QTextTableCell cell = source->cellAt(r, c);
            if (!cell.isValid())
                continue;
            QTextCursor cursor = cell.firstCursorPosition();
            cursor.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            const QTextDocumentFragment selection = cursor.selection();
            TextDocument fresh;
            QTextCursor(&fresh).insertFragment(selection);
            const QString body = cellBody(fresh.toHtml());
            if (!body.isEmpty()) {
                // Judged as a cell of its own (its lengths are already within
                // theirs: the whole table was read within the bounds above).
                table->storeCellHtml(r, c, body, true);
            } else {
                const QString plain = selection.toPlainText();
                if (!plain.isEmpty())
                    table->setCellPlainText(r, c, plain);
            }
        }
    }
    table->contentModified();
    return table.release();
}
