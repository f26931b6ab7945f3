// A table on the board: a grid of rows and columns whose cells hold rich text,
// drawn as a dark box with grey grid lines. Cells get a document only when
// they first get content or are edited, so big empty tables cost little.
// Row heights follow the cells' content (at least 30, or a manual floor the
// user dragged); column widths are set by the user.
//
// The table never records undo steps itself: structure changes the user asks
// for (edge buttons, strip deletion) and finished border drags are reported
// by signals, and the canvas turns them into steps. Cell editing is started
// and ended by the canvas; between the two the item takes keys and mouse.
//
// Every cell document is a TextDocument, so HTML from boards, fragments and
// the clipboard can never make a cell read a file.
#pragma once

#include "items/movableimageitem.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QPainter;
class QFont;
class QJsonArray;
class QMimeData;
class QThread;
class QThreadPool;
template<typename T>
class QFuture;
class QTextCursor;
class QTextDocument;
class QTimer;
class SteppedLayout;

class TableItem final : public QObject, public MovableImageItem
{
    Q_OBJECT

public:
    enum { Type = ItemType::Table };

    static constexpr double kDefaultColWidth = 54.0;
    static constexpr double kDefaultRowHeight = 30.0;
    // Smallest column width and smallest manual row floor.
    static constexpr double kMinSize = 16.0;

    // The largest grid a table read from outside (a board, a fragment, the
    // clipboard) may ask for; a record or a paste above it makes no table.
    static constexpr int kMaxRows = 1000;
    static constexpr int kMaxColumns = 1000;
    static constexpr qint64 kMaxCells = 100000;
    static bool sizeWithinCap(qint64 rows, qint64 columns);
    // Whether a stored record's cells (rows of HTML strings) hold no more
    // than one table may: RichTextLimits::kTableHtml characters in all,
    // beyond each cell's allowance for its document header.
    static bool storedContentWithinCap(const QJsonArray &cells);

    // What a press on an edge-bar button hits.
    enum Button { NoButton = 0, ColumnPlus = 1, ColumnMinus = 2, RowPlus = 3, RowMinus = 4 };
    // A border under a point: kind 0 none, 1 the right edge of column
    // `index`, 2 the bottom edge of row `index`.
    struct Divider
    {
        int kind = 0;
        int index = -1;
    };
    // Strip selections: whole rows or whole columns picked by dragging
    // across cells while editing.
    enum StripKind { NoStrip = 0, RowStrip = 1, ColumnStrip = 2 };

    TableItem(int rows, int cols, QGraphicsItem *parent = nullptr);
    // A copy for cloning: sizes, colours and every cell's content (each in a
    // document of its own); not editing, no selection, not in a scene.
    TableItem(const TableItem &other);
    ~TableItem() override;

    // QGraphicsItem
    int type() const override { return Type; }
    QRectF boundingRect() const override { return bounds; }
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;

    bool isTableItem() const override { return true; }
    // The whole raster at once.
    QImage renderToImage(double scale) const override;
    // For the board view, the raster of a table with more than
    // kRasterStepCells cells with content, or more than kRasterStepChars
    // characters in them, is drawn in steps, between which the window runs
    // its events: each step draws rows until it has drawn that many cells
    // or taken kRasterStepMs; a row whose cells hold more than
    // kRasterBandChars characters is drawn in slices of its height, each
    // of which draws about that many. Until the new raster is whole,
    // the last whole one stands in (the first time, the table's box alone);
    // once it is whole the content generation moves on, so that the
    // view takes it. A raster begun goes on to its end while the content
    // changes (the next one shows the change), so a table edited all the
    // time still shows its edits.
    QImage viewRaster(double scale) const override;
    qint32 contentGeneration() const override { return qint32(generation + rasterTurns); }
    // Whether a raster for the view is still being drawn.
    bool isRasterPending() const { return !work.image.isNull(); }
    static constexpr int kRasterStepCells = 2000;
    static constexpr qsizetype kRasterStepChars = 32 * 1024;
    static constexpr qsizetype kRasterBandChars = 2048;
    static constexpr int kRasterStepMs = 20;
    // Whether the cell's layout is whole: a cell of more than
    // SteppedLayout::kLongCellChars characters is laid out in steps after a
    // long paste or when its content is set (its row's height is estimated
    // from what is laid out meanwhile, and only that is drawn).
    bool isCellLaidOut(int row, int col) const;

    // ---- Grid ----
    int rowCount() const { return int(rowHeights.size()); }
    int columnCount() const { return int(columnWidths.size()); }
    double columnWidth(int col) const;
    double rowHeight(int row) const;
    double manualRowFloor(int row) const;
    // Width and height of the cell area.
    double gridWidth() const;
    double gridHeight() const;

    // ---- Cells ----
    // The cell's document, made on first use; null outside the grid.
    QTextDocument *ensureDoc(int row, int col);
    // The existing document or null.
    QTextDocument *cellDocument(int row, int col) const;
    // The cell's HTML; empty for a cell without a document.
    QString cellHtml(int row, int col) const;
    QString cellPlainText(int row, int col) const;
    void setCellHtml(int row, int col, const QString &html);
    // Without the refresh, for callers that fill many cells and then call
    // contentModified() once: the cell's plain text or HTML in the cells'
    // text colour, and stored HTML as a board record holds it. Stored HTML
    // beyond the bounds of one cell (RichTextLimits) keeps only its plain
    // text, in the cells' colour; the reduction is counted and the answer
    // is false. With `inCellColour` (pasted HTML) the rich text too takes
    // the cells' colour.
    void setCellPlainText(int row, int col, const QString &text);
    void loadCellHtml(int row, int col, const QString &html);
    bool storeCellHtml(int row, int col, const QString &html, bool inCellColour = false);
    // storeCellHtml() for every cell of a stored record (rows of HTML
    // strings): the cells are read (parsed, never laid out) in parallel on
    // the pool's threads and laid out here, on the item's thread, then the
    // refresh of contentModified(). Returns how many cells were reduced.
    int storeCellsHtml(const QJsonArray &stored);
    // The same for a caller whose thread goes on while the pool reads (a
    // board of many thousand cells takes seconds): this thread lays out the
    // rows read so far in slices of about kLayoutSliceMs while the pool reads
    // on, and calls `answer` with the reading between slices and whenever it
    // waits for rows (`idle` then: no row is ready to be laid out, so the
    // answer may wait for an event, the reading's progress being one). The
    // answer runs the thread's events and returns true to go on, or false
    // to give the reading up. Given up, the reading is cancelled, the rows
    // already being read finish (with `answer` still called meanwhile, its
    // result no longer counting), what was read is deleted later from the
    // event loop, the cells stay as they were, nothing is refreshed, and the
    // result is false.
    using CellsAnswer = std::function<bool(QFuture<void> reading, bool idle)>;
    bool storeCellsHtml(const QJsonArray &stored, const CellsAnswer &answer);
    static constexpr int kLayoutSliceMs = 20;
    // The pool stored cells are read on: one thread short of the cores, so
    // that the painter's own helpers on the global pool never wait behind
    // the cells while the window draws. It hands back parsed documents
    // only: a layout keeps the font engines of the thread that made it, and
    // a pool thread's font cache goes when the idle thread ends.
    static QThreadPool *cellReadingPool();

    // ---- Structure (each refreshes the table unless it does nothing) ----
    void appendColumn(double width);
    void appendRow(double height);
    void removeLastColumn();
    void removeLastRow();
    void insertColumns(int at, const std::vector<double> &widths, const std::vector<QList<QString>> &cellsHtml);
    void insertRows(int at, const std::vector<double> &heights, const std::vector<double> &floors,
                    const std::vector<QList<QString>> &cellsHtml);
    void removeColumns(int start, int count);
    void removeRows(int start, int count);
    void resizeColumn(int col, double width);
    void resizeRow(int row, double floor);
    // A stored record's column widths and manual row floors, from the first
    // column and row on, each taken as resizeColumn() and resizeRow() take
    // it, with one refresh: one at a time, each refresh goes over the grid.
    void setStoredSizes(const std::vector<double> &widths, const std::vector<double> &floors);
    void setDimensions(int rows, int cols);

    // ---- Geometry, in item coordinates; the cells span (0,0)-(W,H) ----
    QRectF cellRect(int row, int col) const;
    QRectF cellInnerRect(int row, int col) const;
    bool cellAtPoint(const QPointF &p, int *row, int *col) const;
    Divider hitDivider(const QPointF &p) const;
    int hitButton(const QPointF &p) const;
    int cursorPosAtPoint(int row, int col, const QPointF &p) const;
    QRectF columnBarRect() const { return colBarRect; }
    QRectF rowBarRect() const { return rowBarRectValue; }
    bool columnBarVisible() const { return colBarVisible; }
    bool rowBarVisible() const { return rowBarVisibleValue; }

    // Recomputes the row heights and the box, bumps the content generation,
    // repaints and announces the change.
    void contentModified();

    // ---- Editing (see tableitemediting.cpp) ----
    void startEditing(int row, int col, const QPointF *itemPoint);
    void stopEditing();
    void moveToCell(int row, int col, bool caretAtEnd);
    void restartCursorBlink();
    void clearCellSelection();
    void deleteCellSelection();
    void clearStripSelection();
    bool copyToClipboard() const;
    bool pasteFromClipboard();
    // What the clipboard held, read elsewhere (another program's clipboard
    // is read off the GUI thread): its text goes into the edited cell as
    // pasteFromClipboard() puts the clipboard's.
    bool pasteRead(const QMimeData &data);

    bool isEditing() const { return editing; }
    int editingRow() const { return editRow; }
    int editingColumn() const { return editCol; }
    int cursorPosition() const { return cursorPos; }
    int selectionAnchor() const { return selAnchor; }
    int selectionEnd() const { return selEnd; }
    bool hasCellSelection() const { return selAnchor >= 0 && selAnchor != selEnd; }
    int stripSelectionKind() const { return stripKind; }
    int stripSelectionStart() const { return stripStart; }
    int stripSelectionEnd() const { return stripEnd; }
    bool isCaretVisible() const { return caretVisible; }
    // The caret's line in item coordinates (zero wide); empty when not editing.
    QRectF caretRect() const;
    // Whether the cell edit does something with this key, so that a
    // shortcut of the window bound to it must not take it.
    bool usesKey(const QKeyEvent &event) const;
    // Whether the key opens a menu of the window the table is shown in.
    bool opensWindowMenu(const QKeyEvent &event) const;

    // ---- Text forms (see tableformats.cpp) ----
    QString toTsv() const;
    QString toHtml() const;
    // A new table (owned by the caller, in no scene), or null for text that
    // gives no cell, a grid above the cap (`why` = TooLarge) or HTML beyond
    // the bounds of rich text (TooComplex).
    enum class Refusal { None, TooLarge, TooComplex };
    static TableItem *fromTsv(const QString &text, Refusal *why = nullptr);
    static TableItem *fromHtml(const QString &html, Refusal *why = nullptr);

    // fromTsv() in two halves, for a long paste whose cells are read on a
    // worker thread: prepareTsv() parses the text and makes the cells'
    // documents (any thread; they belong to `owner`'s thread, and nothing
    // lays them out there), and fromPrepared() makes the table of them on
    // the GUI thread, which lays them out. An empty grid (rows 0) means no
    // table, with `refusal` saying why.
    struct PreparedCell
    {
        int row = 0;
        int col = 0;
        std::unique_ptr<QTextDocument> doc;
    };
    struct PreparedGrid
    {
        int rows = 0;
        int cols = 0;
        Refusal refusal = Refusal::None;
        std::vector<PreparedCell> cells;
    };
    static PreparedGrid prepareTsv(const QString &text, const QFont &cellFont, QThread *owner);
    static TableItem *fromPrepared(PreparedGrid &&grid);
    // The font of new cells; read on the GUI thread for prepareTsv().
    static QFont defaultCellFont();
    // The one colour of the cells' text.
    static QColor cellTextColor();

signals:
    void contentChanged();
    void cellChanged(int oldRow, int oldCol, int newRow, int newCol);
    void editingFinished();
    void structureChangeRequested(int op);
    void columnResized(int col, double oldWidth, double newWidth);
    void rowResized(int row, double oldManualFloor, double newManualFloor);
    // Around a border drag: the resize it makes arrives between the two.
    void structuralDragBegan();
    void structuralDragEnded();
    void stripDeleteRequested(bool isRows, int start, int count);

protected:
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void hoverMoveEvent(QGraphicsSceneHoverEvent *event) override;
    void hoverLeaveEvent(QGraphicsSceneHoverEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool sceneEvent(QEvent *event) override;
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;

private:
    struct CellData
    {
        QTextDocument *doc = nullptr;
    };

    // The paste's own steps: whether the board is locked, and the data's
    // text into the edited cell.
    bool boardLocked() const;
    bool pasteText(const QMimeData *data);

    void setUpTable();
    bool readStoredCells(const QJsonArray &stored, const CellsAnswer &answer, int &reduced);
    // A cell's empty document as ensureDoc() makes it, on any thread.
    static std::unique_ptr<QTextDocument> newCellDocument(const QFont &font, double columnWidth);
    // Plain text in the cells' colour.
    static void fillPlainCell(QTextDocument *doc, const QString &text);
    void recomputeBounds();
    // The tallest content of the row's cells; `measured` gives it for some
    // columns (in increasing order) in place of their documents.
    double contentHeight(int row, const std::vector<std::pair<int, double>> &measured);
    double heightOfRow(int row, double content) const;
    // The box and the edge bars from the row heights and column widths.
    void updateBox();
    void recomputeBarRects(double width, double height);
    void resizeCellGrid(int rows, int cols);
    // Draws rows [fromRow, toRow) of the cells, and whatever else of the
    // table lies in the painter's clip (all of it without a clip).
    void drawContent(QPainter *painter, int fromRow, int toRow) const;
    int filledCellCount() const;
    // Characters of the cells with content: those of one row, of all.
    qsizetype rowCharacters(int row) const;
    qsizetype contentCharacters() const;

    // A raster of the table in the making.
    struct Raster
    {
        QImage image;
        double scale = 0.0;
        quint32 generation = 0; // the content generation it was begun at
        QRectF box;             // the bounds it was begun with
        int nextRow = 0;
        int nextSlice = 0; // of a row drawn in slices
    };
    // The scale a raster is drawn at: `scale`, or lower for a huge table.
    double rasterScale(double scale) const;
    Raster beginRaster(double scale) const;
    // Draws rows from raster.nextRow on, band by band, until the cells drawn
    // reach `cellBudget` or `msBudget` has passed (below 0: no limit).
    void drawRasterRows(Raster &raster, qint64 cellBudget, qint64 msBudget) const;
    void continueRaster();
    void drawEdgeBars(QPainter *painter) const;
    void drawButton(QPainter *painter, const QPointF &centre, double radius, const QColor &color, bool plus) const;
    void drawCaret(QPainter *painter) const;
    void drawCellSelectionHighlight(QPainter *painter) const;
    QTextDocument *editedDoc() const;
    int caretEnd(const QTextDocument *doc) const;
    // Runs `remove` (text removed from `firstRemoved` on) on a cursor of
    // the edited cell's document; a paragraph it leaves empty keeps the
    // format of the text it held. One step of the cell's own undo.
    void removeCellText(QTextDocument *doc, int firstRemoved, const std::function<void(QTextCursor &)> &remove);
    // Text typed, pasted or a line break, at the caret in place of the
    // selection, in the format at the caret; the caret goes after it.
    void insertAtCaret(QTextDocument *doc, const QString &text);
    void moveToNeighbour(bool forward, bool caretAtEnd);
    void moveVertically(bool up, bool extend);
    void touch();

    std::vector<double> columnWidths;
    std::vector<double> rowHeights;
    std::vector<double> manualRowFloors;
    std::vector<std::vector<CellData>> cells;
    QRectF bounds;
    quint32 generation = 0;
    QRectF colBarRect;
    QRectF rowBarRectValue;
    bool colBarVisible = false;
    bool rowBarVisibleValue = false;
    QColor gridColor{100, 100, 100};
    QColor bgColor{35, 35, 38};
    bool editing = false;
    int editRow = -1;
    int editCol = -1;
    int cursorPos = 0;
    int selAnchor = -1;
    int selEnd = -1;
    bool caretVisible = true;
    bool mouseSelecting = false;
    QTimer *caretTimer = nullptr;
    // The layout in steps of a long cell.
    SteppedLayout *cellSteps = nullptr;
    // The view's raster: the one being drawn, and the last whole one of a
    // table whose raster takes more than one step.
    mutable Raster work;
    mutable Raster shown;
    mutable quint32 rasterTurns = 0;
    QTimer *rasterTimer = nullptr;
    int dragCol = -1;
    int dragRow = -1;
    QPointF dragStartPos;
    double dragStartSize = 0.0;
    double dragStartFloor = 0.0;
    int hoverCursor = 0;
    int stripKind = NoStrip;
    int stripStart = -1;
    int stripEnd = -1;
    int pressRow = -1;
    int pressCol = -1;
};
