#include "board/recordsalvage.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <limits>

#include <vector>

namespace TvxCodec {

namespace {

thread_local RecordNotes *activeNotes = nullptr;

QString labelOf(const QString &kind)
{
    if (kind == QLatin1String("items"))
        return QCoreApplication::translate("RecordNotes", "Picture");
    if (kind == QLatin1String("gifs"))
        return QCoreApplication::translate("RecordNotes", "Animation");
    if (kind == QLatin1String("texts"))
        return QCoreApplication::translate("RecordNotes", "Text");
    if (kind == QLatin1String("strokes"))
        return QCoreApplication::translate("RecordNotes", "Stroke");
    if (kind == QLatin1String("shapes"))
        return QCoreApplication::translate("RecordNotes", "Shape");
    if (kind == QLatin1String("tables"))
        return QCoreApplication::translate("RecordNotes", "Table");
    if (kind == QLatin1String("groups"))
        return QCoreApplication::translate("RecordNotes", "Group");
    return QCoreApplication::translate("RecordNotes", "Record");
}

bool isRecordKind(const QByteArray &name)
{
    static const char *const kinds[] = {"items", "gifs", "texts", "strokes", "shapes", "tables", "groups"};
    for (const char *kind : kinds) {
        if (name == kind)
            return true;
    }
    return false;
}

// Notes of one kind past this many are only counted: a crafted text may hold
// millions of bad values, and the user needs to hear of a few.
constexpr int kMaxNumberNotes = 200;
// Records are never nested so deep: a value that opens deeper than this is
// left out (read as null, so as its key's default), as the parser would
// refuse the whole text for it. Well within the parser's own limit.
constexpr int kMaxDepth = 512;

// One pass over JSON text that follows its structure closely enough to know,
// for every value, which record and which key it belongs to. The first pass
// only counts (the points of every stroke, and whether anything needs
// repair); the second writes the repaired text.
class Scanner
{
public:
    Scanner(const QByteArray &text, const QString &arrayKind)
        : in(text)
        , arrayKind(arrayKind.toUtf8())
        , kindDepth(arrayKind.isEmpty() ? 1 : 0)
    {}

    // False when the text is no JSON this scan can follow.
    bool count()
    {
        writing = false;
        return scan();
    }

    bool write(QByteArray &output, QList<RecordNote> &noteList)
    {
        writing = true;
        out = &output;
        notes = &noteList;
        nextCount = 0;
        output.reserve(in.size());
        const bool ok = scan();
        if (ok && droppedDeepNotes > 0) {
            RecordNote note;
            note.reason = QCoreApplication::translate(
                "RecordNotes", "%n more value(s) nested too deeply were left out.", nullptr, droppedDeepNotes);
            notes->append(note);
        }
        if (ok && droppedNumberNotes > 0) {
            RecordNote note;
            note.reason = QCoreApplication::translate("RecordNotes",
                                                      "%n more number(s) that cannot be stored were read as their "
                                                      "defaults.",
                                                      nullptr, droppedNumberNotes);
            notes->append(note);
        }
        return ok;
    }

    bool needsRepair = false;

private:
    struct Frame
    {
        bool array = false;
        QByteArray name;       // the key it sits under in its parent object
        qint64 index = -1;     // array: the current element
        QByteArray key;        // object: the current member's key
        bool expectKey = true; // object: a key comes next
        bool pointsOfStroke = false;
        // A stroke's points over the cap: which elements stay.
        bool capped = false;
        qint64 total = 0;
        qint64 kept = 0;
        qint64 nextKeep = 0;
    };

    const QByteArray &in;
    const QByteArray arrayKind;
    const int kindDepth;
    bool writing = false;
    QByteArray *out = nullptr;
    QList<RecordNote> *notes = nullptr;
    std::vector<Frame> stack;
    std::vector<qint64> pointCounts; // filled by the first pass, in text order
    size_t nextCount = 0;
    // Output is suppressed while the stack is at least this deep: an element
    // of a capped array that is left out, begun at this depth; -1 when
    // nothing is suppressed.
    qsizetype dropUntil = -1;
    int numberNotes = 0;
    int droppedNumberNotes = 0;
    int deepNotes = 0;
    int droppedDeepNotes = 0;

    bool suppressed() const { return dropUntil >= 0 && qsizetype(stack.size()) >= dropUntil; }

    void emitBytes(const char *data, qsizetype size)
    {
        if (writing && !suppressed())
            out->append(data, size);
    }

    // Separators and blanks between the elements of a capped array are made
    // anew for the elements kept.
    bool atCappedLevel() const { return !stack.empty() && stack.back().capped; }

    bool inRecordKinds() const
    {
        if (kindDepth == 0)
            return !stack.empty() && stack[0].array;
        return stack.size() >= 2 && !stack[0].array && stack[1].array && isRecordKind(stack[1].name);
    }

    QString currentKind() const { return QString::fromUtf8(kindDepth == 0 ? arrayKind : stack[1].name); }

    void noteHere(const QString &reason)
    {
        RecordNote note;
        note.reason = reason;
        if (inRecordKinds() && qsizetype(stack.size()) > kindDepth) {
            note.kind = currentKind();
            note.index = int(qMin<qint64>(stack[size_t(kindDepth)].index, std::numeric_limits<int>::max()));
        }
        notes->append(note);
    }

    QByteArray memberKey() const
    {
        const size_t depth = size_t(kindDepth) + 1;
        if (inRecordKinds() && stack.size() > depth && !stack[depth].array)
            return stack[depth].key;
        if (!stack.empty() && !stack.back().array)
            return stack.back().key;
        return {};
    }

    // A value begins at the top of the stack: counts array elements, and in a
    // capped array decides whether this one stays.
    void beginValue()
    {
        if (stack.empty())
            return;
        Frame &top = stack.back();
        if (!top.array) {
            top.expectKey = false;
            return;
        }
        ++top.index;
        if (!top.capped || suppressed())
            return;
        if (top.index == top.nextKeep) {
            if (top.kept > 0)
                emitBytes(",", 1);
            ++top.kept;
            // The i-th element kept is element i * (total - 1) / (cap - 1):
            // the first and the last stay, and the rest spread evenly.
            top.nextKeep = top.kept < kMaxStrokePoints ? top.kept * (top.total - 1) / (kMaxStrokePoints - 1) : -1;
        } else {
            dropUntil = qsizetype(stack.size());
        }
    }

    // After a value ended at the top of the stack.
    void endValue()
    {
        if (dropUntil >= 0 && qsizetype(stack.size()) == dropUntil)
            dropUntil = -1;
    }

    void openContainer(bool array)
    {
        beginValue();
        const char c = array ? '[' : '{';
        emitBytes(&c, 1);
        Frame frame;
        frame.array = array;
        if (!stack.empty() && !stack.back().array)
            frame.name = stack.back().key;
        // A stroke's "points": directly inside a record of the strokes.
        if (array && frame.name == "points" && qsizetype(stack.size()) == kindDepth + 2 && inRecordKinds()
            && currentKind() == QLatin1String("strokes")) {
            frame.pointsOfStroke = true;
            if (writing && nextCount < pointCounts.size()) {
                frame.total = pointCounts[nextCount++];
                frame.capped = frame.total > kMaxStrokePoints;
            }
        }
        stack.push_back(frame);
    }

    bool closeContainer(bool array)
    {
        if (stack.empty() || stack.back().array != array)
            return false;
        const Frame frame = stack.back();
        stack.pop_back();
        const char c = array ? ']' : '}';
        emitBytes(&c, 1);
        if (frame.pointsOfStroke) {
            if (!writing) {
                pointCounts.push_back(frame.index + 1);
                if (frame.index + 1 > kMaxStrokePoints)
                    needsRepair = true;
            } else if (frame.capped && !suppressed()) {
                RecordNote note;
                note.kind = QStringLiteral("strokes");
                note.index = int(qMin<qint64>(stack[size_t(kindDepth)].index, std::numeric_limits<int>::max()));
                note.reason = QCoreApplication::translate("RecordNotes",
                                                          "has %1 points; %2 of them, spread over the whole stroke, "
                                                          "were kept.")
                                  .arg(QLocale().toString(frame.total), QLocale().toString(frame.kept));
                notes->append(note);
            }
        }
        endValue();
        return true;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // Whether `token` is a number as JSON writes them.
    static bool isJsonNumber(const QByteArray &token, bool &negativeExponent)
    {
        qsizetype i = 0;
        const qsizetype n = token.size();
        negativeExponent = false;
        if (i < n && token[i] == '-')
            ++i;
        if (i >= n || !isDigit(token[i]))
            return false;
        while (i < n && isDigit(token[i]))
            ++i;
        if (i < n && token[i] == '.') {
            ++i;
            if (i >= n || !isDigit(token[i]))
                return false;
            while (i < n && isDigit(token[i]))
                ++i;
        }
        if (i < n && (token[i] == 'e' || token[i] == 'E')) {
            ++i;
            if (i < n && (token[i] == '+' || token[i] == '-'))
                negativeExponent = token[i++] == '-';
            if (i >= n || !isDigit(token[i]))
                return false;
            while (i < n && isDigit(token[i]))
                ++i;
        }
        return i == n;
    }

    static bool isNonFiniteWord(QByteArray word)
    {
        if (word.startsWith('-') || word.startsWith('+'))
            word.remove(0, 1);
        word = word.toLower();
        return word == "nan" || word == "inf" || word == "infinity";
    }

    void replaceNumber(const QByteArray &token)
    {
        needsRepair = true;
        emitBytes("null", 4);
        if (!writing)
            return;
        if (numberNotes >= kMaxNumberNotes) {
            ++droppedNumberNotes;
            return;
        }
        ++numberNotes;
        const QString shown =
            QString::fromLatin1(token.left(24)) + (token.size() > 24 ? QStringLiteral("...") : QString());
        const QByteArray key = memberKey();
        noteHere(key.isEmpty()
                     ? QCoreApplication::translate("RecordNotes", "a number that cannot be stored (%1) was read as its "
                                                                  "default.")
                           .arg(shown)
                     : QCoreApplication::translate("RecordNotes", "a number that cannot be stored (%1) in \"%2\" was "
                                                                  "read as its default.")
                           .arg(shown, QString::fromUtf8(key)));
    }

    // A bare token: a number, true, false, null, or a word some writers use
    // for numbers JSON has no form for.
    bool scalar(qsizetype &pos)
    {
        const qsizetype start = pos;
        while (pos < in.size()) {
            const char c = in[pos];
            if (isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '+' || c == '.')
                ++pos;
            else
                break;
        }
        if (pos == start)
            return false;
        const QByteArray token = in.mid(start, pos - start);
        beginValue();
        if (token == "true" || token == "false" || token == "null") {
            emitBytes(token.constData(), token.size());
        } else if (isNonFiniteWord(token)) {
            replaceNumber(token);
        } else {
            bool negativeExponent = false;
            if (!isJsonNumber(token, negativeExponent))
                return false;
            // Short plain numbers always fit; the rest are read to tell.
            bool ok = true;
            if (token.size() > 15 || token.contains('e') || token.contains('E'))
                token.toDouble(&ok);
            if (ok) {
                emitBytes(token.constData(), token.size());
            } else if (negativeExponent) {
                // Too small to tell from 0: it is 0.
                needsRepair = true;
                emitBytes("0", 1);
            } else {
                replaceNumber(token);
            }
        }
        endValue();
        return true;
    }

    // A container that opens at pos beyond the depth records ever reach:
    // passed over whole, strings and all, and left out as null. False when
    // it never closes.
    bool tooDeep(qsizetype &pos)
    {
        beginValue();
        qsizetype depth = 0;
        while (pos < in.size()) {
            const char c = in[pos];
            if (c == '"') {
                ++pos;
                while (pos < in.size() && in[pos] != '"') {
                    if (in[pos] == '\\')
                        ++pos;
                    ++pos;
                }
                if (pos >= in.size())
                    return false;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) {
                    ++pos;
                    break;
                }
            }
            ++pos;
        }
        if (depth != 0)
            return false;
        needsRepair = true;
        emitBytes("null", 4);
        if (writing) {
            if (deepNotes >= kMaxNumberNotes) {
                ++droppedDeepNotes;
            } else {
                ++deepNotes;
                // The record's key, else the key nearest to where it lies.
                QByteArray key = memberKey();
                for (auto frame = stack.rbegin(); key.isEmpty() && frame != stack.rend(); ++frame) {
                    if (!frame->array)
                        key = frame->key;
                }
                noteHere(key.isEmpty()
                             ? QCoreApplication::translate("RecordNotes", "a value nested more than %1 levels deep "
                                                                          "was left out.")
                                   .arg(kMaxDepth)
                             : QCoreApplication::translate("RecordNotes", "a value nested more than %1 levels deep in "
                                                                          "\"%2\" was left out.")
                                   .arg(kMaxDepth)
                                   .arg(QString::fromUtf8(key)));
            }
        }
        endValue();
        return true;
    }

    bool string(qsizetype &pos)
    {
        const qsizetype start = pos++;
        while (pos < in.size() && in[pos] != '"') {
            if (in[pos] == '\\')
                ++pos;
            ++pos;
        }
        if (pos >= in.size())
            return false;
        ++pos;
        const bool isKey = !stack.empty() && !stack.back().array && stack.back().expectKey;
        if (isKey) {
            stack.back().key = in.mid(start + 1, pos - start - 2);
            emitBytes(in.constData() + start, pos - start);
            return true;
        }
        beginValue();
        emitBytes(in.constData() + start, pos - start);
        endValue();
        return true;
    }

    bool scan()
    {
        stack.clear();
        dropUntil = -1;
        qsizetype pos = 0;
        while (pos < in.size()) {
            const char c = in[pos];
            switch (c) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                if (!atCappedLevel())
                    emitBytes(&c, 1);
                ++pos;
                break;
            case '{':
            case '[':
                if (int(stack.size()) >= kMaxDepth) {
                    if (!tooDeep(pos))
                        return false;
                    break;
                }
                openContainer(c == '[');
                ++pos;
                break;
            case '}':
            case ']':
                if (!closeContainer(c == ']'))
                    return false;
                ++pos;
                break;
            case ',':
                if (stack.empty())
                    return false;
                if (!stack.back().array)
                    stack.back().expectKey = true;
                if (!atCappedLevel())
                    emitBytes(&c, 1);
                ++pos;
                break;
            case ':':
                if (stack.empty() || stack.back().array)
                    return false;
                stack.back().expectKey = false;
                emitBytes(&c, 1);
                ++pos;
                break;
            case '"':
                if (!string(pos))
                    return false;
                break;
            default:
                if (!scalar(pos))
                    return false;
                break;
            }
        }
        return stack.empty();
    }
};

} // namespace

RecordNotes::RecordNotes()
    : previous(activeNotes)
{
    activeNotes = this;
}

RecordNotes::~RecordNotes()
{
    activeNotes = previous;
}

RecordNotes *RecordNotes::current()
{
    return activeNotes;
}

void RecordNotes::setRecord(const QString &recordKind, int recordIndex)
{
    kind = recordKind;
    index = recordIndex;
}

void RecordNotes::add(const QString &reason, bool skipped)
{
    RecordNote note;
    note.kind = kind;
    note.index = index;
    note.reason = reason;
    note.skipped = skipped;
    list.append(note);
}

void RecordNotes::add(const RecordNote &note)
{
    list.append(note);
}

void RecordNotes::add(const QList<RecordNote> &more)
{
    list.append(more);
}

int RecordNotes::skippedCount() const
{
    int n = 0;
    for (const RecordNote &note : list)
        n += note.skipped ? 1 : 0;
    return n;
}

void noteRecord(const QString &reason, bool skipped)
{
    if (RecordNotes *notes = RecordNotes::current())
        notes->add(reason, skipped);
}

QString describeNote(const RecordNote &note)
{
    if (note.kind.isEmpty() || note.index < 0)
        return note.reason.isEmpty() ? QString() : note.reason.at(0).toUpper() + note.reason.mid(1);
    return QStringLiteral("%1 %2: %3").arg(labelOf(note.kind)).arg(note.index + 1).arg(note.reason);
}

QStringList describeNotes(const QList<RecordNote> &notes, int shown)
{
    if (shown < 0)
        shown = int(std::min<qsizetype>(notes.size(), std::numeric_limits<int>::max()));
    QStringList lines;
    for (qsizetype i = 0; i < notes.size() && i < shown; ++i)
        lines.append(describeNote(notes.at(i)));
    if (notes.size() > shown)
        lines.append(QCoreApplication::translate("RecordNotes", "... and %1 more").arg(notes.size() - shown));
    return lines;
}

QByteArray salvageRecordsJson(const QByteArray &json, const QString &arrayKind, QList<RecordNote> &notes)
{
    Scanner scanner(json, arrayKind);
    if (!scanner.count() || !scanner.needsRepair)
        return json;
    QByteArray repaired;
    QList<RecordNote> found;
    if (!scanner.write(repaired, found))
        return json;
    notes.append(found);
    return repaired;
}

} // namespace TvxCodec
