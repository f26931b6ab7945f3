#include "text/tablecontroller.h"

#include "edit/boardhost.h"
#include "text/tableitem.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kColumnStep = 40.0;
constexpr double kRowStep = 30.0;

} // namespace

void TableController::activate(BoardHost *boardHost)
{
    host = boardHost;
    active = true;
    table = nullptr;
}

TableItem *TableController::startTable(const QPointF &scenePoint, double viewZoom)
{
    if (!host)
        return nullptr;
    table = new TableItem(1, 1);
    scale = viewZoom > 0 && std::isfinite(viewZoom) ? 1.0 / viewZoom : 1.0;
    table->setScale(scale);
    table->setPos(scenePoint);
    host->addItemToScene(table);
    start = scenePoint;
    return table;
}

void TableController::continueTable(const QPointF &scenePoint)
{
    if (!table)
        return;
    const double dx = scenePoint.x() - start.x();
    const double dy = scenePoint.y() - start.y();
    const double colStep = kColumnStep * scale;
    const double rowStep = kRowStep * scale;
    const auto cells = [](double distance, double step) {
        const double n = std::ceil(std::abs(distance) / step);
        return int(std::clamp(std::isfinite(n) ? n : 1.0, 1.0, double(kMaxGridSide)));
    };
    const int columns = cells(dx, colStep);
    const int rows = cells(dy, rowStep);
    table->setDimensions(rows, columns);
    const double x = dx >= 0 ? start.x() : start.x() - columns * colStep;
    const double y = dy >= 0 ? start.y() : start.y() - rows * rowStep;
    table->setPos(x, y);
}

TableItem *TableController::finishTable()
{
    return std::exchange(table, nullptr);
}

void TableController::cancelTable()
{
    // Let go of the table before taking it off the board: the board tells the
    // tools an item is leaving, and the table tool then clears the current
    // table, which must not lose the pointer this still has to delete.
    TableItem *dropped = std::exchange(table, nullptr);
    if (dropped && host) {
        host->removeItemFromScene(dropped);
        delete dropped;
    }
}

void TableController::deactivate()
{
    if (table)
        cancelTable();
    active = false;
    host = nullptr;
}
