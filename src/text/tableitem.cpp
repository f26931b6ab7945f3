/*
 * Keeps a grid of rich text cells, a document for each cell with content, and draws it either
 * straight to a painter or into a cached raster. Column widths, row heights, manual row floors and
 * the cell grid run in parallel, and edits to the structure end in contentModified(), which
 * derives the row heights and bounds again, raises the generation and signals the change. Stored
 * cells are parsed on a pool, measured on the calling thread in slices and only then moved into
 * the grid. viewRaster() hands out a finished raster while its generation, scale and box match the
 * table; for a big table it starts a new one that continueRaster() draws in timed steps.
 */
#include "text/tableitem.h"

#include "imaging/freshmemory.h"
#include "imaging/processpools.h"
#include "text/richtextlimits.h"
#include "text/steppedlayout.h"
#include "text/textdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFontMetricsF>
#include <QFuture>
#include <QJsonArray>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextLayout>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <utility>

// Named, not anonymous: the library is built as a unity build.
namespace TableItemLocal {

const QColor kDefaultTextColor(220, 220, 220);
const QColor kAccent(56, 164, 242);
// Kept free on all four sides of a cell, so a column 100 wide leaves its text 92, and a row needs
// its text's height plus 8.
constexpr double kCellPadding = 4.0;
// The longest side and the most pixels of a raster of the table; above them
// the raster is drawn at a lower scale, so a huge table never asks for a
// giant image, whose memory alone would hold the view for long.
constexpr double kMaxRasterSide = 8192.0;
// At four bytes a pixel this is 32 MiB. It binds before the side limit unless the raster is
// narrower than 1024 pixels, since 8192 x 1024 is exactly this number.
constexpr double kMaxRasterPixels = 8.0 * 1024 * 1024;

// Deletes cell documents of a reading given up, a slice at a time from the
// event loop once the open has ended: tens of thousands of them take a good
// part of a second, which the window's answer to the cancel must not wait
// for. All on this thread, where the ones laid out got their fonts; what is
// left when the program quits goes then.
class DocumentDisposal final : public QObject
{
public:
    // Takes ownership of the documents and leaves the caller's vector empty, so that they cannot
    // be deleted twice.
    static void later(std::vector<QTextDocument *> &&docs)
    {
        // Made at the first call. The quit signal and the post routine both lead to deleteAll():
        // the second catches documents handed over after the signal, or an application that is
        // destroyed without having sent it.
        static DocumentDisposal *const disposal = [] {
            auto *made = new DocumentDisposal;
            QObject::connect(qApp, &QCoreApplication::aboutToQuit, made, [made] { made->deleteAll(); });
            qAddPostRoutine([] { disposal->deleteAll(); });
            return made;
        }();
        disposal->waiting.insert(disposal->waiting.end(), docs.begin(), docs.end());
        docs.clear();
        if (!disposal->timer.isActive())
            disposal->timer.start();
    }

private:
    DocumentDisposal()
    {
        // An interval of zero fires once per turn of the event loop, so input and painting get
        // their turn between two slices.
        timer.setInterval(0);
        connect(&timer, &QTimer::timeout, this, [this] { deleteSlice(); });
    }

    void deleteSlice()
    {
        QElapsedTimer slice;
        slice.start();
        // The clock is read between documents, so one large document can overrun the slice. Taking
        // them from the back keeps the removal cheap.
        while (!waiting.empty() && slice.elapsed() < TableItem::kLayoutSliceMs) {
            delete waiting.back();
            waiting.pop_back();
        }
        if (waiting.empty())
            timer.stop();
    }

    void deleteAll()
    {
        timer.stop();
        // qDeleteAll() leaves the pointers in the vector, so it has to be cleared as well, or the
        // second of the two quit hooks would delete them again.
        qDeleteAll(waiting);
        waiting.clear();
    }

    std::vector<QTextDocument *> waiting;
    QTimer timer;
};

// Every character of the cell takes the cells' one text colour, whatever
// colour pasted or stored HTML gave it.
void applyDefaultForeground(QTextDocument *doc)
{
    if (!doc)
        return;
    QTextCursor cursor(doc);
    cursor.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setForeground(kDefaultTextColor);
    // Merging changes the foreground alone; bold, size and other character properties of the text
    // stay.
    cursor.mergeCharFormat(format);
}

// A transparent raster in memory mapped fresh from the system, whose pages
// cost nothing until drawn on: a raster drawn in steps touches its pages as
// the steps reach them. Cleared heap memory would not do: the allocator
// clears memory it had before in full, which for the largest raster held
// the window for a third of a second. The view takes this format as it is.
QImage freshRaster(int width, int height)
{
    // Widened before multiplying, so that the byte count is not computed in int. Four bytes a
    // pixel match the RGBA8888 format below.
    const size_t bytes = size_t(width) * 4 * size_t(height);
    void *bits = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bits == MAP_FAILED)
        return {};
    // munmap() needs the length as well as the address, so both travel with the image and are
    // given back when the last copy sharing the pixels goes.
    auto *mapping = new std::pair<void *, size_t>(bits, bytes);
    QImage image(
        static_cast<uchar *>(bits), width, height, qsizetype(width) * 4, QImage::Format_RGBA8888_Premultiplied,
        [](void *info) {
            auto *held = static_cast<std::pair<void *, size_t> *>(info);
            ::munmap(held->first, held->second);
            delete held;
        },
        mapping);
    // A null image has not taken the buffer over and will not run the cleanup function, so the
    // mapping and its record are released here.
    if (image.isNull()) {
        ::munmap(bits, bytes);
        delete mapping;
    }
    return image;
}

// Makes the raster's pixel rows that [top, bottom) of the item covers
// present before they are drawn: faulted in one by one as drawn they cost
// far more on a virtual machine.
void populateRasterRows(const QImage &image, const QRectF &box, double scale, double top, double bottom)
{
    // Rounded outwards so that partly covered pixel rows count too. With the box's top at -16 and
    // a scale of 2, the item's band [0, 10.3) gives the pixel rows 32 up to, not including, 53.
    const int from = std::clamp(int(std::floor((top - box.top()) * scale)), 0, image.height());
    const int to = std::clamp(int(std::ceil((bottom - box.top()) * scale)), from, image.height());
    // constScanLine() does not detach: scanLine() on an image that shares its pixels would copy
    // them all. The test also keeps a band beyond the last row from asking for a line outside the
    // image.
    if (to > from)
        FreshMemory::populateForWriting(const_cast<uchar *>(image.constScanLine(from)),
                                        qsizetype(to - from) * image.bytesPerLine());
}

// qFuzzyCompare() is relative and next to zero accepts hardly anything but an equal value, so a
// comparison with zero uses an absolute tolerance.
bool sameTableCoordinate(double a, double b)
{
    if (a == 0.0 || b == 0.0)
        return std::abs(a - b) <= 1e-12;
    return qFuzzyCompare(a, b);
}

// Keeps rounding in the sums of widths and heights from counting as a change of geometry in
// updateBox().
bool sameTableBox(const QRectF &a, const QRectF &b)
{
    return sameTableCoordinate(a.x(), b.x()) && sameTableCoordinate(a.y(), b.y())
           && sameTableCoordinate(a.width(), b.width()) && sameTableCoordinate(a.height(), b.height());
}

// What the painter's clip shows, in the painter's coordinates, with two of
// the device's pixels more on each side: the device clips to whole pixels,
// and what lies partly in a pixel at the clip's edge is drawn there.
QRectF shownByClip(const QPainter *painter)
{
    // The determinant is the factor by which areas grow, so its root is the length of an item unit
    // in device pixels. At a zoom of 2 it is 4, the scale 2 and the slack one unit, which is two
    // pixels.
    const double scale = std::sqrt(std::abs(painter->deviceTransform().determinant()));
    const double slack = scale > 0 ? 2.0 / scale : 0.0;
    return painter->clipBoundingRect().adjusted(-slack, -slack, slack, slack);
}

} // namespace TableItemLocal

using namespace TableItemLocal;

// The product is formed only after both factors have passed their own caps, so enormous counts
// cannot overflow it. The 64-bit parameters let counts be checked before they are narrowed to int.
bool TableItem::sizeWithinCap(qint64 rows, qint64 columns)
{
    return rows >= 1 && columns >= 1 && rows <= kMaxRows && columns <= kMaxColumns && rows * columns <= kMaxCells;
}

bool TableItem::storedContentWithinCap(const QJsonArray &cells)
{
    qint64 characters = 0;
    for (const QJsonValue &row : cells) {
        for (const QJsonValue &cell : row.toArray()) {
            // Only what a cell has above its allowance counts. A shorter cell adds zero, not a
            // negative number, so many short cells cannot make room for a huge one: 10 over and 5
            // under add up to 10.
            characters += std::max<qsizetype>(0, cell.toString().size() - RichTextLimits::kStoredCellAllowance);
            if (characters > RichTextLimits::kTableHtml)
                return false;
        }
    }
    return true;
}

// Sizes below one become one, so there is at least one cell. The cells start without documents;
// ensureDoc() makes them when content comes.
TableItem::TableItem(int rows, int cols, QGraphicsItem *parent)
    : MovableImageItem(WithoutPixels{}, parent)
{
    rows = std::max(1, rows);
    cols = std::max(1, cols);
    columnWidths.assign(size_t(cols), kDefaultColWidth);
    rowHeights.assign(size_t(rows), kDefaultRowHeight);
    manualRowFloors.assign(size_t(rows), 0.0);
    cells.assign(size_t(rows), std::vector<CellData>(size_t(cols)));
    setUpTable();
    recomputeBounds();
}

// The QObject part starts fresh, without a parent or connections. Sizes, colours and cell contents
// are copied; the editing state, the selection and the rasters are not.
TableItem::TableItem(const TableItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
    , columnWidths(other.columnWidths)
    , rowHeights(other.rowHeights)
    , manualRowFloors(other.manualRowFloors)
    , gridColor(other.gridColor)
    , bgColor(other.bgColor)
{
    cells.resize(other.cells.size());
    for (size_t r = 0; r < other.cells.size(); ++r) {
        cells[r].resize(other.cells[r].size());
        for (size_t c = 0; c < other.cells[r].size(); ++c) {
            const QTextDocument *from = other.cells[r][c].doc;
            if (!from)
                continue;
            // A document of our own safe kind with the same content; a clone
            // of the document would be a plain one that reads any file an
            // image names.
            auto *doc = new TextDocument;
            doc->setDefaultFont(from->defaultFont());
            doc->setDocumentMargin(from->documentMargin());
            // A document without a fixed width reports a negative one, which must not be set as a
            // width.
            if (from->textWidth() > 0)
                doc->setTextWidth(from->textWidth());
            doc->setHtml(from->toHtml());
            cells[r][c].doc = doc;
        }
    }
    // Must come before the bounds: measuring a row with documents asks cellSteps, which is created
    // here.
    setUpTable();
    recomputeBounds();
}

// The grid owns its documents through plain pointers, so they are deleted by hand, here and
// wherever cells are dropped. The timers are children of this object and go with it.
TableItem::~TableItem()
{
    for (auto &row : cells) {
        for (CellData &cell : row)
            delete cell.doc;
    }
}

void TableItem::setUpTable()
{
    setFlag(QGraphicsItem::ItemIsFocusable, true);
    setAcceptHoverEvents(true);
    rasterTimer = new QTimer(this);
    // Single shot, so drawing goes on only while continueRaster() starts the timer again, and an
    // idle table costs nothing.
    rasterTimer->setSingleShot(true);
    rasterTimer->setInterval(0);
    connect(rasterTimer, &QTimer::timeout, this, &TableItem::continueRaster);
    cellSteps = new SteppedLayout(SteppedLayout::kLongCellChars, this);
    // Once a long cell is laid out whole, its row is measured again and the true height takes the
    // place of the estimate.
    connect(cellSteps, &SteppedLayout::whole, this, &TableItem::contentModified);
    caretTimer = new QTimer(this);
    // Blinking changes no size, so nothing is measured. The generation still has to rise: the
    // caret is part of the raster, and viewRaster() would go on returning the one with the caret's
    // former state.
    connect(caretTimer, &QTimer::timeout, this, [this] {
        caretVisible = !caretVisible;
        ++generation;
        update();
        emit contentChanged();
    });
}

double TableItem::columnWidth(int col) const
{
    return col >= 0 && col < columnCount() ? columnWidths[size_t(col)] : 0.0;
}

double TableItem::rowHeight(int row) const
{
    return row >= 0 && row < rowCount() ? rowHeights[size_t(row)] : 0.0;
}

// Zero means that the row has no floor of its own, and also stands for a row outside the table.
double TableItem::manualRowFloor(int row) const
{
    return row >= 0 && row < rowCount() ? manualRowFloors[size_t(row)] : 0.0;
}

// The columns alone, without the margins that the bounds add. It is summed anew at each call, so
// callers that need it repeatedly keep it in a local.
double TableItem::gridWidth() const
{
    double sum = 0.0;
    for (const double w : columnWidths)
        sum += w;
    return sum;
}

double TableItem::gridHeight() const
{
    double sum = 0.0;
    for (const double h : rowHeights)
        sum += h;
    return sum;
}

// ---- cells ------------------------------------------------------------------

QTextDocument *TableItem::cellDocument(int row, int col) const
{
    // A null result has two meanings for the caller: the cell lies outside the table, or it has no
    // content yet.
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return nullptr;
    return cells[size_t(row)][size_t(col)].doc;
}

// Makes the document at first need, at the column's present width, and gives it to the grid to
// own. Null is returned only for a cell outside the table.
QTextDocument *TableItem::ensureDoc(int row, int col)
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return nullptr;
    CellData &cell = cells[size_t(row)][size_t(col)];
    if (cell.doc)
        return cell.doc;
    cell.doc = newCellDocument(defaultCellFont(), columnWidths[size_t(col)]).release();
    return cell.doc;
}

QColor TableItem::cellTextColor()
{
    return kDefaultTextColor;
}

QFont TableItem::defaultCellFont()
{
    QFont font = QApplication::font();
    font.setPointSize(10);
    return font;
}

// Also runs on the pool's threads during readStoredCells(), so it takes the font and the width as
// arguments and reads nothing of the table.
std::unique_ptr<QTextDocument> TableItem::newCellDocument(const QFont &font, double columnWidth)
{
    auto doc = std::make_unique<TextDocument>();
    doc->setDefaultFont(font);
    doc->setDocumentMargin(0);
    // The document's own margin is zero because the padding is applied when the cell is placed. A
    // column no wider than its padding leaves the text width unset instead of setting a negative
    // one.
    const double width = columnWidth - 2 * kCellPadding;
    if (width > 0)
        doc->setTextWidth(width);
    // An empty document has no characters to recolour, so the colour is laid down as the block's
    // format, for the first text put in to take up.
    QTextCursor cursor(doc.get());
    QTextCharFormat format;
    format.setForeground(kDefaultTextColor);
    cursor.setBlockCharFormat(format);
    cursor.setCharFormat(format);
    return doc;
}

// A cell without a document gives an empty string, which setCellHtml() turns back into a cell
// without a document, so the pair restores a cell as it was.
QString TableItem::cellHtml(int row, int col) const
{
    const QTextDocument *doc = cellDocument(row, col);
    return doc ? doc->toHtml() : QString();
}

QString TableItem::cellPlainText(int row, int col) const
{
    const QTextDocument *doc = cellDocument(row, col);
    return doc ? doc->toPlainText() : QString();
}

void TableItem::setCellHtml(int row, int col, const QString &html)
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return;
    CellData &cell = cells[size_t(row)][size_t(col)];
    // The cell being edited is the exception: the caret and the selection refer to its document,
    // so it keeps one even when its HTML is empty.
    if (html.isEmpty() && !(editing && row == editRow && col == editCol)) {
        // An empty HTML is a cell without content: undoing the first text of
        // a cell gives back a cell without a document, exactly as it was.
        delete std::exchange(cell.doc, nullptr);
        contentModified();
        return;
    }
    loadCellHtml(row, col, html);
    contentModified();
}

// Loads without measuring or signalling, so that insertColumns() and insertRows() can fill many
// cells and refresh the table once at the end.
void TableItem::loadCellHtml(int row, int col, const QString &html)
{
    QTextDocument *doc = ensureDoc(row, col);
    if (!doc)
        return;
    // A long cell is laid out in steps at the refresh, not as it is read
    // (its HTML is longer than its text: that only makes the steps start
    // sooner).
    cellSteps->anew(doc, html.size());
    doc->setHtml(html);
    applyDefaultForeground(doc);
}

// Returns false only when the HTML was not accepted and plain text was stored in its place; a cell
// outside the table counts as nothing lost and gives true. Row heights are not measured here. With
// inCellColour false, accepted HTML keeps its colours, while the plain text takes the cells'
// colour regardless.
bool TableItem::storeCellHtml(int row, int col, const QString &html, bool inCellColour)
{
    QTextDocument *doc = ensureDoc(row, col);
    if (!doc)
        return true;
    QString plain;
    if (RichTextLimits::loadHtml(doc, html, RichTextLimits::kCell, plain)) {
        if (inCellColour)
            applyDefaultForeground(doc);
        return true;
    }
    doc->setPlainText(plain);
    applyDefaultForeground(doc);
    RichTextLimits::noteReduced();
    return false;
}

// The blocking form: returns how many cells had to be reduced to plain text.
int TableItem::storeCellsHtml(const QJsonArray &stored)
{
    int reduced = 0;
    readStoredCells(
        stored,
        [](QFuture<void> reading, bool idle) {
            // Waiting is right only when there is no row to lay out; otherwise it returns at once,
            // so layout and parsing overlap. The constant true means that this reading is not
            // given up.
            if (idle)
                reading.waitForFinished();
            return true;
        },
        reduced);
    return reduced;
}

// Here the caller's answer gets the waits and may give the reading up by returning false; the
// result is then false as well. The number of reduced cells is not handed back.
bool TableItem::storeCellsHtml(const QJsonArray &stored, const CellsAnswer &answer)
{
    int reduced = 0;
    return readStoredCells(stored, answer, reduced);
}

QThreadPool *TableItem::cellReadingPool()
{
    return ProcessPools::pool(ProcessPools::Pool::CellReading);
}

// The pool parses, this thread measures row by row, and the grid is changed only when all rows are
// done, so a reading given up leaves the table as it was. The table must have its final size
// already: stored rows and columns beyond it are dropped. The answer is asked whenever a time
// slice is spent or the next row is not read yet.
bool TableItem::readStoredCells(const QJsonArray &stored, const CellsAnswer &answer, int &reduced)
{
    // One job per stored row; each writes the documents it made into its
    // own slot and then marks the row read, so that this thread can lay out
    // the rows read while the pool reads on, and what a cancelled reading
    // made is all found again.
    struct Made
    {
        int col = 0;
        // Owned by whoever holds the row: after the reading it goes either to the grid or to
        // DocumentDisposal.
        QTextDocument *doc = nullptr;
        bool whole = true;
        unsigned bounded = 0; // lengths reduced, told on this thread
    };
    struct Row
    {
        int row = 0;
        QJsonArray cells;
        std::vector<Made> made;
        std::vector<double> heights; // of the documents made, laid out here
        std::atomic<bool> read{false};
    };
    // A deque, because a row holds an atomic and cannot be moved, which a growing vector would
    // require. Its elements also stay in place while the pool works on them.
    std::deque<Row> rows;
    for (int r = 0; r < rowCount() && r < stored.size(); ++r) {
        // Rows stored empty get no job, so the indices in the list may have gaps; each entry
        // carries its own row number.
        QJsonArray cellsOfRow = stored.at(r).toArray();
        if (cellsOfRow.isEmpty())
            continue;
        Row &row = rows.emplace_back();
        row.row = r;
        row.cells = std::move(cellsOfRow);
    }
    if (rows.empty()) {
        contentModified();
        return true;
    }
    QThread *owner = QThread::currentThread();
    // The application's font and the member widths are read here once, and the jobs work on
    // copies, so they touch neither from another thread.
    const QFont font = defaultCellFont();
    const std::vector<double> widths = columnWidths;
    // Each cell in a document of its own, only parsed where it is made: its
    // size is asked here, so that its layout holds this thread's fonts. A
    // reading given up stops after the cell at hand, not at the end of the
    // rows a thread took.
    std::atomic<bool> givenUp{false};
    // The flag is held by reference, and the jobs write into the rows above. Both are locals, so
    // neither way out of this method may be taken before the jobs have finished.
    std::function<void(Row &)> read = [owner, font, widths, &givenUp](Row &row) {
        for (qsizetype c = 0; c < qsizetype(widths.size()) && c < row.cells.size(); ++c) {
            if (givenUp.load(std::memory_order_relaxed))
                break;
            const QString html = row.cells.at(c).toString();
            if (html.isEmpty())
                continue;
            std::unique_ptr<QTextDocument> doc = newCellDocument(font, widths[size_t(c)]);
            QString plain;
            Made made;
            made.col = int(c);
            made.whole = RichTextLimits::loadHtml(doc.get(), html, RichTextLimits::kCell, plain, &made.bounded);
            if (!made.whole)
                fillPlainCell(doc.get(), plain);
            // Qt lets an object be pushed to another thread only from the one it lives in, so this
            // has to happen in the job, before the document is handed over.
            doc->moveToThread(owner);
            made.doc = doc.release();
            row.made.push_back(made);
        }
        row.cells = QJsonArray();
        // The release pairs with the acquire in the loop below: whoever sees the flag set also
        // sees the finished list of documents. It is set after a broken-off row too, so what that
        // row made is still found.
        row.read.store(true, std::memory_order_release);
    };
    QFuture<void> reading = QtConcurrent::map(cellReadingPool(), rows, read);
    // The rows read are laid out here in order, a slice at a time.
    size_t laidOut = 0;
    bool kept = true;
    QElapsedTimer slice;
    slice.start();
    // Goes through the rows in order, not as they become ready. A row that is read is measured and
    // the loop goes straight on while the slice lasts; a row not read yet, or a spent slice, leads
    // to the answer.
    while (laidOut < rows.size()) {
        Row &row = rows[laidOut];
        if (row.read.load(std::memory_order_acquire)) {
            row.heights.reserve(row.made.size());
            // Asking for the size lays the document out, here on its owner's thread. The heights
            // stay in the order of the documents, because they are paired by index below.
            for (const Made &made : row.made)
                row.heights.push_back(made.doc->size().height());
            ++laidOut;
            if (slice.elapsed() < kLayoutSliceMs || laidOut == rows.size())
                continue;
        }
        // After a spent slice the row is the one just laid out, so idle is false and the answer
        // merely gets a turn. True means there is nothing to do until a job finishes, so the
        // answer may wait.
        const bool idle = !row.read.load(std::memory_order_acquire);
        if (!answer(reading, idle)) {
            kept = false;
            break;
        }
        // Started again after the answer, so that the time spent there is not taken from the next
        // slice of layout.
        slice.restart();
    }
    if (!kept) {
        // The rows being read finish; what was read goes once the open has
        // answered (see DocumentDisposal).
        givenUp.store(true, std::memory_order_relaxed);
        // Drops the jobs not yet begun; those running stop after the cell at hand. The answer is
        // still called while they finish, but what it returns no longer matters.
        reading.cancel();
        while (!reading.isFinished())
            answer(reading, true);
        std::vector<QTextDocument *> made;
        for (const Row &row : rows) {
            for (const Made &cell : row.made)
                made.push_back(cell.doc);
        }
        TableItemLocal::DocumentDisposal::later(std::move(made));
        return false;
    }
    // All rows are marked read by now, but a job may still be on its way out of its function, and
    // the rows and the flag must outlive it.
    reading.waitForFinished();
    // The rows read take their heights from what was measured above: a
    // second pass over every new document would cost as much again.
    std::vector<std::pair<int, double>> measured;
    // The list is in ascending order of rows, so one iterator keeps pace with r and stays put at
    // rows that had nothing stored.
    auto next = rows.cbegin();
    for (int r = 0; r < rowCount(); ++r) {
        measured.clear();
        if (next != rows.cend() && next->row == r) {
            for (size_t i = 0; i < next->made.size(); ++i) {
                const Made &made = next->made[i];
                QTextDocument *&doc = cells[size_t(r)][size_t(made.col)].doc;
                // Whatever the cell held before is replaced. Cells stored empty have no entry, so
                // they keep the document they had.
                delete doc;
                doc = made.doc;
                // The columns come in ascending order, which contentHeight() relies on.
                measured.emplace_back(made.col, next->heights[i]);
                if (!made.whole) {
                    ++reduced;
                    RichTextLimits::noteReduced();
                }
                RichTextLimits::noteBounded(made.bounded);
            }
            ++next;
        }
        rowHeights[size_t(r)] = heightOfRow(r, contentHeight(r, measured));
    }
    // Updates the box and signals directly; contentModified() would measure all rows once more.
    updateBox();
    touch();
    return true;
}

void TableItem::setCellPlainText(int row, int col, const QString &text)
{
    if (QTextDocument *doc = ensureDoc(row, col))
        fillPlainCell(doc, text);
}

// Called by the pool's jobs as well, so it must touch nothing but the document it is given.
void TableItem::fillPlainCell(QTextDocument *doc, const QString &text)
{
    doc->setPlainText(text);
    applyDefaultForeground(doc);
}

// ---- structure --------------------------------------------------------------

void TableItem::appendColumn(double width)
{
    // A width of zero or less asks for the default.
    columnWidths.push_back(width > 0 ? width : kDefaultColWidth);
    // Every row gets the new cell at once: the grid must stay rectangular, since loops over the
    // columns index the rows without a check.
    for (auto &row : cells)
        row.emplace_back();
    contentModified();
}

void TableItem::appendRow(double height)
{
    rowHeights.push_back(height > 0 ? height : kDefaultRowHeight);
    manualRowFloors.push_back(0.0);
    cells.emplace_back(size_t(columnCount()));
    contentModified();
}

void TableItem::removeLastColumn()
{
    if (columnCount() <= 1)
        return;
    // Editing ends while the cell still has its document, which is deleted just below.
    if (editing && editCol == columnCount() - 1)
        stopEditing();
    columnWidths.pop_back();
    for (auto &row : cells) {
        delete row.back().doc;
        row.pop_back();
    }
    contentModified();
}

void TableItem::removeLastRow()
{
    if (rowCount() <= 1)
        return;
    if (editing && editRow == rowCount() - 1)
        stopEditing();
    rowHeights.pop_back();
    manualRowFloors.pop_back();
    for (CellData &cell : cells.back())
        delete cell.doc;
    cells.pop_back();
    contentModified();
}

// The new columns go before column at; a value equal to the column count appends them. The HTML is
// grouped by column: cellsHtml[i][j] is row j of the i-th new column. Inserting widths 50 and 60
// at 1 into columns A and B gives A, 50, 60, B.
void TableItem::insertColumns(int at, const std::vector<double> &widths, const std::vector<QList<QString>> &cellsHtml)
{
    if (at < 0 || widths.empty() || at > columnCount())
        return;
    columnWidths.insert(columnWidths.begin() + at, widths.begin(), widths.end());
    // Copying one CellData into several places is sound only because it is empty; a document in it
    // would end up owned by all the copies.
    for (auto &row : cells)
        row.insert(row.begin() + at, widths.size(), CellData{});
    for (size_t i = 0; i < cellsHtml.size() && i < widths.size(); ++i) {
        const QList<QString> &column = cellsHtml[i];
        for (int j = 0; j < column.size() && j < rowCount(); ++j) {
            if (!column[j].isEmpty()) {
                loadCellHtml(j, at + int(i), column[j]);
            }
        }
    }
    contentModified();
}

// The HTML is grouped by row here: cellsHtml[j][k] is column k of the j-th new row. The heights
// hold only until contentModified() derives them again from content and floors, so a height that
// is to last has to come in floors.
void TableItem::insertRows(int at, const std::vector<double> &heights, const std::vector<double> &floors,
                           const std::vector<QList<QString>> &cellsHtml)
{
    if (at < 0 || heights.empty() || at > rowCount())
        return;
    rowHeights.insert(rowHeights.begin() + at, heights.begin(), heights.end());
    // The list of floors may be shorter than that of the rows; the rest have none.
    std::vector<double> newFloors(heights.size(), 0.0);
    for (size_t i = 0; i < newFloors.size() && i < floors.size(); ++i)
        newFloors[i] = floors[i];
    manualRowFloors.insert(manualRowFloors.begin() + at, newFloors.begin(), newFloors.end());
    cells.insert(cells.begin() + at, heights.size(), std::vector<CellData>(size_t(columnCount())));
    for (size_t j = 0; j < cellsHtml.size() && j < heights.size(); ++j) {
        const QList<QString> &row = cellsHtml[j];
        for (int k = 0; k < row.size() && k < columnCount(); ++k) {
            if (!row[k].isEmpty()) {
                loadCellHtml(at + int(j), k, row[k]);
            }
        }
    }
    contentModified();
}

// A range that reaches outside the table, or that would take all the columns, is refused whole
// instead of being cut down.
void TableItem::removeColumns(int start, int count)
{
    if (start < 0 || count < 1 || start + count > columnCount() || count >= columnCount())
        return;
    // Editing in a removed column ends; right of the range it follows its cell. With column 5
    // being edited, removing two columns from 1 on makes it column 3.
    if (editing) {
        if (editCol >= start && editCol < start + count)
            stopEditing();
        else if (editCol >= start + count)
            editCol -= count;
    }
    columnWidths.erase(columnWidths.begin() + start, columnWidths.begin() + start + count);
    // Erasing a cell does not free its document, so the documents go first.
    for (auto &row : cells) {
        for (int c = start; c < start + count; ++c)
            delete row[size_t(c)].doc;
        row.erase(row.begin() + start, row.begin() + start + count);
    }
    contentModified();
}

void TableItem::removeRows(int start, int count)
{
    if (start < 0 || count < 1 || start + count > rowCount() || count >= rowCount())
        return;
    if (editing) {
        if (editRow >= start && editRow < start + count)
            stopEditing();
        else if (editRow >= start + count)
            editRow -= count;
    }
    // Heights, floors and cells lose the same range, so that an index goes on meaning the same row
    // in all three.
    rowHeights.erase(rowHeights.begin() + start, rowHeights.begin() + start + count);
    manualRowFloors.erase(manualRowFloors.begin() + start, manualRowFloors.begin() + start + count);
    for (int r = start; r < start + count; ++r) {
        for (CellData &cell : cells[size_t(r)])
            delete cell.doc;
    }
    cells.erase(cells.begin() + start, cells.begin() + start + count);
    contentModified();
}

// A width that is not finite is refused, since it would spread through the sums into the bounds
// and the rasters.
void TableItem::resizeColumn(int col, double width)
{
    if (col < 0 || col >= columnCount() || !std::isfinite(width))
        return;
    // Limited before the comparison, so that dragging on below the smallest width causes no
    // further refreshes.
    width = std::max(width, kMinSize);
    if (qFuzzyCompare(width, columnWidths[size_t(col)]))
        return;
    columnWidths[size_t(col)] = width;
    contentModified();
}

// Sets the least height, not the height: content may still make the row taller. Zero or less
// removes the floor, and a small positive value is raised to kMinSize.
void TableItem::resizeRow(int row, double floor)
{
    if (row < 0 || row >= rowCount() || !std::isfinite(floor))
        return;
    if (floor <= 0)
        floor = 0;
    else if (floor <= kMinSize)
        floor = kMinSize;
    // Floors are often zero, where a relative comparison is of no use; adding one to both sides
    // moves it away from there.
    if (qFuzzyCompare(floor + 1, manualRowFloors[size_t(row)] + 1))
        return;
    manualRowFloors[size_t(row)] = floor;
    contentModified();
}

// Applies all sizes with a single refresh. Entries beyond the table are ignored, and a value that
// is not finite leaves the present size in place.
void TableItem::setStoredSizes(const std::vector<double> &widths, const std::vector<double> &floors)
{
    for (size_t c = 0; c < widths.size() && c < columnWidths.size(); ++c) {
        if (std::isfinite(widths[c]))
            columnWidths[c] = std::max(widths[c], kMinSize);
    }
    for (size_t r = 0; r < floors.size() && r < manualRowFloors.size(); ++r) {
        if (std::isfinite(floors[r]))
            manualRowFloors[r] = floors[r] > 0 ? std::max(floors[r], kMinSize) : 0.0;
    }
    contentModified();
}

// Grows and shrinks at the right and at the bottom; cells within both the old and the new size
// keep their documents.
void TableItem::setDimensions(int rows, int cols)
{
    rows = std::max(1, rows);
    cols = std::max(1, cols);
    if (rows == rowCount() && cols == columnCount())
        return;
    rowHeights.resize(size_t(rows), kDefaultRowHeight);
    manualRowFloors.resize(size_t(rows), 0.0);
    columnWidths.resize(size_t(cols), kDefaultColWidth);
    resizeCellGrid(rows, cols);
    contentModified();
}

void TableItem::resizeCellGrid(int rows, int cols)
{
    for (size_t r = size_t(rows); r < cells.size(); ++r) {
        for (CellData &cell : cells[r])
            delete cell.doc;
    }
    // Added rows come without any cells; the loop below brings them to the full width along with
    // the others.
    cells.resize(size_t(rows));
    for (auto &row : cells) {
        for (size_t c = size_t(cols); c < row.size(); ++c)
            delete row[c].doc;
        row.resize(size_t(cols));
    }
}

// ---- geometry ---------------------------------------------------------------

void TableItem::recomputeBounds()
{
    for (size_t r = 0; r < rowHeights.size(); ++r)
        rowHeights[r] = heightOfRow(int(r), contentHeight(int(r), {}));
    updateBox();
}

// The height of the tallest cell's content, without padding. Heights already known are taken from
// measured, which must be sorted by column because one iterator walks along it: with (1, 30)
// given, column 1 counts as 30 and the other columns ask their documents.
double TableItem::contentHeight(int row, const std::vector<std::pair<int, double>> &measured)
{
    double content = 0.0;
    auto known = measured.begin();
    for (size_t c = 0; c < columnWidths.size(); ++c) {
        if (known != measured.end() && known->first == int(c)) {
            content = std::max(content, known->second);
            ++known;
            continue;
        }
        QTextDocument *doc = cells[size_t(row)][c].doc;
        if (!doc)
            continue;
        const double width = columnWidths[c] - 2 * kCellPadding;
        // Set only when it differs, so that a cell whose column did not change keeps the layout it
        // has.
        if (width > 0 && doc->textWidth() != width)
            doc->setTextWidth(width);
        // A long cell not laid out whole is laid out in steps (one at a
        // time); meanwhile its height is estimated from what is laid out.
        if (!cellSteps->isWhole(doc) && (!cellSteps->isFollowing() || cellSteps->followed() == doc)) {
            cellSteps->follow(doc);
            content =
                std::max(content, cellSteps->estimatedHeight(doc, true, QFontMetricsF(doc->defaultFont()).height()));
            continue;
        }
        content = std::max(content, doc->size().height());
    }
    return content;
}

// A cell without a document has nothing left to lay out, so it counts as done.
bool TableItem::isCellLaidOut(int row, int col) const
{
    const QTextDocument *doc = cellDocument(row, col);
    return !doc || cellSteps->isWhole(doc);
}

// The default height applies only to a row without a floor, so a floor may make a row lower than
// the default, though never lower than its content needs. A floor of 60 with content 40 gives 60,
// as 48 is needed; with content 70 the row becomes 78.
double TableItem::heightOfRow(int row, double content) const
{
    const double need = content + 2 * kCellPadding;
    const double floor = manualRowFloors[size_t(row)];
    return floor > 0 ? std::max(std::max(floor, kMinSize), need) : std::max(kDefaultRowHeight, need);
}

void TableItem::updateBox()
{
    const double w = gridWidth();
    const double h = gridHeight();
    // Sixteen units beyond the grid at the left and the top, and 22.5 at the right and the bottom
    // (38.5 less 16), which leaves room for the edge bars and their buttons.
    const QRectF box(-16.0, -16.0, w + 38.5, h + 38.5);
    if (!sameTableBox(box, bounds)) {
        // The scene has to hear of this while the item still reports its old bounds, or its index
        // would go wrong.
        prepareGeometryChange();
        bounds = box;
    }
    recomputeBarRects(w, h);
}

// Strips 35 units thick, centred on the right and the bottom edge. For a grid of 200 x 100 the
// column bar reaches from 182.5 to 217.5 across and from -16 to 100 down.
void TableItem::recomputeBarRects(double width, double height)
{
    colBarRect = QRectF(width - 17.5, -16.0, 35.0, height + 16.0);
    rowBarRectValue = QRectF(-16.0, height - 17.5, width + 16.0, 35.0);
}

// The refresh for anything that may change a size: the bounds are settled first, so that listeners
// to the signal find the new geometry.
void TableItem::contentModified()
{
    recomputeBounds();
    ++generation;
    update();
    emit contentChanged();
}

// The refresh for changes of look alone. Raising the generation is what makes the finished raster
// stale.
void TableItem::touch()
{
    ++generation;
    update();
    emit contentChanged();
}

// In the item's coordinates, with the grid's corner at the origin. A cell outside the table gives
// an empty rectangle.
QRectF TableItem::cellRect(int row, int col) const
{
    if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount())
        return QRectF();
    double x = 0.0;
    for (int c = 0; c < col; ++c)
        x += columnWidths[size_t(c)];
    double y = 0.0;
    for (int r = 0; r < row; ++r)
        y += rowHeights[size_t(r)];
    return QRectF(x, y, columnWidths[size_t(col)], rowHeights[size_t(row)]);
}

// In a cell smaller than its padding the result has a negative width or height; the drawing
// methods test for that before they use it.
QRectF TableItem::cellInnerRect(int row, int col) const
{
    const QRectF rect = cellRect(row, col);
    if (rect.width() > 0 && rect.height() > 0)
        return rect.adjusted(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding);
    return rect;
}

// The far edges do not belong to the grid, and a point on an inner line belongs to the cell after
// it: with widths 100 and 50, x = 100 is column 1. Either output pointer may be null.
bool TableItem::cellAtPoint(const QPointF &p, int *row, int *col) const
{
    const double w = gridWidth();
    const double h = gridHeight();
    if (p.x() < 0 || p.y() < 0 || p.x() >= w || p.y() >= h)
        return false;
    int foundCol = columnCount() - 1;
    double edge = 0.0;
    for (int c = 0; c < columnCount(); ++c) {
        edge += columnWidths[size_t(c)];
        if (edge > p.x()) {
            foundCol = c;
            break;
        }
    }
    int foundRow = rowCount() - 1;
    edge = 0.0;
    for (int r = 0; r < rowCount(); ++r) {
        edge += rowHeights[size_t(r)];
        if (edge > p.y()) {
            foundRow = r;
            break;
        }
    }
    if (row)
        *row = foundRow;
    if (col)
        *col = foundCol;
    return true;
}

// Kind 1 is a column's right edge and kind 2 a row's bottom edge, with the index of the column or
// row that ends there. With a first width of 100, x = 102 gives {1, 0}. Columns are tried first,
// so they win where two lines cross.
TableItem::Divider TableItem::hitDivider(const QPointF &p) const
{
    const double w = gridWidth();
    const double h = gridHeight();
    if (p.y() >= -3.0 && p.y() <= h + 3.0) {
        double edge = 0.0;
        for (int c = 0; c < columnCount(); ++c) {
            edge += columnWidths[size_t(c)];
            if (std::abs(p.x() - edge) <= 3.0)
                return {1, c};
        }
    }
    if (p.x() >= -3.0 && p.x() <= w + 3.0) {
        double edge = 0.0;
        for (int r = 0; r < rowCount(); ++r) {
            edge += rowHeights[size_t(r)];
            if (std::abs(p.y() - edge) <= 3.0)
                return {2, r};
        }
    }
    return {};
}

// The limit of 49 is the square of the radius 7 used in drawEdgeBars(), and the centres are the
// same as there; both places have to change together. Buttons of a hidden bar cannot be hit.
int TableItem::hitButton(const QPointF &p) const
{
    const double w = gridWidth();
    const double h = gridHeight();
    const auto hit = [&p](const QPointF &centre) {
        const QPointF d = p - centre;
        return d.x() * d.x() + d.y() * d.y() <= 49.0;
    };
    if (colBarVisible) {
        if (hit(QPointF(w - 8.5, -9.0)))
            return ColumnPlus;
        if (hit(QPointF(w + 8.5, -9.0)))
            return ColumnMinus;
    }
    if (rowBarVisibleValue) {
        if (hit(QPointF(-9.0, h - 8.5)))
            return RowPlus;
        if (hit(QPointF(-9.0, h + 8.5)))
            return RowMinus;
    }
    return NoButton;
}

// Points in the padding to the left of or above the text are moved to its edge, so a click there
// still finds the nearest character.
int TableItem::cursorPosAtPoint(int row, int col, const QPointF &p) const
{
    const QTextDocument *doc = cellDocument(row, col);
    if (!doc || !doc->documentLayout())
        return 0;
    const QRectF inner = cellInnerRect(row, col);
    const QPointF local(std::max(0.0, p.x() - inner.x()), std::max(0.0, p.y() - inner.y()));
    const int hit = doc->documentLayout()->hitTest(local, Qt::FuzzyHit);
    // The count includes the closing paragraph mark: an empty document has 1 and gives 0, while
    // "ab" has 3 and allows the positions 0 to 2. The clamp also turns a failed hit of -1 into 0.
    const int count = doc->characterCount();
    if (count < 2)
        return 0;
    return std::clamp(hit, 0, count - 1);
}

// When selected, the whole bounds respond, including the bars' margin; otherwise the area begins 4
// units outside the grid at the left and the top.
QPainterPath TableItem::shape() const
{
    QPainterPath path;
    if (isSelected())
        path.addRect(bounds);
    else
        path.addRect(QRectF(-4.0, -4.0, gridWidth() + 26.5, gridHeight() + 26.5));
    return path;
}

// ---- painting ---------------------------------------------------------------

void TableItem::drawContent(QPainter *painter, int fromRow, int toRow) const
{
    // Only the cells' text and the row lines keep to the given rows. The background, the
    // highlights and the column lines are drawn for the whole grid, so a caller drawing a band
    // must set a clip.
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    const double w = gridWidth();
    const double h = gridHeight();
    painter->fillRect(QRectF(0, 0, w, h), bgColor);

    // The strip runs from the pressed cell along its column or its row. Its ends may come in
    // either order and both are included; while it shows, the highlight of the edited cell and the
    // caret are left out.
    const bool strip = stripKind != NoStrip && stripStart >= 0 && stripEnd >= 0;
    if (strip) {
        const QColor stripColor(56, 164, 242, 50);
        const int lo = std::min(stripStart, stripEnd);
        const int hi = std::max(stripStart, stripEnd);
        for (int i = lo; i <= hi; ++i) {
            if (stripKind == RowStrip && pressCol >= 0 && i < rowCount())
                painter->fillRect(cellRect(i, pressCol), stripColor);
            else if (stripKind == ColumnStrip && pressRow >= 0 && i < columnCount())
                painter->fillRect(cellRect(pressRow, i), stripColor);
        }
    }
    if (editing && !strip) {
        painter->fillRect(cellRect(editRow, editCol), QColor(56, 164, 242, 36));
        if (hasCellSelection())
            drawCellSelectionHighlight(painter);
    }

    fromRow = std::clamp(fromRow, 0, rowCount());
    toRow = std::clamp(toRow, fromRow, rowCount());
    double top = 0.0;
    for (int r = 0; r < fromRow; ++r)
        top += rowHeights[size_t(r)];
    const double bandTop = top;
    for (int r = fromRow; r < toRow; ++r) {
        const double rh = rowHeights[size_t(r)];
        double left = 0.0;
        for (int c = 0; c < columnCount(); ++c) {
            const double cw = columnWidths[size_t(c)];
            QTextDocument *doc = cells[size_t(r)][size_t(c)].doc;
            QRectF inner(left, top, cw, rh);
            // Advanced before the checks below, so that a cell skipped by them still moves the
            // next one along.
            left += cw;
            if (!doc || !(cw > 0) || !(rh > 0))
                continue;
            inner.adjust(kCellPadding, kCellPadding, -kCellPadding, -kCellPadding);
            if (inner.width() <= 0 || inner.height() <= 0)
                continue;
            painter->save();
            painter->setClipRect(inner, Qt::IntersectClip);
            // Only what the clip shows is drawn (a slice of a raster drawn in
            // steps shows a part of a long cell), and of a cell laid out in
            // steps only what is laid out: drawing more would lay it out.
            // The painter's own clip decides the pixels, as when the table
            // is drawn whole.
            QRectF shown = shownByClip(painter).translated(-inner.topLeft());
            if (!cellSteps->isWhole(doc))
                shown.setBottom(std::min(shown.bottom(), cellSteps->laidBottom(doc)));
            // The clip was set in the table's coordinates; from here on the origin is the corner
            // of the text, which is what the shown area already refers to.
            painter->translate(inner.topLeft());
            // Cutting at the laid out part can leave nothing: with 500 to 600 in the clip and the
            // layout ending at 300, the height is negative and the cell is skipped.
            if (shown.isValid()) {
                QAbstractTextDocumentLayout::PaintContext context;
                context.clip = shown;
                doc->documentLayout()->draw(painter, context);
            }
            painter->restore();
        }
        top += rh;
    }

    if (editing && caretVisible && !strip)
        drawCaret(painter);

    // The grid in one call: the painter hands each call's fill to its
    // threads and waits for them, which a line at a time costs far more than
    // the lines of a big table take to draw.
    painter->setPen(QPen(gridColor, 1));
    painter->setBrush(Qt::NoBrush);
    std::vector<QLineF> lines;
    // One line more than there are columns, and one more than there are rows drawn.
    lines.reserve(columnWidths.size() + size_t(toRow - fromRow) + 2);
    lines.emplace_back(QPointF(0, 0), QPointF(0, h));
    double x = 0.0;
    for (const double cw : columnWidths) {
        x += cw;
        lines.emplace_back(QPointF(x, 0), QPointF(x, h));
    }
    // The lines along the rows drawn and the one above them; those of other
    // rows fall outside the clip of a band.
    if (fromRow == 0 || fromRow == toRow)
        lines.emplace_back(QPointF(0, 0), QPointF(w, 0));
    else
        lines.emplace_back(QPointF(0, bandTop), QPointF(w, bandTop));
    double y = bandTop;
    for (int r = fromRow; r < toRow; ++r) {
        y += rowHeights[size_t(r)];
        lines.emplace_back(QPointF(0, y), QPointF(w, y));
    }
    painter->drawLines(lines.data(), int(lines.size()));

    if (colBarVisible || rowBarVisibleValue)
        drawEdgeBars(painter);
}

void TableItem::drawCellSelectionHighlight(QPainter *painter) const
{
    const QTextDocument *doc = editedDoc();
    if (!doc)
        return;
    const QRectF inner = cellInnerRect(editRow, editCol);
    if (inner.width() <= 0 || inner.height() <= 0)
        return;
    const int lo = std::min(selAnchor, selEnd);
    const int hi = std::max(selAnchor, selEnd);
    if (lo < 0 || lo >= hi)
        return;
    painter->save();
    painter->translate(inner.topLeft());
    painter->setClipRect(QRectF(0, 0, inner.width(), inner.height()), Qt::IntersectClip);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(80, 120, 200, 150));
    // Only the lines the clip shows: a long cell selected whole has
    // thousands, a slice of its raster shows a few.
    const QRectF shown = shownByClip(painter);
    QAbstractTextDocumentLayout *documentLayout = doc->documentLayout();
    for (QTextBlock block = doc->findBlock(lo); block.isValid() && block.position() <= hi; block = block.next()) {
        const int blockStart = block.position();
        // A block's length includes its paragraph mark, so this is the position just before that
        // mark, the last one a caret can take in the block.
        const int blockEnd = block.position() + block.length() - 1;
        if (blockEnd < lo)
            continue;
        // A block without lines has not been laid out yet; layout proceeds downwards, so the
        // search ends here.
        const QTextLayout *layout = block.layout();
        if (!layout || layout->lineCount() == 0)
            break;
        const QRectF box = documentLayout->blockBoundingRect(block);
        if (box.bottom() < shown.top())
            continue;
        if (box.top() > shown.bottom())
            break;
        // Document positions become positions within the block: a selection from 5 to 12 over a
        // block from 8 to 18 gives 0 to 4.
        const int from = std::max(lo, blockStart) - blockStart;
        const int to = std::min(hi, blockEnd) - blockStart;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            if (lineEnd < from || lineStart > to)
                continue;
            const double x1 = line.cursorToX(std::max(from, lineStart));
            const double x2 = line.cursorToX(std::min(to, lineEnd));
            painter->drawRect(QRectF(x1, line.y() + layout->position().y(), x2 - x1, line.height()));
        }
    }
    painter->restore();
}

// The caret's place in the item's coordinates, as a rectangle without width, or a null one when no
// cell is being edited. It follows the same steps as drawCaret(), so the two must be kept alike.
QRectF TableItem::caretRect() const
{
    const QTextDocument *doc = editing ? editedDoc() : nullptr;
    if (!doc)
        return {};
    const QRectF inner = cellInnerRect(editRow, editCol);
    // The remembered position may lie beyond the end once the text has become shorter, so it is
    // brought back to the last valid one.
    const int pos = std::clamp(cursorPos, 0, std::max(0, doc->characterCount() - 1));
    const QTextBlock block = doc->findBlock(pos);
    const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    if (!layout)
        return {};
    const int inBlock = pos - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    // Without a line laid out there, the caret stands at the cell's corner with a height taken
    // from the font: 13 units at 10 points.
    if (!line.isValid())
        return QRectF(inner.x(), inner.y(), 0.0, 1.3 * doc->defaultFont().pointSizeF());
    return QRectF(line.cursorToX(inBlock) + inner.x(), line.y() + layout->position().y() + inner.y(), 0.0,
                  line.height());
}

void TableItem::drawCaret(QPainter *painter) const
{
    const QTextDocument *doc = editedDoc();
    if (!doc)
        return;
    const QRectF inner = cellInnerRect(editRow, editCol);
    if (inner.width() <= 0 || inner.height() <= 0)
        return;
    const int pos = std::clamp(cursorPos, 0, std::max(0, doc->characterCount() - 1));
    const QTextBlock block = doc->findBlock(pos);
    const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    if (!layout)
        return;
    painter->save();
    painter->setPen(QPen(Qt::white, 1.25));
    const int inBlock = pos - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (line.isValid()) {
        const double x = line.cursorToX(inBlock) + inner.x();
        const double y = line.y() + layout->position().y() + inner.y();
        painter->drawLine(QPointF(x, y), QPointF(x, y + line.height()));
    } else {
        painter->drawLine(QPointF(inner.x(), inner.y()),
                          QPointF(inner.x(), inner.y() + 1.3 * doc->defaultFont().pointSizeF()));
    }
    painter->restore();
}

void TableItem::drawEdgeBars(QPainter *painter) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    const double w = gridWidth();
    const double h = gridHeight();
    if (colBarVisible) {
        painter->setPen(QPen(kAccent, 2));
        painter->drawLine(QPointF(w, -16), QPointF(w, h));
        drawButton(painter, QPointF(w - 8.5, -9), 7, kAccent, true);
        drawButton(painter, QPointF(w + 8.5, -9), 7, kAccent, false);
    }
    if (rowBarVisibleValue) {
        painter->setPen(QPen(kAccent, 2));
        painter->drawLine(QPointF(-16, h), QPointF(w, h));
        drawButton(painter, QPointF(-9, h - 8.5), 7, kAccent, true);
        drawButton(painter, QPointF(-9, h + 8.5), 7, kAccent, false);
    }
    painter->restore();
}

// The strokes reach half the radius to each side, 3.5 units for a radius of 7. A minus is the same
// button without the upright stroke.
void TableItem::drawButton(QPainter *painter, const QPointF &centre, double radius, const QColor &color,
                           bool plus) const
{
    painter->setPen(Qt::NoPen);
    painter->setBrush(color);
    painter->drawEllipse(centre, radius, radius);
    painter->setPen(QPen(Qt::white, 1.5));
    painter->setBrush(Qt::NoBrush);
    const double half = radius / 2;
    painter->drawLine(QPointF(centre.x() - half, centre.y()), QPointF(centre.x() + half, centre.y()));
    if (plus)
        painter->drawLine(QPointF(centre.x(), centre.y() - half), QPointF(centre.x(), centre.y() + half));
}

void TableItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    drawContent(painter, 0, rowCount());
    if (isSelected()) {
        QPen pen(kAccent, 2);
        // A cosmetic pen stays two device pixels wide at any zoom. The frame is drawn here and not
        // in drawContent(), so rasters do not contain it.
        pen.setCosmetic(true);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(bounds);
    }
}

// Lowers the wanted scale until both limits hold, the side first. A box of 20000 x 1000 at 1
// becomes 0.4096 by its side; one of 4000 x 4000 passes that test but has 16 million pixels, and
// becomes about 0.724. Zero, negative and non-finite scales count as 1.
double TableItem::rasterScale(double scale) const
{
    if (!(scale > 0) || !std::isfinite(scale))
        scale = 1.0;
    const double longest = std::max(bounds.width(), bounds.height()) * scale;
    if (longest > kMaxRasterSide)
        scale *= kMaxRasterSide / longest;
    const double pixels = bounds.width() * bounds.height() * scale * scale;
    if (pixels > kMaxRasterPixels)
        scale *= std::sqrt(kMaxRasterPixels / pixels);
    return scale;
}

// Notes the generation, the box and the scale the raster is made for, by which viewRaster() later
// judges it. The image is null if no memory could be mapped, and drawRasterRows() then does
// nothing.
TableItem::Raster TableItem::beginRaster(double scale) const
{
    Raster raster;
    raster.scale = rasterScale(scale);
    raster.generation = generation;
    raster.box = bounds;
    // Rounded up, so that the part of a pixel at the far edge has room, and never below one.
    const int width = std::max(1, int(std::ceil(bounds.width() * raster.scale)));
    const int height = std::max(1, int(std::ceil(bounds.height() * raster.scale)));
    raster.image = freshRaster(width, height);
    return raster;
}

int TableItem::filledCellCount() const
{
    int filled = 0;
    for (const auto &row : cells) {
        for (const CellData &cell : row)
            filled += cell.doc ? 1 : 0;
    }
    return filled;
}

// A rough measure of what the row costs to draw. A document counts at least 1 even when empty,
// because of its closing paragraph mark.
qsizetype TableItem::rowCharacters(int row) const
{
    qsizetype characters = 0;
    for (const CellData &cell : cells[size_t(row)])
        characters += cell.doc ? cell.doc->characterCount() : 0;
    return characters;
}

qsizetype TableItem::contentCharacters() const
{
    qsizetype characters = 0;
    for (int r = 0; r < rowCount(); ++r)
        characters += rowCharacters(r);
    return characters;
}

// Draws on from nextRow and nextSlice and stores there how far it came, so repeated calls complete
// one raster. A negative budget means no limit. Budgets are tested after a band or a slice, so
// each call makes some progress however small they are.
void TableItem::drawRasterRows(Raster &raster, qint64 cellBudget, qint64 msBudget) const
{
    if (raster.image.isNull())
        return;
    // Bands of rows holding about this many cells with content each: a step
    // ends between bands, and each band costs a pass over the grid lines.
    constexpr int kBandCells = 500;
    QElapsedTimer clock;
    clock.start();
    QPainter painter(&raster.image);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    drawAtScale(painter, raster.scale);
    // Brings the box's corner, which lies at negative coordinates, to the image's first pixel.
    painter.translate(-raster.box.topLeft());
    double bandTop = 0.0;
    for (int r = 0; r < raster.nextRow && r < rowCount(); ++r)
        bandTop += rowHeights[size_t(r)];
    qint64 drawn = 0;
    const auto budgetSpent = [&] {
        return (cellBudget >= 0 && drawn >= cellBudget) || (msBudget >= 0 && clock.elapsed() >= msBudget);
    };
    while (raster.nextRow < rowCount()) {
        const int from = raster.nextRow;
        // A row of long cells is drawn in slices of its height, each as
        // much as a band of cells.
        if (const qsizetype characters = rowCharacters(from); characters > kRasterBandChars) {
            // Rounded up: one character more than two bands' worth makes three slices.
            const int slices = int((characters + kRasterBandChars - 1) / kRasterBandChars);
            const double height = rowHeights[size_t(from)];
            while (raster.nextSlice < slices) {
                const int slice = raster.nextSlice;
                const double top = bandTop + height * slice / slices;
                // The last slice takes the row's bottom as it is, not a rounded product, so no gap
                // opens towards the next row.
                const double bottom = slice + 1 == slices ? bandTop + height : bandTop + height * (slice + 1) / slices;
                const double clipTop = from == 0 && slice == 0 ? raster.box.top() : top;
                const double clipBottom = from + 1 == rowCount() && slice + 1 == slices ? raster.box.bottom() : bottom;
                populateRasterRows(raster.image, raster.box, raster.scale, clipTop, clipBottom);
                painter.save();
                painter.setClipRect(QRectF(raster.box.left(), clipTop, raster.box.width(), clipBottom - clipTop));
                drawContent(&painter, from, from + 1);
                painter.restore();
                raster.nextSlice = slice + 1;
                // A slice counts as a full band against the cell budget, although it may belong to
                // a single cell.
                drawn += kBandCells;
                // Leaves in the middle of a row, with nextSlice kept for the next call. After the
                // last slice the row is completed first, so that nextRow and nextSlice stay in
                // step.
                if (raster.nextSlice < slices && budgetSpent())
                    return;
            }
            raster.nextSlice = 0;
            raster.nextRow = from + 1;
            bandTop += height;
            if (budgetSpent())
                break;
            continue;
        }
        int to = from;
        int band = 0;
        double bandBottom = bandTop;
        while (to < rowCount()) {
            int filled = 0;
            for (const CellData &cell : cells[size_t(to)])
                filled += cell.doc ? 1 : 0;
            // The first row is taken whatever it holds, so a band is never empty. With 200 filled
            // cells a row, the third would make 600, so the band has two rows. A row of long cells
            // ends the band, to be drawn in slices on its own.
            if (to > from && (band + filled > kBandCells || rowCharacters(to) > kRasterBandChars))
                break;
            band += filled;
            bandBottom += rowHeights[size_t(to)];
            ++to;
        }
        // The first band takes the margin above the grid, the last the one
        // below; bands meet where their rows do.
        const double clipTop = from == 0 ? raster.box.top() : bandTop;
        const double clipBottom = to == rowCount() ? raster.box.bottom() : bandBottom;
        populateRasterRows(raster.image, raster.box, raster.scale, clipTop, clipBottom);
        painter.save();
        painter.setClipRect(QRectF(raster.box.left(), clipTop, raster.box.width(), clipBottom - clipTop));
        drawContent(&painter, from, to);
        painter.restore();
        raster.nextRow = to;
        bandTop = bandBottom;
        drawn += band;
        if (budgetSpent())
            break;
    }
}

// The whole raster in one go, without a time limit, at a scale that rasterScale() may have
// lowered.
QImage TableItem::renderToImage(double scale) const
{
    Raster raster = beginRaster(scale);
    drawRasterRows(raster, -1, -1);
    return raster.image;
}

// Returns at once with the best image there is: the finished raster if it still fits, a small
// table drawn on the spot, or else an older raster or a plain box while the timer draws the new
// one.
QImage TableItem::viewRaster(double scale) const
{
    const double wanted = rasterScale(scale);
    // The scales may be compared exactly, because both come from rasterScale(); the limited scale
    // is compared, not the one asked for.
    if (!shown.image.isNull() && shown.scale == wanted && shown.generation == generation && shown.box == bounds)
        return shown.image;
    // A raster being drawn goes on to its end unless it no longer fits the
    // table or the view wants another scale.
    if (!work.image.isNull() && (work.scale != wanted || work.box != bounds))
        work = Raster();
    if (work.image.isNull()) {
        // Both limits count, since a few cells may hold a very long text.
        if (filledCellCount() <= kRasterStepCells && contentCharacters() <= kRasterStepChars) {
            // Drawn at once; the view holds it.
            shown = Raster();
            return renderToImage(scale);
        }
        work = beginRaster(scale);
    }
    rasterTimer->start();
    // The former raster may show an older state or another scale, but it fills the view until the
    // new one is ready.
    if (!shown.image.isNull())
        return shown.image;
    // Until the first whole raster is there, the table's box alone, at no
    // more than a megapixel: it is up at once and costs the view little (a
    // big table's grid lines alone take a while to draw).
    constexpr double kQuickPixels = 1024.0 * 1024.0;
    const double area = bounds.width() * bounds.height();
    // Rasters above the quick limit are scaled down to it: an area of 4,000,000 at scale 1 gives
    // 0.512, which is 1,048,576 pixels.
    Raster quick = beginRaster(area * wanted * wanted > kQuickPixels ? std::sqrt(kQuickPixels / area) : wanted);
    if (!quick.image.isNull()) {
        populateRasterRows(quick.image, quick.box, quick.scale, quick.box.top(), quick.box.bottom());
        QPainter painter(&quick.image);
        drawAtScale(painter, quick.scale);
        painter.translate(-quick.box.topLeft());
        painter.fillRect(QRectF(0, 0, gridWidth(), gridHeight()), bgColor);
    }
    return quick.image;
}

void TableItem::continueRaster()
{
    // Outside a scene the steps pause; the work is kept, and the next viewRaster() that needs it
    // starts the timer again.
    if (work.image.isNull() || !scene())
        return;
    if (work.box != bounds) {
        // The table changed its size meanwhile: the view asks anew.
        work = Raster();
        ++rasterTurns;
        update();
        emit contentChanged();
        return;
    }
    // One step within both budgets; while rows remain, the timer brings the next one after the
    // event loop has had its turn.
    drawRasterRows(work, kRasterStepCells, kRasterStepMs);
    if (work.nextRow < rowCount()) {
        rasterTimer->start();
        return;
    }
    // The raster keeps the generation it was begun with. If the table changed meanwhile without
    // changing its size, this one is still shown, but viewRaster() finds it outdated and begins
    // another.
    shown = work;
    work = Raster();
    // Signals without touch(): raising the generation here would make the raster just finished
    // stale and start the drawing over without end.
    ++rasterTurns;
    update();
    emit contentChanged();
}

QVariant TableItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // The bars belong to the drawn content, so hiding them needs a new generation as well as a
    // repaint. The base class still gets every change, this one included.
    if (change == ItemSelectedHasChanged) {
        colBarVisible = false;
        rowBarVisibleValue = false;
        touch();
    }
    return MovableImageItem::itemChange(change, value);
}
