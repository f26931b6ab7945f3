// The layout of a long document in steps of about kStepMs, the window
// answering between them: the first layout of a megabyte of text takes the
// better part of a second, that of a table cell full of text a tenth of one.
// Left to itself the document's own layout goes on in steps that double up
// to 200,000 characters, each of which holds the window; while it is
// followed here its own steps are held back.
//
// A text or a cell that shows such a document asks whether it is whole,
// draws only what is laid out meanwhile (laidBottom()) and estimates its
// size from that part; whole() tells when the layout is complete. A change
// that leaves the document long starts with anew(), so that the change
// itself lays nothing out.
//
// Each follows one document at a time. GUI thread, where the layout lives.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTextBlock>
#include <QTimer>

class QTextDocument;

class SteppedLayout final : public QObject
{
    Q_OBJECT

public:
    // A text of more characters than this is laid out in steps: a text
    // box's width takes about this many before its layout holds the window
    // for long; a table cell's narrow lines about an eighth.
    static constexpr int kLongChars = 64 * 1024;
    static constexpr int kLongCellChars = 8 * 1024;
    static constexpr int kStepMs = 8;

    // Lays out documents of more than `longChars` characters in steps.
    explicit SteppedLayout(int longChars, QObject *parent = nullptr);
    ~SteppedLayout() override;

    // Whether the document's layout is whole (always, for a short one). A
    // new layout starts with every block cleared and goes on in the
    // document's order.
    bool isWhole(const QTextDocument *doc) const;
    // The first block without lines (the last block when all have them).
    static QTextBlock firstBlockNotLaidOut(const QTextDocument *doc);
    // The last block with lines; invalid when none has any.
    QTextBlock lastBlockLaidOut(const QTextDocument *doc) const;
    // The bottom of what is laid out, in the document's coordinates.
    double laidBottom(QTextDocument *doc) const;
    // The height of the whole document estimated from what is laid out:
    // lines that wrap fill about as many lines as the characters do, lines
    // that do not are about one a block. `lineHeight` stands in while
    // nothing is laid out.
    double estimatedHeight(QTextDocument *doc, bool wraps, double lineHeight) const;

    // Before a change that leaves `doc` long with `incoming` characters more
    // or less: the document goes without a layout, so the change lays
    // nothing out, and its next layout is made anew (in steps, once
    // followed). A short change, or a document that stays short, keeps its
    // layout: it is laid out where it changes.
    void anew(QTextDocument *doc, qsizetype incoming);

    // Lays `doc` out in steps from now on, unless it is whole; true when
    // steps run (a document followed already goes on).
    bool follow(QTextDocument *doc);
    bool isFollowing() const { return hold != nullptr && target != nullptr; }
    const QTextDocument *followed() const { return target; }
    // Stops following (the document's own layout takes its steps again).
    void stop();
    // When the document followed has become whole by other means (a change
    // laid it out, or left it short): stops following, and whole() comes
    // from the event loop, once the change is over. True then.
    bool catchUp();

signals:
    // The layout followed is whole. Emitted after the step that completed
    // it, or, when something else laid it out, from the event loop.
    void whole();

private:
    void step();

    const int longChars;
    QPointer<QTextDocument> target;
    QObject *hold = nullptr;
    QTimer timer;
};
