#include "text/findcontroller.h"

#include "text/findbar.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>

#include <algorithm>

namespace {

std::vector<MovableTextItem *> textItems(const QGraphicsScene *scene, Qt::SortOrder order)
{
    std::vector<MovableTextItem *> texts;
    if (!scene)
        return texts;
    for (QGraphicsItem *item : scene->items(order)) {
        // Free texts, titles and labels; tables are not searched.
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item))
            texts.push_back(text);
    }
    return texts;
}

} // namespace

FindController::FindController(QGraphicsView *view)
    : QObject(view)
    , canvas(view)
{}

FindController::~FindController() = default;

std::vector<qsizetype> FindController::occurrences(const QString &text, const QString &q)
{
    std::vector<qsizetype> found;
    if (q.isEmpty())
        return found;
    qsizetype from = 0;
    while (true) {
        const qsizetype at = text.indexOf(q, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        found.push_back(at);
        from = at + q.size();
    }
    return found;
}

void FindController::activate()
{
    if (!active) {
        active = true;
        bar = new FindBar(canvas);
        connect(bar, &FindBar::findRequested, this, &FindController::performSearch);
        connect(bar, &FindBar::nextRequested, this, &FindController::goToNext);
        connect(bar, &FindBar::closed, this, &FindController::deactivate);
        repositionBar();
        bar->show();
        bar->raise();
    } else {
        repositionBar();
    }
    bar->focusInput();
}

void FindController::deactivate()
{
    if (!active)
        return;
    active = false;
    clearAllHighlights();
    matches.clear();
    current = 0;
    query.clear();
    bar->hide();
    bar->deleteLater();
    bar = nullptr;
    canvas->setFocus(Qt::OtherFocusReason);
}

bool FindController::handleKeyEvent(QKeyEvent *event)
{
    if (active && event->key() == Qt::Key_Escape) {
        deactivate();
        return true;
    }
    return false;
}

void FindController::performSearch(const QString &q)
{
    clearAllHighlights();
    query = q;
    matches.clear();
    current = 0;
    // Topmost first, hidden texts included.
    for (MovableTextItem *text : textItems(canvas->scene(), Qt::DescendingOrder)) {
        const int count = int(occurrences(text->plainText(), q).size());
        for (int k = 0; k < count; ++k)
            matches.push_back({text, k});
    }
    if (!bar)
        return;
    if (matches.empty()) {
        bar->showNoResults();
        repositionBar();
        return;
    }
    bar->setResults(int(matches.size()), 1);
    applyHighlights();
    frameCurrentMatch();
}

void FindController::goToNext()
{
    if (matches.empty() || !bar)
        return;
    const QString t = bar->queryText();
    if (t != query) {
        // The query was edited since the last search: start over.
        performSearch(t);
        return;
    }
    dropStaleMatches();
    if (matches.empty()) {
        performSearch(t);
        return;
    }
    current = (current + 1) % int(matches.size());
    bar->setResults(int(matches.size()), current + 1);
    applyHighlights();
    frameCurrentMatch();
}

void FindController::dropStaleMatches()
{
    const QGraphicsScene *scene = canvas->scene();
    std::vector<Match> live;
    int newCurrent = -1;
    for (int i = 0; i < int(matches.size()); ++i) {
        const Match &match = matches[size_t(i)];
        const bool onBoard = match.item && match.item->scene() == scene;
        if (onBoard)
            live.push_back(match);
        // The current match keeps its place; when it left, the step that
        // follows lands on the first live match after it.
        if (i == current)
            newCurrent = int(live.size()) - 1;
    }
    matches = std::move(live);
    current = newCurrent;
}

void FindController::applyHighlights()
{
    if (matches.empty()) {
        clearAllHighlights();
        return;
    }
    std::vector<std::pair<MovableTextItem *, int>> marked;
    const Match &now = matches[size_t(current)];
    for (const Match &match : matches) {
        MovableTextItem *item = match.item;
        if (!item)
            continue;
        const auto known =
            std::find_if(marked.begin(), marked.end(), [item](const auto &m) { return m.first == item; });
        if (known == marked.end())
            marked.emplace_back(item, item == now.item ? now.occurrence : -1);
    }
    clearAllHighlights();
    for (const auto &[item, number] : marked)
        item->setSearchHighlight(query, number);
}

void FindController::clearAllHighlights()
{
    for (MovableTextItem *text : textItems(canvas->scene(), Qt::AscendingOrder))
        text->clearSearchHighlight();
}

void FindController::frameCurrentMatch()
{
    if (matches.empty())
        return;
    MovableTextItem *item = matches[size_t(current)].item;
    if (!item || item->scene() != canvas->scene())
        return;
    canvas->scene()->clearSelection();
    item->setSelected(true);
    QRectF r = item->sceneBoundingRect();
    const double m = std::max(r.width(), r.height()) / 2.0;
    r.adjust(-m, -m, m, m);
    canvas->fitInView(r, Qt::KeepAspectRatio);
    repositionBar();
}

void FindController::repositionBar()
{
    if (!bar)
        return;
    bar->adjustSize();
    const int x = (canvas->width() - bar->width()) / 2;
    int y = 12;
    // Below the selection filter bar when that shows at the top as well.
    for (const QWidget *child : canvas->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (child->inherits("SelectionFilterBar") && child->isVisible()) {
            y = child->y() + child->height() + 6;
            break;
        }
    }
    bar->move(x, y);
}
