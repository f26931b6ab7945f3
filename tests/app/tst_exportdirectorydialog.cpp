// The export's boxes as the user sees them with the program's style sheet:
// every button label of the name-conflict questions shows in full, and the
// folder dialog's date column is wide enough for its dates.
#include "common/testmain.h"
#include "common/trywait.h"

#include "app/exportdirectorydialog.h"
#include "app/theme.h"
#include "transfer/filedialogutil.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <memory>

namespace {

// Runs `look` on every modal dialog that shows until the returned timer is
// deleted, then closes it: a message box through its default button, any
// other dialog as cancelled.
QTimer *inspectDialogs(const std::function<void(QWidget *)> &look)
{
    auto *timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [look] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        look(modal);
        if (auto *box = qobject_cast<QMessageBox *>(modal); box && box->defaultButton())
            box->defaultButton()->click();
        else if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    });
    timer->start();
    return timer;
}

// Buttons narrower than their own size hint cut their labels.
QStringList cutButtons(QWidget *dialog)
{
    QStringList cut;
    const auto buttons = dialog->findChildren<QPushButton *>();
    for (QPushButton *button : buttons) {
        if (button->isVisible() && button->width() < button->sizeHint().width())
            cut << QStringLiteral("%1 (%2 of %3 px)")
                       .arg(button->text())
                       .arg(button->width())
                       .arg(button->sizeHint().width());
    }
    return cut;
}

// Columns of the detail view narrower than their header or any of their
// values, or reaching past the view's right edge.
QStringList cutColumns(QTreeView *tree)
{
    QStringList cut;
    QHeaderView *header = tree->header();
    const QAbstractItemModel *model = tree->model();
    for (int column = 0; column < header->count(); ++column) {
        int need = header->sectionSizeHint(column);
        for (int row = 0; row < model->rowCount(tree->rootIndex()); ++row)
            need = std::max(need, tree->sizeHintForIndex(model->index(row, column, tree->rootIndex())).width());
        const int right = header->sectionViewportPosition(column) + header->sectionSize(column);
        if (header->sectionSize(column) < need || right > tree->viewport()->width())
            cut << QStringLiteral("column %1: %2 of %3 px, ends at %4 of %5")
                       .arg(column)
                       .arg(header->sectionSize(column))
                       .arg(need)
                       .arg(right)
                       .arg(tree->viewport()->width());
    }
    return cut;
}

} // namespace

class tst_ExportDirectoryDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void conflictBoxesShowWholeLabels_data();
    void conflictBoxesShowWholeLabels();
    void dateColumnIsNotCut();
    void everyColumnReadsWhole_data();
    void everyColumnReadsWhole();
};

void tst_ExportDirectoryDialog::initTestCase()
{
    qApp->setStyleSheet(Theme::globalStylesheet());
}

void tst_ExportDirectoryDialog::conflictBoxesShowWholeLabels_data()
{
    QTest::addColumn<bool>("policyChosen");
    QTest::newRow("first conflict: the lasting policy") << false;
    QTest::newRow("policy ask: this export only") << true;
}

void tst_ExportDirectoryDialog::conflictBoxesShowWholeLabels()
{
    QFETCH(bool, policyChosen);
    QSettings settings;
    settings.clear();
    if (policyChosen)
        ImageExport::savePolicy(ImageExport::OverwritePolicy::Ask);

    QStringList cut;
    QStringList seen;
    std::unique_ptr<QTimer> inspector(inspectDialogs([&](QWidget *dialog) {
        seen << dialog->objectName();
        cut << cutButtons(dialog);
    }));
    ImageExport::OverwritePolicy policy = ImageExport::OverwritePolicy::Ask;
    ImageExport::conflictQuestion(nullptr)({QStringLiteral("/tmp/a.png")}, policy);
    inspector.reset();
    // The lasting question is followed by this export's, as "ask" was chosen.
    if (policyChosen)
        QCOMPARE(seen, QStringList{QStringLiteral("confirmOverwriteDialog")});
    else
        QCOMPARE(seen, (QStringList{QStringLiteral("policyQuestion"), QStringLiteral("confirmOverwriteDialog")}));
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", "))));
}

void tst_ExportDirectoryDialog::dateColumnIsNotCut()
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("picture.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();

    ExportDirectoryDialog dialog(nullptr, dir.path());
    dialog.setViewMode(QFileDialog::Detail);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::deadline(5000)));
    auto *tree = dialog.findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(tree);
    QHeaderView *header = tree->header();
    const int dateColumn = 3;
    // The folder's listing arrives from a thread.
    TRY_VERIFY(tree->model()->rowCount(tree->rootIndex()) > 0);
    const QModelIndex date = tree->model()->index(0, dateColumn, tree->rootIndex());
    TRY_VERIFY(!tree->model()->data(date).toString().isEmpty());
    QTest::qWait(50);
    const int needed = std::max(tree->sizeHintForIndex(date).width(), header->sectionSizeHint(dateColumn));
    QVERIFY2(header->sectionSize(dateColumn) >= needed,
             qPrintable(QStringLiteral("%1 of %2 px").arg(header->sectionSize(dateColumn)).arg(needed)));
    // And it lies inside the view, not past its right edge.
    QVERIFY2(header->sectionViewportPosition(dateColumn) + header->sectionSize(dateColumn) <= tree->viewport()->width(),
             qPrintable(QStringLiteral("ends at %1 of %2 px")
                            .arg(header->sectionViewportPosition(dateColumn) + header->sectionSize(dateColumn))
                            .arg(tree->viewport()->width())));
}

void tst_ExportDirectoryDialog::everyColumnReadsWhole_data()
{
    QTest::addColumn<bool>("exportDialog");
    QTest::newRow("export folder dialog") << true;
    QTest::newRow("open dialog") << false;
}

// With a bookmark whose name is too long for the sidebar, the dialog opens
// wide enough for every column of its file list to read whole, and when it
// is made narrower the sidebar gives way before the list does.
void tst_ExportDirectoryDialog::everyColumnReadsWhole()
{
    QFETCH(bool, exportDialog);
    QSettings().clear();
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString bookmark =
        elsewhere.filePath(QStringLiteral("a folder kept as a bookmark under a name far too long for any sidebar"));
    QVERIFY(QDir().mkpath(bookmark));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("photos")));
    QFile file(dir.filePath(QStringLiteral("picture.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(391, 'x'));
    file.close();
    QSettings().setValue(QStringLiteral("fileDialog/bookmarks"), QStringList{bookmark});

    std::unique_ptr<QFileDialog> dialog;
    if (exportDialog) {
        dialog = std::make_unique<ExportDirectoryDialog>(nullptr, dir.path());
    } else {
        auto open = std::make_unique<FileDialogUtil::SaveFileDialog>(nullptr, QStringLiteral("Import"), dir.path());
        open->setOption(QFileDialog::DontUseNativeDialog, true);
        open->setFileMode(QFileDialog::ExistingFiles);
        dialog = std::move(open);
    }
    FileDialogUtil::installQuickAccess(*dialog);
    FileDialogUtil::installMouseNavigation(*dialog);
    FileDialogUtil::installAddressBar(*dialog, {});
    FileDialogUtil::applyDarkTheme(*dialog);
    dialog->setViewMode(QFileDialog::Detail);
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog.get(), TestSupport::deadline(5000)));
    auto *tree = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *sidebar = dialog->findChild<QListView *>(QStringLiteral("sidebar"));
    QVERIFY(tree && sidebar);
    // The folder's listing arrives from a thread.
    TRY_COMPARE(tree->model()->rowCount(tree->rootIndex()), 2);
    TRY_VERIFY(!tree->model()->data(tree->model()->index(0, 3, tree->rootIndex())).toString().isEmpty());
    QTest::qWait(50);
    QStringList cut = cutColumns(tree);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));

    // Narrower by the width of a column: the sidebar shrinks, the list's
    // columns still read whole.
    const int sidebarBefore = sidebar->width();
    dialog->resize(std::max(dialog->minimumWidth(), dialog->width() - 150), dialog->height());
    QTest::qWait(50);
    QVERIFY2(sidebar->width() < sidebarBefore,
             qPrintable(QStringLiteral("sidebar %1 px, was %2 px").arg(sidebar->width()).arg(sidebarBefore)));
    cut = cutColumns(tree);
    QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
}

TAVOLIX_TEST_MAIN(tst_ExportDirectoryDialog)
#include "tst_exportdirectorydialog.moc"
