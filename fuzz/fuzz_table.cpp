// Tables pasted from other programs: the first byte picks the form (even: an
// HTML fragment, odd: tab-separated text), the rest is the UTF-8 text. A table
// that comes out is laid out and drawn, and its own HTML form must read back
// as a table of the same grid.
#include "fuzz/fuzzsupport.h"

#include "text/tableitem.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionGraphicsItem>

#include <cstdlib>
#include <memory>

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    std::unique_ptr<TableItem> table(data[0] % 2 == 0 ? TableItem::fromHtml(text) : TableItem::fromTsv(text));
    if (!table)
        return 0;
    const QRectF box = table->boundingRect();
    QImage canvas(160, 120, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        const double side = std::max({box.width(), box.height(), 1.0});
        painter.scale(160.0 / side, 160.0 / side);
        painter.translate(-box.topLeft());
        QStyleOptionGraphicsItem option;
        table->paint(&painter, &option, nullptr);
    }
    table->toTsv();
    const std::unique_ptr<TableItem> again(TableItem::fromHtml(table->toHtml()));
    if (!again || again->rowCount() != table->rowCount() || again->columnCount() != table->columnCount())
        std::abort();
    return 0;
}
