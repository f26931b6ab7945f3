// A snapshot of board content taken on the GUI thread and handed by value to
// background writers. Every member is implicitly shared, so copies are cheap.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

struct TvxSaveData
{
    struct ImageRec
    {
        int id = 0;
        QImage image;     // RGBA8888, or null while the picture is cold
        QByteArray bytes; // the kept encoded source bytes, or empty
        QString format;   // lower-case suffix of bytes, empty with empty bytes
        QJsonObject json;
    };

    struct GifRec
    {
        int id = 0;
        QByteArray bytes;
        QJsonObject json;
    };

    QList<ImageRec> images;
    QList<GifRec> gifs;
    QJsonArray texts;
    QJsonArray strokes;
    QJsonArray shapes;
    QJsonArray tables;
    QJsonArray groups;
    QJsonObject viewState;
    QJsonArray palette;
    QString imageFormat;
    // The saved state of the board this content was taken from (empty for
    // a board that has no file), which a backup of it records.
    QString basedOn;
};
