// Questions about the scene and the selection, and the board-wide display
// switches.
#include "canvas/imagecanvas.h"
#include "canvas/imagecanvasprivate.h"
#include "edit/selectionorder.h"

#include "canvas/selectionqueries.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"

#include "canvas/groupmodebar.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/createtool.h"
#include "canvas/tools/erasetool.h"
#include "canvas/tools/eyedroppertool.h"
#include "canvas/reloadoperations.h"
#include "canvas/selectionoperations.h"

#include <QGraphicsScene>

#include <algorithm>

// This and the queries after it pass the canvas's scene on and keep no result here, so a caller
// that needs the same answer twice asks twice or holds on to it.
bool ImageCanvas::hasSelection() const
{
    return SelectionQueries::hasSelection(scene());
}

int ImageCanvas::selectionCount() const
{
    return SelectionQueries::selectionCount(scene());
}

int ImageCanvas::selectedImageCount() const
{
    return SelectionQueries::selectedImageCount(scene());
}

bool ImageCanvas::canMergeItems() const
{
    return SelectionQueries::canMergeItems(scene());
}

bool ImageCanvas::canGroup() const
{
    return SelectionQueries::canGroup(scene());
}

bool ImageCanvas::canUngroup() const
{
    return SelectionQueries::canUngroup(scene());
}

bool ImageCanvas::canSeparateImages() const
{
    return SelectionQueries::canSeparateImages(scene());
}

bool ImageCanvas::hasItems() const
{
    return SelectionQueries::hasItems(scene());
}

bool ImageCanvas::isStrokeSelection() const
{
    return SelectionQueries::isStrokeSelection(scene());
}

std::vector<GroupItem *> ImageCanvas::sceneGroups() const
{
    return SelectionQueries::sceneGroups(scene());
}

double ImageCanvas::nextTopZValue() const
{
    return SelectionQueries::nextTopZValue(scene());
}

// The preference doubles as the record of the last colour applied. Passing that same colour again
// returns early and leaves the groups untouched, even one whose own colour was changed elsewhere.
// No undo step is pushed here.
void ImageCanvas::setGroupColor(const QColor &color)
{
    if (color == d->prefs.groupColor)
        return;
    // Stored before the loop, which reads the new colour back from the preferences.
    d->prefs.groupColor = color;
    for (GroupItem *group : sceneGroups())
        group->setBgColor(d->prefs.groupColor);
}

// Works like the colour: with 8 stored, a call with 8 does nothing, while 12 is stored and then
// given to every group that sceneGroups() returns.
void ImageCanvas::setGroupCornerRadius(int radius)
{
    if (radius == d->prefs.groupCornerRadius)
        return;
    d->prefs.groupCornerRadius = radius;
    for (GroupItem *group : sceneGroups())
        group->setCornerRadius(d->prefs.groupCornerRadius);
}

// The flag changes before the signal goes out, so a slot that asks isGreyscaleAll() gets the new
// value. A slot that calls back with the same value ends at the equality test instead of looping.
void ImageCanvas::setGreyscaleAll(bool on)
{
    if (on == d->look.greyscaleAll)
        return;
    d->look.greyscaleAll = on;
    emit greyscaleAllToggled(on);
    renderNow();
}

// Goes through the setter so that the signal and the new frame follow here too.
void ImageCanvas::toggleGreyscaleAllAction()
{
    setGreyscaleAll(!d->look.greyscaleAll);
}

// Emits no signal, unlike the greyscale switch; whoever shows the grid's state has to ask
// isGridVisible().
void ImageCanvas::toggleGridAction()
{
    d->look.grid.visible = !d->look.grid.visible;
    renderNow();
}

bool ImageCanvas::isGridVisible() const
{
    return d->look.grid.visible;
}

bool ImageCanvas::isGreyscaleAll() const
{
    return d->look.greyscaleAll;
}

int ImageCanvas::createTool() const
{
    return tools().create().createTool();
}

bool ImageCanvas::isStrokeInProgress() const
{
    return tools().create().isStrokeActive();
}

// The canvas keeps no flag for this mode or the eyedropper's; the switch is left to the tool
// itself.
void ImageCanvas::toggleEraseMode()
{
    tools().erase().toggleMode();
}

void ImageCanvas::toggleEyedropperMode()
{
    tools().eyedropper().toggleMode();
}

void ImageCanvas::toggleVisibilityAction()
{
    SelectionOperations::toggleVisibility(*this);
}

void ImageCanvas::reloadSelectedFromSource()
{
    ReloadOperations::reloadSelected(*this);
}

// Takes the item from the caller and does not consult the selection, unlike
// reloadSelectedFromSource().
void ImageCanvas::reloadItemFromSource(MovableImageItem *item)
{
    ReloadOperations::reloadItem(*this, item);
}

// Only stores the flag and announces it, with no frame requested. Switching on twice in a row
// emits once.
void ImageCanvas::setGroupMarqueeMode(bool on)
{
    if (on == d->groupMarqueeMode)
        return;
    d->groupMarqueeMode = on;
    emit groupMarqueeModeToggled(on);
}
