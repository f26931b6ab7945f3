// A rich-text board item: free text typed on the board, the text of a dropped
// text file, a numbered label, or the companion title of a picture or a group.
// It owns its document and draws it itself as a box with a rounded background.
//
// Editing API (what the canvas and the format bar use):
// - startEditing(point) / stopEditing(): the canvas decides when an edit runs;
//   in between the item takes keys and mouse itself. isEditing() tells.
// - editingFinished(): Escape, or Enter without Shift; the canvas then ends
//   the edit and records it. focusLost(): keyboard focus left while editing.
// - currentFormat(): bold/italic/underline/strike-out/colour at the caret or
//   of the selection. applyBold() ... applyColor(), clearFormatting(): act on
//   the selection (emitting formatChanged()) and on the format of the next
//   typed text. applyFormatToAll() / clearFormattingAll(): the whole text,
//   for formatting selected items that are not being edited.
// - document(): the QTextDocument it draws (read it; change it only through
//   this class, so the plain-text copy, the box and the links stay in step).
// - contentChanged(): after every visible change (the GPU view and the canvas
//   repaint on it). content()/restore() are what undo steps store and
//   restore (see TextContent); html() is what a board stores.
// - setSearchHighlight()/clearSearchHighlight(): the find bar's highlights.
#pragma once

#include <memory>

#include "items/movableimageitem.h"
#include "items/titlefollower.h"
#include "text/steppedlayout.h"
#include "text/textcontent.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

class GroupItem;
class QMimeData;
class QTextDocument;
class QThread;
class QTimer;
class TextDocument;
class TextPreferences;

// The character format shown by the format bar.
struct TextFormatState
{
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    QColor color;
};

class MovableTextItem final : public QObject, public MovableImageItem, public TitleFollower
{
    Q_OBJECT

public:
    static inline const QColor TEXT_COLOR{0xff, 0xff, 0xff};
    static inline const QColor BG_COLOR{10, 10, 10};
    static inline const QColor LINK_COLOR{56, 164, 242};
    static inline const QColor SELECTION_COLOR{80, 120, 200, 150};
    // The clipboard format that marks HTML beside it as copied from a text item.
    static constexpr char fragmentMimeType[] = "application/x-tavolix-text-fragment";

    // One detected web address: positions in plainText(), end exclusive.
    struct LinkSpan
    {
        int start = 0;
        int end = 0;
        QString url;
    };

    enum { Type = ItemType::Text };

    // A text of more characters than this is laid out in steps, the window
    // answering between them (see SteppedLayout). Meanwhile its box is
    // estimated from what is laid out, only that part is drawn, and
    // laidOut() tells when the layout is whole and the box final.
    static constexpr int kLayoutInStepsChars = SteppedLayout::kLongChars;
    // Whether the text's layout is whole (never false for a short text).
    bool isLaidOut() const;

    explicit MovableTextItem(const QString &text, QGraphicsItem *parent = nullptr);
    // A copy for cloning: text, formats, wrap, link flag, background override,
    // title alignment and user placement; no title parent, no preferences,
    // not in a scene.
    MovableTextItem(const MovableTextItem &other);
    ~MovableTextItem() override;

    // ---- Content ----
    QString html() const;
    // What the text holds now, for an undo step: its HTML while it is
    // short, else a place in its document's edit history (see TextContent).
    TextContent content();
    // Brings a content taken of this text back, exactly. False, with the
    // text left as it is, when the place has gone from the history (see
    // TextContent::Place), which an undo step never meets.
    bool restore(const TextContent &content);
    const QString &plainText() const { return text; }
    QTextDocument *document() const;
    QFont itemFont() const { return font; }
    void setText(const QString &value);
    // Replaces the text but keeps the look of its first character and paragraph
    // (a text file reloaded from disk).
    void setTextKeepingStyle(const QString &value);
    void setHtml(const QString &value);
    // Text from a file or another program, read within the bounds of
    // RichTextLimits: beyond them the plain text stands in (cut to its
    // bound), the reduction is counted, and the answer is false.
    bool setHtmlFromOutside(const QString &value);
    bool setTextFromOutside(const QString &value);
    // The HTML read into a document of its own, as setHtmlFromOutside() would read it;
    // safe on any thread, so many texts can be read at once. The document
    // belongs to `owner`'s thread and is only parsed, never laid out: its
    // layout is made on the text's own thread. setParsedHtml() takes it as
    // the text's own document.
    static std::unique_ptr<QTextDocument> parseHtml(const QString &value, QThread *owner);
    // For a long plain text read on a worker thread: what setText() needs of
    // this item, taken on its thread, and the document setText() would give
    // it, made on any thread but never laid out there (it belongs to
    // `owner`'s thread, which lays it out) for setParsedHtml() to take.
    struct PlainTextSetup
    {
        QFont font;
        QTextCharFormat format;
    };
    PlainTextSetup plainTextSetup() const;
    static std::unique_ptr<QTextDocument> preparePlainText(const QString &value, const PlainTextSetup &setup,
                                                           QThread *owner);
    void setParsedHtml(std::unique_ptr<QTextDocument> parsed);

    void setTextPreferences(TextPreferences *prefs);
    TextPreferences *textPreferences() const { return preferences; }
    void refreshFromPreferences();

    // An invalid colour removes the override; the preferences' colour shows.
    void setBgColorOverride(const QColor &color);
    QColor bgColorOverride() const { return bgOverride; }
    // The background actually drawn.
    QColor effectiveBgColor() const;

    void setCompositePasses(int passes);
    int compositePasses() const { return passes; }

    void setWrapEnabled(bool on);
    void setWrapWidth(double width);
    bool isWrapEnabled() const { return wrapEnabled; }
    double wrapWidth() const { return wrapW; }
    // Turns wrapping on at the width of ten words when the longest line is longer.
    void autoWrapLongLines();
    // The same for a text about to be set (a long one is then laid out once,
    // at its width).
    void autoWrapLongLines(QStringView text);

    double paddingH() const;
    double paddingV() const;

    // Draws the whole item in item coordinates (the canvas's overlay, paint
    // and renderToImage use it).
    void drawContent(QPainter *painter) const;

    // ---- MovableImageItem ----
    int type() const override { return Type; }
    bool isTextItem() const override { return true; }
    QRectF boundingRect() const override { return bounds; }
    QPainterPath shape() const override;
    void paint(QPainter *painter, const QStyleOptionGraphicsItem *option, QWidget *widget = nullptr) override;
    QImage renderToImage(double scale) const override;
    qint32 contentGeneration() const override { return qint32(generation); }
    void paintVectorContent(QPainter &painter) const override;

    // ---- Editing ----
    void startEditing(const QPointF &itemPos);
    void stopEditing();
    bool isEditing() const { return editing; }
    int cursorPosition() const { return cursorPos; }
    // The caret's line in item coordinates (zero wide); empty when not editing.
    QRectF caretRect() const;
    // Whether the edit does something with this key as it stands, so that a
    // shortcut of the window bound to it must not take it (Ctrl+Shift+S
    // strikes out a selection, a printable key types).
    bool usesKey(const QKeyEvent &event) const;
    bool hasSelection() const;
    int selectionStart() const;
    int selectionEnd() const;

    TextFormatState currentFormat() const;
    void applyBold(bool on);
    void applyItalic(bool on);
    void applyUnderline(bool on);
    void applyStrikethrough(bool on);
    void applyColor(const QColor &color);
    void clearFormatting();
    void applyFormatToAll(const QTextCharFormat &format);
    void clearFormattingAll();

    // The find bar: every match of `term` is highlighted, match `current`
    // (counted from 0 in this item) in the current-match colour.
    void setSearchHighlight(const QString &term, int current);
    void clearSearchHighlight();
    const QString &searchHighlightTerm() const { return searchTerm; }

    void copySelectionToClipboard();
    bool pasteFromClipboard();
    // What the clipboard held, read elsewhere (another program's clipboard
    // is read off the GUI thread): inserted as pasteFromClipboard() inserts
    // the clipboard's, and then shown with the caret after it.
    bool pasteRead(const QMimeData &data);
    void selectAll();

    // ---- Titles ----
    // Attaches this item as a title of `parent` (a picture or a group), or
    // detaches it with null. The only code that edits the parents' title lists.
    void setTitleParent(QGraphicsItem *parent);
    void setParentGroup(GroupItem *group);
    // Puts a title back at its stored offset from its parent, with the parent's rotation.
    void updateFromParent() override;
    // Places the title above its parent by its alignment.
    void repositionTitle();

    QGraphicsItem *titleParent() const { return titleParentItem; }
    MovableImageItem *parentImage() const;
    GroupItem *parentGroup() const;
    bool isTitle() const { return title; }
    QPointF titleOffset() const { return offset; }
    // Restores a recorded offset (undo of a detach); updateFromParent applies it.
    void setTitleOffset(const QPointF &value) { offset = value; }
    bool isFollowingParent() const { return followingParent; }
    // "left", "center" or "right"; anything else places the title centred.
    const QString &titleAlignment() const { return alignment; }
    void setTitleAlignment(const QString &value) { alignment = value; }
    bool isUserPositioned() const { return userPositioned; }
    void setUserPositioned(bool on) { userPositioned = on; }

    // ---- Links ----
    const QList<LinkSpan> &links() const;
    QString urlAtItemPos(const QPointF &itemPos) const;
    QList<QRectF> rectsForRange(int start, int end) const;
    static QList<LinkSpan> detectLinks(const QString &text);
    bool linksEnabled() const { return linksOn; }
    void setLinksEnabled(bool on);

    // Characters that make up words for double-click selection.
    static bool isWordChar(QChar c);

signals:
    void contentChanged();
    // A long text laid out in steps is whole: its box is final.
    void laidOut();
    void editingFinished();
    void focusLost();
    void formatChanged();

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant &value) override;
    bool sceneEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void mousePressEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseMoveEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseReleaseEvent(QGraphicsSceneMouseEvent *event) override;
    void mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event) override;

private:
    void setupDocument();
    // A document set up as the text's own are, not yet the text's.
    std::shared_ptr<TextDocument> newDocument() const;
    // The text shows `incoming` from now on; the document it leaves goes,
    // or stays with the contents that name it.
    void adoptDocument(std::shared_ptr<TextDocument> incoming);
    // Before a change of the document that no edit or undo step of the text
    // makes: when the document's history holds changes undone, which undo
    // steps may still redo, the change is made on a copy, so that they stay.
    void keepUndoneChanges();
    static QFont baseFont();
    static void configureDocument(QTextDocument *document, const QFont &font);
    static void copyContent(const QTextDocument &source, QTextDocument *doc);
    void connectCaretTimer();
    // Follows the document's changes (for html()); after it is made or
    // replaced.
    void watchDocument();
    void updateTextBounds();
    // The layout in steps of a long text is whole.
    void layoutCompleted();
    // Before a change that leaves the text long (a long paste, an undo back
    // to a long text): the document goes without a layout, so the change
    // lays nothing out, and the refresh after it lays the text out anew in
    // steps, as a new long text is.
    void layOutAnewAfter(qsizetype incoming);
    void syncPlainText();
    void contentModified();
    void drawDocumentContents(QPainter *painter) const;
    // The rectangles of a range; with `within`, only those of lines that
    // meet it.
    QList<QRectF> rangeRects(int start, int end, const QRectF &within = QRectF()) const;
    // What of the item the painter's device shows, in item coordinates
    // (invalid when that cannot be told, a speck when nothing shows).
    QRectF shownArea(const QPainter *painter) const;
    int clampedCaret() const;
    int cursorPosFromPoint(const QPointF &itemPos) const;
    QTextCursor documentCursor(int start, int end) const;
    QTextCharFormat charFormatBefore(int position) const;
    void clearSelection();
    void deleteSelection();
    void restartCaret();
    void finishKey();
    void insertText(const QString &value);
    bool insertPasted(const QMimeData *data);
    QTextCharFormat baseFormat(const QColor &color) const;
    QTextCharFormat insertFormat() const;
    void cacheInsertFormat(const QTextCharFormat &format) { pendingFormat = format; }
    void captureDeletedFormat(int position);
    void applyCharFormat(const QTextCharFormat &change);
    void findWordBoundaries(int position, int &start, int &end) const;
    void selectWordAt(int position);
    void selectLineAt(int position);
    void updateSelectionFromShift(int position);
    void moveLine(bool down, bool shift);
    // Puts the caret at position; with shift the selection reaches there instead.
    void moveCaret(int position, bool shift);
    void drawSelectionHighlight(QPainter *painter, int start, int end) const;
    void drawSearchHighlights(QPainter *painter) const;
    QColor defaultTextColor() const;
    bool canvasLocked() const;

    // The document shown; shared with the contents taken of it.
    std::shared_ptr<TextDocument> heldDoc;
    TextDocument *doc = nullptr;
    // The place content() last marked in the document's history, while
    // nothing has changed since.
    std::shared_ptr<TextContent::Place> topPlace;
    QFont font;
    QString text;
    int cursorPos = 0;
    int selAnchor = -1;
    int selEnd = -1;
    bool mouseSelecting = false;
    bool editing = false;
    bool caretVisible = true;
    int passes = 1;
    quint32 generation = 0;
    QElapsedTimer clickTimer;
    QPointF lastDoubleClickPos;
    QTimer *caretTimer = nullptr;
    QRectF bounds;
    QTextCharFormat pendingFormat;
    bool wrapEnabled = false;
    double wrapW = 0.0;
    bool linksOn = true;
    mutable bool linksDirty = true;
    mutable QList<LinkSpan> linkCache;
    QColor bgOverride;
    TextPreferences *preferences = nullptr;
    QGraphicsItem *titleParentItem = nullptr;
    bool title = false;
    QPointF offset;
    QString alignment = QStringLiteral("center");
    bool followingParent = false; // set while our own move is the parent's, not the user's
    bool userPositioned = false;
    QString searchTerm;
    int currentMatch = -1;
    // The layout in steps, and the box's estimate (its height, and the
    // width of a text that does not wrap) from what was laid out when the
    // steps began.
    SteppedLayout *steps = nullptr;
    double estimatedHeight = 0.0;
    double widestLaidLine = 0.0;
    // html() as last written out, while the document has not changed since.
    mutable QString keptHtml;
    mutable bool htmlKept = false;
};
