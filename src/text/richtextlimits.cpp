#include "text/richtextlimits.h"

#include <QCoreApplication>
#include <QStringView>
#include <QTextDocument>
#include <QTextFrame>

#include <algorithm>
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

// Elements that never hold anything. A non-void element written as "<x/>"
// still opens in Qt's reader, so only these are left off the stack.
bool isVoid(QStringView name)
{
    return namedAny(name, {"br", "img", "hr", "meta", "link", "input", "col", "area", "base", "wbr", "param",
                           "source", "track", "embed", "basefont", "frame", "keygen", "isindex"});
}

// Elements whose content is not markup.
bool isRawText(QStringView name)
{
    return namedAny(name, {"script", "style", "title", "textarea", "xmp"});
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
    bool closing = false;
    bool selfClosing = false;
    qsizetype end = 0; // index just past the tag
};

// Reads the tag at `at` (a '<'); false when the '<' starts no tag (text, a
// comment or a declaration), with `end` past what is to be skipped.
bool readTag(const QString &s, qsizetype at, Tag &tag)
{
    const qsizetype n = s.size();
    if (s.mid(at, 4) == QLatin1String("<!--")) {
        const qsizetype close = s.indexOf(QLatin1String("-->"), at + 4);
        tag.end = close < 0 ? n : close + 3;
        return false;
    }
    qsizetype i = at + 1;
    if (i < n && (s.at(i) == QLatin1Char('!') || s.at(i) == QLatin1Char('?'))) {
        const qsizetype close = s.indexOf(QLatin1Char('>'), i);
        tag.end = close < 0 ? n : close + 1;
        return false;
    }
    tag.closing = i < n && s.at(i) == QLatin1Char('/');
    if (tag.closing)
        ++i;
    if (i >= n || !isLetter(s.at(i))) {
        tag.end = at + 1;
        return false;
    }
    const qsizetype nameStart = i;
    while (i < n && isNameChar(s.at(i)))
        ++i;
    tag.name = QStringView(s).mid(nameStart, i - nameStart);
    QChar quote;
    QChar previous;
    for (; i < n; ++i) {
        const QChar ch = s.at(i);
        if (!quote.isNull()) {
            if (ch == quote)
                quote = QChar();
            continue;
        }
        if (ch == QLatin1Char('"') || ch == QLatin1Char('\'')) {
            quote = ch;
        } else if (ch == QLatin1Char('>')) {
            tag.selfClosing = previous == QLatin1Char('/');
            tag.end = i + 1;
            return true;
        }
        if (!ch.isSpace())
            previous = ch;
    }
    tag.end = n;
    return true;
}

// Index just past the end tag of a raw-text element opened before `from`.
qsizetype skipRawText(const QString &s, qsizetype from, QStringView name)
{
    const QString closing = QLatin1String("</") + name.toString();
    const qsizetype close = s.indexOf(closing, from, Qt::CaseInsensitive);
    if (close < 0)
        return s.size();
    const qsizetype end = s.indexOf(QLatin1Char('>'), close);
    return end < 0 ? s.size() : end + 1;
}

// The nesting of frames (tables) in a document Qt has read, counted without
// recursion: a text that slipped past the markup count must not reach the
// layout, which recurses per frame.
int frameNesting(QTextDocument *doc, int stopAbove)
{
    std::vector<std::pair<QTextFrame *, int>> pending{{doc->rootFrame(), 0}};
    int deepest = 0;
    while (!pending.empty()) {
        const auto [frame, depth] = pending.back();
        pending.pop_back();
        deepest = std::max(deepest, depth);
        if (deepest > stopAbove)
            return deepest;
        for (QTextFrame *child : frame->childFrames())
            pending.emplace_back(child, depth + 1);
    }
    return deepest;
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

// Elements that start a new line of their own.
bool isBlock(QStringView name)
{
    return namedAny(name, {"p", "div", "li", "ul", "ol", "dl", "dt", "dd", "table", "tr", "td", "th", "h1", "h2",
                           "h3", "h4", "h5", "h6", "pre", "blockquote", "hr", "body", "br"});
}

} // namespace RichTextLimitsLocal

using namespace RichTextLimitsLocal;

namespace RichTextLimits {

bool Shape::withinLimits(qsizetype length, const Lengths &limits) const
{
    return length <= limits.html && nesting <= kMaxNesting && tableNesting <= kMaxTableNesting
           && cells <= limits.cells && work <= kMaxNestingWork && longestRun <= kMaxUnbrokenRun;
}

Shape measure(const QString &html)
{
    Shape shape;
    // Names of the open elements (views into `html`), and how many of them
    // are tables.
    std::vector<QStringView> open;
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
    while (i < n) {
        const qsizetype lt = html.indexOf(QLatin1Char('<'), i);
        countRuns(QStringView(html).mid(i, (lt < 0 ? n : lt) - i), run, shape.longestRun);
        i = lt;
        if (i < 0)
            break;
        Tag tag;
        if (!readTag(html, i, tag)) {
            i = tag.end;
            continue;
        }
        i = tag.end;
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
        if (isVoid(name))
            continue;
        if (isRawText(name)) {
            if (!tag.selfClosing)
                i = skipRawText(html, i, name);
            continue;
        }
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
    return shape;
}

Reading read(const QString &html, const Lengths &limits)
{
    Reading reading;
    if (html.size() <= limits.html && measure(html).withinLimits(html.size(), limits)) {
        reading.html = html;
        return reading;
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
    qsizetype run = 0;
    qsizetype longest = 0;
    countRuns(QStringView(text).left(size), run, longest);
    if (reduced)
        *reduced = cut || longest > kMaxUnbrokenRun;
    if (longest <= kMaxUnbrokenRun)
        return cut ? text.left(size) : text;
    QString out;
    out.reserve(size + size / kMaxUnbrokenRun);
    run = 0;
    for (qsizetype k = 0; k < size; ++k) {
        const QChar ch = text.at(k);
        run = breaksRun(ch) ? 0 : run + 1;
        if (run > kMaxUnbrokenRun && !ch.isLowSurrogate()) {
            out += QLatin1Char('\n');
            run = 1;
        }
        out += ch;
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
            const qsizetype amp = html.indexOf(QLatin1Char('&'), j);
            const qsizetype runEnd = amp < 0 || amp >= textEnd ? textEnd : amp;
            appendText(QStringView(html).mid(j, runEnd - j));
            if (runEnd >= textEnd)
                break;
            const qsizetype semi = html.indexOf(QLatin1Char(';'), runEnd);
            if (semi < 0 || semi >= textEnd || semi - runEnd > 10) {
                appendText(u"&");
                j = runEnd + 1;
                continue;
            }
            const QStringView entity = QStringView(html).mid(runEnd + 1, semi - runEnd - 1);
            char32_t code = 0;
            if (entity.startsWith(QLatin1Char('#'))) {
                bool ok = false;
                const uint value = entity.startsWith(QLatin1String("#x"), Qt::CaseInsensitive)
                                       ? entity.mid(2).toUInt(&ok, 16)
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
            if (code == 0) {
                appendText(QStringView(html).mid(runEnd, semi + 1 - runEnd));
            } else if (code == 0xA0) {
                // A space that is kept: after any pending one.
                appendText(u"\u00a0");
            } else {
                appendText(QString::fromUcs4(&code, 1));
            }
            j = semi + 1;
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
        if (!tag.closing && isRawText(name)) {
            if (!tag.selfClosing)
                i = skipRawText(html, i, name);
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

QString notice(int count)
{
    if (count <= 0)
        return QString();
    return QCoreApplication::translate("RichTextLimits",
                                       "%n text(s) were too large or too deeply nested and keep only their plain "
                                       "text.",
                                       nullptr, count);
}

bool loadHtml(QTextDocument *doc, const QString &html, const Lengths &limits, QString &plain)
{
    Reading reading = read(html, limits);
    if (reading.asPlain) {
        plain = std::move(reading.plain);
        return false;
    }
    doc->setHtml(reading.html);
    if (frameNesting(doc, kMaxTableNesting) <= kMaxTableNesting)
        return true;
    // The markup hid nesting the count did not see: the plain text then.
    plain = capPlain(doc->toPlainText(), limits);
    doc->clear();
    return false;
}

} // namespace RichTextLimits
