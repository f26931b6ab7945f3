// The read-only reference of every key: one card per category of the
// remappable actions with their current bindings, rebuilt whenever a binding
// changes, then the fixed cards of the built-in mouse and key gestures. A
// search filters cards and rows as the user types.
#pragma once

#include <QDialog>
#include <QList>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QStringList>

class QGridLayout;
class QLineEdit;
class QVBoxLayout;

class ShortcutsDialog final : public QDialog
{
    Q_OBJECT

public:
    using Row = QPair<QString, QString>; // key text, description

    struct CardData
    {
        QWidget *frame = nullptr;
        QGridLayout *grid = nullptr;
        QString title;
        QList<Row> rows;
    };

    explicit ShortcutsDialog(QWidget *parent = nullptr);
    ~ShortcutsDialog() override;

    // The keycaps of a key text: alternatives split at " / ", the keys of
    // each at "+" ("Ctrl++" is Ctrl and +). Empty for a note such as
    // "(unassigned)".
    static QList<QStringList> keycapGroups(const QString &keyText);

    void filterShortcuts(const QString &text);
    const QList<CardData> &cardList() const { return cards; }
    QLineEdit *searchField() const { return searchEdit; }

    // Also stores the position, whichever way the window closes.
    void done(int result) override;

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setupUi();
    void fitMinimumWidth();
    void rebuildRemappableCards();
    void addCard(QVBoxLayout *layout, const QString &title, const QList<Row> &rows, const QString &tag);
    void populateGrid(QGridLayout *grid, const QList<Row> &rows);
    Qt::Edges edgeAt(const QPoint &p) const;
    void storePosition();

    int remappableCount = 0;
    QVBoxLayout *cardsLayout = nullptr;
    QLineEdit *searchEdit = nullptr;
    QString filterText;
    QList<CardData> cards;
    QPoint dragOffset;
    bool dragging = false;
};
