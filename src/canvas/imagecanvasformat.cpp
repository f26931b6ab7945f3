// The canvas's side of the text format bar and of find: forwards to the
// format binding and the find controller, and their wiring.
#include "canvas/imagecanvas.h"
#include "canvas/imagecanvasprivate.h"

#include "canvas/textformatbinding.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/textedittool.h"
#include "canvas/viewchrome.h"
#include "text/findcontroller.h"
#include "text/movabletextitem.h"
#include "text/textformatbar.h"

#include <QGraphicsScene>

void ImageCanvas::setupFormatBarAndFind()
{
    d->formatBinding = new TextFormatBinding(*this);
    // A notice about a new text (a grid pasted as text) stays readable
    // above the text's own bar.
    d->viewChrome->keepToolHintClearOf(d->formatBinding->bar());
    d->finder = new FindController(this);
    d->finder->setViewMovedHandler([this] { updateTextFormatBarPosition(); });
    TextEditTool &edit = d->toolTable->textEdit();
    connect(&edit, &TextEditTool::editStarted, this, &ImageCanvas::showTextFormatBar);
    connect(&edit, &TextEditTool::editEnded, this, [this] {
        hideTextFormatBar();
        // What stays selected keeps its bar.
        updateTextFormatBarForSelection();
    });
    connect(scene(), &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateTextFormatBarForSelection);
}

void ImageCanvas::showTextFormatBar()
{
    if (d->formatBinding)
        d->formatBinding->showForEdit();
}

void ImageCanvas::hideTextFormatBar()
{
    if (d->formatBinding)
        d->formatBinding->hide();
}

void ImageCanvas::updateTextFormatBarForSelection()
{
    if (d->formatBinding)
        d->formatBinding->updateForSelection();
}

void ImageCanvas::updateTextFormatBarState()
{
    if (d->formatBinding)
        d->formatBinding->updateState();
}

void ImageCanvas::updateTextFormatBarPosition()
{
    if (d->formatBinding)
        d->formatBinding->updatePosition();
}

void ImageCanvas::activateFind()
{
    d->finder->activate();
}
