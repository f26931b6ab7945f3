// Reading item records that are not all sound: one bad value or one record
// of absurd size must not cost the rest of a board or fragment. The text of
// the records is repaired and capped before it is parsed, the readers clamp
// what they cannot use, and every record that was changed or left out is
// noted, so the user hears which ones and why.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace TvxCodec {

// Points one stroke keeps: far more than a stroke drawn by hand has, few
// enough that a stroke is built, drawn and hit-tested at once. A stored
// stroke with more is thinned evenly over its whole length.
inline constexpr int kMaxStrokePoints = 100000;

// One record that could not be read as it was stored.
struct RecordNote
{
    // The array the record belongs to ("items", "gifs", "texts", "strokes",
    // "shapes", "tables", "groups"); empty for the board as a whole.
    QString kind;
    int index = -1;        // its position in that array
    QString reason;        // what was wrong and what was done, for the user
    bool skipped = false;  // the record gave no item
    bool cutShort = false; // left out because the user cancelled the open, not damaged
};

// While a scope lives it is the active one of the thread that made it: the
// record readers tell it about every record they repair or leave out. Scopes
// nest last in, first out and live on the stack only.
class RecordNotes final
{
public:
    RecordNotes();
    ~RecordNotes();
    RecordNotes(const RecordNotes &) = delete;
    RecordNotes &operator=(const RecordNotes &) = delete;

    static RecordNotes *current();

    // The record the readers are reading now.
    void setRecord(const QString &kind, int index);
    // A note about the current record.
    void add(const QString &reason, bool skipped = false);
    void add(const RecordNote &note);
    void add(const QList<RecordNote> &more);
    const QList<RecordNote> &notes() const { return list; }
    // Records noted as left out.
    int skippedCount() const;

private:
    QList<RecordNote> list;
    QString kind;
    int index = -1;
    RecordNotes *previous = nullptr;
};

// Tells the active scope of this thread, when there is one, about the record
// being read.
void noteRecord(const QString &reason, bool skipped = false);

// What the user reads of one note: "Stroke 4: ..." (records are counted from 1).
QString describeNote(const RecordNote &note);
// The notes as lines: every one of them, or with `shown` at least 0 at most
// that many, then "... and N more".
QStringList describeNotes(const QList<RecordNote> &notes, int shown = -1);

// Repairs the JSON text of item records before it is parsed, where one bad
// value would make the parser refuse all of it, and caps what would otherwise
// be built at any size:
// - a number JSON cannot hold (1e999, NaN, Infinity) becomes null, which the
//   readers take as the key's default; one too small to tell from 0 becomes 0;
// - a stroke keeps at most kMaxStrokePoints points, spread evenly over it.
// `arrayKind` names the records' kind when the text is one array of records
// (a fragment's part); it is empty for a board's manifest, whose top-level
// arrays name their kinds. Notes are appended to `notes`. Text that needs
// nothing, or that is no JSON the repair can follow, comes back unchanged.
QByteArray salvageRecordsJson(const QByteArray &json, const QString &arrayKind, QList<RecordNote> &notes);

} // namespace TvxCodec
