// Renaming pictures in place: a name box over the centre of every picture of
// the rename, the first with the caret; while the user types every box shows
// the typed name followed by the picture's running number (_01, _02, ...).
// Enter or a click on the board applies the names as one undo step, Escape
// drops them. Names typed and not yet applied are a change of the board like
// typing in a text: the window's commands apply them first, and a backup
// keeps them.
#pragma once

#include "canvas/editpaste.h"

#include <QObject>
#include <QRegularExpression>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class ImageCanvas;
class MovableImageItem;
class QGraphicsItem;
class QKeyEvent;
class QPainter;
class QTextLayout;
class QTimer;
class QTransform;

class RenameController final : public QObject
{
public:
    explicit RenameController(ImageCanvas *canvas);

    // Starts a rename of these pictures (in this order); a running one ends
    // first without renaming. An empty list does nothing.
    void begin(const std::vector<MovableImageItem *> &pictures);
    // While a rename runs every key is consumed; otherwise false.
    bool handleKeyEvent(QKeyEvent *event);
    // The same for a key's release, kept while a paste is read.
    bool handleKeyRelease(QKeyEvent *event);
    // Whether a key is the rename's before any shortcut of the window: while
    // it runs, every key the box uses (a letter types, whatever command it
    // is bound to), and every other key but the window's own commands that
    // typing has no use for (the file commands record the typed names first)
    // and Alt with a menu's letter (the menu opens over the rename, which
    // goes on after it).
    bool claimsKey(const QKeyEvent &event) const;
    // Whether the box does something with the key: it types, edits, moves
    // the caret, applies or drops the names.
    bool usesKey(const QKeyEvent &event) const;
    // The most a name takes, in the UTF-8 bytes of a file name: a file name
    // holds 255, and the name's running number, the number an export may
    // add to keep a name unique, and the file's extension need room.
    static constexpr qsizetype kMaxNameBytes = 255 - 16;
    // Applies the names typed so far as their own step and goes on, as the
    // typing of a text is recorded: a save writes them, and the user types
    // on in the box through the save and its dialogs.
    void recordTyping();
    void commit();
    void cancel();
    // Draws the name boxes in widget pixels.
    void paintOverlay(QPainter &painter, const QTransform &viewTransform) const;

    // The picture leaves the board: it is neither drawn nor renamed. When
    // the last one of the rename goes, the rename ends.
    void forgetItem(const QGraphicsItem *item);

    bool isActive() const { return active; }
    // A name has been typed that commit() would apply: one that not every
    // picture of the rename carries yet.
    bool hasTypedNames() const;
    // The (picture, new name) pairs commit() would hand over now.
    std::vector<std::pair<MovableImageItem *, QString>> pendingRenames() const;
    // The name a picture shows before anything is typed.
    static QString pristineName(const MovableImageItem *picture);
    // "_" and the 1-based running number, zero-padded to the digits of the
    // count but at least two.
    static QString suffixFor(int index, int count);

    // The state of the typing, for tests.
    const QString &typedName() const { return name; }
    int caretPosition() const { return caret; }
    bool isWholeNameSelected() const { return selectAll; }
    bool isPristine() const { return pristine; }

private:
    // Ctrl+V: the clipboard's text into the name, read from another
    // program (see EditPaste) when one holds the clipboard.
    void pasteText();
    void insertText(const QString &text);
    void backspace();
    void del();
    void moveCaret(int step);
    void finish();
    // Repaints the boxes and tells the canvas whether names are typed.
    void refresh();
    // Lays the name out again after it changed (or the caret moved), then
    // refresh(): a paint only draws what is laid out.
    void nameChanged();
    // Room left for typed text at the caret, in the UTF-8 bytes of a name.
    qsizetype roomForName() const;

    ImageCanvas *canvas;
    bool active = false;
    std::vector<MovableImageItem *> items;
    QString name;
    int caret = 0;
    bool selectAll = true;
    bool pristine = true;
    // What the boxes draw, laid out once per change: the typed name, and
    // each picture's own name and running number, fixed for the rename.
    struct Laid
    {
        std::shared_ptr<QTextLayout> layout;
        double width = 0.0;
    };
    Laid laidName;
    double caretX = 0.0;
    std::vector<Laid> laidPristine;
    std::vector<Laid> laidSuffix;
    Laid layOut(const QString &text) const;
    QTimer *blinkTimer = nullptr;
    bool caretVisible = true;
    // hasTypedNames() as the canvas was last told.
    bool typedToldCanvas = false;
    EditPaste paste;
};
