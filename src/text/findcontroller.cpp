/*
 * Runs the text search on a canvas: it owns the bar's lifetime, collects the matches, highlights
 * them and moves the view to the current one. The bar's signals lead to performSearch, goToNext
 * and deactivate. A match is a text item plus the number of the occurrence in it, and current
 * indexes that list. Items can leave the board between two steps, so goToNext drops stale matches
 * before it uses the index.
 */
#include "text/findcontroller.h"

#include "items/stackingorder.h"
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
    // The board's scene has no index, so its own item list is in the order
    // the items arrived, not the order they stack in.
    for (QGraphicsItem *item : itemsInStackingOrder(scene, order)) {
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

// Ignores case and does not count overlaps: "aa" in "aaaa" is found at 0 and 2, not at 1. An empty
// query must return early, since it would match everywhere without moving the start forward, and
// the loop would not end.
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
        // The bar is already open, so the query and its matches stay; only the place and the focus
        // are renewed.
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
    // The call can come from the bar's own closed signal, so the bar must outlive this function;
    // deleteLater waits for the event loop. The null pointer then tells the other methods that
    // there is no bar.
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
        // A text holding the query twice adds two entries, numbered 0 and 1, so stepping visits
        // both before the next text.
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
    // The label is set before framing, because frameCurrentMatch repositions the bar and must
    // measure it with the new text.
    bar->setResults(int(matches.size()), 1);
    applyHighlights();
    frameCurrentMatch();
}

void FindController::goToNext()
{
    if (!bar)
        return;
    const QString t = bar->queryText();
    dropStaleMatches();
    if (t != query || matches.empty()) {
        // The query was edited since the last search, or every text found
        // has left the board: start over.
        performSearch(t);
        return;
    }
    // Wraps around: with 3 matches, index 2 goes to 0 and the bar shows "1 / 3". An index of -1
    // left by dropMatches becomes 0.
    current = (current + 1) % int(matches.size());
    bar->setResults(int(matches.size()), current + 1);
    applyHighlights();
    frameCurrentMatch();
}

void FindController::dropStaleMatches()
{
    const QGraphicsScene *scene = canvas->scene();
    dropMatches([scene](const Match &match) { return !match.item || match.item->scene() != scene; });
}

void FindController::forgetItem(const QGraphicsItem *item)
{
    if (!item || matches.empty())
        return;
    // The item may be half destroyed already: compare addresses only.
    dropMatches([item](const Match &match) {
        const MovableTextItem *text = match.item.data();
        return !text || static_cast<const QGraphicsItem *>(text) == item;
    });
}

// With matches A, B, C, D and current at C, dropping B and C leaves A, D and current 0, so the
// next step lands on D. If A was current and leaves, current becomes -1 while others remain; it
// must be stepped on before it is used as an index.
void FindController::dropMatches(const std::function<bool(const Match &)> &gone)
{
    std::vector<Match> live;
    int newCurrent = -1;
    for (int i = 0; i < int(matches.size()); ++i) {
        const Match &match = matches[size_t(i)];
        if (!gone(match))
            live.push_back(match);
        // The current match keeps its place; when it left, the step that
        // follows lands on the first live match after it.
        if (i == current)
            newCurrent = int(live.size()) - 1;
    }
    matches = std::move(live);
    current = matches.empty() ? 0 : newCurrent;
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
        // Each text is marked once, however many matches it holds. Only the text of the current
        // match gets an occurrence number; the others get -1.
        if (known == marked.end())
            marked.emplace_back(item, item == now.item ? now.occurrence : -1);
    }
    clearAllHighlights();
    for (const auto &[item, number] : marked)
        item->setSearchHighlight(query, number);
}

// Goes over the texts of the scene rather than the matches, so a text already dropped from the
// list loses its highlight too.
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
    // Half the longer side is added all around: an item of 200 by 100 is framed as 400 by 300,
    // which keeps some surroundings in view.
    const double m = std::max(r.width(), r.height()) / 2.0;
    r.adjust(-m, -m, m, m);
    canvas->fitInView(r, Qt::KeepAspectRatio);
    repositionBar();
    if (viewMoved)
        viewMoved();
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
        // The class is tested by name, so its header is not needed here. A visible filter bar at y
        // 10 with height 40 puts this bar at 56.
        if (child->inherits("SelectionFilterBar") && child->isVisible()) {
            y = child->y() + child->height() + 6;
            break;
        }
    }
    bar->move(x, y);
}
