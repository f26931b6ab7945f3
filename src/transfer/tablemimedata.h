// The clipboard data of one copied table: tab-separated text, an HTML table
// and the copied-items fragment, so that other programs get the cells and
// another window of this program gets the table itself.
#pragma once

#include <QMimeData>

class TableItem;

class TableMimeData final : public QMimeData
{
    Q_OBJECT

public:
    // An empty fragment is left out (the text forms still go).
    static TableMimeData *create(const TableItem &table, const QByteArray &fragment);
};
