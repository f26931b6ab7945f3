// Window modes on a real X server without a compositing manager (the
// virtual X server of the tests has none).
#include "common/testmain.h"
#include "common/trywait.h"

#include "app/mainwindow.h"
#include "app/viewmanager.h"
#include "app/windowactions.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "settings/actionids.h"

#include "app/optionsmenuaction.h"

#include <QAction>
#include <QLabel>
#include <QSettings>

class tst_WindowModesGpu final : public QObject
{
    Q_OBJECT

private slots:
    // Without a compositing manager a transparent window shows black where
    // the board is empty: Transparent Background says so and changes nothing.
    void transparentBackgroundNeedsACompositor()
    {
        QSettings().clear();
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
        OptionsMenuAction *row = window.windowActions().action(ActionId::ViewTransparentBg);
        QVERIFY(row);
        row->trigger();
        QVERIFY(!window.windowModes()->isOverlay());
        QVERIFY(!row->isChecked());
        QVERIFY(!window.imageCanvas()->appearance().overlayMode);
        QVERIFY(!window.windowModes()->isFrameless());
        QLabel *hint = window.imageCanvas()->chrome().toolHintLabel();
        QVERIFY(hint->isVisible());
        QCOMPARE(hint->text(),
                 QStringLiteral("Transparent background needs a compositing window manager, and none is running."));
    }

    // A window closed in transparent mode where a compositing manager ran
    // starts here framed, with a board that is drawn, and says why.
    void savedTransparentStartsFramed()
    {
        QSettings().clear();
        QSettings().setValue(QStringLiteral("viewMode"), QStringLiteral("overlay"));
        MainWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
        QVERIFY(!window.windowModes()->isOverlay());
        QVERIFY(!window.windowModes()->isFrameless());
        QVERIFY(!window.windowFlags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(!window.windowActions().action(ActionId::ViewTransparentBg)->isChecked());
        QVERIFY(!window.imageCanvas()->appearance().overlayMode);
        QLabel *hint = window.imageCanvas()->chrome().toolHintLabel();
        TRY_VERIFY(hint->isVisible());
        QCOMPARE(hint->text(),
                 QStringLiteral("Transparent background needs a compositing window manager, and none is running."));
        QSettings().clear();
    }
};

TAVOLIX_TEST_MAIN(tst_WindowModesGpu)
#include "tst_windowmodesgpu.moc"
