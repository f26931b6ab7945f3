// Undo steps of tables: creating one, and the edits of a table's cells and
// structure. The table does the work (its operations refresh it); a step
// holds a plain pointer to its table and does nothing when it is null. They
// hold no pictures, so they take no part in the undo budget, and none merges.
//
// Steps whose change the canvas has already made when it pushes them (a cell
// edit, a border drag, a drawn table) skip their first redo.
#pragma once

#include <QList>
#include <QString>
#include <QUndoCommand>

#include <vector>

class BoardHost;
class TableItem;

// A table drawn with the table tool; it is in the scene when pushed. While
// undone the step owns the table and deletes it with itself.
class CreateTableCommand final : public QUndoCommand
{
public:
    CreateTableCommand(BoardHost *host, TableItem *table, QUndoCommand *parent = nullptr);
    ~CreateTableCommand() override;
    void undo() override;
    void redo() override;

private:
    BoardHost *host;
    TableItem *table;
    bool skip = true;
    bool owned = false;
};

class EditTableCellCommand final : public QUndoCommand
{
public:
    EditTableCellCommand(TableItem *table, int row, int col, const QString &oldHtml, const QString &newHtml,
                         QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
    int row;
    int col;
    QString oldHtml;
    QString newHtml;
    bool skip = true;
};

class AddTableColumnCommand final : public QUndoCommand
{
public:
    explicit AddTableColumnCommand(TableItem *table, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
};

class AddTableRowCommand final : public QUndoCommand
{
public:
    explicit AddTableRowCommand(TableItem *table, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
};

class InsertTableRowCommand final : public QUndoCommand
{
public:
    InsertTableRowCommand(TableItem *table, int index, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
    int index;
};

class InsertTableColumnCommand final : public QUndoCommand
{
public:
    InsertTableColumnCommand(TableItem *table, int index, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
    int index;
};

// Removes the last row; built before the table changes, as it reads the row.
class RemoveTableRowCommand final : public QUndoCommand
{
public:
    explicit RemoveTableRowCommand(TableItem *table, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
    double height = 0.0;
    QList<QString> cells;
};

class RemoveTableColumnCommand final : public QUndoCommand
{
public:
    explicit RemoveTableColumnCommand(TableItem *table, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
    double width = 0.0;
    QList<QString> cells;
};

// Deletes a run of rows. Only the rows that exist are recorded, and redo
// removes exactly those, so undo puts back exactly what redo took.
class RemoveTableRowsCommand final : public QUndoCommand
{
public:
    RemoveTableRowsCommand(TableItem *table, int first, int count, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
    int first;
    int count;
    std::vector<double> heights;
    std::vector<double> floors;
    std::vector<QList<QString>> cells;
    bool applied = false;
};

class RemoveTableColumnsCommand final : public QUndoCommand
{
public:
    RemoveTableColumnsCommand(TableItem *table, int first, int count, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
    int first;
    int count;
    std::vector<double> widths;
    std::vector<QList<QString>> cells;
    bool applied = false;
};

class ResizeTableColumnCommand final : public QUndoCommand
{
public:
    ResizeTableColumnCommand(TableItem *table, int col, double oldWidth, double newWidth,
                             QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
    int col;
    double oldWidth;
    double newWidth;
    bool skip = true;
};

// Manual row floors: 0 or less means the row's height follows its content.
class ResizeTableRowCommand final : public QUndoCommand
{
public:
    ResizeTableRowCommand(TableItem *table, int row, double oldFloor, double newFloor, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;

private:
    TableItem *table;
    int row;
    double oldFloor;
    double newFloor;
    bool skip = true;
};
