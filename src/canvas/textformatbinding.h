// The canvas's side of the text format bar: when the bar shows and where, the
// state it shows, and what its choices do. While a text is edited they act on
// that text; otherwise on every selected text, each change recorded as undo
// steps. Colour previews change the texts at once and are put back when the
// pick is cancelled.
#pragma once

#include "text/textformatbarhost.h"

#include <QColor>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <utility>
#include <vector>

class ImageCanvas;
class MovableTextItem;
class QTextCharFormat;
class TextFormatBar;

class TextFormatBinding final : public QObject, public TextFormatBarHost
{
public:
    explicit TextFormatBinding(ImageCanvas &canvas);
    ~TextFormatBinding() override;

    TextFormatBar *bar() const { return formatBar; }

    // Shows the bar over the text being edited and follows its changes.
    void showForEdit();
    void hide();
    // Shows the bar over the selected texts, or hides it when none is selected.
    void updateForSelection();
    void updateState();
    void updatePosition();

    // One undo step "Format Text" (or "Clear Formatting") for the selected
    // texts that changed; nothing while the board is locked.
    void applyFormatToSelected(const QTextCharFormat &format);
    void clearFormatOnSelected();

    // TextFormatBarHost
    QWidget *boardViewport() const override;
    QPoint sceneToViewport(const QPointF &scenePos) const override;
    void pauseTextFocusTracking() override;
    void resumeTextFocusTracking() override;
    void markBoardModified() override;

private:
    // Texts with their html from before a change.
    using HtmlSnapshot = std::vector<std::pair<QPointer<MovableTextItem>, QString>>;

    void connectBar();
    void endEditConnections();
    void formatSelected(const QTextCharFormat &format, bool clear);
    // One undo step named name for the texts whose html now differs from the
    // snapshot; none when nothing changed.
    void pushTextEdits(const QString &name, const HtmlSnapshot &before);
    // A style switch of the bar: applied to the text being edited, or else
    // as a character format to every selected text.
    void applyStyle(bool on, void (MovableTextItem::*applyToEdited)(bool),
                    void (*setInFormat)(QTextCharFormat &format, bool on));
    void onBold(bool on);
    void onItalic(bool on);
    void onUnderline(bool on);
    void onStrikethrough(bool on);
    void onNormal();
    void onColorPreviewed(const QColor &color);
    void onColorSelected(const QColor &color);
    void onColorPickCancelled();
    void onBgColorPreviewed(const QColor &color);
    void onBgColorSelected(const QColor &color);
    void onBgColorPickCancelled();
    // The texts a background choice acts on: the edited one, else the selection.
    std::vector<MovableTextItem *> backgroundTargets() const;

    ImageCanvas &canvas;
    TextFormatBar *formatBar = nullptr;
    QList<QMetaObject::Connection> editConnections;
    // Taken at the first preview of a pick, so a cancel can put things back
    // and a choice can record the state from before the first preview.
    HtmlSnapshot textColorPreviewEntries;
    std::vector<std::pair<QPointer<MovableTextItem>, QColor>> textBgPreviewEntries;
};
