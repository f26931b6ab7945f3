// The canvas's side of the text format bar and of find: forwards to the
// format binding and the find controller, and their wiring.
#include "canvas/imagecanvas.h"

#include "canvas/textformatbinding.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/textedittool.h"
#include "text/findcontroller.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>

void ImageCanvas::setupFormatBarAndFind()
{
    formatBinding = new TextFormatBinding(*this);
    finder = new FindController(this);
    TextEditTool &edit = toolTable->textEdit();
    connect(&edit, &TextEditTool::editStarted, this, &ImageCanvas::showTextFormatBar);
    connect(&edit, &TextEditTool::editEnded, this, [this] {
        hideTextFormatBar();
        // What stays selected keeps its bar.
        updateTextFormatBarForSelection();
    });
    connect(scene(), &QGraphicsScene::selectionChanged, this, &ImageCanvas::updateTextFormatBarForSelection);
}

TextFormatBar *ImageCanvas::textFormatBar() const
{
    return formatBinding ? formatBinding->bar() : nullptr;
}

void ImageCanvas::showTextFormatBar()
{
    if (formatBinding)
        formatBinding->showForEdit();
}

void ImageCanvas::hideTextFormatBar()
{
    if (formatBinding)
        formatBinding->hide();
}

void ImageCanvas::updateTextFormatBarForSelection()
{
    if (formatBinding)
        formatBinding->updateForSelection();
}

void ImageCanvas::updateTextFormatBarState()
{
    if (formatBinding)
        formatBinding->updateState();
}

void ImageCanvas::updateTextFormatBarPosition()
{
    if (formatBinding)
        formatBinding->updatePosition();
}

void ImageCanvas::applyFormatToSelectedTextItems(const QTextCharFormat &format)
{
    formatBinding->applyFormatToSelected(format);
}

void ImageCanvas::clearFormatOnSelectedTextItems()
{
    formatBinding->clearFormatOnSelected();
}

void ImageCanvas::activateFind()
{
    finder->activate();
}
