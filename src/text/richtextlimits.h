// Bounds on rich text that arrives from outside the program: a board file, a
// copied fragment, the clipboard, a BeeRef board. Qt's HTML reader takes time
// with how deeply elements nest (thousands of nested elements take seconds to
// read and can overflow the stack) and with the text's length; its layout
// with how deeply tables nest, how many cells they hold, how long a word or
// a cluster of marks runs and how large the lengths of the formats are.
//
// So each text is judged twice: the markup, as cheaply as Qt's reader would
// read it, only for what the reading itself costs (length, nesting, cells);
// then what Qt made of it, in a document that nothing lays out, for what the
// layout costs: its tables, cells and text, and every length of every format
// it holds (entities decoded and style sheets applied, whatever way the
// markup wrote them). Text within the bounds keeps its formatting, its
// lengths set within theirs; anything beyond them is read as its plain text
// (no formatting), cut at a length that lays out quickly, and the reader
// tells the user.
//
// The bounds lie far beyond what the program itself writes (its HTML nests
// a few levels; a table in a cell adds a handful), and at each of them Qt
// reads and lays out the text in well under a second.
#pragma once

#include <QString>

class QTextDocument;

namespace RichTextLimits {

// Elements open inside each other at one point of the text.
inline constexpr int kMaxNesting = 128;
// Tables inside tables (the outermost counts as one).
inline constexpr int kMaxTableNesting = 4;
// Qt's reader takes time for every element in proportion to how deeply it
// lies: the sum of the depths of all elements bounds that work (a text as
// this program writes it, a few levels deep, stays far below it at the
// length bound).
inline constexpr qint64 kMaxNestingWork = 4'000'000;
// Characters in one run without a place to break a line (no white space; the
// ideographic scripts, which break anywhere, do not count). Qt breaks such a
// run into lines letter by letter, at a cost that grows with the square of
// its length: a 64K-character word takes seconds in a table cell. Beyond it
// the plain text stands in, with the run broken into lines of this length.
inline constexpr qsizetype kMaxUnbrokenRun = 2048;
// Characters joined to the one before them (combining marks, zero-width
// joiners) in one cluster. The layout shapes a cluster as one piece, at a
// cost that grows faster than its length: 2,048 marks on one letter take
// tens of milliseconds, and a text of them seconds. Far beyond any script's
// stacks; beyond it the plain text stands in, the marks past it left out.
inline constexpr qsizetype kMaxClusterMarks = 32;
// Pictures in one text or cell. Qt's reader takes time for each with the
// number before it (8,000 take seconds to read).
inline constexpr qsizetype kMaxPictures = 1000;
// Table cells in one text or cell (a pasted table's own grid has its own
// cap, the table's).
inline constexpr qsizetype kMaxInnerCells = 5000;

// Lengths Qt's layout takes from the text, in pixels or points. Far beyond
// them the layout cost grows with the length itself (a cell padding of
// 10^11 pixels never finishes); well within them it does not matter, and
// the program writes nothing near them. A length beyond its bound is set to
// the bound.
// Paddings, spacings, margins, borders, indents and letter or word spacing.
inline constexpr double kMaxGap = 1000.0;
// Widths and heights (tables, frames, cells, pictures, fixed line heights).
inline constexpr double kMaxExtent = 20000.0;
// Widths given as a share of the page, and proportional line heights.
inline constexpr double kMaxPercent = 1000.0;
// Font sizes.
inline constexpr double kMaxFontSize = 1000.0;
// Indent steps of paragraphs and lists (each one is the indent width).
inline constexpr int kMaxIndentSteps = 25;
// Characters of the text before and after a list item's number: the layout
// measures the number with them for every item of the list.
inline constexpr qsizetype kMaxListAffix = 64;

// What a text had beyond the length bounds, for the notice.
enum BoundedLength : unsigned {
    Paddings = 1u << 0,
    Spacings = 1u << 1,
    Margins = 1u << 2,
    Indents = 1u << 3,
    WidthsAndHeights = 1u << 4,
    Borders = 1u << 5,
    LineHeights = 1u << 6,
    FontSizes = 1u << 7,
    LetterSpacings = 1u << 8,
    ListNumbering = 1u << 9,
};
// Sets every length of `doc` that lies beyond its bound to the bound (and a
// length that is not a number to 0), and cuts list numbers' texts to theirs;
// returns what it reduced. Meant for a
// document nothing has laid out yet: the layout of the lengths it reduces is
// what never finishes.
unsigned boundLengths(QTextDocument *doc);

// Size bounds: characters of the HTML, characters of the plain text that
// stands in for HTML beyond the bounds (or that arrives as plain text), and
// table cells in the HTML.
struct Lengths
{
    qsizetype html;
    qsizetype plain;
    qsizetype cells = kMaxInnerCells;
};
// One text item (a dropped text file of up to 1 MB fits).
inline constexpr Lengths kText{4 * 1024 * 1024, 1024 * 1024};
// One table cell.
inline constexpr Lengths kCell{256 * 1024, 64 * 1024};
// All cells of one table together, as stored or pasted. A stored cell's HTML
// carries several hundred characters of document header and styles however
// little it holds, so each stored cell counts only beyond this allowance
// (a full grid of short cells as this program saves it stays far below).
inline constexpr qsizetype kTableHtml = 16 * 1024 * 1024;
inline constexpr qsizetype kStoredCellAllowance = 1024;

// What a look at the markup found, read as Qt's reader reads tags (white
// space after '<', names in quotes or entities, the content of scripts and
// styles), without any Qt parsing. Guards the reading itself: what the
// layout will meet is judged on the document read (see loadHtml()).
struct Shape
{
    int nesting = 0;      // deepest element nesting seen (stops counting past the cap)
    int tableNesting = 0; // deepest table nesting seen
    qsizetype cells = 0;  // table cells seen
    qsizetype pictures = 0; // <img> elements seen
    qint64 work = 0;      // sum of the depths of the elements seen
    qsizetype longestRun = 0; // longest text run without a line break opportunity
    qsizetype length = 0;     // characters, each entity counting as the one it stands for
    bool withinLimits(qsizetype length, const Lengths &limits) const;
};
Shape measure(const QString &html);

// The text as a reader should take it: `html` when it is within the bounds,
// otherwise `plain` holds its text without markup, cut to the plain bound.
struct Reading
{
    QString html;
    QString plain;
    bool asPlain = false;
    bool reduced = false; // formatting or text was left out
};
Reading read(const QString &html, const Lengths &limits);
// Gives `doc` the HTML when it is within the bounds and returns true.
// Otherwise returns false with the text's plain form in `plain`, for the
// caller to set in its own style; `doc` is then left empty. The HTML is read
// first where nothing lays it out (into `doc` itself while it has no layout,
// else into a scratch document), and judged there: tables nested deeper
// than kMaxTableNesting, more cells than the bound, runs or clusters beyond
// theirs count as beyond the bounds. Every length of every format it holds
// is set within its bound before anything lays it out (see boundLengths());
// what was reduced goes to `*boundedKinds` when given (a reader on a worker
// thread hands it to the GUI thread's tally), else straight to this
// thread's tally.
bool loadHtml(QTextDocument *doc, const QString &html, const Lengths &limits, QString &plain,
              unsigned *boundedKinds = nullptr);
// Plain text from outside, cut to the bound, with runs longer than
// kMaxUnbrokenRun broken into lines and marks beyond kMaxClusterMarks on one
// character left out; `reduced` tells whether it was changed.
QString capPlain(const QString &text, const Lengths &limits, bool *reduced = nullptr);

// The text of HTML without its markup: line breaks for paragraphs, rows,
// list items and <br>, tabs between cells, entities decoded, scripts and
// styles left out. Linear in the input's length, whatever its nesting.
QString plainTextOf(const QString &html);

// Counts the texts that readers reduced on this thread while it lives, so a
// load or a paste can say how many it had to simplify. Tallies nest; each
// counts what happened during its own lifetime.
class Tally
{
public:
    Tally();
    ~Tally();
    Tally(const Tally &) = delete;
    Tally &operator=(const Tally &) = delete;
    // Texts that keep only their plain text.
    int count() const { return reducedTexts; }
    // Texts that keep their formatting with some lengths reduced, and which.
    int boundedCount() const { return boundedTexts; }
    unsigned boundedKinds() const { return kinds; }
    bool any() const { return reducedTexts > 0 || boundedTexts > 0; }

private:
    friend void noteReduced();
    friend void noteBounded(unsigned kinds);
    Tally *outer;
    int reducedTexts = 0;
    int boundedTexts = 0;
    unsigned kinds = 0;
};
// Called by the readers for each text they reduced to its plain text.
void noteReduced();
// Called by the readers for each text whose lengths they reduced (`kinds`
// from boundLengths(); nothing is counted for 0).
void noteBounded(unsigned kinds);

// The notice for `count` texts reduced to their plain text and `bounded`
// texts with lengths reduced (`kinds` saying which); empty for none.
QString notice(int count, int bounded = 0, unsigned kinds = 0);
inline QString notice(const Tally &tally)
{
    return notice(tally.count(), tally.boundedCount(), tally.boundedKinds());
}

} // namespace RichTextLimits
