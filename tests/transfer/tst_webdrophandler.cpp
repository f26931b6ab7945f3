/*
 * Checks how dropped web content becomes either an address to download or a picture that can be
 * used at once. The first cases take the parts alone: which addresses are accepted, how image tags
 * are read from HTML and how character references are decoded. The later ones put formats into a
 * QMimeData and ask for the winning address, for whether the drop is handled at all, or for a
 * local picture with its source. Nothing is fetched; the input is built in memory or written to a
 * temporary directory.
 */
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "imaging/rambudget.h"
#include "transfer/webdrophandler.h"

#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

using namespace Fixtures;

namespace {

// Gives the text's UTF-16 code units in the machine's byte order, without byte order mark or
// terminator, as the text/x-moz-url rows need them. Two bytes go to each unit, so "Fox" becomes 6
// bytes. The QByteArray copies them and doesn't depend on the string afterwards.
QByteArray utf16(const QString &text)
{
    return QByteArray(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
}

// The cases tell pictures apart by size, so pictures from competing sources are given different
// ones.
QImage solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class tst_WebDropHandler : public QObject
{
    Q_OBJECT

private slots:
    void validAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("http") << "http://example.org/a.png" << true;
        QTest::newRow("https with port") << "https://example.org:8443/x" << true;
        // Schemes are compared without regard to case.
        QTest::newRow("upper-case scheme") << "HTTPS://example.org/x" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("custom scheme") << "tavolix-open://example.org/x" << false;
        QTest::newRow("ftp") << "ftp://example.org/x.png" << false;
        QTest::newRow("data") << "data:image/png;base64,AAAA" << false;
        // The scheme is accepted here, but three slashes in a row leave the host empty.
        QTest::newRow("no host") << "http:///x.png" << false;
        QTest::newRow("empty") << "" << false;
        const QString start = QStringLiteral("https://example.org/");
        // The start is 20 characters long, so padding it with the cap minus 20 gives an address of
        // exactly the cap, which is still accepted; the next row is one character longer and is
        // refused.
        QTest::newRow("at the length cap")
            << start + QString(WebDropHandler::kMaxWebAddressLength - start.size(), QLatin1Char('a')) << true;
        QTest::newRow("beyond the length cap")
            << start + QString(WebDropHandler::kMaxWebAddressLength - start.size() + 1, QLatin1Char('a')) << false;
    }
    void validAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(WebDropHandler::isValidHttpUrl(text), valid);
    }

    void htmlImageTags()
    {
        // Mixes upper and lower case, both kinds of quotes and an src that is not the first
        // attribute. The file address is left out, the others keep their order in the page, and
        // &amp; in the first is decoded to a plain ampersand.
        const QString html =
            QStringLiteral("<p>x</p><IMG class=\"a\" SRC='https://cdn.example.org/p.jpg?w=1&amp;h=2'>"
                           "<img src=\"file:///etc/passwd\"><img alt=x src=\"http://example.org/b.png\">");
        QCOMPARE(WebDropHandler::extractUrlsFromHtml(html),
                 QStringList({QStringLiteral("https://cdn.example.org/p.jpg?w=1&h=2"),
                              QStringLiteral("http://example.org/b.png")}));
    }

    // The drop formats of real browsers, and which address wins.
    // Character references as a page writes them in an attribute, read in
    // one pass; what names no character stays as it is written.
    void characterReferences_data()
    {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("read");
        QTest::newRow("named") << "a=1&amp;b=2&lt;&gt;&quot;&apos;"
                               << "a=1&b=2<>\"'";
        // Decimal 38 and hex 26 are both the ampersand; the x may be of either case, and the
        // leading zero in 039 changes nothing.
        QTest::newRow("decimal and hex") << "a&#38;b&#x26;c&#X26;d&#039;"
                                         << "a&b&c&d'";
        // 128512 is 1F600 in hex, so both references give the same character, which takes two
        // UTF-16 units in a QString. The expected text therefore holds it twice.
        QTest::newRow("beyond the basic plane")
            << "&#128512;&#x1F600;" << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(2);
        // The output is not read again: &amp;#38; becomes &#38; and stops there, where a second
        // pass would turn it into a bare ampersand.
        QTest::newRow("one pass") << "&amp;#38; &amp;amp;"
                                  << "&#38; &amp;";
        // Zero, the lone surrogate D800 and 1114112, one past the last code point 10FFFF, name no
        // character. A known name without its semicolon stays as it is too.
        QTest::newRow("not references") << "&; &#; &#x; &#0; &#xD800; &#1114112; &nope; & plain &amp"
                                        << "&; &#; &#x; &#0; &#xD800; &#1114112; &nope; & plain &amp";
        // The number has to be valid to its end: a hex digit in a decimal reference or a G in a
        // hex one leaves the whole reference as written, not decoded up to the bad digit.
        QTest::newRow("digits only") << "&#3a8; &#x2G;"
                                     << "&#3a8; &#x2G;";
        // There is a semicolon, but the text up to it is no known name, so the ampersand stays.
        QTest::newRow("semicolon far off") << "&amp and then;"
                                           << "&amp and then;";
    }
    void characterReferences()
    {
        QFETCH(QString, written);
        QFETCH(QString, read);
        QCOMPARE(WebDropHandler::decodeHtmlEntities(written), read);
    }

    void browserDrops_data()
    {
        QTest::addColumn<QStringList>("formats");
        // Runs parallel to the formats: the payload at an index belongs to the format at the same
        // index.
        QTest::addColumn<QList<QByteArray>>("payloads");
        QTest::addColumn<QString>("expected");
        const QByteArray html = "<meta charset='utf-8'><img src=\"https://img.example.org/chromium.png\" alt=\"\">";
        // This format holds the address on its first line and the title on the second. Each of the
        // four formats carries a different address, so the result shows which one was taken.
        QTest::newRow("firefox moz-url wins")
            << QStringList{"text/x-moz-url", "text/html", "text/plain", "text/uri-list"}
            << QList<QByteArray>{utf16("https://images.example.org/fox.jpg\nFox"), html,
                                 "https://other.example.org/plain", "https://other.example.org/list"}
            << "https://images.example.org/fox.jpg";
        // An address that can't be downloaded does not end the search; the next format gets its
        // turn.
        QTest::newRow("moz-url with data address skipped")
            << QStringList{"text/x-moz-url", "text/html"}
            << QList<QByteArray>{utf16("data:image/png;base64,AAAA\ninline"), html}
            << "https://img.example.org/chromium.png";
        QTest::newRow("chromium html img")
            << QStringList{"text/html"} << QList<QByteArray>{html} << "https://img.example.org/chromium.png";
        // The comment line is passed over and the CRLF does not become part of the address.
        QTest::newRow("uri-list with comment")
            << QStringList{"text/uri-list"}
            << QList<QByteArray>{"# dragged from a page\r\nhttps://example.org/one.gif\r\n"}
            << "https://example.org/one.gif";
        // White space around the address is trimmed.
        QTest::newRow("plain text address")
            << QStringList{"text/plain"} << QList<QByteArray>{"  http://example.org/t.webp \n"}
            << "http://example.org/t.webp";
        // An empty result stands for no usable address, and the test then expects the drop to be
        // refused.
        QTest::newRow("file address only")
            << QStringList{"text/uri-list"} << QList<QByteArray>{"file:///tmp/a.png\r\n"} << "";
        QTest::newRow("custom scheme only")
            << QStringList{"text/plain"} << QList<QByteArray>{"tavolix-open://example.org/a.png"} << "";
        // A long text that starts with an address is a text, whatever QUrl
        // would make of it whole.
        QTest::newRow("long text starting with an address")
            << QStringList{"text/plain"}
            << QList<QByteArray>{"https://example.org/a.png " + QByteArray("more words ").repeated(8000)} << "";
    }
    void browserDrops()
    {
        QFETCH(QStringList, formats);
        QFETCH(QList<QByteArray>, payloads);
        QFETCH(QString, expected);
        QMimeData mime;
        for (int i = 0; i < formats.size(); ++i)
            mime.setData(formats[i], payloads[i]);
        QCOMPARE(WebDropHandler::extractWebUrl(&mime), expected);
        // None of the rows carries image data, so the drop may be handled exactly when an address
        // was found.
        QCOMPARE(WebDropHandler::canHandle(&mime), !expected.isEmpty());
    }

    void fileUrlsAreNotWebContent()
    {
        QMimeData mime;
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/a.png"))});
        QVERIFY(!WebDropHandler::canHandle(&mime));
        // The file address is still there; the added image data alone turns the answer around.
        mime.setData(QStringLiteral("image/bmp"), encoded(solid(2, 2, Qt::red), "bmp"));
        QVERIFY(WebDropHandler::canHandle(&mime));
    }

    void refererKeepsSchemeAndHostOnly()
    {
        // User name, password, port, path and query are dropped, and the host comes out in lower
        // case with a single slash after it.
        QCOMPARE(WebDropHandler::refererFor(QStringLiteral("https://user:pw@Example.org:8443/a/b.png?x=1")),
                 QStringLiteral("https://example.org/"));
    }

    void localCopyWinsOverData()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("copy.png"));
        QVERIFY(solid(6, 4, Qt::green).save(path));
        QMimeData mime;
        // setUrls() fills text/uri-list, so the address set next under text/x-moz-url stands
        // beside it and does not replace it.
        mime.setUrls({QUrl::fromLocalFile(path)});
        mime.setData(QStringLiteral("text/x-moz-url"), utf16(QStringLiteral("https://example.org/page.png")));
        mime.setData(QStringLiteral("image/png"), encoded(solid(3, 3, Qt::red), "png"));
        const WebDropHandler::LocalImage local = WebDropHandler::extractLocal(&mime);
        // 6 by 4 is the file's size and 3 by 3 that of the image data, so the size shows which was
        // used. The source is still the web address, not the path of the local copy.
        QCOMPARE(local.image.size(), QSize(6, 4));
        QCOMPARE(local.source, QStringLiteral("https://example.org/page.png"));

        QMimeData dataOnly;
        dataOnly.setData(QStringLiteral("image/png"), encoded(solid(3, 3, Qt::red), "png"));
        const WebDropHandler::LocalImage fromData = WebDropHandler::extractLocal(&dataOnly);
        QCOMPARE(fromData.image.size(), QSize(3, 3));
        // With no address in the drop, a fixed text takes the place of the source.
        QCOMPARE(fromData.source, QStringLiteral("(web image)"));
    }

    // A tiny PNG that announces a huge picture is refused from its header;
    // a local copy of that size too. So is one whose decoding takes more than
    // the budget although its finished pixels would fit.
    void oversizedPictureRefusedBeforeDecoding_data()
    {
        QTest::addColumn<QByteArray>("huge");
        // At 4 bytes a pixel, 200000 by 200000 would take 160 GB, while the data itself is little
        // more than a header.
        QTest::newRow("huge picture") << pngHeaderOnly(200000, 200000);
        // The side is worked out from the current budget, so the row stays just as meaningful when
        // that budget differs.
        const quint32 side = greyOverBudgetSide(maxInRamSourceBytes());
        QTest::newRow("grey, converted copy over the budget") << pngHeaderOnly(side, side, 8, 0);
    }
    void oversizedPictureRefusedBeforeDecoding()
    {
        QFETCH(QByteArray, huge);
        QMimeData mime;
        mime.setData(QStringLiteral("image/png"), huge);
        WebDropHandler::LocalImage local = WebDropHandler::extractLocal(&mime);
        QVERIFY(local.image.isNull());
        // A null image alone could also mean that decoding failed; the refusal shows that the size
        // was the reason.
        QCOMPARE(local.refusal, ImageDecoder::Refusal::OverBudget);

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("huge.png"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(huge);
        // Closing flushes the buffered bytes, so the file is complete on disk before
        // extractLocal() opens it by its path.
        file.close();
        QMimeData withFile;
        withFile.setUrls({QUrl::fromLocalFile(path)});
        local = WebDropHandler::extractLocal(&withFile);
        QVERIFY(local.image.isNull());
        QCOMPARE(local.refusal, ImageDecoder::Refusal::OverBudget);
    }
};

TAVOLIX_TEST_MAIN(tst_WebDropHandler)
#include "tst_webdrophandler.moc"
