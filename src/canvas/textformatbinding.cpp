/*
 * Ties a text format bar to the board: the bar's signals arrive here and change either the text
 * being edited or, when none is, the selected texts. An edited text is changed through its own
 * methods, while a changed selection is recorded as one undo step built by comparing the texts
 * with a snapshot taken beforehand. Colour picks for a selection come in phases that share such a
 * snapshot: the first preview takes it, and selecting or cancelling empties it again. In the other
 * direction, the bar's buttons, colours and position are refreshed from the text it currently
 * stands for.
 */
#include "canvas/textformatbinding.h"

#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/textedittool.h"
#include "edit/boardhost.h"
#include "edit/edittextcommand.h"
#include "edit/settextbgcolorcommand.h"
#include "text/movabletextitem.h"
#include "text/textformatbar.h"
#include "text/textpreferences.h"

#include <QGraphicsScene>
#include <QTextCharFormat>
#include <QUndoStack>

namespace {

// The returned format has only its foreground property set, so it says nothing about weight, slant
// or background.
QTextCharFormat foreground(const QColor &color)
{
    QTextCharFormat format;
    format.setForeground(color);
    return format;
}

} // namespace

// The board is the QObject parent of this binding, so it also deletes it. The bar gets this object
// as its host and the board as its second argument.
TextFormatBinding::TextFormatBinding(ImageCanvas &board)
    : QObject(&board)
    , canvas(board)
    , formatBar(new TextFormatBar(this, &board))
{
    connectBar();
}

// Ends the edit connections while the list of them still exists; left to the QObject destructor,
// they would outlast this class's own members.
TextFormatBinding::~TextFormatBinding()
{
    endEditConnections();
}

// Runs once, from the constructor, so each signal has one receiver. Alignment changes and refused
// colours bypass this class and go straight to the canvas.
void TextFormatBinding::connectBar()
{
    TextFormatBar *b = formatBar;
    connect(b, &TextFormatBar::boldToggled, this, &TextFormatBinding::onBold);
    connect(b, &TextFormatBar::italicToggled, this, &TextFormatBinding::onItalic);
    connect(b, &TextFormatBar::underlineToggled, this, &TextFormatBinding::onUnderline);
    connect(b, &TextFormatBar::strikethroughToggled, this, &TextFormatBinding::onStrikethrough);
    connect(b, &TextFormatBar::normalClicked, this, &TextFormatBinding::onNormal);
    connect(b, &TextFormatBar::colorPreviewed, this, &TextFormatBinding::onColorPreviewed);
    connect(b, &TextFormatBar::colorSelected, this, &TextFormatBinding::onColorSelected);
    connect(b, &TextFormatBar::colorPickCancelled, this, &TextFormatBinding::onColorPickCancelled);
    connect(b, &TextFormatBar::bgColorPreviewed, this, &TextFormatBinding::onBgColorPreviewed);
    connect(b, &TextFormatBar::bgColorSelected, this, &TextFormatBinding::onBgColorSelected);
    connect(b, &TextFormatBar::bgColorPickCancelled, this, &TextFormatBinding::onBgColorPickCancelled);
    connect(b, &TextFormatBar::alignmentChanged, &canvas, &ImageCanvas::onTitleAlignmentChanged);
    connect(b, &TextFormatBar::colorRefused, &canvas, &ImageCanvas::undoToastRequested);
}

// ---- The bar's host ----

QWidget *TextFormatBinding::boardViewport() const
{
    return canvas.viewport();
}

QPoint TextFormatBinding::sceneToViewport(const QPointF &scenePos) const
{
    return canvas.mapFromScene(scenePos);
}

void TextFormatBinding::pauseTextFocusTracking()
{
    canvas.pauseTextFocusTracking();
}

void TextFormatBinding::resumeTextFocusTracking()
{
    canvas.resumeTextFocusTracking();
}

// resetClean() makes the undo stack report unsaved changes without adding a step, and undoing back
// to the earlier clean point does not make it clean again.
void TextFormatBinding::markBoardModified()
{
    // A palette edit is part of the board but not of its history.
    canvas.undoStack()->resetClean();
}

// ---- Showing, placing and the state shown ----

void TextFormatBinding::showForEdit()
{
    MovableTextItem *text = canvas.editingTextItem();
    if (!text)
        return;
    // Drops the connections of an earlier edit first; otherwise a second call for the same text
    // would run every update twice, and a previous text could still move the bar.
    endEditConnections();
    // A content change can alter the text's bounds as well as the format shown, so it also moves
    // the bar; a format change below only refreshes the state.
    editConnections.append(connect(text, &MovableTextItem::contentChanged, this, [this] {
        updateState();
        updatePosition();
    }));
    editConnections.append(connect(text, &MovableTextItem::formatChanged, this, &TextFormatBinding::updateState));
    formatBar->showAlignment(text->isTitle(), text->titleAlignment());
    updateState();
    updatePosition();
    formatBar->show();
    formatBar->raise();
}

// Disconnects by stored handle, which leaves the connections made in connectBar() untouched.
// Calling it with an empty list does nothing.
void TextFormatBinding::endEditConnections()
{
    for (const QMetaObject::Connection &c : std::as_const(editConnections))
        disconnect(c);
    editConnections.clear();
}

void TextFormatBinding::hide()
{
    endEditConnections();
    formatBar->hide();
}

void TextFormatBinding::updateForSelection()
{
    // During an edit the bar belongs to the edited text, so selection changes must neither hide it
    // nor switch what it shows.
    if (canvas.editingTextItem())
        return;
    const std::vector<MovableTextItem *> texts = canvas.tools().textEdit().selectedTextItems();
    if (texts.empty()) {
        formatBar->hide();
        return;
    }
    // The first title in the selection decides the alignment shown; "center" is only the value
    // passed along when there is no title.
    QString alignment = QStringLiteral("center");
    bool anyTitle = false;
    for (MovableTextItem *text : texts) {
        if (text->isTitle()) {
            anyTitle = true;
            alignment = text->titleAlignment();
            break;
        }
    }
    formatBar->showAlignment(anyTitle, alignment);
    updateState();
    updatePosition();
    formatBar->show();
    formatBar->raise();
}

// Places the bar above the edited text, or above the rectangle enclosing all selected texts. For
// example, texts at (0, 0) sized 100 by 20 and at (150, 40) sized 50 by 20 give an area of 200 by
// 60 from (0, 0). With nothing selected the area stays null and the bar keeps its place.
void TextFormatBinding::updatePosition()
{
    if (MovableTextItem *text = canvas.editingTextItem()) {
        formatBar->positionAbove(text->sceneBoundingRect());
        return;
    }
    QRectF area;
    for (MovableTextItem *text : canvas.tools().textEdit().selectedTextItems())
        area = area.united(text->sceneBoundingRect());
    if (!area.isNull())
        formatBar->positionAbove(area);
}

void TextFormatBinding::updateState()
{
    MovableTextItem *text = canvas.editingTextItem();
    if (!text) {
        const std::vector<MovableTextItem *> texts = canvas.tools().textEdit().selectedTextItems();
        if (texts.empty())
            return;
        // A mixed selection is represented by its first text alone; the others' formats are not
        // looked at.
        text = texts.front();
    }
    const TextFormatState state = text->currentFormat();
    // An invalid colour means the text has no background of its own, so the bar shows the one from
    // the preferences, or the built-in constant when there are no preferences.
    QColor background = text->bgColorOverride();
    if (!background.isValid())
        background = canvas.textPreferences() ? canvas.textPreferences()->bgColor : MovableTextItem::BG_COLOR;
    formatBar->updateFormatState(state.bold, state.italic, state.underline, state.strikethrough, state.color,
                                 background);
}

// ---- Formatting the selected texts ----

void TextFormatBinding::applyFormatToSelected(const QTextCharFormat &format)
{
    formatSelected(format, false);
}

void TextFormatBinding::clearFormatOnSelected()
{
    formatSelected(QTextCharFormat(), true);
}

// Shared path for applying and clearing; with clear set, the format argument is ignored. The
// caller needs no snapshot, since one is taken here.
void TextFormatBinding::formatSelected(const QTextCharFormat &format, bool clear)
{
    if (canvas.readOnlyBlocked())
        return;
    const std::vector<MovableTextItem *> texts = canvas.tools().textEdit().selectedTextItems();
    if (texts.empty())
        return;
    HtmlSnapshot before;
    before.reserve(texts.size());
    for (MovableTextItem *text : texts) {
        // The HTML must be read before this text is changed, because pushTextEdits() finds the
        // edits by comparing it with the HTML afterwards.
        before.emplace_back(text, text->html());
        if (clear)
            text->clearFormattingAll();
        else
            text->applyFormatToAll(format);
    }
    pushTextEdits(clear ? QObject::tr("Clear Formatting") : QObject::tr("Format Text"), before);
}

// Expects the texts to be changed already and the snapshot to hold their earlier HTML. If three
// texts were formatted and one came out with identical HTML, the step gets two children. Entries
// whose text is null are skipped.
void TextFormatBinding::pushTextEdits(const QString &name, const HtmlSnapshot &before)
{
    // One step for the whole choice, holding only the texts it changed.
    auto *step = new QUndoCommand(name);
    for (const auto &[text, html] : before) {
        if (!text)
            continue;
        const QString after = text->html();
        if (after != html)
            new EditTextCommand(text, html, after, step);
    }
    // A step without children would be an undo that does nothing, so it is deleted here instead of
    // being handed over.
    if (step->childCount() > 0)
        canvas.pushUndo(step);
    else
        delete step;
    updateState();
}

// ---- The bar's choices ----

void TextFormatBinding::applyStyle(bool on, void (MovableTextItem::*applyToEdited)(bool),
                                   void (*setInFormat)(QTextCharFormat &format, bool on))
{
    // The edited text takes precedence over the selection and is changed through the given member
    // function, with no undo step pushed here.
    if (MovableTextItem *text = canvas.editingTextItem()) {
        if (canvas.readOnlyBlocked())
            return;
        (text->*applyToEdited)(on);
        canvas.updateTextFormatBarState();
        return;
    }
    // Starting from an empty format, setInFormat fills in just the one property, so switching
    // italic on for a selection carries no opinion on bold or colour.
    QTextCharFormat format;
    setInFormat(format, on);
    applyFormatToSelected(format);
}

void TextFormatBinding::onBold(bool on)
{
    // Not bold is the light weight of the board's text, not the default weight.
    applyStyle(on, &MovableTextItem::applyBold,
               [](QTextCharFormat &format, bool bold) { format.setFontWeight(bold ? 700 : 200); });
}

void TextFormatBinding::onItalic(bool on)
{
    applyStyle(on, &MovableTextItem::applyItalic,
               [](QTextCharFormat &format, bool italic) { format.setFontItalic(italic); });
}

void TextFormatBinding::onUnderline(bool on)
{
    applyStyle(on, &MovableTextItem::applyUnderline,
               [](QTextCharFormat &format, bool underline) { format.setFontUnderline(underline); });
}

void TextFormatBinding::onStrikethrough(bool on)
{
    applyStyle(on, &MovableTextItem::applyStrikethrough,
               [](QTextCharFormat &format, bool strikeOut) { format.setFontStrikeOut(strikeOut); });
}

void TextFormatBinding::onNormal()
{
    if (MovableTextItem *text = canvas.editingTextItem()) {
        if (canvas.readOnlyBlocked())
            return;
        text->clearFormatting();
        updateState();
        return;
    }
    clearFormatOnSelected();
}

void TextFormatBinding::onColorPreviewed(const QColor &color)
{
    // The colour of the next new text follows the last one chosen, even on a
    // locked board.
    if (TextPreferences *prefs = canvas.textPreferences())
        prefs->setTextColor(color);
    if (MovableTextItem *text = canvas.editingTextItem()) {
        if (canvas.readOnlyBlocked())
            return;
        text->applyColor(color);
        updateState();
        return;
    }
    if (canvas.readOnlyBlocked())
        return;
    const std::vector<MovableTextItem *> texts = canvas.tools().textEdit().selectedTextItems();
    // Only the first preview of a pick takes the snapshot. Previewing red and then blue keeps the
    // HTML from before red, so one undo or a cancel goes back past both.
    if (textColorPreviewEntries.empty()) {
        for (MovableTextItem *text : texts)
            textColorPreviewEntries.emplace_back(text, text->html());
    }
    for (MovableTextItem *text : texts)
        text->applyFormatToAll(foreground(color));
    updateState();
}

void TextFormatBinding::onColorSelected(const QColor &color)
{
    // For an edited text, choosing is the same as previewing: the colour goes into the preferences
    // and the text, and the selection's snapshot is not involved.
    if (canvas.editingTextItem()) {
        onColorPreviewed(color);
        return;
    }
    if (TextPreferences *prefs = canvas.textPreferences())
        prefs->setTextColor(color);
    if (canvas.readOnlyBlocked())
        return;
    // Taking the snapshot out also empties the member, so the next pick starts afresh. An empty
    // one means no preview came first, and the colour is then applied as an ordinary format;
    // otherwise the previews have already changed the texts and only the undo step remains to be
    // made.
    const auto snapshot = std::exchange(textColorPreviewEntries, {});
    if (snapshot.empty()) {
        applyFormatToSelected(foreground(color));
        return;
    }
    pushTextEdits(QObject::tr("Format Text"), snapshot);
}

void TextFormatBinding::onColorPickCancelled()
{
    const auto snapshot = std::exchange(textColorPreviewEntries, {});
    for (const auto &[text, before] : snapshot) {
        if (text)
            text->setHtml(before);
    }
    updateState();
}

// Gives the edited text alone, or else the selected texts, so background colours follow one path
// for both, unlike text colours.
std::vector<MovableTextItem *> TextFormatBinding::backgroundTargets() const
{
    if (MovableTextItem *text = canvas.editingTextItem())
        return {text};
    return canvas.tools().textEdit().selectedTextItems();
}

void TextFormatBinding::onBgColorPreviewed(const QColor &color)
{
    if (canvas.readOnlyBlocked())
        return;
    const std::vector<MovableTextItem *> targets = backgroundTargets();
    if (targets.empty())
        return;
    // Keeps each text's own override from before the first preview, which may be an invalid colour
    // for a text that had none.
    if (textBgPreviewEntries.empty()) {
        for (MovableTextItem *text : targets)
            textBgPreviewEntries.emplace_back(text, text->bgColorOverride());
    }
    for (MovableTextItem *text : targets)
        text->setBgColorOverride(color);
    canvas.renderNow();
}

void TextFormatBinding::onBgColorSelected(const QColor &color)
{
    if (canvas.readOnlyBlocked())
        return;
    auto snapshot = std::exchange(textBgPreviewEntries, {});
    // Without a preview the overrides are still the original ones, so they can be collected now,
    // before the loop below replaces them.
    if (snapshot.empty()) {
        for (MovableTextItem *text : backgroundTargets())
            snapshot.emplace_back(text, text->bgColorOverride());
    }
    std::vector<SetTextBgColorCommand::Entry> changed;
    for (const auto &[text, before] : snapshot) {
        if (!text)
            continue;
        // The colour is set on every text, but only those whose earlier override differs go into
        // the undo step. With two texts, one already overridden with this colour, the command gets
        // one entry; with none differing, nothing is pushed.
        text->setBgColorOverride(color);
        if (before != color)
            changed.push_back({text, before});
    }
    if (!changed.empty())
        canvas.pushUndo(new SetTextBgColorCommand(&canvas, std::move(changed), color));
    canvas.renderNow();
    updateState();
}

// Puts back the overrides from before the first preview and leaves no undo step. After a pick
// without previews the snapshot is empty, and only the redraw and the bar's refresh happen.
void TextFormatBinding::onBgColorPickCancelled()
{
    const auto snapshot = std::exchange(textBgPreviewEntries, {});
    for (const auto &[text, before] : snapshot) {
        if (text)
            text->setBgColorOverride(before);
    }
    canvas.renderNow();
    updateState();
}
