// Draws a new table: created at the press, its grid sized while the pointer
// moves (one column per 40 and one row per 30 screen pixels, 1 to 64 of
// each), handed to the caller at the release. The table lives in the scene
// from the press on; the caller records it or throws it away.
#pragma once

#include <QPointF>

class BoardHost;
class TableItem;

class TableController
{
public:
    static constexpr int kMaxGridSide = 64;

    void activate(BoardHost *host);
    // Starts a table at a scene point; `viewZoom` is the view's horizontal
    // scale, so that the cells show at their nominal size at any zoom.
    // Null without a board.
    TableItem *startTable(const QPointF &scenePoint, double viewZoom);
    void continueTable(const QPointF &scenePoint);
    // Hands over the table being drawn and forgets it; null when none.
    TableItem *finishTable();
    // Removes and deletes the table being drawn.
    void cancelTable();
    void deactivate();

    bool isActive() const { return active; }
    TableItem *currentTable() const { return table; }
    QPointF startPoint() const { return start; }
    double itemScale() const { return scale; }

private:
    BoardHost *host = nullptr;
    TableItem *table = nullptr;
    QPointF start;
    bool active = false;
    double scale = 0.0;
};
