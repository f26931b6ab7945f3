/*
 * Builds the search bar and turns Return, the Find button and the close button into signals; it
 * searches nothing itself. Its owner answers a request through setResults or showNoResults, and
 * the count stored there decides whether the next Return asks for a new search or for the next
 * match. Closing is only announced as well, so hiding and deleting the bar is left to whoever
 * listens.
 */
#include "text/findbar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

FindBar::FindBar(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("FindBar { background-color: #252525; border: 1px solid #3a3a3a;          "
                                 "border-radius: 8px; }"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);

    input = new QLineEdit(this);
    input->setPlaceholderText(tr("Find text..."));
    input->setMinimumWidth(200);
    input->setStyleSheet(QStringLiteral(
        "QLineEdit { background-color: #1a1a1a; color: #ffffff; border: 1px solid #3a3a3a; border-radius: 6px;"
        " padding: 6px 10px; font-size: 13px; }"
        "QLineEdit:focus { border-color: #0078D7; }"));
    layout->addWidget(input);

    findButton = new QPushButton(tr("Find"), this);
    findButton->setFixedHeight(30);
    findButton->setAutoDefault(false);
    findButton->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #0078D7; color: white; border: none; border-radius: 6px;"
                       " font-weight: bold; padding: 6px 14px; }"
                       "QPushButton:hover { background-color: #1a8aee; }"
                       "QPushButton:pressed { background-color: #0066bb; }"));
    layout->addWidget(findButton);

    resultLabel = new QLabel(this);
    resultLabel->setStyleSheet(
        QStringLiteral("color: #aaaaaa; background: transparent; border: none; font-size: 12px;"));
    // A hidden label takes no room in the layout, so the bar starts out narrow. Once a result
    // shows, the bar needs another adjustSize, which FindController does when it repositions it.
    resultLabel->hide();
    layout->addWidget(resultLabel);

    closeButton = new QPushButton(QStringLiteral("\u2715"), this);
    closeButton->setFixedSize(28, 28);
    closeButton->setAutoDefault(false);
    closeButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #3a3a3a; color: #aaaaaa; border: 1px solid #505050; border-radius: 6px;"
        " font-weight: bold; padding: 6px 10px; }"
        "QPushButton:hover { background-color: #454545; color: #ffffff; border-color: #606060; }"));
    layout->addWidget(closeButton);

    adjustSize();

    connect(input, &QLineEdit::returnPressed, this, &FindBar::onReturnPressed);
    // The button shares the slot of the Return key, so clicking it repeatedly also steps through
    // the matches.
    connect(findButton, &QPushButton::clicked, this, &FindBar::onReturnPressed);
    connect(closeButton, &QPushButton::clicked, this, &FindBar::closed);
}

void FindBar::paintEvent(QPaintEvent *)
{
    // A plain QWidget subclass draws its style sheet background only this way.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

// A query of blanks alone comes out empty and starts no search. FindController compares this same
// trimmed text with its last query, so an added trailing blank does not restart the search.
QString FindBar::queryText() const
{
    return input->text().trimmed();
}

void FindBar::focusInput()
{
    input->setFocus(Qt::OtherFocusReason);
    // With the old query selected, typing replaces it at once.
    input->selectAll();
}

void FindBar::onReturnPressed()
{
    const QString q = queryText();
    if (q.isEmpty())
        return;
    // A bar with results steps on; the controller starts over itself when
    // the query was changed since.
    if (resultCount < 1)
        emit findRequested(q);
    else
        emit nextRequested();
}

// A count of 7 with current 3 shows "3 / 7". A count of at least 1 makes the next Return step on
// instead of searching.
void FindBar::setResults(int count, int current)
{
    resultCount = count;
    resultLabel->setText(tr("%1 / %2").arg(current).arg(count));
    resultLabel->setStyleSheet(
        QStringLiteral("color: #ffff00; background: transparent; border: none;font-size: 12px; font-family: Roboto;"));
    resultLabel->show();
}

// The zero makes the next Return search again, even for an unchanged query, so text added to the
// board meanwhile can be found.
void FindBar::showNoResults()
{
    resultCount = 0;
    resultLabel->setText(tr("No items found"));
    resultLabel->setStyleSheet(
        QStringLiteral("color: #ff8888; background: transparent; border: none;font-size: 12px; font-family: Roboto;"));
    resultLabel->show();
}
