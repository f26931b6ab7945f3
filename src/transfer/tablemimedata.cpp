/*
 * Fills the clipboard forms at once, so later table edits leave the copy unchanged.
 */
#include "transfer/tablemimedata.h"

#include "text/tableitem.h"
#include "transfer/tvxfragment.h"

TableMimeData *TableMimeData::create(const TableItem &table, const QByteArray &fragment)
{
    // Unparented: the caller owns it.
    auto *mime = new TableMimeData;
    mime->setText(table.toTsv());
    mime->setHtml(table.toHtml());
    if (!fragment.isEmpty())
        mime->setData(QLatin1String(TvxFragment::kMimeType), fragment);
    return mime;
}
