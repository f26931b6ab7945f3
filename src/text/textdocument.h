// The rich-text document of every text on the board (text items, table cells,
// scratch documents that parse pasted or stored HTML). HTML reaches it from
// boards, copied fragments and the clipboard, so a resource that the HTML
// names (an <img src>, a style sheet) must never be read from the disk: a
// path can name a device or a pipe that blocks forever, or a private file.
// Only resources compiled into the program ("qrc:" and ":/") and small inline
// "data:" URLs are served (a picture only when its header tells a size whose
// decoding fits the memory budget); everything else loads as nothing. A
// style sheet from a "data:" address counts as the text's own <style>: the
// lengths it sets are bounded with every other length of the text once Qt
// has read it (RichTextLimits::loadHtml), and its size with the text's.
#pragma once

#include <QTextDocument>

class QPainter;

// Makes `painter`, fresh on an image whose device pixel ratio is `scale`,
// draw at that scale: Qt applies a ratio above 1 by itself but draws 1:1
// for one below 1, which would show a corner of a text or table made for a
// zoomed-out view.
void drawAtScale(QPainter &painter, double scale);

class TextDocument final : public QTextDocument
{
    Q_OBJECT

public:
    explicit TextDocument(QObject *parent = nullptr);

    // Largest inline "data:" resource served, counted in the URL's characters.
    static constexpr qsizetype maxDataUrlSize = 4 * 1024 * 1024;

    // The resource for one URL: image bytes or style text, or an invalid
    // variant when the URL is refused. Public so tests can ask directly.
    static QVariant safeResource(int type, const QUrl &name);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};
