/*
 * Shows and edits a rich text held in a QTextDocument inside a graphics item. Setters build a
 * fresh document and swap it in with adoptDocument(); typing, pasting and formatting change the
 * present one through a QTextCursor. After a change of characters the plain copy `text` must be
 * brought level before contentModified() refits the box, repaints and reports. Caret and selection
 * are plain positions kept beside the document. A long text is laid out by SteppedLayout in steps,
 * and its box is an estimate until layoutCompleted() runs.
 */
#include "text/movabletextitem.h"

#include "items/groupitem.h"
#include "text/editinput.h"
#include "text/richtextlimits.h"
#include "text/textdocument.h"
#include "text/textpreferences.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

constexpr double kMinBoxWidth = 25.0;
constexpr int kCaretBlinkMs = 530;

// Compares relative to the smaller number: 100 and 100.00000000001 differ by 1e-11, times 1e12 is
// 10, which is below 100, so they are equal. Against 0 only an exact 0 is equal.
bool fuzzyEqual(double a, double b)
{
    return std::fabs(a - b) * 1e12 <= std::min(std::fabs(a), std::fabs(b));
}

bool sameRect(const QRectF &a, const QRectF &b)
{
    return fuzzyEqual(a.x(), b.x()) && fuzzyEqual(a.y(), b.y()) && fuzzyEqual(a.width(), b.width())
           && fuzzyEqual(a.height(), b.height());
}

const QRegularExpression &linkPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral("(?<![\\w@])(https?://[^\\s<>\"']+|www\\.[^\\s<>\"']+|[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"
                       "(?:\\.[A-Za-z0-9-]+)*\\.(?:com|org|net|edu|gov|io|co|ai|app|dev|info|biz|me|tv|xyz|us|uk|ca|"
                       "de|fr|au|jp|cn|ru|nl|eu|in|br|it|es|online|site|tech|store|blog)(?:/[^\\s<>\"']*)?)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

bool isTrailingPunctuation(QChar c)
{
    static const QString set = QStringLiteral(".,;:!?)]}");
    return set.contains(c);
}

// A mark in a document's undo stack that changes nothing: the place a
// content was taken at. The document deletes it with the history it stands
// in, and the place then says it is gone.
class HistoryMark final : public QAbstractUndoItem
{
public:
    explicit HistoryMark(std::shared_ptr<TextContent::Place> place)
        : place(std::move(place))
    {}
    // The place is shared with the TextContent objects that point to it, so the flag can still be
    // read after the mark is gone. content() also relies on this to notice a document that deletes
    // the mark at once.
    ~HistoryMark() override { place->alive = false; }
    void undo() override {}
    void redo() override {}

private:
    std::shared_ptr<TextContent::Place> place;
};

// Texts up to this many characters are kept as their HTML by their undo
// steps (see TextContent): written out and read back in a few milliseconds.
constexpr int kWrittenContentChars = MovableTextItem::kLayoutInStepsChars / 4;

} // namespace

// ---- construction -----------------------------------------------------------

MovableTextItem::MovableTextItem(const QString &value, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(WithoutPixels{}, parent)
    , text(value)
    , caretTimer(new QTimer(this))
{
    // Creates the stepped layout and the document, which the calls below use, so it comes first.
    setupDocument();
    if (!value.isEmpty()) {
        QTextCursor cursor(doc);
        // No preferences are set at this point, so the text starts in the built-in colour.
        cursor.insertText(value, baseFormat(TEXT_COLOR));
    }
    updateTextBounds();
    setFlag(ItemIsFocusable);
    connectCaretTimer();
}

MovableTextItem::MovableTextItem(const MovableTextItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
    , text(other.text)
    , passes(other.passes)
    , caretTimer(new QTimer(this))
    , wrapEnabled(other.wrapEnabled)
    , wrapW(other.wrapW)
    , linksOn(other.linksOn)
    , bgOverride(other.bgOverride)
    , alignment(other.alignment)
    , userPositioned(other.userPositioned)
{
    // The base copy carries the source's title list; a copy titles nothing
    // and is titled by nothing until it is linked again.
    titleItems.clear();
    // The copy gets a document of its own; sharing the source's would make an edit in one text
    // appear in the other.
    setupDocument();
    // The source's blocks and formats copied as they are: written out as
    // HTML and read back, a paste of thousands of texts spent most of its
    // time in the HTML and style sheet parsers.
    copyContent(*other.doc, doc);
    text = doc->toPlainText();
    updateTextBounds();
    setFlag(ItemIsFocusable);
    connectCaretTimer();
}

MovableTextItem::~MovableTextItem() = default;

QFont MovableTextItem::baseFont()
{
    QFont face(QStringLiteral("Roboto"));
    if (!face.exactMatch())
        face = QFont(QStringLiteral("Sans Serif"));
    // A size in pixels, not points, keeps the layout independent of the screen's resolution.
    face.setPixelSize(14);
    // Board text is drawn at every zoom from one layout. Hinted glyphs snap
    // their advances to whole pixels of the 14-px face, and scaled up those
    // snapped advances open and close gaps between letters that differ from
    // zoom to zoom ("T itle"); unhinted glyphs and a layout in design metrics
    // keep the same proportions at every scale.
    face.setHintingPreference(QFont::PreferNoHinting);
    face.setWeight(QFont::Weight(300));
    face.setLetterSpacing(QFont::PercentageSpacing, 103.0);
    return face;
}

// Shared by newDocument(), parseHtml() and preparePlainText(), so that a document made elsewhere
// can replace this text's own without a visible difference.
void MovableTextItem::configureDocument(QTextDocument *document, const QFont &face)
{
    // A default style sheet affects only HTML read after it is set, so a document is configured
    // before it is filled.
    document->setDefaultStyleSheet(QStringLiteral("* { color: #ffffff; }"));
    document->setDefaultFont(face);
    document->setUseDesignMetrics(true);
    document->setDocumentMargin(0);
}

void MovableTextItem::setupDocument()
{
    steps = new SteppedLayout(kLayoutInStepsChars, this);
    connect(steps, &SteppedLayout::whole, this, &MovableTextItem::layoutCompleted);
    // newDocument() configures the document with `font`, so the font is set before it is called.
    font = baseFont();
    heldDoc = newDocument();
    doc = heldDoc.get();
    watchDocument();
}

std::shared_ptr<TextDocument> MovableTextItem::newDocument() const
{
    auto made = std::make_shared<TextDocument>();
    configureDocument(made.get(), font);
    return made;
}

// Swaps in another document and lets go of the old one, which lives on if a TextContent still
// shares it. `text`, the link cache and the caret still describe the old document afterwards: the
// caller updates them and then calls contentModified().
void MovableTextItem::adoptDocument(std::shared_ptr<TextDocument> incoming)
{
    // A layout in steps of the text before ends with its document.
    steps->stop();
    widestLaidLine = 0.0;
    if (doc) {
        // A document kept for undo must no longer clear the HTML kept for the new one.
        disconnect(doc, nullptr, this, nullptr);
        // Kept for an undo step, a document is laid out anew if it comes
        // back: its layout would only hold memory meanwhile.
        doc->setDocumentLayout(nullptr);
    }
    heldDoc = std::move(incoming);
    doc = heldDoc.get();
    // The last mark stands in the history of the document that was just replaced.
    topPlace.reset();
    // The font may differ: parseHtml() works with the base font, and a document coming back from
    // an undo step may have been put away before the preferences changed.
    if (doc->defaultFont() != font)
        doc->setDefaultFont(font);
    // A long text is laid out in steps, as a new long text is.
    if (doc->characterCount() > kLayoutInStepsChars)
        doc->setDocumentLayout(nullptr);
    watchDocument();
}

void MovableTextItem::connectCaretTimer()
{
    // A blink takes the full contentModified() path, about twice a second while editing. That path
    // must therefore stay cheap when nothing has changed, and listeners to contentChanged() hear
    // of blinks too.
    connect(caretTimer, &QTimer::timeout, this, [this] {
        caretVisible = !caretVisible;
        contentModified();
    });
}

QTextDocument *MovableTextItem::document() const
{
    return doc;
}

QString MovableTextItem::html() const
{
    // Asked for again with nothing changed in between (an edit's end, then
    // a save or a backup), a long text is written out once; a short one is
    // not worth keeping twice.
    if (doc->characterCount() <= kLayoutInStepsChars / 4)
        return doc->toHtml();
    // watchDocument() clears this flag when the document reports a change, and
    // refreshFromPreferences() clears it for a new default font.
    if (!htmlKept) {
        keptHtml = doc->toHtml();
        htmlKept = true;
    }
    return keptHtml;
}

// Takes the present content for an undo step: a short text as HTML, a long one as a place in its
// document's history. With 5 steps in the history the mark gets index 5 and the count becomes 6.
// Asked again at 6, the same place is used; after an edit the count is 7 and a new mark is set.
TextContent MovableTextItem::content()
{
    if (doc->characterCount() <= kWrittenContentChars)
        return TextContent::fromHtml(html());
    // The place marked last, while nothing has changed since; else a new
    // mark on top of the history.
    if (!topPlace || !topPlace->alive || doc->availableUndoSteps() != topPlace->index + 1) {
        // Index, plain text and length are taken before the mark is appended, so they describe the
        // content just below it.
        auto place = std::make_shared<TextContent::Place>();
        place->index = doc->availableUndoSteps();
        place->plain = text;
        place->characters = doc->characterCount();
        doc->appendUndoItem(new HistoryMark(place));
        // A document that keeps no history takes no mark: written out.
        if (!place->alive || doc->availableUndoSteps() != place->index + 1)
            return TextContent::fromHtml(html());
        topPlace = std::move(place);
    }
    TextContent taken;
    // Sharing the document keeps its history, and the mark in it, alive even after this text has
    // moved on to another document.
    taken.document = heldDoc;
    taken.place = topPlace;
    return taken;
}

// Brings back what content() took. HTML is simply read again; a place is reached by undoing or
// redoing within its document. Returns false when the place is gone or cannot be reached; in the
// second case the text stays where the walk ended, with `text` brought level.
bool MovableTextItem::restore(const TextContent &content)
{
    if (content.written) {
        setHtml(content.html);
        return true;
    }
    const std::shared_ptr<TextContent::Place> place = content.place;
    if (!place || !place->alive || !content.document) {
        qWarning("A text's content could not be brought back: its place in the edit history is gone.");
        return false;
    }
    if (content.document.get() != doc)
        adoptDocument(content.document);
    // Back or forth through the changes in between, a group of them at a
    // time; the mark is a group of its own. A long way is laid out anew, in
    // steps, after it.
    const int target = place->index + 1;
    // Told before the walk starts, with the difference in length as the measure of what will
    // change.
    if (doc->availableUndoSteps() != target)
        layOutAnewAfter(std::abs(place->characters - doc->characterCount()));
    // With a mark at index 5 the target is 6: from 9 steps the loop undoes, from 2 it redoes. One
    // call may cover several steps, so the count is read anew each time.
    while (doc->availableUndoSteps() != target) {
        const int at = doc->availableUndoSteps();
        if (at > target)
            doc->undo();
        else
            doc->redo();
        // A call that moved nothing means the history ends here; without this check the loop would
        // not end.
        if (doc->availableUndoSteps() == at)
            break;
    }
    if (!place->alive || doc->availableUndoSteps() != target) {
        qWarning("A text's content could not be brought back: its edit history ends before its place.");
        syncPlainText();
        contentModified();
        return false;
    }
    // content() called right after this finds the count at index + 1 and uses the same place
    // again, adding no mark.
    topPlace = place;
    // The plain text was stored with the place, which saves writing out a long document again.
    text = place->plain;
    linksDirty = true;
    cursorPos = std::min(cursorPos, int(text.size()));
    contentModified();
    return true;
}

// A new edit drops the steps that could still be redone, and with them the marks kept places stand
// on. If there are such steps, editing goes on in a copy and the old document keeps its history
// for its holders. This can replace `doc`, so make cursors after the call.
void MovableTextItem::keepUndoneChanges()
{
    if (!doc->isRedoAvailable())
        return;
    std::shared_ptr<TextDocument> copy = newDocument();
    copyContent(*doc, copy.get());
    adoptDocument(std::move(copy));
}

// Starts with no kept HTML, as the document may be another one. adoptDocument() undoes this
// connection when the document is replaced.
void MovableTextItem::watchDocument()
{
    htmlKept = false;
    keptHtml.clear();
    connect(doc, &QTextDocument::contentsChanged, this, [this] {
        htmlKept = false;
        keptHtml.clear();
    });
}

// Writes the whole font into the format, so text formatted this way does not follow a later change
// of the document's default font. refreshFromPreferences() goes through the fragments for that
// reason.
QTextCharFormat MovableTextItem::baseFormat(const QColor &color) const
{
    QTextCharFormat format;
    format.setForeground(QBrush(color));
    format.setFont(font);
    return format;
}

QColor MovableTextItem::defaultTextColor() const
{
    return preferences ? preferences->textColor : TEXT_COLOR;
}

// ---- geometry and refresh ----------------------------------------------------

double MovableTextItem::paddingH() const
{
    // The sides get 4 more than top and bottom: a padding of 10 gives 14 and 10. The fallbacks of
    // 7 and 3 match a padding of 3.
    return preferences ? preferences->padding + 4.0 : 7.0;
}

double MovableTextItem::paddingV() const
{
    return preferences ? double(preferences->padding) : 3.0;
}

bool MovableTextItem::isLaidOut() const
{
    return steps->isWhole(doc);
}

// Runs when the stepped layout reports that it is whole. It does the work of contentModified() but
// emits laidOut() instead of contentChanged(), since the content is the same.
void MovableTextItem::layoutCompleted()
{
    // The box keeps its estimate until the layout is whole: moved at every
    // step, it would be drawn and indexed anew each time.
    updateTextBounds();
    ++generation;
    update();
    if (title && !userPositioned)
        repositionTitle();
    emit laidOut();
}

// Announces a change of `incoming` characters to the stepped layout. Callers do this before they
// touch the document, so that the change is not followed by a full layout at once. The widest line
// belongs to the old layout and is forgotten unless a stepped layout is still running.
void MovableTextItem::layOutAnewAfter(qsizetype incoming)
{
    steps->anew(doc, incoming);
    if (!steps->isFollowing())
        widestLaidLine = 0.0;
}

// Fits the box to the layout. The text's origin stays at (0, 0) and the padding lies on the
// negative side: a text 100 wide and 17 high with the fallback padding gets the box (-7, -3, 114,
// 23).
void MovableTextItem::updateTextBounds()
{
    const double h = paddingH();
    const double v = paddingV();
    double tw = 0.0;
    double w = 0.0;
    // Setting the width lays the whole text out again even when it does not
    // change, which a long text feels at every refresh and caret blink.
    bool newWidth = false;
    if (wrapEnabled) {
        // A wrap width of 200 with a side padding of 7 leaves 186 for the lines; the minimum box
        // of 25 leaves 11.
        tw = std::max(kMinBoxWidth - 2.0 * h, wrapW - 2.0 * h);
        newWidth = doc->textWidth() != tw;
        if (newWidth)
            doc->setTextWidth(tw);
    } else if (doc->textWidth() >= 0) {
        newWidth = true;
        // A width of -1 lets lines run on without wrapping.
        doc->setTextWidth(-1);
    }
    double height = 0.0;
    if (isLaidOut()) {
        // Laid out whole by other means (an edit's own layout), or short
        // again: said as the last step says it, once this change is over.
        steps->catchUp();
        if (!wrapEnabled)
            tw = doc->idealWidth();
        height = doc->size().height();
    } else {
        // A long text is laid out in steps; until it is whole its box is
        // what is laid out, stretched by the share of the text still to
        // come.
        if (!steps->isFollowing()) {
            // No stepped layout is running yet, so one starts here; treating the width as new
            // makes the estimate below be computed for it.
            steps->follow(doc);
            newWidth = true;
        }
        if (newWidth) {
            // Worked out when the width changes or a stepped layout starts, not at each refresh,
            // so the box does not move with every step or blink.
            estimatedHeight = steps->estimatedHeight(doc, wrapEnabled, QFontMetricsF(font).height());
            widestLaidLine = 0.0;
            const QTextBlock laid = steps->lastBlockLaidOut(doc);
            if (laid.isValid()) {
                // Measures the blocks up to the last one laid out; those after it have no finished
                // lines to offer.
                for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
                    const QTextLayout *lines = block.layout();
                    for (int i = 0; i < lines->lineCount(); ++i) {
                        const QTextLine line = lines->lineAt(i);
                        widestLaidLine = std::max(widestLaidLine, line.x() + line.naturalTextWidth());
                    }
                    if (block == laid)
                        break;
                }
            }
        }
        height = estimatedHeight;
        if (!wrapEnabled)
            tw = widestLaidLine;
    }
    w = wrapEnabled ? std::max(kMinBoxWidth, wrapW) : std::max(kMinBoxWidth, tw + 2.0 * h);
    // While editing, a text without height still gets one line, so that there is room for the
    // caret.
    if (editing && height < 1.0)
        height = QFontMetricsF(font).height();
    const QRectF box(-(w - tw) / 2.0, -v, w, height + 2.0 * v);
    // An unchanged box returns before prepareGeometryChange(), so a blink or a colour change does
    // not make the scene index the item again.
    if (sameRect(box, bounds))
        return;
    prepareGeometryChange();
    bounds = box;
}

// Needed after an edit of the characters: keys, selection and links work on `text`, not on the
// document. Positions agree between the two, as a paragraph break counts as one character in both,
// while the document's characterCount() is one higher for its final separator.
void MovableTextItem::syncPlainText()
{
    text = doc->toPlainText();
    linksDirty = true;
}

// The common end of a change. It does not read the document's text again, so syncPlainText() must
// come first where characters changed. A title is placed again because its size may differ, unless
// the user has moved it.
void MovableTextItem::contentModified()
{
    updateTextBounds();
    ++generation;
    update();
    if (title && !userPositioned)
        repositionTitle();
    emit contentChanged();
}

QPainterPath MovableTextItem::shape() const
{
    QPainterPath path;
    // The whole box can be clicked, including the gaps between letters and the corners the painted
    // background rounds off.
    path.addRect(bounds);
    return path;
}

// ---- content setters ---------------------------------------------------------

// The setters below give the text a new document rather than change the
// one it has: reading anew into a document drops its edit history, where
// the undo steps of a long text keep their places (see TextContent).

void MovableTextItem::setText(const QString &value)
{
    std::shared_ptr<TextDocument> fresh = newDocument();
    fresh->setPlainText(value);
    QTextCursor cursor(fresh.get());
    cursor.select(QTextCursor::Document);
    // Formatted before adoption, so the change is neither watched nor laid out as an edit of the
    // shown text.
    cursor.mergeCharFormat(baseFormat(defaultTextColor()));
    adoptDocument(std::move(fresh));
    text = value;
    linksDirty = true;
    cursorPos = int(text.size());
    contentModified();
}

// Replaces the words but keeps the look of the beginning: the character format and the paragraph
// format found there are given to the whole new text. An empty text has no look to keep and goes
// through setText().
void MovableTextItem::setTextKeepingStyle(const QString &value)
{
    if (doc->isEmpty()) {
        setText(value);
        return;
    }
    QTextCursor probe(doc);
    // A cursor reports the format of the character before it, so position 1 tells the format of
    // the first character.
    probe.setPosition(std::min(1, doc->characterCount() - 1));
    const QTextCharFormat charFormat = probe.charFormat();
    const QTextBlockFormat blockFormat = probe.blockFormat();
    std::shared_ptr<TextDocument> fresh = newDocument();
    fresh->setPlainText(value);
    QTextCursor cursor(fresh.get());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.setCharFormat(charFormat);
    cursor.setBlockFormat(blockFormat);
    cursor.endEditBlock();
    adoptDocument(std::move(fresh));
    text = value;
    linksDirty = true;
    cursorPos = int(text.size());
    contentModified();
}

// Adds the source's content to the target document; callers pass one that is still empty. The
// parameter `doc` hides the member of the same name here.
void MovableTextItem::copyContent(const QTextDocument &source, QTextDocument *doc)
{
    // An empty text copies no fragment but still holds its block's formats.
    if (source.isEmpty()) {
        // A cursor needs a non-const document, but this one only reads formats.
        const QTextCursor from(const_cast<QTextDocument *>(&source));
        QTextCursor to(doc);
        to.setBlockFormat(from.blockFormat());
        to.setBlockCharFormat(from.blockCharFormat());
    } else {
        QTextCursor cursor(doc);
        cursor.beginEditBlock();
        cursor.insertFragment(QTextDocumentFragment(&source));
        cursor.endEditBlock();
    }
    // Set again, an equal frame format would lay the whole text out again.
    const QTextFrameFormat frame = source.rootFrame()->frameFormat();
    if (doc->rootFrame()->frameFormat() != frame)
        doc->rootFrame()->setFrameFormat(frame);
}

// Marks a document parseHtml() left empty: the text it stands for was beyond
// the bounds, and the property holds its plain form.
static const char *const kPlainInstead = "tavolixPlainInstead";
// Marks a document whose lengths parseHtml() reduced (which ones).
static const char *const kLengthsBounded = "tavolixLengthsBounded";

// Reads HTML within the bounds of RichTextLimits into a document of its own. It uses no member of
// a text, so it can run on a worker thread. Beyond the bounds the document stays empty and carries
// the plain form as a property, which setParsedHtml() looks for.
std::unique_ptr<QTextDocument> MovableTextItem::parseHtml(const QString &value, QThread *owner)
{
    auto parsed = std::make_unique<TextDocument>();
    configureDocument(parsed.get(), baseFont());
    QString plain;
    unsigned bounded = 0;
    if (!RichTextLimits::loadHtml(parsed.get(), value, RichTextLimits::kText, plain, &bounded))
        parsed->setProperty(kPlainInstead, plain);
    else if (bounded != 0)
        parsed->setProperty(kLengthsBounded, bounded);
    // A QObject can only be handed over by the thread it belongs to, so this comes last and the
    // document is not changed here afterwards.
    parsed->moveToThread(owner);
    return parsed;
}

// Gathers what preparePlainText() needs from this text, so that the preparation itself reads no
// member.
MovableTextItem::PlainTextSetup MovableTextItem::plainTextSetup() const
{
    return {font, baseFormat(defaultTextColor())};
}

std::unique_ptr<QTextDocument> MovableTextItem::preparePlainText(const QString &value, const PlainTextSetup &setup,
                                                                 QThread *owner)
{
    auto prepared = std::make_unique<TextDocument>();
    configureDocument(prepared.get(), setup.font);
    // As setText() fills a document. It is laid out only on the text's own
    // thread: a layout keeps the fonts of the thread that made it, and a
    // worker's go when the thread ends.
    prepared->setPlainText(value);
    QTextCursor cursor(prepared.get());
    cursor.select(QTextCursor::Document);
    cursor.mergeCharFormat(setup.format);
    prepared->moveToThread(owner);
    return prepared;
}

void MovableTextItem::setParsedHtml(std::unique_ptr<QTextDocument> parsed)
{
    if (parsed && parsed->property(kPlainInstead).isValid()) {
        setText(parsed->property(kPlainInstead).toString());
        RichTextLimits::noteReduced();
        return;
    }
    if (parsed)
        RichTextLimits::noteBounded(parsed->property(kLengthsBounded).toUInt());
    // Only parseHtml() makes these: a document set up as setupDocument() sets
    // up this text's own, so it replaces it without copying its content.
    auto *adopted = dynamic_cast<TextDocument *>(parsed.get());
    if (!adopted || adopted->thread() != thread()) {
        setHtml(parsed ? parsed->toHtml() : QString());
        return;
    }
    // Ownership passes to the shared pointer on the next line; `adopted` is the same object, so
    // keeping both owners would delete it twice.
    parsed.release();
    adoptDocument(std::shared_ptr<TextDocument>(adopted));
    text = doc->toPlainText();
    linksDirty = true;
    // The caret stays where it was if the new text is long enough; otherwise it moves to the end.
    cursorPos = std::min(cursorPos, int(text.size()));
    contentModified();
}

bool MovableTextItem::setHtmlFromOutside(const QString &value)
{
    // Read into a document of its own that nothing has laid out, which
    // then becomes this text's: read once, judged before any layout.
    std::unique_ptr<QTextDocument> parsed = parseHtml(value, thread());
    // Asked before the call below, which takes the document away. False tells the caller that only
    // a plain form of the text was kept.
    const bool whole = !parsed->property(kPlainInstead).isValid();
    setParsedHtml(std::move(parsed));
    return whole;
}

bool MovableTextItem::setTextFromOutside(const QString &value)
{
    bool reduced = false;
    setText(RichTextLimits::capPlain(value, RichTextLimits::kText, &reduced));
    if (reduced)
        RichTextLimits::noteReduced();
    return !reduced;
}

void MovableTextItem::setHtml(const QString &value)
{
    // Read where nothing lays it out; a long text is laid out in steps at
    // the refresh.
    std::shared_ptr<TextDocument> fresh = newDocument();
    // Reads the HTML without the bounds of RichTextLimits; setHtmlFromOutside() is the way that
    // applies them.
    fresh->setHtml(value);
    adoptDocument(std::move(fresh));
    text = doc->toPlainText();
    linksDirty = true;
    cursorPos = std::min(cursorPos, int(text.size()));
    contentModified();
}

void MovableTextItem::setTextPreferences(TextPreferences *prefs)
{
    // Null is accepted: padding, text colour, background and corner radius then fall back to
    // built-in values.
    preferences = prefs;
    refreshFromPreferences();
}

void MovableTextItem::refreshFromPreferences()
{
    if (!preferences)
        return;
    // QFont takes weights from 1 to 1000, so a preference outside that range is brought to the
    // nearer end.
    font.setWeight(QFont::Weight(std::clamp(preferences->fontWeight, 1, 1000)));
    font.setLetterSpacing(QFont::PercentageSpacing, preferences->tracking);
    // Setting a font or a format equal to the one held still lays the
    // text out again; a text that already follows the preferences (every
    // text a paste or a load brings) is left as it is.
    if (doc->defaultFont() != font) {
        doc->setDefaultFont(font);
        // The HTML names the document's default font, so what was kept is out of date.
        htmlKept = false;
    }
    // The changes are gathered first and made afterwards: setting a format
    // can merge the fragment an iterator would step to next.
    struct Change
    {
        int position;
        int length;
        QTextCharFormat format;
    };
    std::vector<Change> changes;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            // Only spacing and weight change; a fragment without a font
            // family of its own keeps following the document's.
            const QTextCharFormat held = fragment.charFormat();
            QTextCharFormat format = held;
            format.setFontLetterSpacingType(QFont::PercentageSpacing);
            format.setFontLetterSpacing(preferences->tracking);
            // A weight of 600 or more counts as bold, as in currentFormat(), and is left alone.
            // With a preference of 400, a fragment at 300 becomes 400 and one at 700 stays.
            if (format.fontWeight() < 600)
                format.setFontWeight(font.weight());
            if (format != held)
                changes.push_back({fragment.position(), fragment.length(), format});
        }
    }
    // One edit for all fragments: the text is laid out once at its end, not
    // once per fragment (a stored text may hold many thousands of them); a
    // long text in steps after the refresh.
    if (!changes.empty()) {
        // May replace the document by a copy with the same content, so the gathered positions
        // still fit. The layout is announced and the cursor made afterwards, both for the document
        // that is then current.
        keepUndoneChanges();
        layOutAnewAfter(doc->characterCount());
    }
    QTextCursor edit(doc);
    edit.beginEditBlock();
    // Formats do not move characters, so a position stays right after the changes before it.
    for (const Change &change : changes) {
        edit.setPosition(change.position);
        edit.setPosition(change.position + change.length, QTextCursor::KeepAnchor);
        edit.setCharFormat(change.format);
    }
    edit.endEditBlock();
    // Called even if no fragment changed: padding and colours come from the preferences as well.
    contentModified();
}

void MovableTextItem::setBgColorOverride(const QColor &color)
{
    // An invalid colour means no override, so two invalid ones count as equal even if they compare
    // as different.
    if (color == bgOverride || (!color.isValid() && !bgOverride.isValid()))
        return;
    bgOverride = color;
    ++generation;
    update();
}

QColor MovableTextItem::effectiveBgColor() const
{
    if (bgOverride.isValid())
        return bgOverride;
    return preferences ? preferences->bgColor : BG_COLOR;
}

void MovableTextItem::setCompositePasses(int value)
{
    // Only one or two passes exist: 0 and 1 give 1, and 5 gives 2.
    const int next = value < 2 ? 1 : 2;
    if (next == passes)
        return;
    passes = next;
    contentModified();
}

void MovableTextItem::setWrapEnabled(bool on)
{
    if (on == wrapEnabled)
        return;
    wrapEnabled = on;
    // Wrapping switched on without a usable width takes the width of the present box, but at least
    // the minimum.
    if (on && wrapW < kMinBoxWidth)
        wrapW = std::max(kMinBoxWidth, bounds.width());
    contentModified();
}

void MovableTextItem::setWrapWidth(double width)
{
    width = std::max(kMinBoxWidth, width);
    // fuzzyEqual() is relative and finds nothing but 0 equal to 0; adding 1 to both sides keeps
    // the test useful for a very small stored width.
    if (fuzzyEqual(width + 1.0, wrapW + 1.0))
        return;
    wrapW = width;
    // With wrapping off the width is only stored and shows once setWrapEnabled() turns it on.
    if (wrapEnabled)
        contentModified();
}

void MovableTextItem::autoWrapLongLines()
{
    autoWrapLongLines(text);
}

void MovableTextItem::autoWrapLongLines(QStringView value)
{
    // Wrapping that is already on is kept, with its width. Otherwise it is turned on only if some
    // line has more than ten words, and the width then fits the first ten words of the line with
    // the most.
    if (wrapEnabled)
        return;
    // The line of the most words (the first of them), read in one pass
    // without copying a long text.
    constexpr int kWords = 10;
    qsizetype bestLine = -1;
    qsizetype bestWords = 0;
    qsizetype lineStart = 0;
    qsizetype words = 0;
    bool inWord = false;
    // Runs one past the end, so that a last line without a line feed is closed and compared too.
    for (qsizetype i = 0; i <= value.size(); ++i) {
        const bool end = i == value.size() || value.at(i) == QLatin1Char('\n');
        if (end) {
            // Strictly greater, so the first of several equally long lines wins.
            if (words > bestWords) {
                bestWords = words;
                bestLine = lineStart;
            }
            lineStart = i + 1;
            words = 0;
            inWord = false;
            continue;
        }
        const bool space = value.at(i).isSpace();
        if (!space && !inWord)
            ++words;
        inWord = !space;
    }
    if (bestWords <= kWords)
        return;
    QStringList first;
    qsizetype i = bestLine;
    // The chosen line has at least eleven words, so ten are found before it ends and skipping
    // spaces cannot run past the text.
    while (first.size() < kWords) {
        while (value.at(i).isSpace())
            ++i;
        const qsizetype start = i;
        while (i < value.size() && !value.at(i).isSpace())
            ++i;
        first.append(value.mid(start, i - start).toString());
    }
    const double w = std::ceil(QFontMetricsF(font).horizontalAdvance(first.join(QLatin1Char(' '))));
    // The width is set while wrapping is still off, so the text is refreshed once, by
    // setWrapEnabled(). Ten words measuring 312.4 are rounded up to 313 and with a padding of 7 on
    // each side give a box of 327.
    setWrapWidth(w + 2.0 * paddingH());
    setWrapEnabled(true);
}

// ---- painting ------------------------------------------------------------------

QRectF MovableTextItem::shownArea(const QPainter *painter) const
{
    // Returns the part of the item the painter can show, in item coordinates. An invalid rectangle
    // means it cannot be told, and callers then draw without a limit; that is why "nothing shows"
    // needs a tiny valid one instead.
    const QPaintDevice *device = painter->device();
    if (!device)
        return {};
    bool invertible = false;
    const QTransform toItem = painter->combinedTransform().inverted(&invertible);
    if (!invertible)
        return {};
    // Counted generously: some devices measure in device pixels, some in
    // logical ones.
    const double ratio = std::max(1.0, device->devicePixelRatioF());
    QRectF area = toItem.mapRect(QRectF(0, 0, device->width() * ratio, device->height() * ratio));
    if (painter->hasClipping())
        area &= painter->clipBoundingRect();
    // A speck where nothing shows: still a valid area, that meets nothing.
    return area.isEmpty() ? QRectF(0, 0, 1e-3, 1e-3) : area;
}

QList<QRectF> MovableTextItem::rangeRects(int start, int end, const QRectF &within) const
{
    QList<QRectF> rects;
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const int blockPos = block.position();
        // A block's length includes its separator, so this is the position of the separator
        // itself.
        const int last = blockPos + block.length() - 1;
        if (last < start || blockPos > end)
            continue;
        const QTextLayout *layout = block.layout();
        if (!layout)
            continue;
        // Lines that do not show are not measured (a selection of a whole
        // long text has tens of thousands of them, drawn at every blink).
        if (within.isValid() && !layout->boundingRect().translated(layout->position()).intersects(within))
            continue;
        // Positions are made relative to the block. For a block at 10 of length 6 and a range from
        // 12 to 20, rs is 2 and re is min(20, 15) - 10 = 5, so the separator gets no rectangle and
        // an empty paragraph none at all.
        const int rs = std::max(start, blockPos) - blockPos;
        const int re = std::min(end, last) - blockPos;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = line.textStart();
            const int lineEnd = lineStart + line.textLength();
            if (!(lineStart < re && rs < lineEnd))
                continue;
            const double x1 = line.cursorToX(std::max(rs, lineStart));
            const double x2 = line.cursorToX(std::min(lineEnd, re));
            const double y = layout->position().y() + line.y();
            // In text running right to left x2 can be smaller than x1, which gives a negative
            // width; rectsForRange() puts such rectangles in order.
            rects.append(QRectF(x1, y, x2 - x1, line.height()));
        }
    }
    return rects;
}

QList<QRectF> MovableTextItem::rectsForRange(int start, int end) const
{
    QList<QRectF> rects;
    if (start >= end)
        return rects;
    for (const QRectF &r : rangeRects(start, end))
        rects.append(QRectF(std::min(r.left(), r.right()), r.top(), std::fabs(r.width()), r.height()));
    return rects;
}

void MovableTextItem::drawDocumentContents(QPainter *painter) const
{
    QAbstractTextDocumentLayout::PaintContext context;
    // No caret from the document's own layout: drawContent() draws one that follows the blink.
    context.cursorPosition = -1;
    const QColor penColor = painter->pen().color();
    // Text without a colour of its own is drawn with the palette's text colour, so the painter's
    // pen decides it in whichever state the palette is read.
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        context.palette.setColor(group, QPalette::Text, penColor);
    // A long text still laid out in steps shows what is laid out: drawing
    // more (or marking its links) would lay it out here, all at once.
    const bool whole = isLaidOut();
    if (linksOn && whole) {
        for (const LinkSpan &link : links()) {
            QAbstractTextDocumentLayout::Selection selection;
            // Links are coloured by a selection that exists for this drawing only, so the document
            // and its edit history stay as they are.
            selection.cursor = documentCursor(link.start, link.end);
            selection.format.setForeground(LINK_COLOR);
            context.selections.append(selection);
        }
    }
    // Only what the device shows is drawn: a long text on a board shows a
    // few of its lines at a time, and each frame would otherwise draw all.
    const QRectF area = shownArea(painter);
    if (area.isValid())
        context.clip = area;
    if (!whole) {
        const double bottom = steps->laidBottom(doc);
        // The huge rectangle stands for no limit on three sides; only the bottom of what is laid
        // out cuts the drawing off.
        const QRectF shown = QRectF(QPointF(-1e9, -1e9), QPointF(1e9, bottom))
                             & (context.clip.isValid() ? context.clip : QRectF(-1e9, -1e9, 2e9, 2e9));
        // An invalid clip would mean "draw everything", so an empty one is replaced by a speck.
        context.clip = shown.isEmpty() ? QRectF(0, 0, 1e-3, 1e-3) : shown;
    }
    doc->documentLayout()->draw(painter, context);
}

void MovableTextItem::drawContent(QPainter *painter) const
{
    // Draws from back to front: background, search marks, selection, text, caret. Marks painted
    // later would cover the letters. paint(), paintVectorContent() and renderToImage() share this,
    // so a change here shows on the board and in exports alike.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::TextAntialiasing);

    double radius = preferences ? preferences->cornerRadius : 5.0;
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(effectiveBgColor());
    painter->drawRoundedRect(bounds, radius, radius, Qt::AbsoluteSize);
    painter->restore();

    if (!searchTerm.isEmpty())
        drawSearchHighlights(painter);
    if (editing && hasSelection())
        drawSelectionHighlight(painter, selectionStart(), selectionEnd());

    painter->save();
    // A second pass over the same place strengthens the soft edges of the letters: an edge pixel
    // covered by half reaches 0.75 after two passes.
    for (int i = 0; i < passes; ++i)
        drawDocumentContents(painter);

    if (editing && caretVisible) {
        const int caret = clampedCaret();
        const QTextBlock block = doc->findBlock(caret);
        const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
        if (layout) {
            const int inBlock = caret - block.position();
            const QTextLine line = layout->lineForTextPosition(inBlock);
            if (line.isValid()) {
                const double x = line.cursorToX(inBlock);
                const double y = layout->position().y() + line.y();
                painter->setPen(QPen(TEXT_COLOR, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
                painter->drawLine(QPointF(x, y), QPointF(x, y + line.height()));
            }
        }
    }
    painter->restore();
    painter->restore();
}

QRectF MovableTextItem::caretRect() const
{
    // Measures the caret as drawContent() draws it, but whether or not the blink shows it. The
    // rectangle has no width; it is a null one when the text is not being edited or the caret's
    // line is not laid out.
    if (!editing)
        return {};
    const int caret = clampedCaret();
    const QTextBlock block = doc->findBlock(caret);
    const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    if (!layout)
        return {};
    const int inBlock = caret - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return {};
    return QRectF(line.cursorToX(inBlock), layout->position().y() + line.y(), 0.0, line.height());
}

void MovableTextItem::paint(QPainter *painter, const QStyleOptionGraphicsItem *, QWidget *)
{
    drawContent(painter);
    if (isSelected()) {
        QPen pen(QColor(56, 164, 242), 2.0, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        // A cosmetic pen keeps the frame 2 pixels wide at every zoom.
        pen.setCosmetic(true);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(bounds);
    }
}

void MovableTextItem::paintVectorContent(QPainter &painter) const
{
    drawContent(&painter);
}

QImage MovableTextItem::renderToImage(double scale) const
{
    // At least one pixel each way, since an image without size cannot be painted on. A box of 114
    // by 23 at scale 2 gives 228 by 46.
    const int w = std::max(1, int(std::ceil(bounds.width() * scale)));
    const int h = std::max(1, int(std::ceil(bounds.height() * scale)));
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    drawAtScale(painter, scale > 0.0 ? scale : 1.0);
    // The box starts at minus the padding, for example at (-7, -3); shifted by (7, 3), its corner
    // meets that of the image.
    painter.translate(-bounds.topLeft());
    drawContent(&painter);
    return image;
}

// ---- editing: state --------------------------------------------------------------

int MovableTextItem::clampedCaret() const
{
    // The final separator is counted but no caret can stand behind it: "abc" counts 4, so
    // positions 0 to 3 are allowed. The clamp matters because QTextCursor refuses a position out
    // of range.
    return std::clamp(cursorPos, 0, std::max(0, doc->characterCount() - 1));
}

// The anchor is at `start` and the position at `end`, both brought into range, so stale positions
// give a shorter selection and not a failed one.
QTextCursor MovableTextItem::documentCursor(int start, int end) const
{
    const int limit = std::max(0, doc->characterCount() - 1);
    QTextCursor cursor(doc);
    cursor.setPosition(std::clamp(start, 0, limit));
    cursor.setPosition(std::clamp(end, 0, limit), QTextCursor::KeepAnchor);
    return cursor;
}

bool MovableTextItem::hasSelection() const
{
    // An anchor of -1 means none. Anchor and end at the same place, as after a press without a
    // drag, is not a selection either.
    return selAnchor >= 0 && selAnchor != selEnd;
}

int MovableTextItem::selectionStart() const
{
    // The anchor is where selecting began and may lie after the end, so the two are ordered here.
    return std::min(selAnchor, selEnd);
}

int MovableTextItem::selectionEnd() const
{
    return std::max(selAnchor, selEnd);
}

void MovableTextItem::clearSelection()
{
    selAnchor = -1;
    selEnd = -1;
}

void MovableTextItem::restartCaret()
{
    // The caret shows at once and stays for a full interval, so it does not vanish while keys are
    // being pressed.
    caretVisible = true;
    caretTimer->start(kCaretBlinkMs);
}

void MovableTextItem::finishKey()
{
    restartCaret();
    contentModified();
}

int MovableTextItem::cursorPosFromPoint(const QPointF &itemPos) const
{
    // The layout's origin is the item's origin, so the point needs no shift by the padding. The
    // fuzzy hit accepts points beside the text, and the clamp turns a miss, -1, into 0.
    const int pos = doc->documentLayout()->hitTest(itemPos, Qt::FuzzyHit);
    return std::clamp(pos, 0, int(text.size()));
}

void MovableTextItem::startEditing(const QPointF &itemPos)
{
    editing = true;
    // The point (0, 0) stands for "no point given" and puts the caret at the end.
    cursorPos = itemPos == QPointF(0, 0) ? int(text.size()) : cursorPosFromPoint(itemPos);
    restartCaret();
    // While editing, a drag must select text and not move the item; stopEditing() makes it movable
    // again.
    setFlag(ItemIsMovable, false);
    setFocus(Qt::OtherFocusReason);
    contentModified();
}

void MovableTextItem::stopEditing()
{
    // Cleared before clearFocus(): focusOutEvent() emits focusLost() only while editing, and
    // ending the edit here must not report a lost focus.
    editing = false;
    caretTimer->stop();
    caretVisible = false;
    clearSelection();
    setFlag(ItemIsMovable, true);
    clearFocus();
    contentModified();
}

bool MovableTextItem::canvasLocked() const
{
    // The canvas publishes its read-only state on the view.
    if (QGraphicsScene *owner = scene()) {
        // One read-only view is enough to lock the text, even if others show the same scene.
        for (const QGraphicsView *view : owner->views()) {
            if (view->property("readOnly").toBool())
                return true;
        }
    }
    return false;
}

// ---- editing: events ---------------------------------------------------------------

bool MovableTextItem::sceneEvent(QEvent *event)
{
    // Accepting a shortcut override makes Qt deliver the key as a normal key press and not run a
    // shortcut. While editing, keys belong to the text, except Ctrl+Z, which is left to the board.
    if (event->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(event);
        const bool undo = key->key() == Qt::Key_Z && (key->modifiers() & Qt::ControlModifier);
        if (editing && !undo)
            event->accept();
        else
            event->ignore();
        return true;
    }
    if (event->type() == QEvent::KeyPress && editing) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Tab and Backtab would otherwise be used to move the focus to another item before
        // keyPressEvent() sees them.
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return MovableImageItem::sceneEvent(event);
}

void MovableTextItem::focusOutEvent(QFocusEvent *event)
{
    if (editing && !EditInput::keyboardComesBack(*event))
        emit focusLost();
    MovableImageItem::focusOutEvent(event);
}

bool MovableTextItem::usesKey(const QKeyEvent &event) const
{
    // Tells beforehand whether the text would act on a key, without acting. The cases follow those
    // of keyPressEvent(), so a key added there needs its place here.
    if (!editing)
        return false;
    const int key = event.key();
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (mods & Qt::ControlModifier) {
        switch (key) {
        case Qt::Key_Z:
            return false; // the board's undo
        case Qt::Key_A:
        case Qt::Key_V:
            return true;
        case Qt::Key_B:
        case Qt::Key_I:
        case Qt::Key_U:
        case Qt::Key_C:
        case Qt::Key_X:
            // Without a selection these chords have nothing to work on.
            return hasSelection();
        case Qt::Key_S:
            if (mods & Qt::ShiftModifier)
                return hasSelection();
            break;
        default:
            break;
        }
    }
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Tab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        return true;
    default:
        break;
    }
    if (EditInput::isAltChord(mods))
        return false;
    const QString typed = event.text();
    // Control characters are not printable, so a Ctrl chord not named above is not claimed through
    // its text.
    return !typed.isEmpty() && typed.at(0).isPrint();
}

void MovableTextItem::keyPressEvent(QKeyEvent *event)
{
    if (!editing) {
        MovableImageItem::keyPressEvent(event);
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const int key = event->key();
    if (ctrl && key == Qt::Key_Z) {
        // Left unaccepted, so that the event can go on to the board's undo.
        event->ignore();
        return;
    }
    event->accept();

    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (shift)
            insertText(QStringLiteral("\n"));
        else
            emit editingFinished();
        return;
    }
    if (key == Qt::Key_Escape) {
        emit editingFinished();
        return;
    }

    if (ctrl) {
        switch (key) {
        case Qt::Key_A:
            selectAll();
            return;
        case Qt::Key_B:
            if (hasSelection())
                applyBold(!currentFormat().bold);
            return;
        case Qt::Key_I:
            if (hasSelection())
                applyItalic(!currentFormat().italic);
            return;
        case Qt::Key_U:
            if (hasSelection())
                applyUnderline(!currentFormat().underline);
            return;
        case Qt::Key_C:
            if (hasSelection())
                copySelectionToClipboard();
            return;
        case Qt::Key_V:
            if (pasteFromClipboard())
                finishKey();
            return;
        case Qt::Key_X:
            if (hasSelection()) {
                copySelectionToClipboard();
                deleteSelection();
                finishKey();
            }
            return;
        case Qt::Key_S:
            if (shift) {
                if (hasSelection())
                    applyStrikethrough(!currentFormat().strikethrough);
                return;
            }
            break;
        default:
            break;
        }
    }

    const int length = int(text.size());
    switch (key) {
    case Qt::Key_Tab:
        insertText(QStringLiteral("    "));
        return;
    case Qt::Key_Backtab:
        return;
    case Qt::Key_Backspace:
        if (hasSelection()) {
            deleteSelection();
            finishKey();
        } else if (cursorPos >= 1) {
            // The format is read while the character still exists, so that text typed next can
            // continue with it.
            captureDeletedFormat(cursorPos - 1);
            QTextCursor cursor(doc);
            cursor.setPosition(clampedCaret());
            cursor.deletePreviousChar();
            --cursorPos;
            syncPlainText();
            finishKey();
        }
        return;
    case Qt::Key_Delete:
        if (hasSelection()) {
            deleteSelection();
            finishKey();
        } else if (cursorPos < length) {
            captureDeletedFormat(cursorPos);
            QTextCursor cursor(doc);
            cursor.setPosition(clampedCaret());
            cursor.deleteChar();
            syncPlainText();
            finishKey();
        }
        return;
    case Qt::Key_Home: {
        // Home and End go by line feeds, not by wrapped lines. In "ab\ncd" with the caret at 4,
        // the feed before it is at 2, so Home gives 3. At 0 the search is skipped, because a start
        // of -1 would make lastIndexOf() search from the end.
        const int from = std::clamp(cursorPos, 0, length);
        moveCaret(from > 0 ? int(text.lastIndexOf(QLatin1Char('\n'), from - 1)) + 1 : 0, shift);
        return;
    }
    case Qt::Key_End: {
        const int from = std::clamp(cursorPos, 0, length);
        // In "ab\ncd" End goes from 1 to the feed at 2; from 4 no feed follows, so it goes to the
        // length, 5.
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), from);
        moveCaret(feed < 0 ? length : int(feed), shift);
        return;
    }
    case Qt::Key_Left:
        moveCaret(std::max(0, cursorPos - 1), shift);
        return;
    case Qt::Key_Right:
        moveCaret(std::min(length, cursorPos + 1), shift);
        return;
    case Qt::Key_Up:
    case Qt::Key_Down:
        moveLine(key == Qt::Key_Down, shift);
        return;
    default:
        break;
    }
    if (EditInput::isAltChord(mods))
        return;
    const QString typed = event->text();
    if (!typed.isEmpty() && typed.at(0).isPrint())
        insertText(typed);
}

void MovableTextItem::insertText(const QString &value)
{
    if (hasSelection())
        deleteSelection();
    QTextCursor cursor(doc);
    cursor.setPosition(clampedCaret());
    // insertFormat() is asked after the selection has been removed, so it can use the format that
    // removal captured.
    cursor.insertText(value, insertFormat());
    cursorPos += int(value.size());
    syncPlainText();
    finishKey();
}

void MovableTextItem::moveLine(bool down, bool shift)
{
    const int caret = clampedCaret();
    const QTextBlock block = doc->findBlock(caret);
    const QTextLayout *layout = block.isValid() ? block.layout() : nullptr;
    if (!layout)
        return;
    const int inBlock = caret - block.position();
    const QTextLine line = layout->lineForTextPosition(inBlock);
    if (!line.isValid())
        return;
    // The horizontal place to keep. It is measured from the present caret at each step, so after
    // passing a short line the caret does not return to an earlier column.
    const double x = line.cursorToX(inBlock);

    QTextBlock targetBlock = block;
    QTextLine target;
    const int index = line.lineNumber();
    if (down && index + 1 < layout->lineCount()) {
        target = layout->lineAt(index + 1);
    } else if (!down && index > 0) {
        target = layout->lineAt(index - 1);
    } else {
        // Leaving the block: downwards the next block's first line is the target, upwards the
        // previous block's last one. With no such line the caret stays where it is.
        targetBlock = down ? block.next() : block.previous();
        const QTextLayout *next = targetBlock.isValid() ? targetBlock.layout() : nullptr;
        if (!next || next->lineCount() < 1)
            return;
        target = down ? next->lineAt(0) : next->lineAt(next->lineCount() - 1);
    }
    // xToCursor() counts from the start of its block, so the block's position is added.
    moveCaret(targetBlock.position() + target.xToCursor(x, QTextLine::CursorBetweenCharacters), shift);
}

void MovableTextItem::moveCaret(int position, bool shift)
{
    if (shift) {
        updateSelectionFromShift(position);
        return;
    }
    // Without Shift the selection is dropped and the caret goes to the position computed from
    // where it stood, not to an edge of the selection.
    clearSelection();
    cursorPos = position;
    finishKey();
}

void MovableTextItem::mousePressEvent(QGraphicsSceneMouseEvent *event)
{
    if (!editing || event->button() != Qt::LeftButton) {
        MovableImageItem::mousePressEvent(event);
        return;
    }
    const QPointF pos = event->pos();
    const int p = cursorPosFromPoint(pos);
    const QPointF delta = pos - lastDoubleClickPos;
    // A press soon after a double click and near it is a third click and selects the line. The
    // distance is the sum of both directions: (3, 1) gives 4 and counts, (3, 2) gives 5 and does
    // not.
    if (clickTimer.isValid() && clickTimer.elapsed() < 400 && std::fabs(delta.x()) + std::fabs(delta.y()) < 5.0) {
        selectLineAt(p);
        mouseSelecting = false;
    } else {
        // Anchor, end and caret start at the same place; a drag then moves the end and the caret
        // and leaves the anchor.
        cursorPos = selAnchor = selEnd = p;
        mouseSelecting = true;
        finishKey();
    }
    event->accept();
}

void MovableTextItem::mouseMoveEvent(QGraphicsSceneMouseEvent *event)
{
    if (!editing || !mouseSelecting) {
        MovableImageItem::mouseMoveEvent(event);
        return;
    }
    selEnd = cursorPos = cursorPosFromPoint(event->pos());
    contentModified();
    event->accept();
}

void MovableTextItem::mouseReleaseEvent(QGraphicsSceneMouseEvent *event)
{
    if (!editing || event->button() != Qt::LeftButton) {
        MovableImageItem::mouseReleaseEvent(event);
        return;
    }
    mouseSelecting = false;
    // A click without a drag leaves anchor and end equal. The anchor is reset to -1, or the next
    // Shift with an arrow key would select from the place of this click even if the caret had
    // moved.
    if (selEnd == selAnchor)
        clearSelection();
    contentModified();
    event->accept();
}

void MovableTextItem::mouseDoubleClickEvent(QGraphicsSceneMouseEvent *event)
{
    if (!editing) {
        MovableImageItem::mouseDoubleClickEvent(event);
        return;
    }
    selectWordAt(cursorPosFromPoint(event->pos()));
    // Starts the time within which mousePressEvent() takes the next press as a third click.
    clickTimer.start();
    mouseSelecting = false;
    lastDoubleClickPos = event->pos();
    event->accept();
}

// ---- editing: selection ------------------------------------------------------------

void MovableTextItem::updateSelectionFromShift(int position)
{
    // The first step with Shift sets the anchor at the caret and later steps keep it. From 5,
    // Shift+Right selects 5 to 6; Shift+Left then empties the selection but keeps anchor 5, and a
    // further one selects 4 to 5.
    if (!hasSelection() && selAnchor < 0)
        selAnchor = cursorPos;
    selEnd = cursorPos = position;
    finishKey();
}

// Removes the selected text and brings `text` level, but does not refresh; callers follow with
// finishKey() or with an insertion that ends in it.
void MovableTextItem::deleteSelection()
{
    if (!hasSelection())
        return;
    const int start = selectionStart();
    // The start is captured before the removal, so a replacement for the selection can take up the
    // format of its first character.
    captureDeletedFormat(start);
    QTextCursor cursor = documentCursor(start, selectionEnd());
    cursor.removeSelectedText();
    syncPlainText();
    cursorPos = start;
    clearSelection();
}

void MovableTextItem::selectAll()
{
    if (text.isEmpty())
        return;
    selAnchor = 0;
    selEnd = cursorPos = int(text.size());
    finishKey();
}

bool MovableTextItem::isWordChar(QChar c)
{
    const ushort u = c.unicode();
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9'))
        return true;
    // Beyond ASCII, letters and digits of other scripts count as part of a word. An underscore or
    // a hyphen does not, so "a_b" is two words.
    return u > 0x7f && (c.isLetter() || c.isNumber());
}

void MovableTextItem::findWordBoundaries(int position, int &start, int &end) const
{
    // Walks outward from the position in both directions. In "foo bar", position 5 gives 4 to 7.
    // Position 3, just behind "foo", gives 0 to 3, because only the walk to the left finds word
    // characters.
    const int length = int(text.size());
    start = std::clamp(position, 0, length);
    while (start > 0 && isWordChar(text.at(start - 1)))
        --start;
    end = position;
    if (end >= length)
        return;
    end = std::max(end, 0);
    while (end < length && isWordChar(text.at(end)))
        ++end;
}

void MovableTextItem::selectWordAt(int position)
{
    int start = 0;
    int end = 0;
    findWordBoundaries(position, start, end);
    selAnchor = start;
    selEnd = cursorPos = end;
    finishKey();
}

void MovableTextItem::selectLineAt(int position)
{
    // Lines are those between line feeds, whatever the wrapping. In "ab\ncd" position 3 is past
    // the first line's end, 2, so the second line, 3 to 5, is chosen; position 2 still belongs to
    // the first. A position past the end gives the last line.
    const QStringList lines = text.split(QLatin1Char('\n'));
    int b = 0;
    int chosenStart = 0;
    int chosenEnd = 0;
    for (int i = 0; i < lines.size(); ++i) {
        const int c = b + int(lines.at(i).size());
        chosenStart = b;
        chosenEnd = c;
        if (c >= position)
            break;
        b = c + 1;
    }
    selAnchor = chosenStart;
    selEnd = cursorPos = chosenEnd;
    finishKey();
}

// ---- editing: formats ----------------------------------------------------------------

QTextCharFormat MovableTextItem::insertFormat() const
{
    // Chooses the format for typed or pasted plain text: that of the character before the caret,
    // or of the first one after it at the start of a paragraph. If there is none, the pending
    // format is used if it has a colour, and the base format otherwise.
    const QColor fallback = defaultTextColor();
    const auto emptyFormat = [&] {
        if (pendingFormat.hasProperty(QTextFormat::ForegroundBrush))
            return pendingFormat;
        return baseFormat(fallback);
    };
    // A count below 2 means an empty document, which holds just its final separator.
    if (doc->characterCount() < 2)
        return emptyFormat();

    const int p = clampedCaret();
    const QTextBlock block = doc->findBlock(p);
    if (!block.isValid())
        return emptyFormat();
    QTextCharFormat taken;
    bool found = false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.isValid() || fragment.length() == 0)
            continue;
        const int start = fragment.position();
        const int end = start + fragment.length();
        // With bold from 0 to 3 and plain from 3 to 8, a caret at 3 takes bold: the first fragment
        // starts before it and reaches it, so the search ends there.
        if (start < p) {
            taken = fragment.charFormat();
            found = true;
            if (end >= p)
                break;
        } else {
            if (!found) {
                taken = fragment.charFormat();
                found = true;
            }
            break;
        }
    }
    if (!found)
        return emptyFormat();

    const QColor wanted =
        pendingFormat.hasProperty(QTextFormat::ForegroundBrush) ? pendingFormat.foreground().color() : fallback;
    if (!taken.hasProperty(QTextFormat::ForegroundBrush)) {
        taken.setForeground(QBrush(wanted));
        taken.setFont(font);
        return taken;
    }
    const QColor current = taken.foreground().color();
    const QColor paletteText = QGuiApplication::palette().color(QPalette::Text);
    // The palette's text colour and white are treated as colours nobody chose, so the wanted
    // colour replaces them; other colours are kept.
    if ((current == paletteText || current == QColor(Qt::white)) && current != wanted)
        taken.setForeground(QBrush(wanted));
    return taken;
}

void MovableTextItem::captureDeletedFormat(int position)
{
    if (position < 0 || position >= doc->characterCount())
        return;
    const QTextBlock block = doc->findBlock(position);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        // The format goes into pendingFormat, which insertFormat() uses when the deletion has left
        // no neighbour to copy from.
        if (fragment.isValid() && fragment.contains(position)) {
            pendingFormat = fragment.charFormat();
            return;
        }
    }
}

QTextCharFormat MovableTextItem::charFormatBefore(int position) const
{
    // As a cursor at the position tells it, but read from the document's
    // fragments: a cursor measures where it stands, which lays the text out
    // up to there (all of a long text, for a caret at its end).
    const int limit = std::max(0, doc->characterCount() - 1);
    position = std::clamp(position, 0, limit);
    const QTextBlock at = doc->findBlock(position);
    // At the start of a paragraph with text, its first character counts; elsewhere, the one before
    // the position. An empty paragraph has length 1, so its position looks back to the separator
    // before it.
    const int pos = at.isValid() && position == at.position() && at.length() > 1 ? position : position - 1;
    // Position 0 of an empty first paragraph has nothing before it, so the block's own format
    // answers.
    if (pos < 0)
        return doc->begin().charFormat();
    const QTextBlock block = doc->findBlock(pos);
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (fragment.isValid() && pos >= fragment.position() && pos < fragment.position() + fragment.length())
            return fragment.charFormat();
    }
    // The block's own separator.
    return block.charFormat();
}

TextFormatState MovableTextItem::currentFormat() const
{
    QTextCharFormat format;
    if (doc->characterCount() < 2)
        format = insertFormat();
    else if (hasSelection())
        format = charFormatBefore(selectionEnd());
    else
        format = charFormatBefore(clampedCaret());
    TextFormatState state;
    // The same border of 600 as in refreshFromPreferences(), so what is shown as bold there keeps
    // its weight.
    state.bold = format.hasProperty(QTextFormat::FontWeight) && format.fontWeight() >= 600;
    state.italic = format.fontItalic();
    state.underline = format.fontUnderline();
    state.strikethrough = format.fontStrikeOut();
    state.color = format.hasProperty(QTextFormat::ForegroundBrush) ? format.foreground().color() : TEXT_COLOR;
    return state;
}

void MovableTextItem::applyCharFormat(const QTextCharFormat &change)
{
    // The pending format is the format typing would use now, with the change on top. Without a
    // selection only this is stored: the document stays as it is and no signal is sent.
    QTextCharFormat next = insertFormat();
    next.merge(change);
    pendingFormat = next;
    if (!hasSelection())
        return;
    // Merging sets just the properties named in the change, so making a selection bold keeps its
    // colours and italics.
    documentCursor(selectionStart(), selectionEnd()).mergeCharFormat(change);
    contentModified();
    emit formatChanged();
}

void MovableTextItem::applyBold(bool on)
{
    QTextCharFormat change;
    // Turning bold off returns to the weight of ordinary text on this board, which is the
    // preferred one or 300, and not to the usual 400.
    change.setFontWeight(on ? 700 : (preferences ? preferences->fontWeight : 300));
    applyCharFormat(change);
}

void MovableTextItem::applyItalic(bool on)
{
    QTextCharFormat change;
    change.setFontItalic(on);
    applyCharFormat(change);
}

void MovableTextItem::applyUnderline(bool on)
{
    QTextCharFormat change;
    change.setUnderlineStyle(on ? QTextCharFormat::SingleUnderline : QTextCharFormat::NoUnderline);
    applyCharFormat(change);
}

void MovableTextItem::applyStrikethrough(bool on)
{
    QTextCharFormat change;
    change.setFontStrikeOut(on);
    applyCharFormat(change);
}

void MovableTextItem::applyColor(const QColor &color)
{
    QTextCharFormat change;
    change.setForeground(QBrush(color));
    applyCharFormat(change);
}

void MovableTextItem::clearFormatting()
{
    const QTextCharFormat plain = baseFormat(TEXT_COLOR);
    pendingFormat = plain;
    if (!hasSelection())
        return;
    // Setting replaces the whole format, where merging would leave earlier properties such as
    // italics in place.
    documentCursor(selectionStart(), selectionEnd()).setCharFormat(plain);
    contentModified();
    emit formatChanged();
}

void MovableTextItem::applyFormatToAll(const QTextCharFormat &format)
{
    // Comes before the cursor is made, since it may put a copy in place of the document. This
    // change covers the whole text whatever is selected, and leaves the selection and the pending
    // format alone.
    keepUndoneChanges();
    QTextCursor cursor(doc);
    cursor.select(QTextCursor::Document);
    cursor.mergeCharFormat(format);
    contentModified();
}

void MovableTextItem::clearFormattingAll()
{
    keepUndoneChanges();
    QTextCursor cursor(doc);
    cursor.select(QTextCursor::Document);
    cursor.setCharFormat(baseFormat(TEXT_COLOR));
    contentModified();
}

// ---- highlights -----------------------------------------------------------------------

void MovableTextItem::drawSelectionHighlight(QPainter *painter, int start, int end) const
{
    painter->save();
    painter->setPen(Qt::NoPen);
    painter->setBrush(SELECTION_COLOR);
    // Given the shown area, so that lines out of sight are not measured at each blink.
    for (const QRectF &r : rangeRects(start, end, shownArea(painter)))
        painter->drawRect(r);
    painter->restore();
}

void MovableTextItem::setSearchHighlight(const QString &term, int current)
{
    // A repeated call with the same term and number costs nothing; otherwise each one would
    // refresh and report a change.
    if (term == searchTerm && current == currentMatch)
        return;
    searchTerm = term;
    currentMatch = current;
    contentModified();
}

void MovableTextItem::clearSearchHighlight()
{
    if (searchTerm.isEmpty())
        return;
    searchTerm.clear();
    currentMatch = -1;
    contentModified();
}

void MovableTextItem::drawSearchHighlights(QPainter *painter) const
{
    // Positions in the plain text are positions in the document, so a hit can be passed straight
    // to rangeRects().
    const QString plain = doc->toPlainText();
    bool saved = false;
    int index = 0;
    // Continues behind each hit, so hits do not overlap: "aa" is found once in "aaa". This is the
    // same counting as FindController::occurrences(), which `currentMatch` depends on. The term
    // must not be empty, or the search would stay in place; drawContent() checks that.
    for (qsizetype at = plain.indexOf(searchTerm, 0, Qt::CaseInsensitive); at >= 0;
         at = plain.indexOf(searchTerm, at + searchTerm.size(), Qt::CaseInsensitive)) {
        if (!saved) {
            painter->save();
            painter->setPen(Qt::NoPen);
            saved = true;
        }
        // The current occurrence is blue and the others yellow; a number that matches no
        // occurrence leaves them all yellow.
        painter->setBrush(index == currentMatch ? QColor(40, 120, 255, 180) : QColor(255, 210, 0, 180));
        for (const QRectF &r : rangeRects(int(at), int(at + searchTerm.size())))
            painter->drawRect(r);
        ++index;
    }
    if (saved)
        painter->restore();
}

// ---- clipboard ---------------------------------------------------------------------------

void MovableTextItem::copySelectionToClipboard()
{
    if (!hasSelection())
        return;
    const QTextDocumentFragment fragment(documentCursor(selectionStart(), selectionEnd()));
    auto *data = new QMimeData;
    data->setText(fragment.toPlainText());
    data->setHtml(fragment.toHtml());
    // An empty entry that marks the data as copied from a text of this kind. insertPasted() takes
    // the HTML only when it finds this mark, and the plain text otherwise.
    data->setData(QLatin1String(fragmentMimeType), QByteArray());
    // The clipboard takes ownership of the data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data, QClipboard::Clipboard);
}

bool MovableTextItem::pasteFromClipboard()
{
    if (canvasLocked())
        return false;
    return insertPasted(QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard));
}

bool MovableTextItem::pasteRead(const QMimeData &data)
{
    // Does its own finishKey() after a successful paste, while pasteFromClipboard() leaves that to
    // keyPressEvent().
    if (!editing || canvasLocked() || !insertPasted(&data))
        return false;
    finishKey();
    return true;
}

bool MovableTextItem::insertPasted(const QMimeData *data)
{
    // Inserts the data at the caret in place of a selection. HTML beyond the bounds is pasted in
    // its plain form. After a return of true `text` is level, but the caller still has to call
    // finishKey().
    if (!data)
        return false;
    if (hasSelection())
        deleteSelection();
    // A long text lands where no layout follows it, and is laid out in
    // steps afterwards: laid out where it lands, a megabyte held the window
    // for seconds.
    const int caret = clampedCaret();
    if (data->hasFormat(QLatin1String(fragmentMimeType)) && data->hasHtml()) {
        // Parsed in a document of ours, so nothing the HTML names is loaded
        // from outside the program.
        TextDocument scratch;
        QString plain;
        if (RichTextLimits::loadHtml(&scratch, data->html(), RichTextLimits::kText, plain)) {
            layOutAnewAfter(scratch.characterCount());
            QTextCursor cursor(doc);
            cursor.setPosition(caret);
            cursor.insertFragment(QTextDocumentFragment(&scratch));
            // The cursor stands behind what it inserted, so its position is the new caret without
            // counting what came in.
            cursorPos = cursor.position();
        } else {
            layOutAnewAfter(plain.size());
            QTextCursor cursor(doc);
            cursor.setPosition(caret);
            cursor.insertText(plain, insertFormat());
            cursorPos = cursor.position();
        }
    } else if (data->hasText() && !data->text().isEmpty()) {
        const QString plain = RichTextLimits::capPlain(data->text(), RichTextLimits::kText);
        layOutAnewAfter(plain.size());
        QTextCursor cursor(doc);
        cursor.setPosition(caret);
        cursor.insertText(plain, insertFormat());
        cursorPos = cursor.position();
    } else {
        return false;
    }
    syncPlainText();
    // Reads `text`, so it follows syncPlainText(). A pasted long line can thus turn wrapping on
    // for the whole text.
    autoWrapLongLines();
    return true;
}

// ---- titles ----------------------------------------------------------------------------------

MovableImageItem *MovableTextItem::parentImage() const
{
    return qgraphicsitem_cast<MovableImageItem *>(titleParentItem);
}

GroupItem *MovableTextItem::parentGroup() const
{
    return qgraphicsitem_cast<GroupItem *>(titleParentItem);
}

void MovableTextItem::setTitleParent(QGraphicsItem *parent)
{
    // A chain of titles that leads back here would make every move follow
    // itself without end: such a parent is refused and the item stays free.
    for (QGraphicsItem *up = parent; up;) {
        if (up == this) {
            parent = nullptr;
            break;
        }
        // The chain goes on only through texts, as they are what has a title parent here; at
        // another kind of item it ends.
        auto *upText = qgraphicsitem_cast<MovableTextItem *>(up);
        up = upText ? upText->titleParent() : nullptr;
    }
    // Signs off from the old parent before the new one is set, while parentImage() and
    // parentGroup() still answer for the old one.
    if (MovableImageItem *image = parentImage())
        image->removeTitleItem(this);
    else if (GroupItem *group = parentGroup())
        group->removeTitleItem(this);

    titleParentItem = parent;
    title = parent != nullptr;
    if (!parent)
        return;
    if (auto *image = qgraphicsitem_cast<MovableImageItem *>(parent))
        image->addTitleItem(this, this);
    else if (auto *group = qgraphicsitem_cast<GroupItem *>(parent))
        group->addTitleItem(this, this);
    // The place is kept in the parent's coordinates, so updateFromParent() can find it again after
    // the parent has moved, turned or been scaled.
    offset = parent->mapFromScene(scenePos());
}

void MovableTextItem::setParentGroup(GroupItem *group)
{
    setTitleParent(group);
}

void MovableTextItem::updateFromParent()
{
    if (!titleParentItem)
        return;
    // setPos() leads to itemChange(), which would take the move for the user's and store a new
    // offset; the flag prevents that.
    followingParent = true;
    QPointF target = titleParentItem->mapToScene(offset);
    // setPos() expects coordinates of the item's own parent, which need not be the item it titles.
    if (QGraphicsItem *own = parentItem())
        target = own->mapFromScene(target);
    setPos(target);
    setRotation(titleParentItem->rotation());
    followingParent = false;
}

void MovableTextItem::repositionTitle()
{
    if (!titleParentItem)
        return;
    const QRectF p = titleParentItem->boundingRect();
    // A parent scale of 0 is treated as 1, so that the division below is defined.
    const double parentScale = titleParentItem->scale() == 0.0 ? 1.0 : titleParentItem->scale();
    // Converts the title's lengths to the parent's units: a title at scale 1 over a parent at
    // scale 2 has k = 0.5.
    const double k = scale() / parentScale;
    const QRectF b = bounds;
    double x = 0.0;
    if (alignment == QLatin1String("left"))
        x = p.left() - b.left() * k;
    else if (alignment == QLatin1String("right"))
        x = p.right() - (b.left() + b.width()) * k;
    else
        x = p.left() + p.width() / 2.0 - (b.left() + b.width() / 2.0) * k;
    // Places the box above the parent. With a parent from (0, 0), 200 wide, the box (-7, -3, 114,
    // 23) and k = 1, centring gives x = 100 - 50 = 50 and y = -23, so the box spans 43 to 157
    // across and -26 to -3 down.
    const double y = p.top() - b.height() * k;
    offset = QPointF(x, y);
    followingParent = true;
    QPointF target = titleParentItem->mapToScene(offset);
    if (QGraphicsItem *own = parentItem())
        target = own->mapFromScene(target);
    setPos(target);
    followingParent = false;
    // The title is back in its computed place, so later changes of its size may move it again.
    userPositioned = false;
}

QVariant MovableTextItem::itemChange(GraphicsItemChange change, const QVariant &value)
{
    // A move that did not come from following the parent counts as the user's: its offset is kept,
    // and automatic placing stops until repositionTitle() is called.
    if (change == ItemPositionHasChanged && !followingParent && titleParentItem) {
        offset = titleParentItem->mapFromScene(scenePos());
        userPositioned = true;
    }
    return MovableImageItem::itemChange(change, value);
}

// ---- links ------------------------------------------------------------------------------------

QList<MovableTextItem::LinkSpan> MovableTextItem::detectLinks(const QString &value)
{
    QList<LinkSpan> spans;
    auto it = linkPattern().globalMatch(value);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int s = int(match.capturedStart(1));
        int e = int(match.capturedEnd(1));
        if (s < 0 || s >= e)
            continue;
        while (e > s && isTrailingPunctuation(value.at(e - 1)))
            --e;
        if (e <= s)
            continue;
        QString url = value.mid(s, e - s);
        if (!url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            && !url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            url.prepend(QLatin1String("https://"));
        spans.append({s, e, url});
    }
    return spans;
}

const QList<MovableTextItem::LinkSpan> &MovableTextItem::links() const
{
    // Links are searched again only after `text` has changed; code that sets `text` must therefore
    // set linksDirty too.
    if (linksDirty) {
        linkCache = detectLinks(text);
        linksDirty = false;
    }
    return linkCache;
}

QString MovableTextItem::urlAtItemPos(const QPointF &itemPos) const
{
    if (!linksOn)
        return QString();
    for (const LinkSpan &link : links()) {
        // A link broken over several lines has one rectangle per line, and each of them answers.
        for (const QRectF &r : rectsForRange(link.start, link.end)) {
            if (r.contains(itemPos))
                return link.url;
        }
    }
    return QString();
}

void MovableTextItem::setLinksEnabled(bool on)
{
    if (on == linksOn)
        return;
    // Only the link colours change, so the text is repainted without a new layout and without
    // contentChanged().
    ++generation;
    linksOn = on;
    update();
}
