// What a text item holds at one moment, as its undo steps keep it: cheap to
// take and to keep whatever the text's length.
//
// A short text is kept as its HTML. A long one is not: a megabyte of text
// takes the better part of a second to write out as HTML and several to read
// back, each holding the window. It is kept as a place in its document's own
// edit history instead (every change of a text's document is recorded there,
// a typed letter as a pasted megabyte), and brought back by taking the
// document back or forth to that place, at the cost of the changes in
// between. A document the text has left since (for another document read
// from HTML) stays as it was, kept alive by the contents that name it, and
// the text takes it back.
//
// MovableTextItem::content() takes one, MovableTextItem::restore() brings it
// back. GUI thread, like the text.
#pragma once

#include <QString>

#include <memory>

class TextDocument;

class TextContent
{
public:
    TextContent() = default;
    // A content given as HTML (what the format bar and reloads record).
    static TextContent fromHtml(const QString &html);

    // Equal HTML, or the same place in the same history. A short text and a
    // long one are never equal; two places are equal only when the text did
    // not change between them (a letter typed and taken back again makes
    // two places).
    bool operator==(const TextContent &other) const;
    bool operator!=(const TextContent &other) const { return !(*this == other); }

    // Whether it is kept as its HTML.
    bool isWritten() const { return written; }

    // A place in a document's edit history: where its mark stands in the
    // document's undo stack, and the text there. The document owns the mark
    // and drops it with its history (a change made after an undo drops what
    // was undone); the place is then gone.
    struct Place
    {
        bool alive = true;
        int index = 0;
        QString plain;
        int characters = 0;
    };

private:
    friend class MovableTextItem;
    QString html;
    bool written = false;
    std::shared_ptr<TextDocument> document;
    std::shared_ptr<Place> place;
};
