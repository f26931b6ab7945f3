#include "text/steppedlayout.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QEvent>
#include <QTextDocument>
#include <QTextLayout>

// Named, not anonymous: the library is built as a unity build.
namespace SteppedLayoutLocal {

// Holds back the timer events of a document's own layout while it is laid
// out in steps here.
class LayoutTimerHold final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Timer; }
};

} // namespace SteppedLayoutLocal

using namespace SteppedLayoutLocal;

SteppedLayout::SteppedLayout(int longChars, QObject *parent)
    : QObject(parent)
    , longChars(longChars)
{
    timer.setSingleShot(true);
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, &SteppedLayout::step);
}

SteppedLayout::~SteppedLayout()
{
    stop();
}

bool SteppedLayout::isWhole(const QTextDocument *doc) const
{
    if (doc->characterCount() <= longChars)
        return true;
    const QTextBlock last = doc->lastBlock();
    return !last.isValid() || !last.layout() || last.layout()->lineCount() > 0;
}

QTextBlock SteppedLayout::firstBlockNotLaidOut(const QTextDocument *doc)
{
    // The blocks laid out come first: the first without lines, found by
    // halving.
    QTextBlock found = doc->lastBlock();
    int low = 0;
    int high = doc->characterCount() - 1;
    while (low <= high) {
        const QTextBlock block = doc->findBlock(low + (high - low) / 2);
        if (!block.isValid())
            break;
        if (block.layout() && block.layout()->lineCount() > 0) {
            low = block.position() + block.length();
        } else {
            found = block;
            high = block.position() - 1;
        }
    }
    return found;
}

QTextBlock SteppedLayout::lastBlockLaidOut(const QTextDocument *doc) const
{
    if (isWhole(doc))
        return doc->lastBlock();
    return firstBlockNotLaidOut(doc).previous();
}

double SteppedLayout::laidBottom(QTextDocument *doc) const
{
    const QTextBlock laid = lastBlockLaidOut(doc);
    return laid.isValid() ? doc->documentLayout()->blockBoundingRect(laid).bottom() : 0.0;
}

double SteppedLayout::estimatedHeight(QTextDocument *doc, bool wraps, double lineHeight) const
{
    const QTextBlock laid = lastBlockLaidOut(doc);
    if (!laid.isValid())
        return lineHeight;
    const double bottom = doc->documentLayout()->blockBoundingRect(laid).bottom();
    return wraps ? bottom * doc->characterCount() / (laid.position() + laid.length())
                 : bottom * doc->blockCount() / (laid.blockNumber() + 1);
}

void SteppedLayout::anew(QTextDocument *doc, qsizetype incoming)
{
    if (!doc || incoming <= longChars / 4 || doc->characterCount() + incoming <= longChars)
        return;
    // A layout's own hold goes with it; the steps start again when the
    // document is next followed.
    if (target == doc)
        stop();
    doc->setDocumentLayout(nullptr);
}

bool SteppedLayout::follow(QTextDocument *doc)
{
    if (isFollowing() && target == doc)
        return true;
    stop();
    if (!doc || isWhole(doc))
        return false;
    target = doc;
    hold = new LayoutTimerHold(this);
    doc->documentLayout()->installEventFilter(hold);
    timer.start();
    return true;
}

void SteppedLayout::stop()
{
    timer.stop();
    // The hold goes from the layout it was installed on (or went with it).
    delete hold;
    hold = nullptr;
    target = nullptr;
}

bool SteppedLayout::catchUp()
{
    if (!hold || (target && !isWhole(target)))
        return false;
    stop();
    QMetaObject::invokeMethod(this, &SteppedLayout::whole, Qt::QueuedConnection);
    return true;
}

void SteppedLayout::step()
{
    // A document deleted while it was followed leaves nothing to follow.
    if (!target || !hold) {
        stop();
        return;
    }
    QAbstractTextDocumentLayout *layout = target->documentLayout();
    QElapsedTimer spent;
    spent.start();
    for (QTextBlock block = firstBlockNotLaidOut(target); block.isValid() && !isWhole(target); block = block.next()) {
        // Lays the text out up to the block (to the next of the layout's
        // own checkpoints, a few thousand characters at most).
        layout->blockBoundingRect(block);
        if (spent.elapsed() >= kStepMs)
            break;
    }
    if (!isWhole(target)) {
        timer.start();
        return;
    }
    stop();
    emit whole();
}
