// The fields that hold the keyboard away from the board's window, driven by
// real keys and clicks (xdotool under Xvfb): the rename box the board draws
// (F2), the hex field of the text colour picker, and the Image Properties and
// Preferences windows. The window's commands reach the window from each of
// them and take what was typed with them: Ctrl+S writes it (the board read
// back on a second canvas holds it), closing asks about it, a backup keeps it,
// and a preference changed and not applied is asked about when the window
// closes.
#include "common/deadline.h"
#include "common/realinput.h"
#include "common/testmain.h"

#include "annotate/colorpickerpopover.h"
#include "app/mainwindow.h"
#include "app/toastnotification.h"
#include "board/crashrecovery.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/renamecontroller.h"
#include "canvas/textformatbinding.h"
#include "items/movableimageitem.h"
#include "settings/preferencesdialog.h"
#include "text/movabletextitem.h"
#include "text/textformatbar.h"
#include "widgets/imagepropertiesdialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>

#include <memory>

using namespace RealInput;

namespace {

QList<MovableImageItem *> pictures(const QGraphicsScene *scene)
{
    QList<MovableImageItem *> found;
    for (QGraphicsItem *item : scene->items()) {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(item);
        if (picture && !qgraphicsitem_cast<MovableTextItem *>(item))
            found.append(picture);
    }
    return found;
}

MovableTextItem *theText(const QGraphicsScene *scene)
{
    for (QGraphicsItem *item : scene->items()) {
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item))
            return text;
    }
    return nullptr;
}

// The export names of the board's pictures, sorted.
QStringList namesOn(const QGraphicsScene *scene)
{
    QStringList names;
    for (const MovableImageItem *picture : pictures(scene))
        names.append(picture->exportName);
    names.sort();
    return names;
}

QStringList namesIn(const QString &path)
{
    ImageCanvas reopened;
    reopened.resize(800, 600);
    if (!TvxFormat::load(path, &reopened, {}, nullptr))
        return {QStringLiteral("(the board could not be read)")};
    return namesOn(reopened.scene());
}

QColor textColourIn(const QString &path)
{
    ImageCanvas reopened;
    reopened.resize(800, 600);
    if (!TvxFormat::load(path, &reopened, {}, nullptr))
        return {};
    MovableTextItem *text = theText(reopened.scene());
    return text ? text->currentFormat().color : QColor();
}

QPoint globalOf(const ImageCanvas *canvas, const QGraphicsItem *item)
{
    return canvas->viewport()->mapToGlobal(canvas->mapFromScene(item->sceneBoundingRect().center()));
}

// Two pictures and a white text in the middle of a 1000 × 700 view.
bool writeBoard(const QString &path)
{
    ImageCanvas canvas;
    canvas.resize(1000, 700);
    for (const QPointF at : {QPointF(-260, -120), QPointF(60, -120)}) {
        QImage image(160, 110, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        auto *picture = new MovableImageItem(image, QImage::Format_RGB32);
        picture->setPos(at);
        canvas.addItemToScene(picture);
    }
    auto *text = new MovableTextItem(QStringLiteral("words"));
    text->setScale(2.0);
    text->setPos(-60, 80);
    canvas.addItemToScene(text);
    return TvxFormat::save(path, &canvas, {}, nullptr);
}

// Answers the next message box with the named button and remembers its
// title and buttons.
class Answer final : public QObject
{
public:
    explicit Answer(QMessageBox::StandardButton choiceArg)
        : choice(choiceArg)
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return;
            title = box->windowTitle();
            buttons = box->standardButtons();
            if (QAbstractButton *button = box->button(choice))
                button->click();
            else
                box->reject();
        });
        poll.start(50);
    }
    QString title;
    QMessageBox::StandardButtons buttons;

private:
    QMessageBox::StandardButton choice;
    QTimer poll;
};

} // namespace

class tst_WindowFields final : public QObject
{
    Q_OBJECT

private:
    WindowManager manager;
    QTemporaryDir home;
    std::unique_ptr<UnexpectedBoxes> boxes;

    QString boardPath()
    {
        QString tag = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            tag += QLatin1Char('-')
                   + QString::fromLatin1(QTest::currentDataTag())
                         .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        return home.filePath(tag + QStringLiteral(".tvx"));
    }

    // A window holding the board of writeBoard(), given the keyboard the
    // way a user does: a click on an empty spot of the board.
    static std::unique_ptr<MainWindow> openedWindow(const QString &path)
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1000, 760);
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get(), TestSupport::deadline(5000)))
            return nullptr;
        window->openFilePath(path);
        ImageCanvas *canvas = window->imageCanvas();
        if (!QTest::qWaitFor([canvas] { return !canvas->activeLoadSession(); }, TestSupport::deadline(20000)))
            return nullptr;
        if (pictures(canvas->scene()).size() != 2 || !theText(canvas->scene()))
            return nullptr;
        canvas->centerOn(0, 0);
        QTest::qWait(300);
        if (!click(canvas->viewport(), QPoint(40, 40)))
            return nullptr;
        if (!QTest::qWaitFor([&window] { return window->isActiveWindow(); }, TestSupport::deadline(5000)))
            return nullptr;
        return window;
    }

    // Both pictures selected (a click on each, the second with Ctrl), F2,
    // and "cat" typed into the rename box.
    static bool typeNames(MainWindow *window)
    {
        ImageCanvas *canvas = window->imageCanvas();
        const QList<MovableImageItem *> both = pictures(canvas->scene());
        if (!click(globalOf(canvas, both.at(0))))
            return false;
        if (!xdo(at(globalOf(canvas, both.at(1)))
                 << QStringLiteral("keydown") << QStringLiteral("ctrl") << QStringLiteral("click")
                 << QStringLiteral("1") << QStringLiteral("keyup") << QStringLiteral("ctrl")))
            return false;
        if (!QTest::qWaitFor([canvas] { return canvas->scene()->selectedItems().size() == 2; },
                             TestSupport::deadline(5000)))
            return false;
        if (!key(QStringLiteral("F2")))
            return false;
        if (!QTest::qWaitFor([canvas] { return canvas->renameController().isActive(); }, TestSupport::deadline(5000)))
            return false;
        return type(QStringLiteral("cat"))
               && QTest::qWaitFor([canvas] { return canvas->renameController().typedName() == QLatin1String("cat"); },
                                  TestSupport::deadline(5000));
    }

    // The text selected with a click and its colour picker opened from the
    // format bar's swatch. The picker is returned once typed keys go to its
    // hex field: the picker is the open popup, the field has the focus and
    // its text is all selected, to be typed over.
    static ColorPickerPopover *openTextColourPicker(MainWindow *window)
    {
        ImageCanvas *canvas = window->imageCanvas();
        MovableTextItem *text = theText(canvas->scene());
        if (!click(globalOf(canvas, text)))
            return nullptr;
        TextFormatBar *bar = canvas->textFormat().bar();
        QWidget *swatch = bar->button(QStringLiteral("color"));
        if (!QTest::qWaitFor([&] { return text->isSelected() && bar->isVisible() && swatch->isVisible(); },
                             TestSupport::deadline(5000)))
            return nullptr;
        if (!click(swatch))
            return nullptr;
        if (!QTest::qWaitFor([bar] { return bar->openPicker() && bar->openPicker()->isVisible(); },
                             TestSupport::deadline(5000)))
            return nullptr;
        ColorPickerPopover *picker = bar->openPicker();
        QLineEdit *field = picker->hexField();
        if (!QTest::qWaitFor(
                [picker, field] {
                    return QApplication::activePopupWidget() == picker && field->hasFocus()
                           && field->selectedText() == field->text();
                },
                TestSupport::deadline(5000)))
            return nullptr;
        return picker;
    }

    static QStringList typedNames() { return {QStringLiteral("cat_01"), QStringLiteral("cat_02")}; }

private slots:
    void initTestCase()
    {
        if (!available())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        qputenv("TAVOLIX_RHI_API", "null");
        QVERIFY(home.isValid());
    }

    void init()
    {
        QSettings().clear();
        boxes = std::make_unique<UnexpectedBoxes>();
    }

    void cleanup() { boxes.reset(); }

    void cleanupTestCase() { manager.stop(); }

    // Ctrl+S or Save As with names typed in the rename box applies them as
    // one undo step and writes them; the box stays open for more typing, and
    // Return then has nothing more to apply.
    void renameBoxThenSave_data()
    {
        QTest::addColumn<bool>("saveAs");
        QTest::newRow("Ctrl+S") << false;
        QTest::newRow("Save As") << true;
    }
    void renameBoxThenSave()
    {
        QFETCH(bool, saveAs);
        QVERIFY(manager.use(false));
        const QString path = boardPath();
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        const int steps = canvas->undoStack()->count();
        QVERIFY(typeNames(window.get()));
        // Typed names are an unsaved change.
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowTitle().endsWith(QLatin1String(" *")),
                                  qPrintable(window->windowTitle()), TestSupport::deadline(5000));

        QString written = path;
        if (saveAs) {
            const QString target = home.filePath(QStringLiteral("renamed-as"));
            written = target + QStringLiteral(".tvx");
            auto user = RealInput::saveAsByKeys(target);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(written), TestSupport::deadline(40000));
            QTRY_VERIFY_WITH_TIMEOUT(user->finished(), TestSupport::deadline(10000));
        } else {
            QVERIFY(key(QStringLiteral("ctrl+s")));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(!window->windowTitle().endsWith(QLatin1Char('*')), qPrintable(window->windowTitle()),
                                  TestSupport::deadline(10000));
        QVERIFY2(canvas->renameController().isActive(), "the save ended the rename");
        QCOMPARE(canvas->renameController().typedName(), QStringLiteral("cat"));
        QCOMPARE(namesOn(canvas->scene()), typedNames());
        QCOMPARE(canvas->undoStack()->count(), steps + 1);
        QCOMPARE(namesIn(written), typedNames());
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow() && RealInput::holdsXFocus(window.get()),
                                 TestSupport::deadline(5000));
        QVERIFY(key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->renameController().isActive(), TestSupport::deadline(5000));
        QCOMPARE(canvas->undoStack()->count(), steps + 1);
        QVERIFY(canvas->undoStack()->isClean());
    }

    // Closing the window (Ctrl+Q; under openbox also its close, Alt+F4) with
    // names typed in the rename box counts them as a change: the question
    // comes; Cancel keeps the window with the names applied, Save writes them.
    void renameBoxThenClose_data()
    {
        QTest::addColumn<QString>("closeKeys");
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<int>("answer");
        QTest::newRow("Ctrl+Q, Cancel, bare X") << QStringLiteral("ctrl+q") << false << int(QMessageBox::Cancel);
        QTest::newRow("Ctrl+Q, Save, bare X") << QStringLiteral("ctrl+q") << false << int(QMessageBox::Save);
        QTest::newRow("Alt+F4, Cancel, openbox") << QStringLiteral("alt+F4") << true << int(QMessageBox::Cancel);
        QTest::newRow("Alt+F4, Save, openbox") << QStringLiteral("alt+F4") << true << int(QMessageBox::Save);
    }
    void renameBoxThenClose()
    {
        QFETCH(QString, closeKeys);
        QFETCH(bool, withManager);
        QFETCH(int, answer);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString path = boardPath();
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeNames(window.get()));

        Answer watch{QMessageBox::StandardButton(answer)};
        QVERIFY(key(closeKeys));
        QTRY_COMPARE_WITH_TIMEOUT(watch.title, QStringLiteral("Unsaved Changes"), TestSupport::deadline(10000));
        QCOMPARE(namesOn(canvas->scene()), typedNames());
        if (answer == QMessageBox::Cancel) {
            QTest::qWait(300);
            QVERIFY(window->isVisible());
            QVERIFY(!canvas->undoStack()->isClean());
            QCOMPARE(namesIn(path), (QStringList{QString(), QString()}));
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), TestSupport::deadline(10000));
            QCOMPARE(namesIn(path), typedNames());
        }
    }

    // A menu of the bar opened while names are typed in the rename box,
    // with Alt and its letter or with a click on its title, and left with
    // Escape: the rename goes on (no letter of Alt+letter is typed, the
    // Escape closes only the menu), and the next letters go into the name,
    // none of them running a key of the board (H hides the selection, E
    // samples colours); Return applies the names.
    void menuOverTheRenameBox_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<bool>("withManager");
        for (const bool withManager : {false, true}) {
            const char *where = withManager ? "openbox" : "bare X";
            for (const char *menu : {"&File", "&Edit", "&View"})
                QTest::addRow("%s by Alt+letter, %s", menu + 1, where)
                    << QString::fromLatin1(menu) << true << withManager;
            QTest::addRow("View by mouse, %s", where) << QStringLiteral("&View") << false << withManager;
        }
    }
    void menuOverTheRenameBox()
    {
        QFETCH(QString, menu);
        QFETCH(bool, byKeys);
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString path = boardPath();
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeNames(window.get()));
        const RenameController &rename = canvas->renameController();

        QMenu *opened = nullptr;
        for (QAction *title : window->menuBar()->actions()) {
            if (title->menu() && title->text() == menu)
                opened = title->menu();
        }
        QVERIFY(opened);
        if (byKeys) {
            QVERIFY(key(QStringLiteral("alt+%1").arg(menu.at(1).toLower())));
        } else {
            QMenuBar *bar = window->menuBar();
            QVERIFY(click(bar->mapToGlobal(bar->actionGeometry(opened->menuAction()).center())));
        }
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == opened, TestSupport::deadline(5000));
        // The user reads the menu a moment; the letter went to the menu bar.
        QTest::qWait(300);
        QVERIFY(rename.isActive());
        QCOMPARE(rename.typedName(), QStringLiteral("cat"));
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), TestSupport::deadline(5000));
        QVERIFY2(rename.isActive(), "the Escape that closed the menu ended the rename");

        QVERIFY(type(QStringLiteral("he")));
        QTRY_COMPARE_WITH_TIMEOUT(rename.typedName(), QStringLiteral("cathe"), TestSupport::deadline(5000));
        QCOMPARE(canvas->interactionMode(), 0);
        for (const MovableImageItem *picture : pictures(canvas->scene()))
            QVERIFY(picture->isVisible());
        QVERIFY(key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(!rename.isActive(), TestSupport::deadline(5000));
        QCOMPARE(namesOn(canvas->scene()), (QStringList{QStringLiteral("cathe_01"), QStringLiteral("cathe_02")}));
    }

    // The backup written while names are typed holds them; the rename box
    // stays open with them.
    void renameBoxInTheBackup()
    {
        QVERIFY(manager.use(false));
        const QString path = boardPath();
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeNames(window.get()));
        QVERIFY(canvas->undoStack()->isClean());

        const QString backup = window->recoverySession()->autoBackupPathFor(path);
        QFile::remove(backup);
        window->autoBackup();
        QTRY_VERIFY_WITH_TIMEOUT(!window->isBackupInFlight(), TestSupport::deadline(30000));
        QVERIFY2(QFileInfo::exists(backup), "no backup was written");
        QCOMPARE(namesIn(backup), typedNames());
        QVERIFY(canvas->renameController().isActive());
        QCOMPARE(canvas->renameController().typedName(), QStringLiteral("cat"));
        QCOMPARE(namesOn(canvas->scene()), (QStringList{QString(), QString()}));
    }

    // A hex value typed in the text colour picker is applied: with Return,
    // or by the click outside that closes the picker (one undo step), by
    // Ctrl+S (written) and by Ctrl+Q (asked about), which reach the window
    // from the pop-up.
    void textColourField_data()
    {
        QTest::addColumn<QString>("after");
        QTest::newRow("Return, then a click on the board") << QStringLiteral("return");
        QTest::newRow("a click on the board") << QStringLiteral("click");
        QTest::newRow("Ctrl+S") << QStringLiteral("ctrl+s");
        QTest::newRow("Ctrl+Q") << QStringLiteral("ctrl+q");
    }
    void textColourField()
    {
        QFETCH(QString, after);
        QVERIFY(manager.use(false));
        const QString path = boardPath();
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        MovableTextItem *text = theText(canvas->scene());
        const QColor before = text->currentFormat().color;
        const int steps = canvas->undoStack()->count();
        QPointer<ColorPickerPopover> picker = openTextColourPicker(window.get());
        QVERIFY(picker);
        QVERIFY(type(QStringLiteral("ff2000")));
        QTRY_COMPARE_WITH_TIMEOUT(picker->hexField()->text(), QStringLiteral("ff2000"), TestSupport::deadline(5000));
        const QColor wanted(0xff, 0x20, 0x00);

        if (after == QLatin1String("return") || after == QLatin1String("click")) {
            if (after == QLatin1String("return")) {
                QVERIFY(key(QStringLiteral("Return")));
                QTRY_COMPARE_WITH_TIMEOUT(text->currentFormat().color, wanted, TestSupport::deadline(5000));
                QVERIFY(picker && picker->isVisible());
            }
            QVERIFY(click(canvas->viewport(), QPoint(40, 40)));
            QTRY_VERIFY_WITH_TIMEOUT(!picker || !picker->isVisible(), TestSupport::deadline(5000));
            QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack()->count(), steps + 1, TestSupport::deadline(5000));
            QCOMPARE(text->currentFormat().color, wanted);
            canvas->undoStack()->undo();
            QCOMPARE(text->currentFormat().color, before);
        } else if (after == QLatin1String("ctrl+s")) {
            QVERIFY(key(QStringLiteral("ctrl+s")));
            QTRY_VERIFY_WITH_TIMEOUT(!picker || !picker->isVisible(), TestSupport::deadline(5000));
            QTRY_VERIFY2_WITH_TIMEOUT(canvas->undoStack()->count() == steps + 1 && canvas->undoStack()->isClean(),
                                      qPrintable(window->windowTitle()), TestSupport::deadline(10000));
            QCOMPARE(text->currentFormat().color, wanted);
            QCOMPARE(textColourIn(path), wanted);
        } else {
            Answer watch{QMessageBox::Cancel};
            QVERIFY(key(QStringLiteral("ctrl+q")));
            QTRY_COMPARE_WITH_TIMEOUT(watch.title, QStringLiteral("Unsaved Changes"), TestSupport::deadline(10000));
            QTest::qWait(300);
            QVERIFY(window->isVisible());
            QVERIFY(!picker || !picker->isVisible());
            QCOMPARE(text->currentFormat().color, wanted);
            QCOMPARE(canvas->undoStack()->count(), steps + 1);
        }
    }

    // Text that is no colour is refused where it was typed: the field keeps
    // it with a note and the text keeps its colour, also through Ctrl+S,
    // which saves the board and leaves the picker and its note open; closing
    // the picker then says the text was not taken.
    void textColourFieldRefusesNoColour()
    {
        QVERIFY(manager.use(false));
        const QString path = boardPath();
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        MovableTextItem *text = theText(canvas->scene());
        const QColor before = text->currentFormat().color;
        QPointer<ColorPickerPopover> picker = openTextColourPicker(window.get());
        QVERIFY(picker);
        QVERIFY(type(QStringLiteral("12345")));
        QVERIFY(key(QStringLiteral("Return")));
        QTRY_VERIFY_WITH_TIMEOUT(picker->hexRefusal()->isVisible(), TestSupport::deadline(5000));
        QVERIFY(picker->isVisible());
        QCOMPARE(picker->hexField()->text(), QStringLiteral("12345"));
        QCOMPARE(text->currentFormat().color, before);

        const QDateTime written = QFileInfo(path).lastModified();
        QTest::qWait(1100);
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(path).lastModified() > written, TestSupport::deadline(10000));
        QVERIFY(picker && picker->isVisible());
        QVERIFY(picker->hexRefusal()->isVisible());
        QCOMPARE(picker->hexField()->text(), QStringLiteral("12345"));
        QCOMPARE(text->currentFormat().color, before);
        QCOMPARE(textColourIn(path), before);

        QVERIFY(click(canvas->viewport(), QPoint(40, 40)));
        QTRY_VERIFY_WITH_TIMEOUT(!picker || !picker->isVisible(), TestSupport::deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(window->toastNotification()->isVisible()
                                     && window->toastNotification()->text().contains(QLatin1String("12345")),
                                 TestSupport::deadline(5000));
        QCOMPARE(text->currentFormat().color, before);
        QVERIFY(canvas->undoStack()->isClean());
    }

    // Ctrl+S and Ctrl+Q reach the window from an Image Properties or a
    // Preferences window in front of it: the board is written, and closing
    // asks about the unsaved board.
    void commandsFromDialogs_data()
    {
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<QString>("command");
        for (const char *dialog : {"properties", "preferences"}) {
            for (const char *command : {"ctrl+s", "ctrl+q"})
                QTest::addRow("%s, %s", dialog, command) << QString::fromLatin1(dialog) << QString::fromLatin1(command);
        }
    }
    void commandsFromDialogs()
    {
        QFETCH(QString, dialog);
        QFETCH(QString, command);
        QVERIFY(manager.use(false));
        const QString path = boardPath();
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        // A change to save: names given with the rename box.
        QVERIFY(typeNames(window.get()));
        QVERIFY(key(QStringLiteral("Return")));
        QTRY_COMPARE_WITH_TIMEOUT(namesOn(canvas->scene()), typedNames(), TestSupport::deadline(5000));
        QVERIFY(!canvas->undoStack()->isClean());

        QPointer<QWidget> front;
        if (dialog == QLatin1String("properties")) {
            // Opened from the menu, and taken to the front with a click.
            canvas->showProperties();
            ImagePropertiesDialog *properties = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT((properties = canvas->findChild<ImagePropertiesDialog *>())
                                         && properties->isVisible(),
                                     TestSupport::deadline(5000));
            QTest::qWait(200);
            QVERIFY(click(properties, QPoint(properties->width() / 2, 30)));
            QTRY_VERIFY_WITH_TIMEOUT((front = QApplication::activeWindow()) == properties, TestSupport::deadline(5000));
        } else {
            window->showPreferences();
            QTRY_VERIFY_WITH_TIMEOUT((front = QApplication::activeWindow())
                                         && qobject_cast<PreferencesDialog *>(front.data()),
                                     TestSupport::deadline(5000));
        }
        QTest::qWait(300);

        if (command == QLatin1String("ctrl+s")) {
            QVERIFY(key(QStringLiteral("ctrl+s")));
            QTRY_VERIFY2_WITH_TIMEOUT(canvas->undoStack()->isClean(), qPrintable(window->windowTitle()),
                                      TestSupport::deadline(10000));
            QCOMPARE(namesIn(path), typedNames());
            QVERIFY(front && front->isVisible());
        } else {
            Answer watch{QMessageBox::Cancel};
            QVERIFY(key(QStringLiteral("ctrl+q")));
            QTRY_COMPARE_WITH_TIMEOUT(watch.title, QStringLiteral("Unsaved Changes"), TestSupport::deadline(10000));
            QTest::qWait(300);
            QVERIFY(window->isVisible());
        }
    }

    // Closing the window (Ctrl+Q from the Preferences window) with a
    // preference changed and not applied asks: Apply writes it, Discard
    // drops it, and Cancel keeps both windows open. Nothing changed: no
    // question.
    void unappliedPreferenceOnClose_data()
    {
        QTest::addColumn<bool>("change");
        QTest::addColumn<int>("answer");
        QTest::newRow("Apply") << true << int(QMessageBox::Apply);
        QTest::newRow("Discard") << true << int(QMessageBox::Discard);
        QTest::newRow("Cancel") << true << int(QMessageBox::Cancel);
        QTest::newRow("nothing changed") << false << int(QMessageBox::Cancel);
    }
    void unappliedPreferenceOnClose()
    {
        QFETCH(bool, change);
        QFETCH(int, answer);
        QVERIFY(manager.use(false));
        const QString path = boardPath();
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        window->showPreferences();
        QPointer<PreferencesDialog> prefs;
        QTRY_VERIFY_WITH_TIMEOUT((prefs = qobject_cast<PreferencesDialog *>(QApplication::activeWindow())),
                                 TestSupport::deadline(5000));
        QTest::qWait(300);
        if (change) {
            // The Files page, and its auto-backup switch turned off.
            QPushButton *filesTab = nullptr;
            for (QPushButton *tab : prefs->tabStrip()->findChildren<QPushButton *>()) {
                if (tab->text() == QLatin1String("Files"))
                    filesTab = tab;
            }
            QVERIFY(filesTab);
            QVERIFY(click(filesTab));
            QWidget *row = prefs->findRow(QStringLiteral("Enable Auto-Backup"));
            QVERIFY(row);
            auto *check = row->findChild<QCheckBox *>();
            QVERIFY(check);
            QTRY_VERIFY_WITH_TIMEOUT(check->isVisible(), TestSupport::deadline(5000));
            QTest::qWait(200);
            QVERIFY(click(check));
            QTRY_VERIFY_WITH_TIMEOUT(!check->isChecked(), TestSupport::deadline(5000));
        }

        Answer watch{QMessageBox::StandardButton(answer)};
        QVERIFY(key(QStringLiteral("ctrl+q")));
        if (!change) {
            QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), TestSupport::deadline(10000));
            QVERIFY(watch.title.isEmpty());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(watch.title, QStringLiteral("Unapplied Preferences"), TestSupport::deadline(10000));
        QCOMPARE(watch.buttons, QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel);
        if (answer == QMessageBox::Cancel) {
            QTest::qWait(300);
            QVERIFY(window->isVisible());
            QVERIFY(prefs && prefs->isVisible());
            QVERIFY(!QSettings().contains(QStringLiteral("autobackup/enabled")));
            return;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), TestSupport::deadline(10000));
        QCOMPARE(QSettings().value(QStringLiteral("autobackup/enabled"), true).toBool(), answer != QMessageBox::Apply);
    }
};

TAVOLIX_TEST_MAIN(tst_WindowFields)
#include "tst_windowfields.moc"
