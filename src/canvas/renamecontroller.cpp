/*
 * Runs an in-place rename in which the keys edit one shared name and each picture is to receive
 * that name plus its own running number. begin() stores the pictures and lays out their texts; the
 * key handlers then change the name, caret and selection through small edit methods that end in
 * nameChanged(), which lays the name out and calls refresh(). Painting only reads those layouts.
 * commit() hands the pairs from pendingRenames() to the canvas and cancel() drops them, both
 * resetting the state through finish(). The pictures are plain pointers that are not owned here,
 * so forgetItem() must hear of one before it is destroyed.
 */
#include "canvas/renamecontroller.h"

#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"
#include "settings/windowcommandkeys.h"
#include "transfer/clipboardread.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>
#include <QTransform>
#include <QUrl>

#include <algorithm>
#include <utility>

namespace {

// Alpha 235 of 255 lets a little of the picture show through the box.
const QColor BoxBackground(37, 37, 37, 235);
const QColor BoxBorder(0x3a, 0x3a, 0x3a);
const QColor Accent(0x00, 0x78, 0xd7);
const QColor TextColour(0xff, 0xff, 0xff);
const QColor SuffixColour(0x9a, 0x9a, 0x9a);

// Characters that no file name may hold; dropped while typing or pasting.
const QRegularExpression &forbiddenCharacters()
{
    // Static, so the pattern is built once and not at every key. The last range takes the control
    // characters, a pasted tab among them.
    static const QRegularExpression pattern(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1F]"));
    return pattern;
}

// layOut() and paintOverlay() both take the font from here; with different fonts the box height
// would no longer fit the text drawn in it.
QFont boxFont()
{
    QFont font;
    font.setPixelSize(14);
    return font;
}

// `text` cut to at most `bytes` bytes of UTF-8, never inside a character.
QString cutToBytes(const QString &text, qsizetype bytes)
{
    qsizetype used = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        // A surrogate pair is one character of four UTF-8 bytes, so both halves are counted and
        // passed over together; a cut between them would leave half a character.
        const bool pair = text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const char16_t unit = text.at(i).unicode();
        // With room for 5 bytes, "aé€" takes 1 for the a and 2 for the é; the euro sign's 3 would
        // make 6, so "aé" is returned.
        const qsizetype width = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (used + width > bytes)
            break;
        used += width;
        i += pair ? 2 : 1;
    }
    return text.left(i);
}

} // namespace

RenameController::RenameController(ImageCanvas *owner)
    : QObject(owner)
    , canvas(owner)
    , paste(
          *owner, EditPaste::Target::Names, [this] { return active; },
          [this](QKeyEvent *key) {
              // Keys given back by the paste run through the same handlers as live ones, so a kept
              // Enter or Escape can end the rename from inside a call to the paste.
              if (key->type() == QEvent::KeyPress)
                  handleKeyEvent(key);
              else
                  handleKeyRelease(key);
          })
{
    blinkTimer = new QTimer(this);
    // Milliseconds for each half of the blink: the caret shows for 530 and is hidden for 530.
    blinkTimer->setInterval(530);
    // The blink draws what is laid out: nothing is laid out again.
    connect(blinkTimer, &QTimer::timeout, this, [this] {
        caretVisible = !caretVisible;
        refresh();
    });
}

// Lays the text out as a single line at the origin and keeps its natural width, so paintOverlay()
// can centre and draw it without measuring. If no line can be made the width stays 0.
RenameController::Laid RenameController::layOut(const QString &text) const
{
    Laid laid;
    laid.layout = std::make_shared<QTextLayout>(text, boxFont());
    QTextOption option;
    // Only one line is created below, so wrapped text would be lost after the first break.
    option.setWrapMode(QTextOption::NoWrap);
    laid.layout->setTextOption(option);
    laid.layout->beginLayout();
    QTextLine line = laid.layout->createLine();
    if (line.isValid()) {
        line.setPosition(QPointF(0.0, 0.0));
        laid.width = line.naturalTextWidth();
    }
    laid.layout->endLayout();
    return laid;
}

void RenameController::nameChanged()
{
    laidName = layOut(name);
    const QTextLine line = laidName.layout->lineCount() > 0 ? laidName.layout->lineAt(0) : QTextLine();
    // The caret's offset from the start of the name is kept, so a blink or a repaint needs no new
    // lookup in the layout.
    caretX = line.isValid() ? line.cursorToX(std::clamp(caret, 0, int(name.size()))) : 0.0;
    refresh();
}

qsizetype RenameController::roomForName() const
{
    // The longest running number of the rename stays with every name.
    const qsizetype suffix = suffixFor(int(items.size()) - 1, int(items.size())).toUtf8().size();
    // With the whole name selected the new text replaces it, so the old name takes no room.
    const QString kept = selectAll ? QString() : name;
    // The limit is 239 bytes: with three pictures the suffix "_03" takes 3, and a name of 10 plain
    // letters leaves 226. A picture's own name may already be over the limit, hence the floor of
    // 0.
    return std::max<qsizetype>(0, kMaxNameBytes - suffix - kept.toUtf8().size());
}

// An export name given earlier wins over the source path. The result is only shown and used as the
// starting text; pendingRenames() returns nothing until it has been edited.
QString RenameController::pristineName(const MovableImageItem *picture)
{
    if (!picture)
        return QString();
    if (!picture->exportName.isEmpty())
        return picture->exportName;
    const QString &source = picture->sourcePath;
    if (source.isEmpty() || source == QLatin1String("clipboard"))
        return QStringLiteral("clipboard");
    QString fileName;
    if (source.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
        || source.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
        const QUrl url(source, QUrl::TolerantMode);
        // Taking the path alone leaves out the query, and decoding turns escapes into characters:
        // an address ending in "a%20b.png?x=1" gives "a b.png".
        fileName = QFileInfo(url.path(QUrl::FullyDecoded)).fileName();
    } else {
        fileName = QFileInfo(source).fileName();
    }
    // A source that ends in a slash has no file name, which would leave an empty box.
    return fileName.isEmpty() ? QStringLiteral("image") : fileName;
}

QString RenameController::suffixFor(int index, int count)
{
    // The width follows the count, so all numbers of one rename are equally long: 5 pictures give
    // "_01" to "_05", and index 6 of 120 gives "_007".
    const int width = std::max(2, int(QString::number(std::max(count, 1)).size()));
    return QLatin1Char('_') + QStringLiteral("%1").arg(index + 1, width, 10, QLatin1Char('0'));
}

void RenameController::begin(const std::vector<MovableImageItem *> &pictures)
{
    if (pictures.empty())
        return;
    // The running rename has to end before the new pictures are stored, since finish() clears the
    // list and the name.
    if (active) {
        paste.editEnds(EditPaste::Keys::Dropped);
        finish();
    }
    // The name box takes the keyboard: a key held now is released into it.
    canvas->keys().clearHolds();
    items = pictures;
    // The first picture's name starts out wholly selected, so the first typed letter replaces it,
    // while an arrow key, Home or End keeps it for editing.
    selectAll = true;
    pristine = true;
    name = pristineName(items.front());
    caret = int(name.size());
    active = true;
    caretVisible = true;
    blinkTimer->start();
    canvas->showToolHint(QCoreApplication::translate("RenameController",
                                                     "Type a new name  \u2022  Enter to apply  \u2022  Esc to cancel"),
                         0);
    // The pictures' own names and running numbers do not change while the
    // rename runs.
    const int count = int(items.size());
    laidPristine.clear();
    laidSuffix.clear();
    // Both lists run parallel to items and are read by the same index in paintOverlay(). They are
    // filled before nameChanged() asks for a repaint.
    for (int i = 0; i < count; ++i) {
        laidPristine.push_back(layOut(pristineName(items[size_t(i)])));
        laidSuffix.push_back(layOut(suffixFor(i, count)));
    }
    nameChanged();
}

bool RenameController::handleKeyEvent(QKeyEvent *event)
{
    if (!active)
        return false;
    // The paste sees the key first: one typed while the clipboard is still being read must not get
    // into the name ahead of the pasted text.
    if (paste.takeKey(event))
        return true;
    const Qt::KeyboardModifiers modifiers = event->modifiers();
    const bool ctrl = modifiers & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_Escape:
        cancel();
        return true;
    case Qt::Key_Backspace:
        backspace();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Return with Alt or Ctrl is another command's key (Alt+Return the
        // picture's properties), never Return: the names stay as typed and
        // the box keeps the keyboard for the letters that follow.
        if (!(modifiers & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)))
            commit();
        return true;
    case Qt::Key_Delete:
        del();
        return true;
    case Qt::Key_Home:
    case Qt::Key_End:
        selectAll = false;
        caret = event->key() == Qt::Key_Home ? 0 : int(name.size());
        caretVisible = true;
        nameChanged();
        return true;
    case Qt::Key_Left:
        moveCaret(-1);
        return true;
    case Qt::Key_Right:
        moveCaret(1);
        return true;
    // These keys have no use in a one-line name but are still consumed, so they do not act on the
    // board behind the box.
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return true;
    default:
        break;
    }
    if (ctrl && event->key() == Qt::Key_A) {
        // Selecting everything is not an edit: pristine and the caret stay as they are.
        selectAll = true;
        nameChanged();
        return true;
    }
    if (ctrl && event->key() == Qt::Key_V) {
        pasteText();
        return true;
    }
    // Other chords are swallowed before their text is looked at, so they never type a letter.
    if (ctrl || (modifiers & Qt::AltModifier))
        return true;
    const QString text = event->text();
    if (!text.isEmpty() && text.at(0).isPrint())
        insertText(text);
    return true;
}

bool RenameController::claimsKey(const QKeyEvent &event) const
{
    if (!active)
        return false;
    // A key the box uses types, as in a text, whatever command it is bound
    // to: a letter bound to Save is a letter of the name.
    if (usesKey(event))
        return true;
    return !WindowCommandKeys::isFileCommandKey(canvas, event) && !WindowCommandKeys::actsWhileTyping(event)
           && !WindowCommandKeys::opensMenu(canvas, event);
}

// Mirrors the cases of handleKeyEvent() that do something. A key added there has to be added here
// too, or claimsKey() may leave it to a window command.
bool RenameController::usesKey(const QKeyEvent &event) const
{
    if (!active)
        return false;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    const bool ctrl = modifiers & Qt::ControlModifier;
    const bool chord = modifiers & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier);
    switch (event.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return !chord;
    case Qt::Key_Escape:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
        return true;
    case Qt::Key_A:
    case Qt::Key_V:
        // Without Ctrl, A and V are ordinary letters and go on to the text test below.
        if (ctrl && !(modifiers & Qt::AltModifier))
            return true;
        break;
    default:
        break;
    }
    // Other chords type nothing here (see handleKeyEvent()).
    if (ctrl || (modifiers & Qt::AltModifier))
        return false;
    const QString text = event.text();
    return !text.isEmpty() && text.at(0).isPrint();
}

bool RenameController::handleKeyRelease(QKeyEvent *event)
{
    if (!active)
        return false;
    // The result does not matter: a release types nothing, and it is consumed either way while the
    // rename runs.
    paste.takeKey(event);
    return true;
}

void RenameController::pasteText()
{
    // A paste that follows one still pending takes the same way, even if the clipboard could now
    // be read at once.
    if (paste.isPending() || EditPaste::mustRead()) {
        paste.start(ClipboardRead::Part::PlainText, [this](const QMimeData &data) {
            const QString pasted = data.text();
            // The text can arrive after the rename has ended, when there is no name to put it
            // into.
            if (active && !pasted.isEmpty())
                insertText(pasted);
        });
        return;
    }
    const QString pasted = QGuiApplication::clipboard()->text(QClipboard::Clipboard);
    if (!pasted.isEmpty())
        insertText(pasted);
}

void RenameController::insertText(const QString &text)
{
    QString clean = text;
    clean.remove(QLatin1Char('\n'));
    clean.remove(QLatin1Char('\r'));
    clean.remove(forbiddenCharacters());
    // Text made up only of forbidden characters changes nothing, so a selected name is not wiped
    // by typing a slash.
    if (clean.isEmpty())
        return;
    // A name is at most what a file name holds; the rest is left out, and
    // said (as the rename's notices are, in a toast: its hint stays).
    const qsizetype room = roomForName();
    if (clean.toUtf8().size() > room) {
        clean = cutToBytes(clean, room);
        emit canvas->undoToastRequested(QCoreApplication::translate(
            "RenameController", "A name holds at most what a file name can: the rest was left out."));
        // Not even one character fits. Leaving here keeps the name, the caret and the selection
        // untouched.
        if (clean.isEmpty())
            return;
    }
    int at = 0;
    if (selectAll) {
        name.clear();
        selectAll = false;
        pristine = false;
    } else {
        pristine = false;
        // Typing XY into "abc" with the caret at 2 gives "abXYc" and puts the caret at 4, behind
        // the new text.
        at = std::clamp(caret, 0, int(name.size()));
    }
    name.insert(at, clean);
    caret = at + int(clean.size());
    caretVisible = true;
    nameChanged();
}

void RenameController::backspace()
{
    if (selectAll) {
        // The emptied name is no longer pristine, so the boxes show only the running numbers, and
        // Enter renames nothing because hasTypedNames() rejects a blank name.
        name.clear();
        caret = 0;
        selectAll = false;
        pristine = false;
    } else {
        if (caret <= 0)
            return;
        name.remove(caret - 1, 1);
        --caret;
        pristine = false;
    }
    caretVisible = true;
    nameChanged();
}

void RenameController::del()
{
    if (selectAll) {
        // Deleting a selected name is the same whichever key does it, so backspace() clears it and
        // resets the caret.
        backspace();
        return;
    }
    if (caret >= name.size())
        return;
    name.remove(caret, 1);
    pristine = false;
    caretVisible = true;
    nameChanged();
}

void RenameController::moveCaret(int step)
{
    // The caret steps from where it last stood, not from an edge of the selection: right after
    // begin() that is the end, so Left lands before the last character. Moving leaves pristine
    // set.
    selectAll = false;
    caretVisible = true;
    caret = std::clamp(caret + step, 0, int(name.size()));
    nameChanged();
}

bool RenameController::hasTypedNames() const
{
    if (!active || pristine || name.trimmed().isEmpty())
        return false;
    // Names recorded by a save and not typed over since are no change; an
    // undo of that step makes them one again.
    const QString trimmed = name.trimmed();
    const int count = int(items.size());
    for (int i = 0; i < count; ++i) {
        const MovableImageItem *picture = items[size_t(i)];
        // With "cat" typed for two pictures that already carry "cat_01" and "cat_02" nothing is
        // pending; one differing export name is enough to make the whole rename count as typed.
        if (picture && picture->exportName != trimmed + suffixFor(i, count))
            return true;
    }
    return false;
}

std::vector<std::pair<MovableImageItem *, QString>> RenameController::pendingRenames() const
{
    std::vector<std::pair<MovableImageItem *, QString>> renames;
    if (!hasTypedNames())
        return renames;
    const QString trimmed = name.trimmed();
    const int count = int(items.size());
    for (int i = 0; i < count; ++i) {
        // The number comes from the place in the list, gaps included: if the second of three
        // pictures is gone, the others get _01 and _03.
        if (items[size_t(i)])
            renames.emplace_back(items[size_t(i)], trimmed + suffixFor(i, count));
    }
    return renames;
}

void RenameController::recordTyping()
{
    const std::vector<std::pair<MovableImageItem *, QString>> renames = pendingRenames();
    if (renames.empty())
        return;
    canvas->commitImageRename(renames);
    // The rename stays active with its name and caret. refresh() compares the name with the export
    // names again and tells the canvas if the answer has changed.
    refresh();
}

void RenameController::commit()
{
    if (!active)
        return;
    // The keys kept for a paste still read go into the name first; one of
    // them may apply it itself.
    paste.editEnds(EditPaste::Keys::IntoEdit);
    // A kept Enter or Escape may just have ended the rename, leaving nothing to apply.
    if (!active)
        return;
    // The pairs are collected before finish(), which clears the pictures and the name, and handed
    // over after it, so the canvas acts when the box is already closed.
    const std::vector<std::pair<MovableImageItem *, QString>> renames = pendingRenames();
    finish();
    if (!renames.empty())
        canvas->commitImageRename(renames);
}

void RenameController::cancel()
{
    if (!active)
        return;
    // Keys waiting for a pending paste are thrown away with the name; replayed, they would edit a
    // rename that is being dropped.
    paste.editEnds(EditPaste::Keys::Dropped);
    finish();
}

// Puts every field back to its idle state. It does not end a pending paste: begin(), commit() and
// cancel() do that before they call it.
void RenameController::finish()
{
    // Cleared ahead of the closing refresh(), so hasTypedNames() is false there and the canvas
    // hears that the typing is over.
    active = false;
    blinkTimer->stop();
    caretVisible = false;
    items.clear();
    name.clear();
    caret = 0;
    selectAll = true;
    pristine = true;
    laidName = Laid();
    laidPristine.clear();
    laidSuffix.clear();
    canvas->hideToolHint();
    refresh();
}

void RenameController::refresh()
{
    canvas->updateTextOverlay();
    // The title's unsaved mark and the backup follow typed names as they
    // follow typing in a text.
    const bool typed = hasTypedNames();
    if (typed != typedToldCanvas) {
        // Stored before the signal goes out, so a listener that leads back into refresh() does not
        // set it off a second time.
        typedToldCanvas = typed;
        emit canvas->typingChanged();
    }
}

void RenameController::forgetItem(const QGraphicsItem *item)
{
    // The running number stays with its place in the rename, so a picture
    // that goes leaves a hole rather than renumbering the others.
    for (MovableImageItem *&picture : items) {
        // Only the addresses are compared; nothing is read from the leaving item.
        if (picture == item)
            picture = nullptr;
    }
    // With every picture gone (the board was replaced by New or Open) there
    // is nothing left to name: the box would only keep the keyboard.
    if (active && std::all_of(items.begin(), items.end(), [](const MovableImageItem *picture) { return !picture; }))
        cancel();
}

void RenameController::paintOverlay(QPainter &painter, const QTransform &viewTransform) const
{
    if (!active || items.empty() || !laidName.layout)
        return;
    const QFontMetricsF metrics(boxFont());
    const double lineHeight = metrics.height();
    painter.save();
    // The boxes are drawn in widget pixels, so their text keeps its size at any zoom; only the
    // centre is mapped through the view.
    painter.resetTransform();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    const int count = int(items.size());
    const auto paintBox = [&](int index) {
        const MovableImageItem *picture = items[size_t(index)];
        if (!picture || !picture->scene() || size_t(index) >= laidPristine.size())
            return;
        const bool first = index == 0;
        // Before anything is typed each box shows its picture's own name
        // (the first one's is the name being typed).
        const Laid &text = pristine && !first ? laidPristine[size_t(index)] : laidName;
        const Laid *suffix = pristine ? nullptr : &laidSuffix[size_t(index)];
        const double textWidth = text.width;
        const double suffixWidth = suffix ? suffix->width : 0.0;
        const QPointF centre = picture->deviceTransform(viewTransform).map(picture->boundingRect().center());
        // The padding is 8 pixels at each side and 4 above and below: a name 100 wide with a
        // suffix of 24 gives a box 140 wide that starts 70 left of the picture's centre.
        const QRectF box(centre.x() - (textWidth + suffixWidth) / 2.0 - 8.0, centre.y() - lineHeight / 2.0 - 4.0,
                         textWidth + suffixWidth + 16.0, lineHeight + 8.0);
        QPainterPath outline;
        outline.addRoundedRect(box, 5.0, 5.0);
        painter.fillPath(outline, BoxBackground);
        painter.setPen(QPen(first ? Accent : BoxBorder, first ? 1.6 : 1.0));
        painter.drawPath(outline);

        const double x0 = box.left() + 8.0;
        const double top = box.top() + 4.0;
        // The highlight spans the name alone; the suffix is not part of what typing replaces.
        if (first && selectAll && textWidth > 0.0)
            painter.fillRect(QRectF(x0, box.top() + 2.4, textWidth, lineHeight), Accent);
        painter.setPen(TextColour);
        text.layout->draw(&painter, QPointF(x0, top));
        if (suffix) {
            painter.setPen(SuffixColour);
            suffix->layout->draw(&painter, QPointF(x0 + textWidth, top));
        }
        if (first && caretVisible) {
            // caretX counts from the start of the name, so the box's text origin is added here.
            const double x = x0 + caretX;
            painter.setPen(QPen(TextColour, 1.3));
            painter.drawLine(QPointF(x, box.top() + 2.8), QPointF(x, box.bottom() - 2.8));
        }
    };
    // The first box is painted last, so the one with the caret stays on top where pictures lie
    // close together.
    for (int i = 1; i < count; ++i)
        paintBox(i);
    paintBox(0);
    painter.restore();
}
