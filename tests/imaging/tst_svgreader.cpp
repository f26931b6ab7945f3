/*
 * Checks that SvgReader turns an SVG document into one that needs nothing from outside, and that
 * it returns nothing for input it cannot accept. rewrites_data() pairs documents with byte strings
 * that must remain or vanish; rewrites() sends them through selfContained() both plain and
 * gzipped, and asks QSvgRenderer whether the result still loads. refused_data() lists broken or
 * oversized input, which refused() passes to selfContained() and, through a fixture file, to
 * readFile(), expecting empty results from both.
 */
#include "common/fixturefile.h"
#include "common/testmain.h"

#include "imaging/svgreader.h"

#include <QSvgRenderer>
#include <QTemporaryDir>

#include <zlib.h>

namespace {

// Adding 16 to the window bits makes zlib write a gzip wrapper. A zlib error ends the test program
// through qFatal, so callers do not have to check for a partial result.
QByteArray gzip(const QByteArray &data)
{
    z_stream stream{};
    if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        qFatal("deflateInit2");
    // The bound is asked for after deflateInit2() because it depends on those settings. With that
    // much room one deflate() call can finish, so a result other than Z_STREAM_END is an error.
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))), '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        qFatal("deflate");
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

const QByteArray kOpen = "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                         "width=\"10\" height=\"10\">";

} // namespace

class tst_SvgReader : public QObject
{
    Q_OBJECT

private slots:
    void rewrites_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArrayList>("kept");
        // Builders are turned into plain arrays before they go in a row.
        const auto doc = [](const QByteArray &text) { return text; };
        QTest::addColumn<QByteArrayList>("gone");

        // The prefix is declared after the attribute that uses it, but a namespace declaration
        // holds for its whole tag, so this is still an xlink. The child must go with its image
        // while the sibling rect stays.
        QTest::newRow("image by any prefix")
            << doc(kOpen
                   + "<image a:href=\"/etc/hostname\" xmlns:a=\"http://www.w3.org/1999/xlink\"><desc>d</desc></image>"
                     "<rect width=\"1\" height=\"1\"/></svg>")
            << QByteArrayList{"<rect"} << QByteArrayList{"hostname", "<desc"};
        QTest::newRow("file hidden in an entity")
            << doc("<!DOCTYPE svg [<!ENTITY f \"/etc/hostname\">]>" + kOpen
                   + "<image xlink:href=\"&f;\" width=\"1\" height=\"1\"/></svg>")
            << QByteArrayList{"<svg"} << QByteArrayList{"hostname", "ENTITY", "<image"};
        // The root's namespace exists only through the entity, so it has to be expanded in the
        // output; dropping the reference would leave the root outside SVG.
        QTest::newRow("namespace from an entity, as some editors write it")
            << QByteArray(
                   "<!DOCTYPE svg [<!ENTITY ns \"http://www.w3.org/2000/svg\">]><svg xmlns=\"&ns;\" width=\"4\" "
                   "height=\"4\"><svg:rect xmlns:svg=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/></svg>")
            << QByteArrayList{"xmlns=\"http://www.w3.org/2000/svg\"", "<svg:rect"} << QByteArrayList{"&ns;"};
        QTest::newRow("processing instructions")
            << doc("<?xml-stylesheet href=\"/tmp/a.css\"?>" + kOpen + "<?other x?><style>rect{fill:red}</style></svg>")
            << QByteArrayList{"<style>rect{fill:red}</style>"} << QByteArrayList{"<?xml-stylesheet", "<?other"};
        QTest::newRow("embedded picture and text")
            << doc(kOpen
                   + "<image width=\"1\" height=\"1\" xlink:href=\"data:image/png;base64,AAAA\"/><text>a &amp; "
                     "b<![CDATA[<c>]]></text></svg>")
            << QByteArrayList{"data:image/png;base64,AAAA", "a &amp; b", "<![CDATA[<c>]]>"} << QByteArrayList{};
    }

    void rewrites()
    {
        QFETCH(QByteArray, input);
        QFETCH(QByteArrayList, kept);
        QFETCH(QByteArrayList, gone);
        for (const QByteArray &document : {input, gzip(input)}) {
            const QByteArray out = SvgReader::selfContained(document);
            QVERIFY2(QSvgRenderer(out).isValid(), out.constData());
            for (const QByteArray &text : kept)
                QVERIFY2(out.contains(text), out.constData());
            for (const QByteArray &text : gone)
                QVERIFY2(!out.contains(text), out.constData());
        }
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not closed") << QByteArray(kOpen + "<rect");
        // The gzip trailer takes 8 bytes, so cutting 12 also removes the last 4 bytes of
        // compressed data.
        QTest::newRow("damaged gzip") << gzip(kOpen + "</svg>").chopped(12);
        // 70 MB of spaces in a few hundred KB: more than any drawing, so not inflated.
        QTest::newRow("gzip bomb") << gzip(kOpen + QByteArray(70 * 1024 * 1024, ' ') + "</svg>");
    }

    void refused()
    {
        QFETCH(QByteArray, input);
        QVERIFY(SvgReader::selfContained(input).isEmpty());
        QTemporaryDir dir;
        QVERIFY(SvgReader::readFile(TestSupport::writeFixture(dir, "x.svgz", input)).isEmpty());
    }
};

TAVOLIX_TEST_MAIN(tst_SvgReader)
#include "tst_svgreader.moc"
