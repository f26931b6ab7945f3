#include "text/richtextlimits.h"

#include "text/textdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QStringList>
#include <QStringView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextOption>
#include <QTextTable>

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>
#include <tuple>
#include <vector>

// Named, not anonymous: the library is built as a unity build.
namespace RichTextLimitsLocal {

bool isLetter(QChar ch)
{
    return (ch >= QLatin1Char('a') && ch <= QLatin1Char('z')) || (ch >= QLatin1Char('A') && ch <= QLatin1Char('Z'));
}

bool isNameChar(QChar ch)
{
    return isLetter(ch) || (ch >= QLatin1Char('0') && ch <= QLatin1Char('9'));
}

bool named(QStringView name, const char *candidate)
{
    return name.compare(QLatin1String(candidate), Qt::CaseInsensitive) == 0;
}

bool namedAny(QStringView name, std::initializer_list<const char *> candidates)
{
    return std::any_of(candidates.begin(), candidates.end(), [name](const char *c) { return named(name, c); });
}

// Elements that never hold anything in Qt's reader. Every other element
// opens there, also one written as "<x/>" and those HTML calls void
// ("<link>", "<input>", "<col>" hold what follows them until closed).
bool isVoid(QStringView name)
{
    return namedAny(name, {"br", "img", "hr", "meta"});
}

// Elements whose content Qt's reader hides. It still reads that content as
// markup (elements nested in a script cost what they cost anywhere): only
// the plain text leaves it out.
bool isHidden(QStringView name)
{
    return namedAny(name, {"script", "style", "title"});
}

bool isTableSection(QStringView name)
{
    return namedAny(name, {"thead", "tbody", "tfoot"});
}

bool isCell(QStringView name)
{
    return named(name, "td") || named(name, "th");
}

// One tag of the markup.
struct Tag
{
    QStringView name;
    // The name as Qt reads it when the markup quotes it or writes it with
    // entities ("<&#116;able>" is a table); `name` then views this.
    QString decoded;
    bool closing = false;
    bool selfClosing = false;
    qsizetype end = 0; // index just past the tag
};

// Where a word of a tag (its name, an attribute's name or value) ends, as
// Qt's reader reads one: in quotes up to the closing quote (a single-quoted
// one takes \' as a quote of its own), else up to white space, '=', '<',
// '>' or a "/>".
qsizetype wordEnd(const QString &s, qsizetype i)
{
    const qsizetype n = s.size();
    if (i < n && (s.at(i) == QLatin1Char('"') || s.at(i) == QLatin1Char('\''))) {
        const QChar quote = s.at(i);
        for (++i; i < n; ++i) {
            const QChar ch = s.at(i);
            if (quote == QLatin1Char('\'') && ch == QLatin1Char('\\') && i + 1 < n && s.at(i + 1) == quote)
                ++i;
            else if (ch == quote)
                return i + 1;
        }
        return n;
    }
    for (; i < n; ++i) {
        const QChar ch = s.at(i);
        if (ch.isSpace() || ch == QLatin1Char('=') || ch == QLatin1Char('<') || ch == QLatin1Char('>')
            || (ch == QLatin1Char('/') && i + 1 < n && s.at(i + 1) == QLatin1Char('>')))
            break;
    }
    return i;
}

qsizetype skipSpace(const QString &s, qsizetype i)
{
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    return i;
}

char32_t decodeEntity(QStringView html, qsizetype amp, qsizetype end, qsizetype &next);

// Reads the tag at `at` (a '<') as Qt's reader does: white space may follow
// the '<' ("< table>" is a table); the name and the attributes are words
// (see wordEnd()); the tag ends at the next '>' after them. False when the
// '<' starts no tag (a comment or a declaration), with `end` past what is to
// be skipped.
bool readTag(const QString &s, qsizetype at, Tag &tag)
{
    const qsizetype n = s.size();
    if (s.mid(at, 4) == QLatin1String("<!--")) {
        const qsizetype close = s.indexOf(QLatin1String("-->"), at + 4);
        tag.end = close < 0 ? n : close + 3;
        return false;
    }
    qsizetype i = skipSpace(s, at + 1);
    if (i < n && (s.at(i) == QLatin1Char('!') || s.at(i) == QLatin1Char('?'))) {
        const qsizetype close = s.indexOf(QLatin1Char('>'), i);
        tag.end = close < 0 ? n : close + 1;
        return false;
    }
    tag.closing = i < n && s.at(i) == QLatin1Char('/');
    if (tag.closing)
        ++i;
    // The name ends at a '/' as well ("<table/x>" is a table).
    qsizetype nameEnd = wordEnd(s, i);
    if (i < n && s.at(i) != QLatin1Char('"') && s.at(i) != QLatin1Char('\'')) {
        const qsizetype slash = QStringView(s).mid(i, nameEnd - i).indexOf(QLatin1Char('/'));
        if (slash >= 0)
            nameEnd = i + slash;
    }
    tag.name = QStringView(s).mid(i, nameEnd - i);
    if (tag.name.contains(QLatin1Char('&')) || tag.name.startsWith(QLatin1Char('"'))
        || tag.name.startsWith(QLatin1Char('\''))) {
        QStringView raw = tag.name;
        if (raw.startsWith(QLatin1Char('"')) || raw.startsWith(QLatin1Char('\''))) {
            raw = raw.mid(1);
            if (raw.endsWith(tag.name.front()))
                raw.chop(1);
        }
        for (qsizetype k = 0; k < raw.size();) {
            qsizetype next = k + 1;
            const char32_t code = raw.at(k) == QLatin1Char('&') ? decodeEntity(raw, k, raw.size(), next) : 0;
            if (code != 0)
                tag.decoded += QString::fromUcs4(&code, 1);
            else
                tag.decoded += raw.mid(k, next - k);
            k = next;
        }
        tag.name = tag.decoded;
    }
    i = nameEnd;
    if (!tag.closing) {
        // Attributes: a name, and "=" with a value.
        for (;;) {
            i = skipSpace(s, i);
            if (i >= n || s.at(i) == QLatin1Char('>') || s.at(i) == QLatin1Char('/') || s.at(i) == QLatin1Char('<'))
                break;
            const qsizetype keyEnd = wordEnd(s, i);
            if (keyEnd == i)
                break;
            i = skipSpace(s, keyEnd);
            if (i < n && s.at(i) == QLatin1Char('='))
                i = wordEnd(s, skipSpace(s, i + 1));
        }
    }
    // The rest up to the next '>'; a '/' on the way closes the element, and
    // a '<' starts the next tag.
    for (; i < n && s.at(i) != QLatin1Char('>'); ++i) {
        if (s.at(i) == QLatin1Char('<')) {
            tag.end = i;
            return true;
        }
        if (s.at(i) == QLatin1Char('/'))
            tag.selfClosing = true;
    }
    tag.end = std::min(i + 1, n);
    return true;
}

// Index just past the end tag of a hidden element opened before `from`.
qsizetype skipHidden(const QString &s, qsizetype from, QStringView name)
{
    const QString closing = QLatin1String("</") + name.toString();
    const qsizetype close = s.indexOf(closing, from, Qt::CaseInsensitive);
    if (close < 0)
        return s.size();
    const qsizetype end = s.indexOf(QLatin1Char('>'), close);
    return end < 0 ? s.size() : end + 1;
}

bool breaksRun(QChar ch);

// Characters that join the character before them into one cluster, which
// the layout shapes as one piece: combining marks and the zero-width
// joiners.
bool extendsCluster(char32_t code)
{
    if (code == 0x200C || code == 0x200D)
        return true;
    switch (QChar::category(code)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
        return true;
    default:
        return false;
    }
}

// The code point at `i` of `text` and the index past it.
char32_t codePointAt(QStringView text, qsizetype i, qsizetype &next)
{
    const QChar ch = text.at(i);
    next = i + 1;
    if (ch.isHighSurrogate() && next < text.size() && text.at(next).isLowSurrogate()) {
        ++next;
        return QChar::surrogateToUcs4(ch, text.at(i + 1));
    }
    return ch.unicode();
}

// What a document Qt has read holds, as its layout will meet it.
struct DocumentShape
{
    int frameNesting = 0; // frames (tables) inside frames
    qsizetype cells = 0;  // table cells, spanned ones counted each
    qsizetype longestRun = 0;
    qsizetype longestCluster = 0; // characters joined to one before them
};

// Walks the frames without recursion (the layout recurses per frame, so a
// text nested too deeply must not reach it) and the text of every block.
DocumentShape documentShape(QTextDocument *doc)
{
    DocumentShape shape;
    std::vector<std::pair<QTextFrame *, int>> pending{{doc->rootFrame(), 0}};
    while (!pending.empty()) {
        const auto [frame, depth] = pending.back();
        pending.pop_back();
        shape.frameNesting = std::max(shape.frameNesting, depth);
        if (const auto *table = qobject_cast<QTextTable *>(frame))
            shape.cells += qsizetype(table->rows()) * table->columns();
        for (QTextFrame *child : frame->childFrames())
            pending.emplace_back(child, depth + 1);
    }
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        qsizetype run = 0;
        qsizetype cluster = 0;
        for (qsizetype i = 0; i < text.size();) {
            qsizetype next = i;
            const char32_t code = codePointAt(text, i, next);
            cluster = extendsCluster(code) ? cluster + 1 : 0;
            shape.longestCluster = std::max(shape.longestCluster, cluster);
            run = breaksRun(text.at(i)) ? 0 : run + (next - i);
            shape.longestRun = std::max(shape.longestRun, run);
            i = next;
        }
    }
    return shape;
}

thread_local RichTextLimits::Tally *innermostTally = nullptr;

// Whether a line may break at or after this character without a word
// breaking: white space, and the ideographic and syllabic scripts of East
// Asia, whose characters are broken between anywhere.
bool breaksRun(QChar ch)
{
    return ch.isSpace() || ch.unicode() >= 0x2E80;
}

// Counts runs in `text` into `run`, keeping the longest in `longest`.
void countRuns(QStringView text, qsizetype &run, qsizetype &longest)
{
    for (const QChar ch : text) {
        run = breaksRun(ch) ? 0 : run + 1;
        longest = std::max(longest, run);
    }
}

// The character an entity at `amp` (a '&') of markup text ending at `end`
// stands for, and `next` just past it; 0 when no entity known here starts
// there (the '&' is then a character of its own, as Qt reads it).
char32_t decodeEntity(QStringView html, qsizetype amp, qsizetype end, qsizetype &next)
{
    // Only the few characters an entity can take are looked at: a long
    // text of '&' without any ';' stays linear.
    const qsizetype reach = std::min<qsizetype>(end, amp + 11) - amp;
    const qsizetype found = html.mid(amp, reach).indexOf(QLatin1Char(';'));
    if (found < 0)
        return 0;
    const qsizetype semi = amp + found;
    const QStringView entity = html.mid(amp + 1, semi - amp - 1);
    char32_t code = 0;
    if (entity.startsWith(QLatin1Char('#'))) {
        bool ok = false;
        const uint value = entity.startsWith(QLatin1String("#x"), Qt::CaseInsensitive) ? entity.mid(2).toUInt(&ok, 16)
                                                                                       : entity.mid(1).toUInt(&ok, 10);
        code = ok && value > 0 && value <= 0x10FFFF ? char32_t(value) : 0xFFFD;
    } else if (entity == QLatin1String("lt")) {
        code = '<';
    } else if (entity == QLatin1String("gt")) {
        code = '>';
    } else if (entity == QLatin1String("amp")) {
        code = '&';
    } else if (entity == QLatin1String("quot")) {
        code = '"';
    } else if (entity == QLatin1String("apos")) {
        code = '\'';
    } else if (entity == QLatin1String("nbsp")) {
        code = 0xA0;
    }
    if (code != 0)
        next = semi + 1;
    return code;
}

// Counts runs in the markup text `text` as its reader shows it: an entity is
// the one character the user typed (the program writes "&amp;" for '&').
// `saved` grows by the characters the entities take beyond their one.
void countTextRuns(QStringView text, qsizetype &run, qsizetype &longest, qsizetype &saved)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n;) {
        const qsizetype amp = text.indexOf(QLatin1Char('&'), i);
        const qsizetype plainEnd = amp < 0 ? n : amp;
        countRuns(text.mid(i, plainEnd - i), run, longest);
        if (amp < 0)
            break;
        qsizetype next = amp + 1;
        const char32_t code = decodeEntity(text, amp, n, next);
        const bool breaks = code != 0 && (code > 0xFFFF || breaksRun(QChar(char16_t(code))));
        run = breaks ? 0 : run + 1;
        longest = std::max(longest, run);
        saved += next - amp - 1;
        i = next;
    }
}

// Elements that start a new line of their own.
bool isBlock(QStringView name)
{
    return namedAny(name, {"p", "div", "li", "ul", "ol", "dl", "dt", "dd", "table", "tr", "td", "th", "h1", "h2",
                           "h3", "h4", "h5", "h6", "pre", "blockquote", "hr", "body", "br"});
}

using RichTextLimits::BoundedLength;

// `value` within [-bound, bound] (a length that is not a number is 0).
double bounded(double value, double bound)
{
    return std::isfinite(value) ? std::clamp(value, -bound, bound) : 0.0;
}

// Bounds the number at `id`; true when it changed.
bool boundNumber(QTextFormat &format, int id, double bound)
{
    if (!format.hasProperty(id))
        return false;
    const QVariant value = format.property(id);
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
        return false;
    const double within = bounded(number, bound);
    if (within == number)
        return false;
    if (value.typeId() == QMetaType::Int)
        format.setProperty(id, int(within));
    else
        format.setProperty(id, within);
    return true;
}

// A width or height: a fixed one up to kMaxExtent, a share of the page up
// to all of it.
QTextLength boundedLength(const QTextLength &length, bool &changed)
{
    double bound = 0.0;
    if (length.type() == QTextLength::FixedLength)
        bound = RichTextLimits::kMaxExtent;
    else if (length.type() == QTextLength::PercentageLength)
        bound = 100.0;
    else
        return length;
    const double value = length.rawValue();
    const double within = std::isfinite(value) ? std::clamp(value, 0.0, bound) : 0.0;
    if (within == value)
        return length;
    changed = true;
    return QTextLength(length.type(), within);
}

// Bounds every length of one format; returns the kinds it reduced.
unsigned boundFormat(QTextFormat &format)
{
    using RichTextLimits::kMaxExtent;
    using RichTextLimits::kMaxFontSize;
    using RichTextLimits::kMaxGap;
    using RichTextLimits::kMaxIndentSteps;
    using RichTextLimits::kMaxPercent;
    static const std::tuple<int, double, unsigned> numbers[] = {
        {QTextFormat::FrameBorder, kMaxGap, BoundedLength::Borders},
        {QTextFormat::FrameMargin, kMaxGap, BoundedLength::Margins},
        {QTextFormat::FrameTopMargin, kMaxGap, BoundedLength::Margins},
        {QTextFormat::FrameBottomMargin, kMaxGap, BoundedLength::Margins},
        {QTextFormat::FrameLeftMargin, kMaxGap, BoundedLength::Margins},
        {QTextFormat::FrameRightMargin, kMaxGap, BoundedLength::Margins},
        {QTextFormat::FramePadding, kMaxGap, BoundedLength::Paddings},
        {QTextFormat::TableCellSpacing, kMaxGap, BoundedLength::Spacings},
        {QTextFormat::TableCellPadding, kMaxGap, BoundedLength::Paddings},
        {QTextFormat::TableCellTopPadding, kMaxGap, BoundedLength::Paddings},
        {QTextFormat::TableCellBottomPadding, kMaxGap, BoundedLength::Paddings},
        {QTextFormat::TableCellLeftPadding, kMaxGap, BoundedLength::Paddings},
        {QTextFormat::TableCellRightPadding, kMaxGap, BoundedLength::Paddings},
        {QTextFormat::TableCellTopBorder, kMaxGap, BoundedLength::Borders},
        {QTextFormat::TableCellBottomBorder, kMaxGap, BoundedLength::Borders},
        {QTextFormat::TableCellLeftBorder, kMaxGap, BoundedLength::Borders},
        {QTextFormat::TableCellRightBorder, kMaxGap, BoundedLength::Borders},
        {QTextFormat::BlockTopMargin, kMaxGap, BoundedLength::Margins},
        {QTextFormat::BlockBottomMargin, kMaxGap, BoundedLength::Margins},
        {QTextFormat::BlockLeftMargin, kMaxGap, BoundedLength::Margins},
        {QTextFormat::BlockRightMargin, kMaxGap, BoundedLength::Margins},
        {QTextFormat::TextIndent, kMaxGap, BoundedLength::Indents},
        {QTextFormat::BlockIndent, kMaxIndentSteps, BoundedLength::Indents},
        {QTextFormat::ListIndent, kMaxIndentSteps, BoundedLength::Indents},
        {QTextFormat::FontPointSize, kMaxFontSize, BoundedLength::FontSizes},
        {QTextFormat::FontPixelSize, kMaxFontSize, BoundedLength::FontSizes},
        {QTextFormat::FontWordSpacing, kMaxGap, BoundedLength::LetterSpacings},
        {QTextFormat::ImageWidth, kMaxExtent, BoundedLength::WidthsAndHeights},
        {QTextFormat::ImageHeight, kMaxExtent, BoundedLength::WidthsAndHeights},
    };
    unsigned kinds = 0;
    for (const auto &[id, bound, kind] : numbers) {
        if (boundNumber(format, id, bound))
            kinds |= kind;
    }
    // Line heights and letter spacing are a share or a length, by their type.
    if (format.hasProperty(QTextFormat::LineHeight)) {
        const int type = format.intProperty(QTextFormat::LineHeightType);
        const double bound = type == QTextBlockFormat::ProportionalHeight ? kMaxPercent
                             : type == QTextBlockFormat::LineDistanceHeight ? kMaxGap
                                                                           : kMaxExtent;
        if (boundNumber(format, QTextFormat::LineHeight, bound))
            kinds |= BoundedLength::LineHeights;
    }
    if (format.hasProperty(QTextFormat::FontLetterSpacing)) {
        const bool share = !format.hasProperty(QTextFormat::FontLetterSpacingType)
                           || format.intProperty(QTextFormat::FontLetterSpacingType) == QFont::PercentageSpacing;
        if (boundNumber(format, QTextFormat::FontLetterSpacing, share ? kMaxPercent : kMaxGap))
            kinds |= BoundedLength::LetterSpacings;
    }
    for (const int id : {int(QTextFormat::ListNumberPrefix), int(QTextFormat::ListNumberSuffix)}) {
        const QString affix = format.stringProperty(id);
        if (affix.size() <= RichTextLimits::kMaxListAffix)
            continue;
        // Not between the halves of a surrogate pair.
        qsizetype cut = RichTextLimits::kMaxListAffix;
        if (affix.at(cut - 1).isHighSurrogate())
            --cut;
        format.setProperty(id, affix.left(cut));
        kinds |= BoundedLength::ListNumbering;
    }
    for (const int id : {int(QTextFormat::FrameWidth), int(QTextFormat::FrameHeight),
                         int(QTextFormat::BlockTrailingHorizontalRulerWidth)}) {
        if (!format.hasProperty(id))
            continue;
        bool changed = false;
        const QTextLength length = boundedLength(format.lengthProperty(id), changed);
        if (changed) {
            format.setProperty(id, length);
            kinds |= BoundedLength::WidthsAndHeights;
        }
    }
    if (format.hasProperty(QTextFormat::TableColumnWidthConstraints)) {
        QList<QTextLength> widths = format.lengthVectorProperty(QTextFormat::TableColumnWidthConstraints);
        bool changed = false;
        for (QTextLength &width : widths)
            width = boundedLength(width, changed);
        if (changed) {
            format.setProperty(QTextFormat::TableColumnWidthConstraints, widths);
            kinds |= BoundedLength::WidthsAndHeights;
        }
    }
    if (format.isBlockFormat() && format.hasProperty(QTextFormat::TabPositions)) {
        QTextBlockFormat block = format.toBlockFormat();
        QList<QTextOption::Tab> tabs = block.tabPositions();
        bool changed = false;
        for (QTextOption::Tab &tab : tabs) {
            const double within = std::isfinite(tab.position) ? std::clamp(tab.position, 0.0, kMaxExtent) : 0.0;
            changed = changed || within != tab.position;
            tab.position = within;
        }
        if (changed) {
            block.setTabPositions(tabs);
            format = block;
            kinds |= BoundedLength::Indents;
        }
    }
    return kinds;
}

} // namespace RichTextLimitsLocal

using namespace RichTextLimitsLocal;

namespace RichTextLimits {

bool Shape::withinLimits(qsizetype length, const Lengths &limits) const
{
    return length <= limits.html && nesting <= kMaxNesting && tableNesting <= kMaxTableNesting && cells <= limits.cells
           && pictures <= kMaxPictures && work <= kMaxNestingWork && longestRun <= kMaxUnbrokenRun;
}

Shape measure(const QString &html)
{
    Shape shape;
    // Names of the open elements (views into `html`), and how many of them
    // are tables.
    std::vector<QStringView> open;
    // Names Qt reads other than they are written (see Tag::decoded).
    std::deque<QString> decodedNames;
    int openTables = 0;
    // Tables opened outside any cell of their table: Qt's reader puts each
    // such table inside the one before it, so they count as nested for good.
    int strayTables = 0;
    const auto popTo = [&](size_t index) {
        while (open.size() > index) {
            if (named(open.back(), "table"))
                --openTables;
            open.pop_back();
        }
    };
    const auto topIs = [&](auto predicate) { return !open.empty() && predicate(open.back()); };
    const qsizetype n = html.size();
    qsizetype i = 0;
    qsizetype run = 0;
    qsizetype entitySaving = 0;
    while (i < n) {
        const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
        countTextRuns(QStringView(html).mid(i, (lt < 0 ? n : lt) - i), run, shape.longestRun, entitySaving);
        i = lt;
        if (i < 0)
            break;
        Tag tag;
        if (!readTag(html, i, tag)) {
            i = tag.end;
            continue;
        }
        i = tag.end;
        if (!tag.decoded.isEmpty()) {
            decodedNames.push_back(std::move(tag.decoded));
            tag.name = decodedNames.back();
        }
        const QStringView name = tag.name;
        if (isBlock(name))
            run = 0;
        if (tag.closing) {
            // An end tag closes its element and everything opened inside
            // it; one without an open element is ignored.
            for (size_t k = open.size(); k-- > 0;) {
                if (open[k].compare(name, Qt::CaseInsensitive) == 0) {
                    popTo(k);
                    break;
                }
            }
            continue;
        }
        if (named(name, "img"))
            ++shape.pictures;
        if (isVoid(name))
            continue;
        // A '<' with no name: Qt's reader makes it a node that holds nothing.
        if (name.isEmpty())
            continue;
        // The end tags Qt's reader supplies itself, as it does: a paragraph,
        // list item, cell or option ends where the next one starts, a row
        // where the next row or section starts.
        if (named(name, "p") || named(name, "li") || named(name, "option")) {
            if (topIs([name](QStringView top) { return top.compare(name, Qt::CaseInsensitive) == 0; }))
                popTo(open.size() - 1);
        } else if (named(name, "dt") || named(name, "dd")) {
            if (topIs([](QStringView top) { return named(top, "dt") || named(top, "dd"); }))
                popTo(open.size() - 1);
        } else if (isCell(name)) {
            if (topIs(isCell))
                popTo(open.size() - 1);
        } else if (named(name, "tr") || isTableSection(name)) {
            if (topIs(isCell))
                popTo(open.size() - 1);
            if (topIs([](QStringView top) { return named(top, "tr"); }))
                popTo(open.size() - 1);
            if (isTableSection(name) && topIs(isTableSection))
                popTo(open.size() - 1);
        }
        if (named(name, "table")) {
            if (topIs([](QStringView top) { return named(top, "table") || named(top, "tr") || isTableSection(top); }))
                ++strayTables;
            ++openTables;
            shape.tableNesting = std::max(shape.tableNesting, openTables + strayTables);
        } else if (isCell(name)) {
            ++shape.cells;
        }
        open.push_back(name);
        shape.nesting = std::max(shape.nesting, int(open.size()));
        shape.work += qint64(open.size());
        // Past a nesting bound the rest does not matter (cells are counted
        // on: a pasted grid is judged by its own cap).
        if (shape.nesting > kMaxNesting || shape.tableNesting > kMaxTableNesting || shape.work > kMaxNestingWork)
            break;
    }
    shape.length = n - entitySaving;
    return shape;
}

Reading read(const QString &html, const Lengths &limits)
{
    Reading reading;
    // An entity is one character as the user typed it: the HTML this
    // program writes for a text or cell of the plain bound's length stays
    // within the HTML bound however many of its characters it escapes.
    if (html.size() <= 2 * limits.html) {
        const Shape shape = measure(html);
        if (shape.withinLimits(shape.length, limits)) {
            reading.html = html;
            return reading;
        }
    }
    reading.asPlain = true;
    reading.reduced = true;
    // Past several times the bound the text is not worth reading whole.
    const qsizetype readable = std::min(html.size(), 4 * std::max(limits.html, limits.plain));
    reading.plain = capPlain(plainTextOf(html.left(readable)), limits);
    return reading;
}

QString capPlain(const QString &text, const Lengths &limits, bool *reduced)
{
    const bool cut = text.size() > limits.plain;
    qsizetype size = std::min(text.size(), limits.plain);
    // Never split a surrogate pair.
    if (cut && size > 0 && text.at(size - 1).isHighSurrogate())
        --size;
    const QStringView kept = QStringView(text).left(size);
    qsizetype run = 0;
    qsizetype longest = 0;
    countRuns(kept, run, longest);
    bool longCluster = false;
    qsizetype cluster = 0;
    for (qsizetype k = 0; k < size && !longCluster;) {
        qsizetype next = k;
        cluster = extendsCluster(codePointAt(kept, k, next)) ? cluster + 1 : 0;
        longCluster = cluster > kMaxClusterMarks;
        k = next;
    }
    if (reduced)
        *reduced = cut || longest > kMaxUnbrokenRun || longCluster;
    if (longest <= kMaxUnbrokenRun && !longCluster)
        return cut ? text.left(size) : text;
    // Marks beyond the bound on one character are left out (each more
    // makes the cluster slower to shape, and none shows anything new);
    // runs are broken into lines, never between a character and its marks.
    QString out;
    out.reserve(size + size / kMaxUnbrokenRun);
    run = 0;
    cluster = 0;
    for (qsizetype k = 0; k < size;) {
        qsizetype next = k;
        const char32_t code = codePointAt(kept, k, next);
        const bool mark = extendsCluster(code);
        cluster = mark ? cluster + 1 : 0;
        if (cluster > kMaxClusterMarks) {
            k = next;
            continue;
        }
        run = breaksRun(kept.at(k)) ? 0 : run + (next - k);
        if (run > kMaxUnbrokenRun && !mark) {
            out += QLatin1Char('\n');
            run = next - k;
        }
        out += kept.mid(k, next - k);
        k = next;
    }
    return out;
}

QString plainTextOf(const QString &html)
{
    QString out;
    out.reserve(std::min<qsizetype>(html.size(), 1 << 20));
    bool pendingSpace = false;
    const auto breakLine = [&] {
        while (out.endsWith(QLatin1Char(' ')))
            out.chop(1);
        if (!out.isEmpty() && !out.endsWith(QLatin1Char('\n')))
            out += QLatin1Char('\n');
        pendingSpace = false;
    };
    const auto appendText = [&](QStringView text) {
        for (const QChar ch : text) {
            if (ch.isSpace() && ch != QChar(0xA0)) {
                pendingSpace = true;
                continue;
            }
            if (pendingSpace && !out.isEmpty() && !out.endsWith(QLatin1Char('\n')) && !out.endsWith(QLatin1Char('\t')))
                out += QLatin1Char(' ');
            pendingSpace = false;
            out += ch;
        }
    };
    bool firstCellOfRow = true;
    const qsizetype n = html.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
        const qsizetype textEnd = lt < 0 ? n : lt;
        // Text up to the next tag, with its entities decoded.
        for (qsizetype j = i; j < textEnd;) {
            // Looked for within the text only: a search on to the end of the
            // markup for every piece of text would take the square of its
            // length.
            const qsizetype found = QStringView(html).mid(j, textEnd - j).indexOf(QLatin1Char('&'));
            const qsizetype runEnd = found < 0 ? textEnd : j + found;
            appendText(QStringView(html).mid(j, runEnd - j));
            if (runEnd >= textEnd)
                break;
            qsizetype next = runEnd + 1;
            const char32_t code = decodeEntity(html, runEnd, textEnd, next);
            if (code == 0) {
                appendText(u"&");
            } else if (code == 0xA0) {
                // A space that is kept: after any pending one.
                appendText(u"\u00a0");
            } else {
                appendText(QString::fromUcs4(&code, 1));
            }
            j = next;
        }
        if (lt < 0)
            break;
        Tag tag;
        if (!readTag(html, lt, tag)) {
            if (tag.end == lt + 1)
                appendText(u"<");
            i = tag.end;
            continue;
        }
        i = tag.end;
        const QStringView name = tag.name;
        if (!tag.closing && isHidden(name)) {
            if (!tag.selfClosing)
                i = skipHidden(html, i, name);
            continue;
        }
        if (named(name, "br")) {
            out += QLatin1Char('\n');
            pendingSpace = false;
        } else if (named(name, "tr")) {
            breakLine();
            firstCellOfRow = true;
        } else if (isCell(name) && !tag.closing) {
            if (!firstCellOfRow) {
                while (out.endsWith(QLatin1Char(' ')))
                    out.chop(1);
                out += QLatin1Char('\t');
            }
            firstCellOfRow = false;
            pendingSpace = false;
        } else if (namedAny(name, {"p", "div", "li", "ul", "ol", "dl", "dt", "dd", "table", "h1", "h2", "h3", "h4",
                                   "h5", "h6", "pre", "blockquote", "hr", "body"})) {
            breakLine();
            if (named(name, "table"))
                firstCellOfRow = true;
        }
    }
    while (out.endsWith(QLatin1Char(' ')) || out.endsWith(QLatin1Char('\n')))
        out.chop(1);
    return out;
}

Tally::Tally()
    : outer(innermostTally)
{
    innermostTally = this;
}

Tally::~Tally()
{
    innermostTally = outer;
    if (outer)
        outer->reducedTexts += reducedTexts;
}

void noteReduced()
{
    if (innermostTally)
        ++innermostTally->reducedTexts;
}

void noteBounded(unsigned kinds)
{
    if (innermostTally && kinds != 0) {
        ++innermostTally->boundedTexts;
        innermostTally->kinds |= kinds;
    }
}

QString notice(int count, int bounded, unsigned kinds)
{
    QStringList parts;
    if (count > 0)
        parts << QCoreApplication::translate("RichTextLimits",
                                             "%n text(s) were too large or too deeply nested and keep only their "
                                             "plain text.",
                                             nullptr, count);
    if (bounded > 0) {
        static const std::pair<BoundedLength, const char *> names[] = {
            {Paddings, QT_TRANSLATE_NOOP("RichTextLimits", "padding")},
            {Spacings, QT_TRANSLATE_NOOP("RichTextLimits", "cell spacing")},
            {Margins, QT_TRANSLATE_NOOP("RichTextLimits", "margins")},
            {Indents, QT_TRANSLATE_NOOP("RichTextLimits", "indents")},
            {WidthsAndHeights, QT_TRANSLATE_NOOP("RichTextLimits", "widths and heights")},
            {Borders, QT_TRANSLATE_NOOP("RichTextLimits", "borders")},
            {LineHeights, QT_TRANSLATE_NOOP("RichTextLimits", "line heights")},
            {FontSizes, QT_TRANSLATE_NOOP("RichTextLimits", "font sizes")},
            {LetterSpacings, QT_TRANSLATE_NOOP("RichTextLimits", "letter spacing")},
            {ListNumbering, QT_TRANSLATE_NOOP("RichTextLimits", "list numbering")},
        };
        QStringList what;
        for (const auto &[kind, name] : names) {
            if (kinds & kind)
                what << QCoreApplication::translate("RichTextLimits", name);
        }
        parts << QCoreApplication::translate("RichTextLimits",
                                             "%n text(s) had sizes too large to lay out, now reduced: %1.", nullptr,
                                             bounded)
                     .arg(what.join(QLatin1String(", ")));
    }
    return parts.join(QLatin1Char(' '));
}

unsigned boundLengths(QTextDocument *doc)
{
    // Most texts have nothing to reduce: a look at the formats they use
    // tells, before any block is visited.
    unsigned found = 0;
    for (QTextFormat format : doc->allFormats())
        found |= boundFormat(format);
    if (found == 0)
        return 0;
    unsigned kinds = 0;
    std::vector<QTextFrame *> frames{doc->rootFrame()};
    while (!frames.empty()) {
        QTextFrame *frame = frames.back();
        frames.pop_back();
        QTextFrameFormat format = frame->frameFormat();
        if (const unsigned reduced = boundFormat(format)) {
            kinds |= reduced;
            if (auto *table = qobject_cast<QTextTable *>(frame))
                table->setFormat(format.toTableFormat());
            else
                frame->setFrameFormat(format);
        }
        if (auto *table = qobject_cast<QTextTable *>(frame)) {
            for (int r = 0; r < table->rows(); ++r) {
                for (int c = 0; c < table->columns(); ++c) {
                    QTextTableCell cell = table->cellAt(r, c);
                    // A spanning cell once, at its first row and column.
                    if (!cell.isValid() || cell.row() != r || cell.column() != c)
                        continue;
                    QTextCharFormat cellFormat = cell.format();
                    if (const unsigned reduced = boundFormat(cellFormat)) {
                        kinds |= reduced;
                        cell.setFormat(cellFormat);
                    }
                }
            }
        }
        const QList<QTextFrame *> children = frame->childFrames();
        frames.insert(frames.end(), children.begin(), children.end());
    }
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        QTextBlockFormat blockFormat = block.blockFormat();
        if (const unsigned reduced = boundFormat(blockFormat)) {
            kinds |= reduced;
            QTextCursor(block).setBlockFormat(blockFormat);
        }
        QTextCharFormat blockCharFormat = block.charFormat();
        if (const unsigned reduced = boundFormat(blockCharFormat)) {
            kinds |= reduced;
            QTextCursor(block).setBlockCharFormat(blockCharFormat);
        }
        if (QTextList *list = block.textList()) {
            QTextListFormat listFormat = list->format();
            if (const unsigned reduced = boundFormat(listFormat)) {
                kinds |= reduced;
                list->setFormat(listFormat);
            }
        }
        // Collected first: setting a format can merge the fragments.
        std::vector<std::tuple<int, int, QTextCharFormat>> pieces;
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCharFormat charFormat = fragment.charFormat();
            if (const unsigned reduced = boundFormat(charFormat)) {
                kinds |= reduced;
                pieces.emplace_back(fragment.position(), fragment.length(), charFormat);
            }
        }
        for (const auto &[position, length, charFormat] : pieces) {
            QTextCursor cursor(doc);
            cursor.setPosition(position);
            cursor.setPosition(position + length, QTextCursor::KeepAnchor);
            cursor.setCharFormat(charFormat);
        }
    }
    return kinds;
}

bool loadHtml(QTextDocument *doc, const QString &html, const Lengths &limits, QString &plain, unsigned *boundedKinds)
{
    if (boundedKinds)
        *boundedKinds = 0;
    Reading reading = read(html, limits);
    if (reading.asPlain) {
        plain = std::move(reading.plain);
        return false;
    }
    // Read where nothing lays it out: a document with a layout starts on
    // what it is given at once, the lengths and tables no layout finishes
    // included. A document nothing has laid out yet reads it itself.
    const bool laidOut =
        doc->findChild<QAbstractTextDocumentLayout *>(QString(), Qt::FindDirectChildrenOnly) != nullptr;
    std::unique_ptr<TextDocument> scratch;
    QTextDocument *reader = doc;
    if (laidOut) {
        scratch = std::make_unique<TextDocument>();
        scratch->setDefaultFont(doc->defaultFont());
        scratch->setDefaultStyleSheet(doc->defaultStyleSheet());
        scratch->setIndentWidth(doc->indentWidth());
        reader = scratch.get();
    }
    reader->setHtml(reading.html);
    // Judged on what Qt made of the markup: its tables, its cells and the
    // text as it stands in the blocks, entities read and style sheets
    // applied.
    const DocumentShape shape = documentShape(reader);
    if (shape.frameNesting > kMaxTableNesting || shape.cells > limits.cells || shape.longestRun > kMaxUnbrokenRun
        || shape.longestCluster > kMaxClusterMarks) {
        plain = capPlain(reader->toPlainText(), limits);
        reader->clear();
        return false;
    }
    const unsigned kinds = boundLengths(reader);
    if (kinds != 0) {
        if (boundedKinds)
            *boundedKinds = kinds;
        else
            noteBounded(kinds);
    }
    if (laidOut)
        doc->setHtml(kinds != 0 ? scratch->toHtml() : reading.html);
    return true;
}

} // namespace RichTextLimits
