/*
 * Checks an about dialog's licence list, its opening state and its closing behaviour. Each test
 * builds its own dialog and finds widgets by object name, so those names and the order of the
 * labels are part of what is tested. The placement and closing tests need a window that is really
 * exposed.
 */
#include "app/aboutdialog.h"

#include "common/deadline.h"
#include "common/testmain.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

class tst_AboutDialog final : public QObject
{
    Q_OBJECT

private slots:
    void licencesNameWhatIsShipped();
    void startsOnTheAboutPage();
    void losingActivationCloses();
};

void tst_AboutDialog::licencesNameWhatIsShipped()
{
    AboutDialog dialog(nullptr);
    QWidget *list = dialog.findChild<QWidget *>(QStringLiteral("licenseList"));
    QVERIFY(list);
    QStringList names;
    const QList<QLabel *> labels = list->findChildren<QLabel *>();
    QString qtText;
    // Labels are read in child order: the one right after the name "Qt" is taken as its licence
    // text.
    for (int i = 0; i < labels.size(); ++i) {
        if (labels.at(i)->objectName() != QLatin1String("licenseName"))
            continue;
        names.append(labels.at(i)->text());
        if (labels.at(i)->text() == QLatin1String("Qt") && i + 1 < labels.size())
            qtText = labels.at(i + 1)->text();
    }
    QCOMPARE(names, (QStringList{QStringLiteral("Qt"), QStringLiteral("libavif"), QStringLiteral("stb_image"),
                                 QStringLiteral("tinyexr"), QStringLiteral("zlib"), QStringLiteral("Phosphor Icons"),
                                 QStringLiteral("Roboto Font")}));
    // This build links the distribution's Qt, which is licensed under LGPLv3.
    QVERIFY(qtText.contains(QLatin1String("LGPLv3")));
    QVERIFY(!qtText.contains(QLatin1String("Commercial"), Qt::CaseInsensitive));
}

void tst_AboutDialog::startsOnTheAboutPage()
{
    QWidget parent;
    parent.setGeometry(100, 100, 1000, 700);
    AboutDialog dialog(&parent);
    QCOMPARE(dialog.size(), QSize(600, 320));
    // The page is switched before showing, so that show() has to bring back page 0.
    dialog.findChild<QPushButton *>(QStringLiteral("licensesButton"))->click();
    QCOMPARE(dialog.pages()->currentIndex(), 1);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::deadline(5000)));
    QCOMPARE(dialog.pages()->currentIndex(), 0);
    // Centred on the parent: (1000 - 600) / 2 = 200 and (700 - 320) / 2 = 190.
    QCOMPARE(dialog.pos(), QPoint(100 + 200, 100 + 190));
}

void tst_AboutDialog::losingActivationCloses()
{
    AboutDialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::deadline(5000)));
    // Sent directly, so the result does not depend on the window system moving the focus.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&dialog, &deactivate);
    QVERIFY(!dialog.isVisible());
}

TAVOLIX_TEST_MAIN(tst_AboutDialog)
#include "tst_aboutdialog.moc"
