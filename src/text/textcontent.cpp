/*
 * Makes contents out of HTML and compares two contents by their HTML or by their place.
 */
#include "text/textcontent.h"

#include "text/textdocument.h"

TextContent TextContent::fromHtml(const QString &html)
{
    TextContent content;
    content.html = html;
    content.written = true;
    return content;
}

bool TextContent::operator==(const TextContent &other) const
{
    if (written || other.written)
        return written == other.written && html == other.html;
    // Shared pointers compare by address, so two default contents, both null, are equal.
    return place == other.place && document == other.document;
}
