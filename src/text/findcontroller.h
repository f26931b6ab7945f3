// Find: searches the words written on the board. The bar at the top of the
// canvas takes a query; every text that contains it gets its occurrences
// highlighted, the text of the current occurrence is selected and framed, and
// each further Return moves to the next occurrence, wrapping around. Escape or
// the bar's close button ends the search and removes every highlight.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <vector>

class FindBar;
class MovableTextItem;
class QGraphicsItem;
class QGraphicsView;
class QKeyEvent;

class FindController final : public QObject
{
public:
    // One occurrence: the text holding it and its 0-based number among the
    // occurrences in that text.
    struct Match
    {
        QPointer<MovableTextItem> item;
        int occurrence = 0;
    };

    explicit FindController(QGraphicsView *canvas);
    ~FindController() override;

    // Opens the tool, or re-places the bar when it is open; focuses the query.
    void activate();
    void deactivate();
    // Escape closes an open tool; every other key is left alone.
    bool handleKeyEvent(QKeyEvent *event);

    void performSearch(const QString &query);
    void goToNext();

    // The item leaves the board (deleted, or the board cleared): its matches
    // go at once, so that nothing here touches it again. Safe to call while
    // the item is being destroyed; only its address is compared.
    void forgetItem(const QGraphicsItem *item);
    // Called after find moved the view to a match, so that what the board
    // shows over its items (the text format bar) follows.
    void setViewMovedHandler(std::function<void()> handler) { viewMoved = std::move(handler); }

    bool isActive() const { return active; }
    FindBar *findBar() const { return bar; }
    const std::vector<Match> &currentMatches() const { return matches; }
    int currentIndex() const { return current; }
    QString lastQuery() const { return query; }

    // Where the query occurs in the text, ignoring case; occurrences do not overlap.
    static std::vector<qsizetype> occurrences(const QString &text, const QString &query);

private:
    void applyHighlights();
    void clearAllHighlights();
    void frameCurrentMatch();
    void repositionBar();
    // Drops the matches whose text has left the board since the search.
    void dropStaleMatches();
    // Drops the matches `gone` names; the current one keeps its place in
    // the order, so that the next step lands on the match that followed it.
    void dropMatches(const std::function<bool(const Match &)> &gone);

    QGraphicsView *canvas = nullptr;
    FindBar *bar = nullptr;
    bool active = false;
    QString query;
    std::vector<Match> matches;
    // -1 after the current match left the board: before the first one.
    int current = 0;
    std::function<void()> viewMoved;
};
