// Ctrl+V while typing in a text, in a table cell and in the rename box of a
// real window (under Xvfb, keys and clicks through xdotool), while another
// program holds the X clipboard as the clipboard owner of this folder plays
// it. The paste is read on a worker: the keys typed meanwhile go in after
// the pasted text, in order; a silent owner is said and the typing goes on;
// Escape stops the paste and the edit goes on; an edit that ends first gets
// nothing pasted and is told so; a text copied from a text of the program
// keeps its formats.
#include "common/deadline.h"
#include "common/testmain.h"
#include "clipboardownerprocess.h"

#include "app/mainwindow.h"
#include "canvas/imagecanvas.h"
#include "canvas/renamecontroller.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/tableedittool.h"
#include "canvas/tools/textedittool.h"
#include "canvas/viewchrome.h"
#include "items/movableimageitem.h"
#include "settings/actionids.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "transfer/clipboardread.h"
#include "transfer/clipboardservice.h"
#include "transfer/webdownloads.h"

#include <QAction>
#include <QFile>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QThreadPool>

#include <memory>
#include <optional>

using TestSupport::deadline;

namespace {

bool xdo(const QStringList &arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    if (!tool.waitForStarted(deadline(5000)))
        return false;
    if (!QTest::qWaitFor([&tool] { return tool.state() == QProcess::NotRunning; }, deadline(20000)))
        return false;
    return tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

// Keys by their X names, separated by blanks ("c d", "ctrl+v").
bool keys(const QString &names)
{
    return xdo(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40")}
               + names.split(QLatin1Char(' ')));
}

bool clickAt(QPoint global)
{
    return xdo({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                QStringLiteral("click"), QStringLiteral("1")});
}

using Owner = ClipboardOwnerProcess;

} // namespace

class tst_PasteIntoEdits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void keysTypedMeanwhileComeAfterThePaste_data();
    void keysTypedMeanwhileComeAfterThePaste();
    void silentOwnerIsSaidAndTypingGoesOn_data();
    void silentOwnerIsSaidAndTypingGoesOn();
    void escapeStopsThePaste_data();
    void escapeStopsThePaste();
    void endedEditGetsNothing_data();
    void endedEditGetsNothing();
    void textCopiedFromATextKeepsItsFormats();
    void longTextIsLaidOutInSteps();
    void boardClosedUnderAPaste_data();
    void boardClosedUnderAPaste();

private:
    void targets();
    // Starts the edit of the current row's target and types "ab" into it.
    bool beginTyping(const QString &target);
    // What the edit holds (for the rename: the name typed so far, or once
    // applied the picture's new name).
    QString typed() const;
    bool editing() const;
    bool said(const QString &text) const
    {
        const QLabel *label = canvas()->chrome().toolHintLabel();
        return (label && label->isVisibleTo(canvas()) && label->text() == text) || toasts.contains(text);
    }
    // Nothing of a paste runs any more.
    bool settled() const
    {
        return canvas()->webDownloads().runningCount() == 0
               && ClipboardService::instance()->readPool()->activeThreadCount() == 0;
    }
    QString file(const QString &name, const QByteArray &bytes);
    ImageCanvas *canvas() const { return window->imageCanvas(); }
    QPoint global(QPointF scenePos) const
    {
        return canvas()->viewport()->mapToGlobal(canvas()->mapFromScene(scenePos));
    }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    QStringList toasts;
    QString target;
    QPointer<MovableTextItem> text;
    TableItem *table = nullptr;
    MovableImageItem *picture = nullptr;
};

QString tst_PasteIntoEdits::file(const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return {};
    return path;
}

void tst_PasteIntoEdits::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
        QSKIP("xdotool is not installed");
    QVERIFY(dir.isValid());
    // An owner's silence ends a read sooner than in use, so that the cases
    // are quick; still far beyond what a program that answers takes.
    SelectionReader::Limits limits;
    limits.answerMs = deadline(2000);
    ClipboardRead::setPasteLimits(limits);

    window = std::make_unique<MainWindow>();
    window->resize(1000, 760);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), deadline(5000)));
    connect(canvas(), &ImageCanvas::undoToastRequested, this, [this](const QString &text) { toasts << text; });
    QVERIFY(clickAt(canvas()->viewport()->mapToGlobal(QPoint(60, 60))));
    QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow(), deadline(5000));
}

void tst_PasteIntoEdits::cleanupTestCase()
{
    ClipboardRead::setPasteLimits({});
    window.reset();
}

void tst_PasteIntoEdits::init()
{
    canvas()->hideToolHint();
    toasts.clear();
    canvas()->centerOn(0, 0);
}

void tst_PasteIntoEdits::cleanup()
{
    canvas()->confirmEdits();
    QTRY_VERIFY_WITH_TIMEOUT(settled(), deadline(10000));
    canvas()->clearCanvas();
    text = nullptr;
    table = nullptr;
    picture = nullptr;
}

void tst_PasteIntoEdits::targets()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("text") << QStringLiteral("text");
    QTest::newRow("table cell") << QStringLiteral("cell");
    QTest::newRow("rename") << QStringLiteral("names");
}

bool tst_PasteIntoEdits::beginTyping(const QString &which)
{
    target = which;
    const QPoint centre = canvas()->viewport()->rect().center();
    if (!xdo({QStringLiteral("mousemove"), QString::number(canvas()->viewport()->mapToGlobal(centre).x()),
              QString::number(canvas()->viewport()->mapToGlobal(centre).y())}))
        return false;
    if (target == QLatin1String("text")) {
        canvas()->createTextAtCursor(1);
        text = canvas()->editingTextItem();
        if (!text)
            return false;
    } else if (target == QLatin1String("cell")) {
        table = new TableItem(2, 2);
        table->setPos(canvas()->mapToScene(centre) - QPointF(100, 40));
        canvas()->addItemToScene(table);
        canvas()->startEditingTable(table, 0, 0, nullptr);
        if (canvas()->tools().tableEdit().editingTable() != table)
            return false;
    } else {
        QImage pixels(80, 60, QImage::Format_RGBA8888);
        pixels.fill(Qt::darkCyan);
        picture = new MovableImageItem(pixels);
        picture->setPos(canvas()->mapToScene(centre) - QPointF(40, 30));
        canvas()->addItemToScene(picture);
        canvas()->scene()->clearSelection();
        picture->setSelected(true);
        if (!keys(QStringLiteral("F2"))
            || !QTest::qWaitFor([this] { return canvas()->renameController().isActive(); }, deadline(5000)))
            return false;
    }
    if (!keys(QStringLiteral("a b")))
        return false;
    return QTest::qWaitFor([this] { return typed() == QLatin1String("ab"); }, deadline(5000));
}

QString tst_PasteIntoEdits::typed() const
{
    if (target == QLatin1String("text"))
        return text ? text->plainText() : QString();
    if (target == QLatin1String("cell"))
        return table->cellPlainText(0, 0);
    const RenameController &rename = canvas()->renameController();
    return rename.isActive() ? rename.typedName() : picture->exportName;
}

bool tst_PasteIntoEdits::editing() const
{
    if (target == QLatin1String("text"))
        return text && canvas()->editingTextItem() == text;
    if (target == QLatin1String("cell"))
        return canvas()->tools().tableEdit().editingTable() == table;
    return canvas()->renameController().isActive();
}

void tst_PasteIntoEdits::keysTypedMeanwhileComeAfterThePaste_data()
{
    targets();
}

// An owner that hands its text over slowly, piece by piece: the keys typed
// while it comes wait for it and follow it, in order; nothing is said.
void tst_PasteIntoEdits::keysTypedMeanwhileComeAfterThePaste()
{
    QFETCH(QString, target);
    Owner other;
    QVERIFY(other.start({QStringLiteral("--piece"), QStringLiteral("2"), QStringLiteral("slow"),
                         QStringLiteral("UTF8_STRING=") + file(QStringLiteral("paste.txt"), "PASTE"),
                         QStringLiteral("400")}));
    QVERIFY(beginTyping(target));
    QVERIFY(keys(QStringLiteral("ctrl+v c d")));
    QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("abPASTEcd"), deadline(20000));
    QVERIFY(editing());
    QTRY_VERIFY_WITH_TIMEOUT(settled(), deadline(10000));
    QVERIFY(toasts.isEmpty());
    QVERIFY(!said(ClipboardRead::failureText(SelectionReader::Outcome::NoAnswer)));
    // Typing goes on after it as usual.
    QVERIFY(keys(QStringLiteral("e")));
    QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("abPASTEcde"), deadline(5000));
}

void tst_PasteIntoEdits::silentOwnerIsSaidAndTypingGoesOn_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("byWindowsPaste");
    QTest::newRow("text") << QStringLiteral("text") << false;
    QTest::newRow("table cell") << QStringLiteral("cell") << false;
    QTest::newRow("rename") << QStringLiteral("names") << false;
    // The window's Paste (its Edit menu's row) while a cell is edited
    // pastes into the cell.
    QTest::newRow("table cell, window's Paste") << QStringLiteral("cell") << true;
}

// An owner that never answers: the window goes on (the keys typed are taken
// in), the silence is said once it ends the read, and the keys typed
// meanwhile are in the edit, which goes on.
void tst_PasteIntoEdits::silentOwnerIsSaidAndTypingGoesOn()
{
    QFETCH(QString, target);
    QFETCH(bool, byWindowsPaste);
    Owner other;
    QVERIFY(other.start({QStringLiteral("silent")}));
    QVERIFY(beginTyping(target));
    if (byWindowsPaste) {
        auto *paste = window->findChild<QAction *>(QLatin1String(ActionId::EditPaste));
        QVERIFY(paste);
        paste->trigger();
    } else {
        QVERIFY(keys(QStringLiteral("ctrl+v")));
    }
    QTRY_VERIFY_WITH_TIMEOUT(canvas()->webDownloads().runningCount() > 0, deadline(5000));
    QVERIFY(keys(QStringLiteral("c d")));
    const QString noAnswer = ClipboardRead::failureText(SelectionReader::Outcome::NoAnswer);
    QTRY_VERIFY_WITH_TIMEOUT(said(noAnswer), deadline(20000));
    QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("abcd"), deadline(5000));
    QVERIFY(editing());
    QTRY_VERIFY_WITH_TIMEOUT(settled(), deadline(10000));
}

void tst_PasteIntoEdits::escapeStopsThePaste_data()
{
    targets();
}

// Escape while the paste waits stops it (and says so); the keys typed
// before it are in the edit, which goes on, and nothing more is said when
// the owner's time would have run out.
void tst_PasteIntoEdits::escapeStopsThePaste()
{
    QFETCH(QString, target);
    Owner other;
    QVERIFY(other.start({QStringLiteral("silent")}));
    QVERIFY(beginTyping(target));
    QVERIFY(keys(QStringLiteral("ctrl+v")));
    QTRY_VERIFY_WITH_TIMEOUT(canvas()->webDownloads().runningCount() > 0, deadline(5000));
    QVERIFY(keys(QStringLiteral("x Escape")));
    QTRY_VERIFY_WITH_TIMEOUT(said(QStringLiteral("Paste cancelled.")), deadline(5000));
    QCOMPARE(typed(), QStringLiteral("abx"));
    QVERIFY(editing());
    QCOMPARE(canvas()->webDownloads().runningCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(settled(), deadline(10000));
    QCoreApplication::processEvents();
    QVERIFY(!said(ClipboardRead::failureText(SelectionReader::Outcome::NoAnswer)));
    // The edit takes keys as before: Escape now ends a text's or a cell's
    // edit, and the rename's.
    QVERIFY(keys(QStringLiteral("y")));
    QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("abxy"), deadline(5000));
    QVERIFY(keys(QStringLiteral("Escape")));
    QTRY_VERIFY_WITH_TIMEOUT(!editing(), deadline(5000));
}

void tst_PasteIntoEdits::endedEditGetsNothing_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("cleared");
    QTest::newRow("text, click elsewhere") << QStringLiteral("text") << false;
    QTest::newRow("table cell, click elsewhere") << QStringLiteral("cell") << false;
    QTest::newRow("rename, click elsewhere") << QStringLiteral("names") << false;
    QTest::newRow("text, board cleared") << QStringLiteral("text") << true;
    QTest::newRow("table cell, board cleared") << QStringLiteral("cell") << true;
}

// A click elsewhere on the board ends the edit while the paste waits: the
// paste places nothing and says so, and the keys typed before the click are
// part of the edit it recorded (the rename applies the name typed). The
// board cleared meanwhile takes the edit with it: nothing is pasted, which
// is said, and the answer that comes later finds nothing.
void tst_PasteIntoEdits::endedEditGetsNothing()
{
    QFETCH(QString, target);
    QFETCH(bool, cleared);
    Owner other;
    QVERIFY(other.start({QStringLiteral("silent")}));
    QVERIFY(beginTyping(target));
    QVERIFY(keys(QStringLiteral("ctrl+v")));
    QTRY_VERIFY_WITH_TIMEOUT(canvas()->webDownloads().runningCount() > 0, deadline(5000));
    if (cleared) {
        table = nullptr;
        canvas()->clearCanvas();
        QVERIFY(canvas()->scene()->items().isEmpty());
        QVERIFY(!canvas()->editingTextItem() && !canvas()->tools().tableEdit().editingTable());
        QVERIFY(said(target == QLatin1String("text")
                         ? QStringLiteral("Nothing was pasted: the text is no longer being edited.")
                         : QStringLiteral("Nothing was pasted: the table is no longer being edited.")));
        QCOMPARE(canvas()->webDownloads().runningCount(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(settled(), deadline(10000));
        QCoreApplication::processEvents();
        QVERIFY(canvas()->scene()->items().isEmpty());
        QVERIFY(!said(ClipboardRead::failureText(SelectionReader::Outcome::NoAnswer)));
        return;
    }
    QVERIFY(keys(QStringLiteral("x")));
    QVERIFY(clickAt(canvas()->viewport()->mapToGlobal(QPoint(40, canvas()->viewport()->height() - 40))));
    QTRY_VERIFY_WITH_TIMEOUT(!editing(), deadline(5000));
    const QString notice =
        target == QLatin1String("text")   ? QStringLiteral("Nothing was pasted: the text is no longer being edited.")
        : target == QLatin1String("cell") ? QStringLiteral("Nothing was pasted: the table is no longer being edited.")
                                          : QStringLiteral("Nothing was pasted: the rename has ended.");
    QTRY_VERIFY_WITH_TIMEOUT(said(notice), deadline(5000));
    QCOMPARE(typed(), target == QLatin1String("names") ? QStringLiteral("abx_01") : QStringLiteral("abx"));
    QTRY_VERIFY_WITH_TIMEOUT(settled(), deadline(10000));
    QCoreApplication::processEvents();
    QVERIFY(!said(ClipboardRead::failureText(SelectionReader::Outcome::NoAnswer)));
    QCOMPARE(typed(), target == QLatin1String("names") ? QStringLiteral("abx_01") : QStringLiteral("abx"));
}

// A text another window of the program copied from one of its texts: the
// HTML beside the mark is pasted with its formats; the mark itself, which
// carries no data, is not asked for.
// A megabyte pasted into a text being edited lands without a layout and is
// laid out in steps between the window's events (laid out where it landed
// it held the window for seconds); the keys typed meanwhile wait for the
// layout to be whole and follow the text, in order.
void tst_PasteIntoEdits::longTextIsLaidOutInSteps()
{
    // Within what one text takes (a megabyte of characters).
    QByteArray prose;
    for (int line = 0; prose.size() < 900 * 1024; ++line)
        // Lines of a few words: the text is not wrapped, which would lay it
        // out anew anyway.
        prose += "Line " + QByteArray::number(line) + " of a long pasted text.\n";
    Owner other;
    QVERIFY(other.start(
        {QStringLiteral("serve"), QStringLiteral("UTF8_STRING=") + file(QStringLiteral("long.txt"), prose)}));
    QVERIFY(beginTyping(QStringLiteral("text")));
    // How much of the text was laid out when it first held the paste.
    std::optional<double> laidOnLanding;
    QObject watching;
    connect(text, &MovableTextItem::contentChanged, &watching, [this, &laidOnLanding, &prose] {
        if (laidOnLanding || !text || text->plainText().size() < prose.size() / 2)
            return;
        int laid = 0;
        const QTextDocument *doc = text->document();
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next())
            laid += block.layout() && block.layout()->lineCount() > 0 ? 1 : 0;
        laidOnLanding = double(laid) / doc->blockCount();
    });
    QVERIFY(keys(QStringLiteral("ctrl+v c d")));
    const QString expected = QStringLiteral("ab") + QString::fromLatin1(prose) + QStringLiteral("cd");
    QTRY_VERIFY2_WITH_TIMEOUT(
        typed().size() == expected.size(),
        qPrintable(QStringLiteral("%1 of %2 characters").arg(typed().size()).arg(expected.size())), deadline(60000));
    QCOMPARE(typed(), expected);
    QVERIFY(laidOnLanding.has_value());
    QVERIFY2(*laidOnLanding < 0.1, qPrintable(QStringLiteral("%1 of the text was laid out where it landed")
                                                  .arg(*laidOnLanding)));
    QVERIFY(text->isLaidOut());
    QVERIFY(editing());
    // Typing goes on after it as usual, and Escape ends the edit with the
    // text kept.
    QVERIFY(keys(QStringLiteral("e Escape")));
    QTRY_VERIFY_WITH_TIMEOUT(!editing(), deadline(20000));
    QCOMPARE(text->plainText(), expected + QStringLiteral("e"));
}

void tst_PasteIntoEdits::textCopiedFromATextKeepsItsFormats()
{
    Owner other;
    QVERIFY(other.start({QStringLiteral("serve"),
                         QLatin1String(MovableTextItem::fragmentMimeType) + QLatin1Char('=')
                             + file(QStringLiteral("mark"), QByteArray()),
                         QStringLiteral("text/html=") + file(QStringLiteral("copied.html"), "<b>bold</b>"),
                         QStringLiteral("UTF8_STRING=") + file(QStringLiteral("copied.txt"), "bold")}));
    QVERIFY(beginTyping(QStringLiteral("text")));
    QVERIFY(keys(QStringLiteral("ctrl+v")));
    QTRY_COMPARE_WITH_TIMEOUT(typed(), QStringLiteral("abbold"), deadline(20000));
    const QTextBlock block = text->document()->firstBlock();
    bool boldFound = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        if (it.fragment().text().contains(QLatin1String("bold")))
            boldFound = it.fragment().charFormat().fontWeight() >= QFont::Bold;
    }
    QVERIFY(boldFound);
    QCOMPARE(other.asked(MovableTextItem::fragmentMimeType), 0);
    QCOMPARE(other.asked("text/html"), 1);
}

void tst_PasteIntoEdits::boardClosedUnderAPaste_data()
{
    targets();
}

// A board that goes (its window closed) while a paste into its edit waits
// for a silent owner: the read ends with it, and its answer finds nothing.
void tst_PasteIntoEdits::boardClosedUnderAPaste()
{
    QFETCH(QString, target);
    Owner other;
    QVERIFY(other.start({QStringLiteral("silent")}));
    auto board = std::make_unique<ImageCanvas>();
    board->resize(600, 400);
    board->show();
    QVERIFY(QTest::qWaitForWindowExposed(board.get(), deadline(5000)));
    board->activateWindow();
    board->setFocus();
    const QPointF centre = board->mapToScene(board->viewport()->rect().center());
    if (target == QLatin1String("text")) {
        board->createTextAtCursor(1);
        QVERIFY(board->editingTextItem());
    } else if (target == QLatin1String("cell")) {
        auto *cells = new TableItem(2, 2);
        cells->setPos(centre);
        board->addItemToScene(cells);
        board->startEditingTable(cells, 0, 0, nullptr);
        QVERIFY(board->tools().tableEdit().editingTable());
    } else {
        auto *shown = new MovableImageItem(QImage(40, 30, QImage::Format_RGBA8888));
        shown->setPos(centre);
        board->addItemToScene(shown);
        shown->setSelected(true);
        board->beginRenameSelected();
        QVERIFY(board->renameController().isActive());
    }
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16"));
    QCoreApplication::sendEvent(board.get(), &paste);
    QCOMPARE(board->webDownloads().runningCount(), 1);
    board.reset();
    QTRY_VERIFY_WITH_TIMEOUT(ClipboardService::instance()->readPool()->activeThreadCount() == 0, deadline(10000));
    QCoreApplication::processEvents();
}

TAVOLIX_TEST_MAIN(tst_PasteIntoEdits)
#include "tst_pasteintoedits.moc"
