#include "common/testmain.h"

#include "app/mainwindow.h"
#include "app/toastnotification.h"
#include "canvas/imagecanvas.h"

#include <QGraphicsOpacityEffect>

// The canvas's short notices come and go in 1.5 s; a long one (the files an
// import left out, and why) stays up long enough to be read.
class tst_WindowNotices : public QObject
{
    Q_OBJECT

private slots:
    void longNoticesStayLonger_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("shownMs");
        QTest::newRow("short") << QStringLiteral("Canvas locked — unlock it from View ▸ Lock Canvas.") << 1500;
        QTest::newRow("long") << QStringLiteral("Could not import 3 file(s): a.jpg (the file holds no picture data); "
                                                "b.png (not a picture that can be read); c.docx (not a picture or "
                                                "text file).")
                              << 1500 + 60 * (144 - 60);
        QTest::newRow("very long") << QString(600, QLatin1Char('x')) << 9000;
    }
    void longNoticesStayLonger()
    {
        QFETCH(QString, text);
        QFETCH(int, shownMs);
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        ToastNotification *toast = window.toastNotification();
        qint64 now = 0;
        toast->setTimeSource([&now] { return now; });
        emit window.imageCanvas()->undoToastRequested(text);
        QCOMPARE(toast->text(), text);
        auto *effect = qobject_cast<QGraphicsOpacityEffect *>(toast->graphicsEffect());
        QVERIFY(effect);
        now = shownMs - 1;
        toast->tick();
        QCOMPARE(effect->opacity(), 1.0);
        now = shownMs;
        toast->tick(); // the fade out starts
        now = shownMs + 350;
        toast->tick();
        QVERIFY(effect->opacity() < 1.0);
    }
};

TAVOLIX_TEST_MAIN(tst_WindowNotices)
#include "tst_windownotices.moc"
