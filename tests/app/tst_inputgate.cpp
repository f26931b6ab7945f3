// The window's input gate with synthetic window-system input: what it keeps
// goes back whole, in order, and where it was given, also when one wait
// hands over to another while a key or a button is still down; a save keeps
// the board's commands and refuses only the window's own.
#include "app/inputgate.h"

#include "common/deadline.h"
#include "settings/actionids.h"

#include <QAction>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QTest>
#include <QWindow>

using TestSupport::deadline;

namespace {

// Writes down the input it gets, as "press 10,20", "move 160,20", "key A".
class Recorder final : public QWidget
{
public:
    QStringList seen;

protected:
    void mousePressEvent(QMouseEvent *event) override { note(QStringLiteral("press"), event); }
    void mouseMoveEvent(QMouseEvent *event) override { note(QStringLiteral("move"), event); }
    void mouseReleaseEvent(QMouseEvent *event) override { note(QStringLiteral("release"), event); }
    void keyPressEvent(QKeyEvent *event) override { seen << QStringLiteral("key %1").arg(event->text()); }
    void keyReleaseEvent(QKeyEvent *event) override { seen << QStringLiteral("key up %1").arg(event->text()); }

private:
    void note(const QString &what, const QMouseEvent *event)
    {
        const QPoint at = event->position().toPoint();
        seen << QStringLiteral("%1 %2,%3").arg(what).arg(at.x()).arg(at.y());
    }
};

} // namespace

class tst_InputGate final : public QObject
{
    Q_OBJECT

private slots:
    // A drag and a key given while the window waits: the waits in the row
    // begin before the press, and the first of them ends between the press
    // and the rest (the wait for the keyboard after a dialog ends while the
    // save that dialog began still runs). Nothing reaches the window before
    // the last wait ends, then everything does, in order, where it was given.
    void keptInputGoesBackWhole_data()
    {
        QTest::addColumn<QList<InputGate::Wait>>("waits");
        using W = InputGate::Wait;
        QTest::newRow("a save alone") << QList<W>{W::Save, W::Save};
        QTest::newRow("after a dialog, then the save") << QList<W>{W::DialogClosed, W::Save};
        QTest::newRow("an edit waiting, then the save") << QList<W>{W::HeldEdit, W::Save};
        QTest::newRow("a dialog opening, then the save") << QList<W>{W::DialogOpening, W::Save};
        QTest::newRow("after a dialog, then an edit waiting") << QList<W>{W::DialogClosed, W::HeldEdit};
    }
    void keptInputGoesBackWhole()
    {
        QFETCH(QList<InputGate::Wait>, waits);
        QMainWindow window;
        auto *recorder = new Recorder;
        recorder->setMouseTracking(true);
        recorder->setFocusPolicy(Qt::StrongFocus);
        window.setCentralWidget(recorder);
        window.resize(400, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        recorder->setFocus();
        InputGate gate(&window, [] {});
        QWindow *handle = window.windowHandle();
        const QPoint origin = recorder->mapTo(&window, QPoint(0, 0));

        // The pointer is over the spot first, as a user's is before pressing.
        QTest::mouseMove(handle, origin + QPoint(10, 20));
        QTRY_VERIFY_WITH_TIMEOUT(!recorder->seen.isEmpty(), deadline(5000));
        recorder->seen.clear();
        for (const InputGate::Wait wait : waits)
            gate.begin(wait);
        QTest::mousePress(handle, Qt::LeftButton, {}, origin + QPoint(10, 20));
        QTest::keyPress(handle, Qt::Key_A, {}, 0);
        gate.end(waits.first());
        QTest::mouseMove(handle, origin + QPoint(60, 20));
        QTest::mouseMove(handle, origin + QPoint(160, 20));
        QTest::mouseRelease(handle, Qt::LeftButton, {}, origin + QPoint(160, 20));
        QTest::keyRelease(handle, Qt::Key_A, {}, 0);
        QCoreApplication::processEvents();
        QCOMPARE(recorder->seen, QStringList());

        for (const InputGate::Wait wait : waits.mid(1))
            gate.end(wait);
        const QStringList expected{QStringLiteral("press 10,20"), QStringLiteral("key a"),
                                   QStringLiteral("move 60,20"),  QStringLiteral("move 160,20"),
                                   QStringLiteral("release 160,20"), QStringLiteral("key up a")};
        QTRY_VERIFY2_WITH_TIMEOUT(recorder->seen == expected, qPrintable(recorder->seen.join(QStringLiteral("; "))),
                                  deadline(5000));
        QVERIFY(!gate.keepsInput());
    }

    // A key bound to a command of the window, pressed while a save runs:
    // a command on the board (Delete, after the click that picked what it
    // deletes) acts once the save is over; a second save is refused with a
    // word and never runs.
    void saveKeepsTheBoardsCommands_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("ran");
        QTest::newRow("Delete") << int(Qt::Key_Delete) << int(Qt::NoModifier) << QStringLiteral("delete");
        QTest::newRow("Ctrl+S") << int(Qt::Key_S) << int(Qt::ControlModifier) << QString();
    }
    void saveKeepsTheBoardsCommands()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, ran);
        QMainWindow window;
        window.setCentralWidget(new QWidget);
        window.centralWidget()->setFocusPolicy(Qt::StrongFocus);
        window.resize(400, 300);
        QStringList commands;
        auto *remove = new QAction(&window);
        remove->setShortcut(QKeySequence::Delete);
        connect(remove, &QAction::triggered, &window, [&commands] { commands << QStringLiteral("delete"); });
        auto *save = new QAction(&window);
        save->setObjectName(QLatin1String(ActionId::FileSave));
        save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
        connect(save, &QAction::triggered, &window, [&commands] { commands << QStringLiteral("save"); });
        window.addActions({remove, save});
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.centralWidget()->setFocus();
        int refusals = 0;
        InputGate gate(&window, [&refusals] { ++refusals; });

        gate.begin(InputGate::Wait::Save);
        QTest::keyClick(window.windowHandle(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCoreApplication::processEvents();
        QCOMPARE(commands, QStringList());
        gate.end(InputGate::Wait::Save);
        QTRY_VERIFY_WITH_TIMEOUT(!gate.keepsInput(), deadline(5000));
        QCoreApplication::processEvents();
        QCOMPARE(commands, ran.isEmpty() ? QStringList() : QStringList{ran});
        QCOMPARE(refusals, ran.isEmpty() ? 1 : 0);
    }
};

QTEST_MAIN(tst_InputGate)
#include "tst_inputgate.moc"
