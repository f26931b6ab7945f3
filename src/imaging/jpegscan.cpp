/*
 * Walks a JPEG's markers through a small buffered reader and sorts the data by two facts: whether
 * scan data was seen and whether the end marker came. The overloads for bytes and for a path both
 * hand over to the device version. Its outer loop steps over length-prefixed segments, and a scan
 * header leads into an inner loop that searches the entropy-coded bytes for the next real marker.
 * Both loops share one reader position and one scan-data flag, so bytes have to be consumed
 * strictly in file order.
 */
#include "imaging/jpegscan.h"

#include <QBuffer>
#include <QFile>

#include <cstring>

namespace {

constexpr qint64 kJpegScanChunk = 64 * 1024;

// Buffered reading with cheap skips (segments are skipped by seeking).
class JpegByteReader
{
public:
    explicit JpegByteReader(QIODevice &device)
        : dev(device)
    {}

    // The next byte, or -1 at the end.
    int next()
    {
        if (pos == buf.size() && !refill())
            return -1;
        // The cast keeps a 0xFF byte at 255; read as a signed char it would be -1 and look like
        // the end of the data.
        return quint8(buf[pos++]);
    }

    bool skip(qint64 n)
    {
        const qint64 inBuffer = buf.size() - pos;
        if (n <= inBuffer) {
            pos += n;
            return true;
        }
        n -= inBuffer;
        pos = buf.size();
        if (dev.isSequential()) {
            while (n > 0) {
                if (!refill())
                    return false;
                const qint64 step = std::min<qint64>(n, buf.size());
                pos = step;
                n -= step;
            }
            return true;
        }
        // The device already stands behind the buffered bytes, so only the remainder is added:
        // with 64 KiB read and 10 bytes used, skipping 65533 takes 65526 from the buffer and seeks
        // to 65543. The size is compared first because a file can accept a seek past its end,
        // which would hide a segment that is cut short.
        const qint64 target = dev.pos() + n;
        if (target > dev.size())
            return false;
        return dev.seek(target);
    }

    // Moves to just after the next 0xFF byte; false at the end.
    bool findFF()
    {
        for (;;) {
            const qsizetype left = buf.size() - pos;
            if (left > 0) {
                const void *hit = std::memchr(buf.constData() + pos, 0xFF, size_t(left));
                if (hit) {
                    pos = static_cast<const char *>(hit) - buf.constData() + 1;
                    return true;
                }
                pos = buf.size();
            }
            if (!refill())
                return false;
        }
    }

private:
    bool refill()
    {
        buf = dev.read(kJpegScanChunk);
        pos = 0;
        return !buf.isEmpty();
    }

    // Its position is the end of buf, not the byte at pos, so skip() has to use up the buffer
    // before it seeks.
    QIODevice &dev;
    QByteArray buf;
    qsizetype pos = 0;
};

bool isStandaloneJpegMarker(int marker)
{
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

} // namespace

namespace JpegScan {

Content scan(QIODevice &device)
{
    JpegByteReader in(device);
    if (in.next() != 0xFF || in.next() != 0xD8)
        return Content::NotJpeg;
    // Set once and never cleared: a later scan without data does not undo an earlier one that had
    // some.
    bool sawScanData = false;
    for (;;) {
        // Bytes between segments that are not a marker are skipped, as the
        // decoder does.
        if (!in.findFF())
            return sawScanData ? Content::Truncated : Content::NoPictureData;
        int marker = in.next();
        while (marker == 0xFF) // fill bytes
            marker = in.next();
        if (marker < 0)
            return sawScanData ? Content::Truncated : Content::NoPictureData;
        if (marker == 0x00 || isStandaloneJpegMarker(marker))
            continue;
        if (marker == 0xD9)
            return sawScanData ? Content::Complete : Content::NoPictureData;
        const int hi = in.next();
        const int lo = in.next();
        if (hi < 0 || lo < 0)
            return sawScanData ? Content::Truncated : Content::NoPictureData;
        // The length counts its own two bytes: 0x00 0x10 means 16, so 14 more are skipped. Below 2
        // it cannot be valid and the walk ends.
        const int length = (hi << 8) | lo;
        if (length < 2 || !in.skip(length - 2))
            return sawScanData ? Content::Truncated : Content::NoPictureData;
        if (marker != 0xDA)
            continue;
        // Entropy-coded data follows a scan header up to the next marker
        // other than a stuffed 0xFF00 or a restart marker.
        for (;;) {
            // Looking at one byte first tells an empty scan from a filled one: in a picture's
            // first scan, FF D9 straight after the header gives NoPictureData, while 5A FF D9
            // gives Complete.
            const int first = in.next();
            if (first < 0)
                return sawScanData ? Content::Truncated : Content::NoPictureData;
            if (first != 0xFF) {
                sawScanData = true;
                if (!in.findFF())
                    return Content::Truncated;
            }
            int b = in.next();
            while (b == 0xFF)
                b = in.next();
            if (b < 0)
                return sawScanData ? Content::Truncated : Content::NoPictureData;
            if (b == 0x00 || (b >= 0xD0 && b <= 0xD7)) {
                sawScanData = true;
                continue;
            }
            if (b == 0xD9)
                return sawScanData ? Content::Complete : Content::NoPictureData;
            // Another segment (a progressive picture's next tables or scan):
            // read it as the marker loop would.
            const int h = in.next();
            const int l = in.next();
            if (h < 0 || l < 0)
                return sawScanData ? Content::Truncated : Content::NoPictureData;
            const int len = (h << 8) | l;
            if (len < 2 || !in.skip(len - 2))
                return sawScanData ? Content::Truncated : Content::NoPictureData;
            // After another scan header its data follows directly, so this loop simply goes on.
            if (b != 0xDA)
                break; // back to the marker loop
        }
    }
}

Content scan(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return Content::NotJpeg;
    return scan(buffer);
}

Content scanFile(const QString &path)
{
    QFile file(path);
    // peek() leaves the position at 0, so scan() still finds the two start bytes it reads itself.
    if (!file.open(QIODevice::ReadOnly) || file.peek(2) != QByteArray("\xff\xd8", 2))
        return Content::NotJpeg;
    return scan(file);
}

} // namespace JpegScan
