#include "common/testmain.h"
#include "common/trywait.h"

#include "app/mainwindow.h"
#include "app/toastnotification.h"
#include "canvas/imagecanvas.h"

#include "app/optionsmenuaction.h"
#include "app/windowactions.h"
#include "settings/actionids.h"

#include <QClipboard>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QPushButton>
#include <QTemporaryDir>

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
        QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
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

    void helpPageSaysWhatHappened_data()
    {
        QTest::addColumn<QString>("opener"); // the desktop opener's script; empty: there is none
        QTest::addColumn<bool>("opened");
        QTest::newRow("no opener, no browser") << QString() << false;
        QTest::newRow("the opener finds no browser") << QStringLiteral("exit 3") << false;
        QTest::newRow("a browser takes the page") << QStringLiteral("exit 0") << true;
    }
    // F1 always shows something: that the page is opening, or that no browser
    // could open it, with its address to copy.
    void helpPageSaysWhatHappened()
    {
        QFETCH(QString, opener);
        QFETCH(bool, opened);
        QTemporaryDir bin;
        if (!opener.isEmpty()) {
            QFile script(bin.filePath(QStringLiteral("xdg-open")));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\n" + opener.toUtf8() + "\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", bin.path().toLocal8Bit());
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
        ToastNotification *toast = window.toastNotification();
        window.windowActions().action(ActionId::HelpDocs)->trigger();
        qputenv("PATH", oldPath);
        if (opened) {
            QVERIFY(toast->isVisible());
            QVERIFY(toast->text().contains(QLatin1String("docs/")));
            QTest::qWait(300); // the opener's exit changes nothing
            QCOMPARE(toast->currentMode(), ToastNotification::Transient);
            return;
        }
        TRY_COMPARE(toast->currentMode(), ToastNotification::Persistent);
        QVERIFY(toast->isVisible());
        QVERIFY(toast->text().contains(QLatin1String("No web browser")));
        QVERIFY(toast->text().contains(QLatin1String("docs/")));
        toast->button()->click();
        QVERIFY(QGuiApplication::clipboard()->text().endsWith(QLatin1String("docs/")));
    }
};

TAVOLIX_TEST_MAIN(tst_WindowNotices)
#include "tst_windownotices.moc"
