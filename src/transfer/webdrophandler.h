// Makes sense of web content that arrives by drag-and-drop or paste: a picture
// dragged out of a browser, a link, an HTML fragment, a list of addresses or
// raw picture data. Finds the first web address of a picture, a local copy
// the browser offers with the drop, and decodes offered picture data within
// the RAM budget. Stateless; everything runs on the calling thread.
#pragma once

#include "imaging/imagedecoder.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>

class QMimeData;

namespace WebDropHandler {

// The browser identity every download sends.
extern const char *const kUserAgent;
// The most redirections a download follows.
inline constexpr int kMaxRedirects = 10;

// The longest text taken for a web address: far beyond any address a
// browser or a server takes, and short enough that a long text pasted or
// dropped is never parsed whole only to find it is no address.
inline constexpr qsizetype kMaxWebAddressLength = 64 * 1024;
// A non-empty address, no longer than kMaxWebAddressLength, that parses
// (tolerantly) into a valid URL with the scheme http or https and a host.
// Nothing else is ever fetched.
bool isValidHttpUrl(const QString &text);
// The picture addresses of the fragment's image tags, in document order.
QStringList extractUrlsFromHtml(const QString &html);
// An attribute's text as the browser reads it: character references
// ("&amp;", "&#38;", "&#x26;", ...) replaced by their characters, in one
// pass, so "&amp;#38;" stays the text "&#38;". A reference that names no
// character stays as it is written.
QString decodeHtmlEntities(const QString &text);
// The first valid web address the data offers, empty when none.
QString extractWebUrl(const QMimeData *mime);
// Whether the data is web content: an address, or picture data of a common
// format.
bool canHandle(const QMimeData *mime);
// The local copy a browser offers (the first URL, when it is an existing
// local file), empty when none.
QString localTempFile(const QMimeData *mime);

// A picture file read with its EXIF orientation applied; null when it cannot
// be read or is refused (refusal tells which).
QImage loadFromFile(const QString &path, ImageDecoder::Refusal *refusal = nullptr);
// Picture bytes of any format the decoder reads, with EXIF orientation
// applied; the size is read first, so a picture over the RAM budget is
// refused before its pixels are allocated.
QImage decodeBytes(const QByteArray &bytes, ImageDecoder::Refusal *refusal = nullptr);

// A picture available without downloading, and the name under which the new
// board item remembers where it came from.
struct LocalImage
{
    QImage image;   // null when nothing was found (or it was refused)
    QString source; // the web address; else the local path; else "(web image)"
    // Set when a picture was found but is over the RAM budget: nothing is to
    // be placed or downloaded.
    ImageDecoder::Refusal refusal = ImageDecoder::Refusal::None;
};
LocalImage extractLocal(const QMimeData *mime);

// The encoded bytes extractLocal would decode first (the local copy's, else
// the first picture data offered) and the source it would name; nothing is
// decoded. Empty bytes when there are none.
struct LocalBytes
{
    QByteArray bytes;
    QString source;
};
LocalBytes localBytes(const QMimeData *mime);

// The most bytes a download may bring; a longer body stops the download.
qint64 maxDownloadBytes();
// Sets another limit (0 or less restores the default).
void setMaxDownloadBytes(qint64 bytes);

// The referer sent with a download: scheme, "://", host and "/".
QString refererFor(const QString &address);

} // namespace WebDropHandler
