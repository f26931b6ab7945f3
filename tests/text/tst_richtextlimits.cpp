// The look at rich text before Qt reads it: how deeply markup nests as Qt's
// reader would nest it, the plain text that stands in beyond the bounds, and
// documents given text just over each bound.
#include "common/deadline.h"
#include "common/testmain.h"
#include "text/movabletextitem.h"
#include "text/richtextlimits.h"
#include "text/tableitem.h"
#include "text/textdocument.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QTextFrame>
#include <QUrl>

#include <memory>
#include <tuple>

namespace {

QString nested(const QString &open, int depth, const QString &inner = QStringLiteral("x"))
{
    return open.repeated(depth) + inner;
}

} // namespace

class tst_RichTextLimits : public QObject
{
    Q_OBJECT

private slots:
    void nestingAsQtReadsIt_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<int>("nesting");
        QTest::addColumn<int>("tables");
        QTest::addColumn<bool>("within");

        MovableTextItem written{QString()};
        written.setHtml(QStringLiteral("<p><b>bold</b> and <i>italic</i></p><ul><li>one</li><li>two</li></ul>"));
        QTest::newRow("what this program writes") << written.html() << 4 << 0 << true;
        QTest::newRow("nesting at the bound") << nested("<div>", RichTextLimits::kMaxNesting) << 128 << 0 << true;
        QTest::newRow("one level more") << nested("<div>", RichTextLimits::kMaxNesting + 1) << 129 << 0 << false;
        QTest::newRow("closed again") << QString(QStringLiteral("<div>").repeated(100) + "x"
                                                 + QStringLiteral("</div>").repeated(100))
                                             .repeated(50)
                                      << 100 << 0 << true;
        // An end tag closes what was opened inside it; a stray one is ignored.
        QTest::newRow("end tag closes inner ones") << QStringLiteral("<b><i>x</b>").repeated(1000) << 2 << 0 << true;
        QTest::newRow("stray end tags") << QStringLiteral("<span>x</b>").repeated(200) << 129 << 0 << false;
        // Paragraphs, items, cells and rows end where the next one starts.
        QTest::newRow("unclosed paragraphs") << QStringLiteral("<p>x").repeated(5000) << 1 << 0 << true;
        QTest::newRow("unclosed items") << "<ul>" + QStringLiteral("<li>x").repeated(5000) << 2 << 0 << true;
        QTest::newRow("unclosed rows and cells")
            << "<table>" + QStringLiteral("<tr><td>a<td>b").repeated(1000) << 3 << 1 << true;
        // Inline elements and lists do not end one another.
        QTest::newRow("unclosed bold") << QStringLiteral("<b>x").repeated(200) << 129 << 0 << false;
        QTest::newRow("lists in items") << QStringLiteral("<ul><li>x").repeated(100) << 129 << 0 << false;
        QTest::newRow("self-closed inline") << QStringLiteral("<i/>x").repeated(200) << 129 << 0 << false;
        QTest::newRow("void elements") << QStringLiteral("<br><img src=a><hr/>").repeated(1000) << 0 << 0 << true;
        // Runs without a line break: a word at the bound, one letter more
        // (across inline markup), and ideographs, which break anywhere.
        QTest::newRow("word at the bound")
            << QString(RichTextLimits::kMaxUnbrokenRun, QLatin1Char('a')) << 0 << 0 << true;
        QTest::newRow("word one letter longer")
            << "<b>" + QString(1000, QLatin1Char('a')) + "</b><i>" + QString(1049, QLatin1Char('a')) + "</i>" << 1 << 0
            << false;
        QTest::newRow("words in paragraphs")
            << QString("<p>" + QString(2000, QLatin1Char('a')) + "</p>").repeated(10) << 1 << 0 << true;
        QTest::newRow("ideographs") << QString(100000, QChar(0x4E00)) << 0 << 0 << true;
        // Entities count as the character they stand for; a bare '&' as one.
        QTest::newRow("escaped run at the bound")
            << QStringLiteral("&amp;").repeated(RichTextLimits::kMaxUnbrokenRun) << 0 << 0 << true;
        QTest::newRow("escaped run one longer")
            << QStringLiteral("&lt;").repeated(RichTextLimits::kMaxUnbrokenRun) + "&#65;" << 0 << 0 << false;
        QTest::newRow("escaped spaces break runs")
            << QString(QString(2000, QLatin1Char('a')) + "&#32;").repeated(10) << 0 << 0 << true;
        QTest::newRow("bare ampersands") << QString(RichTextLimits::kMaxUnbrokenRun + 1, QLatin1Char('&')) << 0 << 0
                                         << false;
        // Tables: the bound on tables in tables, and tables Qt nests although
        // the markup does not (a table straight in a row).
        QTest::newRow("tables at the bound")
            << nested("<table><tr><td>", RichTextLimits::kMaxTableNesting) << 12 << 4 << true;
        QTest::newRow("one table more") << nested("<table><tr><td>", RichTextLimits::kMaxTableNesting + 1) << 13 << 5
                                        << false;
        QTest::newRow("tables straight in a row")
            << "<table><tr>" + QStringLiteral("<table><tr><td>x</td></tr></table>").repeated(10) << 5 << 5 << false;
        // Markup in comments and quoted attributes is text; in scripts and
        // styles Qt's reader reads it as elements (hidden, but nested all
        // the same).
        QTest::newRow("comments and quoted attributes")
            << "<!-- " + QStringLiteral("<div>").repeated(500) + " --><p title=\"<div><div>\" alt='<b>'>x</p>" << 1 << 0
            << true;
        QTest::newRow("elements in a script")
            << "<script>" + QStringLiteral("<div>").repeated(500) + "</script>" << 129 << 0 << false;
        QTest::newRow("elements in a style")
            << "<style>" + QStringLiteral("<b>").repeated(500) + "</style>" << 129 << 0 << false;
        // Tags as Qt's reader reads them: white space after '<', names in
        // quotes or written with entities, a quote inside a word, and a
        // '<' that starts a new tag inside one.
        QTest::newRow("space after <") << nested("< table>< tr>< td>", RichTextLimits::kMaxTableNesting + 1) << 13 << 5
                                       << false;
        QTest::newRow("name in entities")
            << nested("<&#116;able><tr><td>", RichTextLimits::kMaxTableNesting + 1) << 13 << 5 << false;
        QTest::newRow("name in quotes") << nested("<\"table\"><tr><td>", RichTextLimits::kMaxTableNesting + 1) << 13
                                        << 5 << false;
        QTest::newRow("quote inside a word")
            << "<b x'>" + nested("<table><tr><td>", RichTextLimits::kMaxTableNesting + 1) + "'" << 14 << 5 << false;
        QTest::newRow("tag inside a tag")
            << nested("<b <table><tr><td>", RichTextLimits::kMaxTableNesting + 1) << 18 << 5 << false;
        QTest::newRow("closing tag with a space") << QStringLiteral("<b>x</ b>").repeated(200) << 129 << 0 << false;
        // Elements HTML calls void hold what follows them in Qt's reader.
        QTest::newRow("unclosed links") << QStringLiteral("<link rel=a>").repeated(200) << 129 << 0 << false;
        QTest::newRow("unclosed inputs") << QStringLiteral("<input>").repeated(200) << 129 << 0 << false;
        QTest::newRow("pictures at the bound")
            << QStringLiteral("<img src=a>").repeated(RichTextLimits::kMaxPictures) << 0 << 0 << true;
        QTest::newRow("one picture more")
            << QStringLiteral("<img src=a>").repeated(RichTextLimits::kMaxPictures + 1) << 0 << 0 << false;
    }

    void nestingAsQtReadsIt()
    {
        QFETCH(QString, html);
        QFETCH(int, nesting);
        QFETCH(int, tables);
        QFETCH(bool, within);
        const RichTextLimits::Shape shape = RichTextLimits::measure(html);
        QCOMPARE(shape.nesting, nesting);
        QCOMPARE(shape.tableNesting, tables);
        QCOMPARE(shape.withinLimits(html.size(), RichTextLimits::kText), within);
    }

    void plainTextStandsIn_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("plain");
        QTest::newRow("paragraphs and breaks") << "<p>one  two</p><p>three<br>four</p>"
                                               << "one two\nthree\nfour";
        QTest::newRow("cells and rows") << "<table><tr><td>a</td><td> b </td></tr><tr><td>c</td></tr></table>"
                                        << "a\tb\nc";
        QTest::newRow("entities") << "&lt;b&gt; &amp; &quot;q&quot; &#65;&#x42; &nbsp;&bogus; & x"
                                  << QStringLiteral("<b> & \"q\" AB \u00a0&bogus; & x");
        QTest::newRow("hidden parts") << "<head><title>t</title><style>p{}</style></head><script>s()</script>text"
                                      << "text";
        QTest::newRow("deep markup") << nested("<div>", 5000, "deep") << "deep";
    }

    void plainTextStandsIn()
    {
        QFETCH(QString, html);
        QFETCH(QString, plain);
        QCOMPARE(RichTextLimits::plainTextOf(html), plain);
    }

    // Just over each bound the document gets the plain text at once, and
    // never holds the nesting that takes Qt's layout down.
    void documentsBeyondTheBoundsGetPlainText_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<QString>("plain");
        QTest::newRow("5,000 nested tables") << nested("<table><tr><td>", 5000, "t") << "t";
        QTest::newRow("tables straight in rows")
            << "<table><tr>" + QStringLiteral("<table><tr><td>x</td></tr></table>").repeated(3000)
            << QStringLiteral("x\n").repeated(2999) + "x";
        QTest::newRow("100,000 nested bold") << nested("<b>", 100000, "b") << "b";
        QTest::newRow("50,000 nested divisions") << nested("<div>", 50000, "d") << "d";
        QTest::newRow("too long") << "<p>" + QString(RichTextLimits::kCell.html, QLatin1Char('w')) + " w</p>"
                                  << QString(QString(2048, QLatin1Char('w')) + QLatin1Char('\n'))
                                         .repeated(RichTextLimits::kCell.plain / 2048)
                                         .chopped(1);
        // A word Qt would break letter by letter, in a narrow cell.
        QTest::newRow("64K-letter word")
            << "<b>" + QString(65536, QLatin1Char('m')) + "</b>"
            << QString(QString(2048, QLatin1Char('m')) + QLatin1Char('\n')).repeated(32).chopped(1);
    }

    // The time bound below catches a freeze (Qt laying such a document out
    // takes minutes), not a slow machine.
    void documentsBeyondTheBoundsGetPlainText()
    {
        QFETCH(QString, html);
        QFETCH(QString, plain);
        QElapsedTimer timer;
        timer.start();
        TextDocument doc;
        QString instead;
        QVERIFY(!RichTextLimits::loadHtml(&doc, html, RichTextLimits::kCell, instead));
        QCOMPARE(instead, plain);
        QVERIFY(doc.rootFrame()->childFrames().isEmpty());
        QVERIFY2(timer.elapsed() < TestSupport::deadline(5000), qPrintable(QString::number(timer.elapsed())));

        // The same through a table cell read from a board, and a text.
        TableItem table(1, 1);
        QVERIFY(!table.storeCellHtml(0, 0, html));
        table.contentModified();
        QCOMPARE(table.cellPlainText(0, 0), plain);
        MovableTextItem text{QString()};
        RichTextLimits::Tally tally;
        QVERIFY(!text.setHtmlFromOutside(html) || html.size() <= RichTextLimits::kText.html);
        QVERIFY(!text.renderToImage(0.1).isNull());
        QVERIFY(tally.count() <= 1);
    }

    void htmlWithinTheBoundsStaysRich()
    {
        const QString html = nested("<table><tr><td>", RichTextLimits::kMaxTableNesting, "<b>in</b>");
        TextDocument doc;
        QString instead;
        QVERIFY(RichTextLimits::loadHtml(&doc, html, RichTextLimits::kCell, instead));
        QVERIFY(instead.isEmpty());
        QCOMPARE(doc.toPlainText().trimmed(), QStringLiteral("in"));
        QVERIFY(!doc.rootFrame()->childFrames().isEmpty());
    }

    void plainTextKeepsWithinTheBounds()
    {
        bool changed = true;
        QCOMPARE(RichTextLimits::capPlain(QStringLiteral("short words"), RichTextLimits::kCell, &changed),
                 QStringLiteral("short words"));
        QVERIFY(!changed);
        const QString word = QString(5000, QLatin1Char('z'));
        const QString broken = RichTextLimits::capPlain(word, RichTextLimits::kCell, &changed);
        QVERIFY(changed);
        QCOMPARE(broken.split(QLatin1Char('\n')).size(), 3);
        QCOMPARE(broken.size(), 5002);
        const QString ideographs(100000, QChar(0x4E00));
        QCOMPARE(RichTextLimits::capPlain(ideographs, RichTextLimits::kCell, &changed).size(),
                 RichTextLimits::kCell.plain);
        QVERIFY(changed);
    }

    // Runs of characters the HTML writes as entities count as the user
    // typed them: at the bound a text or cell reads back whole, one more
    // and the run is broken into lines, which read back whole too.
    void runsOfEscapedCharactersReadBackWhole_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("kept");
        const qsizetype cap = RichTextLimits::kMaxUnbrokenRun;
        for (const char ch : {'&', '<', '>', '"'}) {
            const QByteArray name(1, ch);
            QTest::addRow("%s at the bound", name.constData()) << QString(cap, QLatin1Char(ch)) << true;
            QTest::addRow("%s one over", name.constData()) << QString(cap + 1, QLatin1Char(ch)) << false;
        }
        // An address with many parameters, as pasted from a browser.
        QString url = QStringLiteral("https://example.com/search?");
        for (int i = 0; i < 250; ++i)
            url += QStringLiteral("p%1=v&").arg(i);
        QTest::newRow("address with 250 parameters") << url << true;
    }

    void runsOfEscapedCharactersReadBackWhole()
    {
        QFETCH(QString, typed);
        QFETCH(bool, kept);
        RichTextLimits::Tally tally;
        MovableTextItem pasted{QString()};
        QCOMPARE(pasted.setTextFromOutside(typed), kept);
        const QString stored = pasted.plainText();
        if (kept)
            QCOMPARE(stored, typed);
        else
            QCOMPARE(stored.size(), typed.size() + 1); // broken into two lines
        MovableTextItem reopened{QString()};
        QVERIFY(reopened.setHtmlFromOutside(pasted.html()));
        QCOMPARE(reopened.plainText(), stored);

        // A cell, as a table pasted from another program and stored.
        QString field = typed;
        if (field.contains(QLatin1Char('"')))
            field = QLatin1Char('"') + field.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
        std::unique_ptr<TableItem> table(TableItem::fromTsv(field + QStringLiteral("\tb\nc\td")));
        QVERIFY(table);
        const QString cell = table->cellPlainText(0, 0);
        QCOMPARE(cell == typed, kept);
        TableItem stored2(2, 2);
        QVERIFY(stored2.storeCellHtml(0, 0, table->cellHtml(0, 0)));
        QCOMPARE(stored2.cellPlainText(0, 0), cell);
        std::unique_ptr<TableItem> again(TableItem::fromHtml(table->toHtml()));
        QVERIFY(again);
        QCOMPARE(again->rowCount(), 2);
        QCOMPARE(again->columnCount(), 2);
        QCOMPARE(again->cellPlainText(0, 0), cell);
        if (kept)
            QCOMPARE(tally.count(), 0);
    }

    // A text of this program's full plain length, every character written
    // as an entity, is within the bound on the HTML.
    void escapedTextAtThePlainBoundReadsBackWhole()
    {
        const QString typed = QString(QStringLiteral("\"").repeated(2000) + QLatin1Char(' '))
                                  .repeated(RichTextLimits::kCell.plain / 2001);
        MovableTextItem cellSized{QString()};
        QVERIFY(cellSized.setTextFromOutside(typed));
        const QString html = cellSized.html();
        QVERIFY(html.size() > RichTextLimits::kCell.html);
        TextDocument doc;
        QString plain;
        QVERIFY(RichTextLimits::loadHtml(&doc, html, RichTextLimits::kCell, plain));
        QCOMPARE(doc.toPlainText(), typed);
    }

    // A megabyte of '&' with no entity in it is looked at in one pass.
    void bareAmpersandsAreCountedInOnePass()
    {
        const QString html(1 << 20, QLatin1Char('&'));
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(RichTextLimits::measure(html).longestRun, html.size());
        QCOMPARE(RichTextLimits::plainTextOf(html).size(), html.size());
        QVERIFY2(timer.elapsed() < TestSupport::deadline(5000), qPrintable(QString::number(timer.elapsed())));
    }

    // Lengths no layout could finish with (a cell padding of 10^11 pixels
    // never does) are set to their bounds before any document has them; the
    // text keeps its formatting and the notice names what was reduced.
    void lengthsBeyondTheBoundsAreReduced_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<uint>("kinds");
        QTest::addColumn<QString>("named");
        const auto table = [](const QString &attributes) -> QString {
            return "<p>before</p><table border=\"1\" " + attributes + "><tr><td>x</td></tr></table>";
        };
        using RL = RichTextLimits::BoundedLength;
        QTest::newRow("cell padding") << table("cellspacing=\"2\" cellpadding=\"99999999999\"") << uint(RL::Paddings)
                                      << "padding";
        QTest::newRow("cell spacing") << table("cellspacing=\"99999999999\" cellpadding=\"2\"") << uint(RL::Spacings)
                                      << "cell spacing";
        QTest::newRow("padding as exponent") << table("cellpadding=\"1e300\"") << uint(RL::Paddings) << "padding";
        QTest::newRow("padding infinite") << table("cellpadding=\"inf\"") << uint(RL::Paddings) << "padding";
        QTest::newRow("table width") << table("width=\"99999999999\"") << uint(RL::WidthsAndHeights)
                                     << "widths and heights";
        QTest::newRow("table border") << table("style=\"border-width:99999999999px\"") << uint(RL::Borders)
                                      << "borders";
        QTest::newRow("cell padding by style")
            << "<table><tr><td style=\"padding:99999999999px\">x</td></tr></table>" << uint(RL::Paddings) << "padding";
        QTest::newRow("paragraph margin") << "<p style=\"margin-top:99999999999px\">x</p>" << uint(RL::Margins)
                                          << "margins";
        QTest::newRow("text indent") << "<p style=\"text-indent:99999999999px\">x</p>" << uint(RL::Indents)
                                     << "indents";
        QTest::newRow("block indent") << "<p style=\"-qt-block-indent:99999999\">x</p>" << uint(RL::Indents)
                                      << "indents";
        QTest::newRow("line height") << "<p style=\"line-height:99999999999px\">x</p>" << uint(RL::LineHeights)
                                     << "line heights";
        QTest::newRow("font size in pixels") << "<p><span style=\"font-size:99999999px\">x</span></p>"
                                             << uint(RL::FontSizes) << "font sizes";
        QTest::newRow("font size in points by a style sheet")
            << "<style>span { font-size: 99999999pt }</style><p><span>x</span> y</p>" << uint(RL::FontSizes)
            << "font sizes";
        QTest::newRow("letter spacing") << "<p><span style=\"letter-spacing:99999999px\">x</span></p>"
                                        << uint(RL::LetterSpacings) << "letter spacing";
        QTest::newRow("picture size") << "<p>x<img src=\"a.png\" width=\"99999999\" height=\"99999999\"></p>"
                                      << uint(RL::WidthsAndHeights) << "widths and heights";
        // Every length Qt reads from markup, written every way Qt reads it:
        // in a tag's attribute, a style attribute or a style sheet (in the
        // text, or from a "data:" address, linked or imported), in digits or
        // as entities.
        const auto named = [](uint kind) -> QString {
            return RichTextLimits::notice(0, 1, kind).section(QLatin1String(": "), 1).chopped(1);
        };
        const QString huge = QStringLiteral("99999999999");
        const QStringList numbers{huge, QStringLiteral("&#57;").repeated(11), QStringLiteral("&#x39;").repeated(11)};
        const QStringList numberNames{"digits", "entities", "hex entities"};
        // Attributes: the markup with %1 for the number.
        const std::tuple<const char *, const char *, uint> attributes[] = {
            {"cell padding", "<table cellpadding=\"%1\"><tr><td>x</td></tr></table>", RL::Paddings},
            {"cell spacing", "<table cellspacing=\"%1\"><tr><td>x</td></tr></table>", RL::Spacings},
            {"table border", "<table border=\"%1\"><tr><td>x</td></tr></table>", RL::Borders},
            {"table width", "<table width=\"%1\"><tr><td>x</td></tr></table>", RL::WidthsAndHeights},
            {"column width", "<table><tr><td width=\"%1\">x</td></tr></table>", RL::WidthsAndHeights},
            {"picture width", "<p>x<img src=\"a.png\" width=\"%1\"></p>", RL::WidthsAndHeights},
            {"picture height", "<p>x<img src=\"a.png\" height=\"%1\"></p>", RL::WidthsAndHeights},
            {"rule width", "<p>x</p><hr width=\"%1\">", RL::WidthsAndHeights},
        };
        for (const auto &[name, markup, kind] : attributes) {
            for (int n = 0; n < numbers.size(); ++n) {
                QTest::addRow("%s, attribute, %s", name, qPrintable(numberNames[n]))
                    << QString::fromLatin1(markup).arg(numbers[n]) << kind << named(kind);
            }
        }
        // Style properties: the element's selector, the declaration with %1
        // for the number, and the markup with %1 where the element's style
        // attribute goes.
        const std::tuple<const char *, const char *, const char *, const char *, uint> properties[] = {
            {"cell padding", "td", "padding:%1px", "<table><tr><td%1>x</td></tr></table>", RL::Paddings},
            {"cell left padding", "td", "padding-left:%1px", "<table><tr><td%1>x</td></tr></table>", RL::Paddings},
            {"table border", "table", "border-width:%1px", "<table%1><tr><td>x</td></tr></table>", RL::Borders},
            {"table margin", "table", "margin-left:%1px", "<table%1><tr><td>x</td></tr></table>", RL::Margins},
            {"top margin", "p", "margin-top:%1px", "<p%1>x</p>", RL::Margins},
            {"bottom margin", "p", "margin-bottom:%1px", "<p%1>x</p>", RL::Margins},
            {"right margin", "p", "margin-right:%1px", "<p%1>x</p>", RL::Margins},
            {"text indent", "p", "text-indent:%1px", "<p%1>x</p>", RL::Indents},
            {"block indent", "p", "-qt-block-indent:%1", "<p%1>x</p>", RL::Indents},
            {"list indent", "ul", "-qt-list-indent:%1", "<ul%1><li>x</li></ul>", RL::Indents},
            {"line height", "p", "line-height:%1px", "<p%1>x</p>", RL::LineHeights},
            {"proportional line height", "p", "line-height:%1%", "<p%1>x</p>", RL::LineHeights},
            {"font size in pixels", "span", "font-size:%1px", "<p><span%1>x</span> y</p>", RL::FontSizes},
            {"font size in points", "span", "font-size:%1pt", "<p><span%1>x</span> y</p>", RL::FontSizes},
            {"letter spacing", "span", "letter-spacing:%1px", "<p><span%1>x</span> y</p>", RL::LetterSpacings},
            {"word spacing", "span", "word-spacing:%1px", "<p><span%1>x</span> y</p>", RL::LetterSpacings},
        };
        // Eight digits: Qt reads some of these as a whole number, and passes
        // over one beyond what that holds.
        const QString eight = QStringLiteral("99999999");
        const QStringList styleNumbers{eight, QStringLiteral("&#57;").repeated(8),
                                       QStringLiteral("&#x39;").repeated(8)};
        for (const auto &[name, selector, declaration, markup, kind] : properties) {
            const QString html = QString::fromLatin1(markup);
            for (int n = 0; n < styleNumbers.size(); ++n) {
                const QString style =
                    QStringLiteral(" style=\"%1\"").arg(QString::fromLatin1(declaration).arg(styleNumbers[n]));
                QTest::addRow("%s, style attribute, %s", name, qPrintable(numberNames[n])) << html.arg(style) << kind << named(kind);
            }
            const QString rule =
                QStringLiteral("%1 { %2 }").arg(QLatin1String(selector), QString::fromLatin1(declaration).arg(eight));
            QTest::addRow("%s, style sheet", name) << "<style>" + rule + "</style>" + html.arg(QString()) << kind << named(kind);
            // As a "data:" address writes it, each digit percent-encoded.
            QString address = QStringLiteral("data:text/css,") + QString::fromLatin1(QUrl::toPercentEncoding(rule));
            address.replace(QLatin1String("9"), QLatin1String("%39"));
            QTest::addRow("%s, linked data: sheet", name) << "<head><link rel=\"stylesheet\" type=\"text/css\" href=\""
                                                                 + address + "\"></head>" + html.arg(QString())
                                                          << kind << named(kind);
            QTest::addRow("%s, imported data: sheet", name)
                << "<style>@import url(\"" + address + "\");</style>" + html.arg(QString()) << kind << named(kind);
        }
        // The indent steps the program never writes so many of (999 steps
        // indent a paragraph by some 40,000 pixels).
        QTest::newRow("block indent of 999") << "<p style=\"-qt-block-indent:999\">x</p>" << uint(RL::Indents) << QStringLiteral("indents");
        QTest::newRow("list indent of 999") << "<ul style=\"-qt-list-indent:999\"><li>x</li></ul>" << uint(RL::Indents) << QStringLiteral("indents");
        // The texts around a list's numbers, which the layout measures with
        // each item's number: in a style attribute, a style sheet, as entities.
        // (Spaced: a style sheet's text is read for runs too.)
        const QString affix = QStringLiteral("y ").repeated(50000);
        const QString items = QStringLiteral("<li>x</li>").repeated(3) + "</ol>";
        const uint numbering = RL::ListNumbering;
        for (const char *side : {"prefix", "suffix"}) {
            const QString property = QStringLiteral("-qt-list-number-%1:").arg(QLatin1String(side));
            QTest::addRow("list number %s, style attribute", side)
                << "<ol style=\"" + property + "'" + affix + "'\">" + items << numbering << named(numbering);
            QTest::addRow("list number %s, style sheet", side)
                << "<style>ol { " + property + " \"" + affix + "\" }</style><ol>" + items << numbering
                << named(numbering);
            QTest::addRow("list number %s, entities", side)
                << "<ol style=\"" + property + "'" + QStringLiteral("&#121;").repeated(1000) + "'\">" + items
                << numbering << named(numbering);
        }
    }

    void lengthsBeyondTheBoundsAreReduced()
    {
        QFETCH(QString, html);
        QFETCH(uint, kinds);
        QFETCH(QString, named);
        RichTextLimits::Tally tally;
        // A text of the board, whose document lays itself out as it changes.
        MovableTextItem text{QString()};
        QVERIFY(text.setHtmlFromOutside(html));
        QVERIFY(text.plainText().contains(QLatin1Char('x')));
        QVERIFY(!text.renderToImage(0.05).isNull());
        QCOMPARE(tally.count(), 0);
        QCOMPARE(tally.boundedCount(), 1);
        QCOMPARE(tally.boundedKinds(), kinds);
        QVERIFY2(RichTextLimits::notice(tally).contains(named), qPrintable(RichTextLimits::notice(tally)));

        // Every length in the document is now within its bound.
        TextDocument doc;
        QString plain;
        unsigned bounded = 0;
        QVERIFY(RichTextLimits::loadHtml(&doc, html, RichTextLimits::kText, plain, &bounded));
        QCOMPARE(bounded, kinds);
        QCOMPARE(RichTextLimits::boundLengths(&doc), 0u);
        QVERIFY(doc.documentLayout()->documentSize().width() < 10 * RichTextLimits::kMaxExtent);

        // A cell of a table read from a board.
        TableItem cell(1, 1);
        QVERIFY(cell.storeCellHtml(0, 0, html));
        cell.contentModified();
        QVERIFY(cell.boundingRect().width() < 10 * RichTextLimits::kMaxExtent);
    }

    // What Qt made of the markup is judged, however the markup wrote it:
    // tables Qt reads inside <xmp> or <textarea>, or from tags with a space
    // after '<', count as tables; so do their cells.
    void documentAsReadIsJudged_data()
    {
        QTest::addColumn<QString>("html");
        QTest::addColumn<bool>("within");
        const QString fiveDeep = nested("<table><tr><td>", RichTextLimits::kMaxTableNesting + 1);
        QTest::newRow("tables in xmp") << "<xmp>" + fiveDeep + "</xmp>" << false;
        QTest::newRow("tables in textarea") << "<textarea>" + fiveDeep + "</textarea>" << false;
        QTest::newRow("four tables in xmp")
            << "<xmp>" + nested("<table><tr><td>", RichTextLimits::kMaxTableNesting) + "</xmp>" << true;
        QTest::newRow("spaced cells at the cap")
            << "< table>< tr>" + QStringLiteral("< td>x").repeated(RichTextLimits::kMaxInnerCells) << true;
        QTest::newRow("spaced cells one over")
            << "< table>< tr>" + QStringLiteral("< td>x").repeated(RichTextLimits::kMaxInnerCells + 1) << false;
        QTest::newRow("100,000 spaced cells") << "< table>< tr>" + QStringLiteral("< td>x").repeated(100000) << false;
        // One column spanning many (Qt makes every spanned cell).
        QTest::newRow("wide span") << "<table><tr><td colspan=\"20000\">x</td></tr></table>" << false;
        QTest::newRow("word in xmp") << "<xmp>" + QString(RichTextLimits::kMaxUnbrokenRun + 1, QLatin1Char('w'))
                                            + "</xmp>"
                                     << false;
        QTest::newRow("marks at the bound")
            << "<p>a" + QString(RichTextLimits::kMaxClusterMarks, QChar(0x301)) + " b</p>" << true;
        QTest::newRow("marks over the bound as entities")
            << "<p>a" + QStringLiteral("&#769;").repeated(RichTextLimits::kMaxClusterMarks + 1) + "</p>" << false;
    }

    void documentAsReadIsJudged()
    {
        QFETCH(QString, html);
        QFETCH(bool, within);
        QElapsedTimer timer;
        timer.start();
        TextDocument doc;
        QString plain;
        QCOMPARE(RichTextLimits::loadHtml(&doc, html, RichTextLimits::kText, plain), within);
        if (!within) {
            QVERIFY(doc.isEmpty());
            QVERIFY(!plain.isEmpty());
        }
        MovableTextItem text{QString()};
        QCOMPARE(text.setHtmlFromOutside(html), within);
        QVERIFY(!text.renderToImage(0.05).isNull());
        // Catches a freeze (minutes), not a slow machine.
        QVERIFY2(timer.elapsed() < TestSupport::deadline(10000), qPrintable(QString::number(timer.elapsed())));
    }

    // A letter with half a million combining marks: shaped as one cluster
    // it takes seconds. The marks beyond the bound on one letter are left
    // out, however the text comes (plain, or as HTML of a board).
    void clustersOfMarksAreCapped()
    {
        const QString marks = QStringLiteral("a") + QString(500000, QChar(0x301)) + QStringLiteral(" b");
        bool changed = false;
        const QString capped = RichTextLimits::capPlain(marks, RichTextLimits::kText, &changed);
        QVERIFY(changed);
        QCOMPARE(capped,
                 QStringLiteral("a") + QString(RichTextLimits::kMaxClusterMarks, QChar(0x301)) + QStringLiteral(" b"));
        // Marks outside the first plane, as surrogate pairs.
        const QString astral = QString::fromUcs4(U"\U0001D167");
        QCOMPARE(RichTextLimits::capPlain("x" + astral.repeated(100), RichTextLimits::kText).size(),
                 1 + 2 * RichTextLimits::kMaxClusterMarks);
        // Runs are still broken, never between a letter and its marks.
        const QString word = QString("e" + QString(3, QChar(0x301))).repeated(1000);
        const QString broken = RichTextLimits::capPlain(word, RichTextLimits::kText);
        for (const QString &line : broken.split(QLatin1Char('\n')))
            QVERIFY(!line.isEmpty() && line.front() == QLatin1Char('e'));

        RichTextLimits::Tally tally;
        MovableTextItem text{QString()};
        QVERIFY(!text.setHtmlFromOutside("<p>" + marks + "</p>"));
        QCOMPARE(text.plainText(), capped);
        QVERIFY(!text.setTextFromOutside(marks));
        QCOMPARE(text.plainText(), capped);
        QCOMPARE(tally.count(), 2);
    }

    // What this program writes has nothing to reduce: it is read as it is.
    void ownTextsKeepTheirLengths()
    {
        MovableTextItem written{QString()};
        written.setHtml(QStringLiteral("<p style=\"margin-top:12px; text-indent:20px\"><b>bold</b> <span "
                                       "style=\"font-size:48pt; letter-spacing:0.05em\">big</span></p>"
                                       "<table border=\"1\" cellpadding=\"4\" width=\"1200\"><tr><td>1999</td>"
                                       "<td style=\"color:#1e1e1e\">x</td></tr></table>"));
        RichTextLimits::Tally tally;
        MovableTextItem reopened{QString()};
        QVERIFY(reopened.setHtmlFromOutside(written.html()));
        QCOMPARE(reopened.plainText(), written.plainText());
        TextDocument asRead;
        QString plain;
        QVERIFY(RichTextLimits::loadHtml(&asRead, written.html(), RichTextLimits::kText, plain));
        TextDocument direct;
        direct.setHtml(written.html());
        QCOMPARE(asRead.toHtml(), direct.toHtml());
        QCOMPARE(tally.boundedCount(), 0);
    }

    void talliesCountTheirOwnReductions()
    {
        RichTextLimits::Tally outer;
        MovableTextItem text{QString()};
        text.setHtmlFromOutside(nested("<b>", 500));
        {
            RichTextLimits::Tally inner;
            QVERIFY(!text.setTextFromOutside(QStringLiteral("word ").repeated(RichTextLimits::kText.plain / 5 + 1)));
            QCOMPARE(text.plainText().size(), RichTextLimits::kText.plain);
            QVERIFY(text.setHtmlFromOutside(QStringLiteral("<b>fine</b>")));
            QCOMPARE(inner.count(), 1);
        }
        QCOMPARE(outer.count(), 2);
        QVERIFY(RichTextLimits::notice(0).isEmpty());
        QVERIFY(RichTextLimits::notice(2).contains(QLatin1String("2 text(s)")));
    }
};

TAVOLIX_TEST_MAIN(tst_RichTextLimits)
#include "tst_richtextlimits.moc"
