/*
 * Exercises the theme helpers on menus and controls and reads the result back from window flags,
 * widget attributes, palettes and style strings. Menus are covered both before and after they are
 * first shown, because window flags reach the native window differently in the two cases. The
 * slots share no state, so they can run in any order.
 */
#include "app/theme.h"

#include "common/deadline.h"
#include "common/testmain.h"

#include <QDoubleSpinBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QWindow>

class tst_Theme final : public QObject
{
    Q_OBJECT

private slots:
    void nullMenusAreIgnored()
    {
        // There is nothing to compare here: the test passes when both calls return, and a null
        // pointer followed by mistake would crash the program.
        Theme::styleMenu(nullptr);
        Theme::styleMenuBarMenus(nullptr);
    }

    void menuBarMenusArePreparedAtAnyDepth()
    {
        QMenuBar bar;
        QMenu *top = bar.addMenu(QStringLiteral("File"));
        QMenu *sub = top->addMenu(QStringLiteral("Recent"));
        QMenu *subSub = sub->addMenu(QStringLiteral("More"));
        // A plain action has no submenu, so its menu() is null; styling the bar has to cope with
        // such an entry as well.
        bar.addAction(QStringLiteral("Plain action"));

        Theme::styleMenuBarMenus(&bar);

        // The three menus are nested in one another, so styling that stopped at the bar's own
        // menus would fail at sub.
        for (QMenu *menu : {top, sub, subSub}) {
            QVERIFY(menu->windowFlags().testFlag(Qt::FramelessWindowHint));
            QVERIFY(menu->testAttribute(Qt::WA_TranslucentBackground));
        }
    }

    // Menus are prepared before they are first shown, where the flag is
    // only recorded: it must be the same flags the usual way gives, and
    // reach the native window once the menu opens; a menu already shown
    // gets it the usual way.
    void menusOpenFrameless()
    {
        QMenu reference;
        // setWindowFlag() changes one flag and keeps those that make the widget a popup, so the
        // comparison below also catches styling that loses them.
        reference.setWindowFlag(Qt::FramelessWindowHint, true);

        QMenu fresh;
        fresh.addAction(QStringLiteral("Item"));
        Theme::styleMenu(&fresh);
        QCOMPARE(fresh.windowFlags(), reference.windowFlags());
        fresh.popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&fresh, TestSupport::deadline(5000)));
        // windowHandle() is null until the native window exists, so this check has to follow the
        // popup.
        QVERIFY(fresh.windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
        fresh.close();

        QMenu shown;
        shown.addAction(QStringLiteral("Item"));
        shown.popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&shown, TestSupport::deadline(5000)));
        Theme::styleMenu(&shown);
        QVERIFY(shown.windowFlags().testFlag(Qt::FramelessWindowHint));
        // Changing window flags the usual way hides a visible widget, so the menu is opened again
        // before its native window is checked.
        shown.popup(QPoint(10, 10));
        QVERIFY(QTest::qWaitForWindowExposed(&shown, TestSupport::deadline(5000)));
        QVERIFY(shown.windowHandle()->flags().testFlag(Qt::FramelessWindowHint));
    }

    void disabledControlsShowGreyText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("spin box") << QStringLiteral("spin");
        QTest::newRow("double spin box") << QStringLiteral("dspin");
        QTest::newRow("push button") << QStringLiteral("button");
        QTest::newRow("label") << QStringLiteral("label");
    }

    void disabledControlsShowGreyText()
    {
        QFETCH(QString, kind);
        QWidget host;
        host.setStyleSheet(Theme::globalStylesheet());
        QWidget *w = nullptr;
        if (kind == QLatin1String("spin"))
            w = new QSpinBox(&host);
        else if (kind == QLatin1String("dspin"))
            w = new QDoubleSpinBox(&host);
        else if (kind == QLatin1String("button"))
            w = new QPushButton(QStringLiteral("OK"), &host);
        else
            w = new QLabel(QStringLiteral("Text"), &host);
        w->setEnabled(false);
        host.show();
        // Style sheet colours enter the palette when the widget is polished; read earlier, it
        // could still hold the defaults.
        w->ensurePolished();
        const QColor text =
            w->palette().color(QPalette::Disabled, kind == QLatin1String("button")  ? QPalette::ButtonText
                                                   : kind == QLatin1String("label") ? QPalette::WindowText
                                                                                    : QPalette::Text);
        QCOMPARE(text.name(), QStringLiteral("#808080"));
    }

    void buttonStylesNameTheirColours()
    {
        QVERIFY(Theme::primaryButtonStyle().contains(QLatin1String("#3888EE")));
        QVERIFY(Theme::secondaryButtonStyle().contains(QLatin1String("#3a3a3a")));
    }
};

TAVOLIX_TEST_MAIN(tst_Theme)
#include "tst_theme.moc"
