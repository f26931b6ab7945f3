// Board files for fuzzing, built from a "recipe" so that mutations reach the
// manifest and the stored pictures instead of dying in SQLite's page checks:
// the manifest JSON, then per stored row a separator and either
// "i<format>\n<bytes>" (a still picture) or "g<bytes>" (an animation record).
// A raw SQLite file is also accepted as it is.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace BoardRecipe {

inline const QByteArray kSeparator("\n--8<--\n");

inline QList<QByteArray> sections(const QByteArray &recipe)
{
    QList<QByteArray> out;
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = recipe.indexOf(kSeparator, from);
        out.append(recipe.mid(from, at < 0 ? -1 : at - from));
        if (at < 0)
            return out;
        from = at + kSeparator.size();
    }
}

// Writes the board the recipe describes at path; false when SQLite refuses.
inline bool write(const QByteArray &recipe, const QString &path)
{
    QFile::remove(path);
    if (recipe.startsWith(QByteArray("SQLite format 3\0", 16))) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(recipe) == recipe.size();
    }
    const QList<QByteArray> parts = sections(recipe);
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fuzz-recipe"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(QStringLiteral("CREATE TABLE manifest (id INTEGER PRIMARY KEY, data TEXT NOT NULL)"))
                 && q.exec(QStringLiteral(
                     "CREATE TABLE images (id INTEGER PRIMARY KEY, image_data BLOB NOT NULL, format TEXT NOT NULL)"))
                 && q.exec(QStringLiteral("CREATE TABLE gifs (id INTEGER PRIMARY KEY, gif_data BLOB NOT NULL)"));
            db.transaction();
            q.prepare(QStringLiteral("INSERT INTO manifest (id, data) VALUES (1, ?)"));
            q.addBindValue(QString::fromUtf8(parts.front()));
            ok = ok && q.exec();
            int images = 0, gifs = 0;
            for (qsizetype i = 1; ok && i < parts.size(); ++i) {
                const QByteArray &part = parts[i];
                if (part.startsWith('i')) {
                    const qsizetype nl = part.indexOf('\n');
                    q.prepare(QStringLiteral("INSERT INTO images (id, image_data, format) VALUES (?, ?, ?)"));
                    q.addBindValue(++images);
                    q.addBindValue(nl < 0 ? QByteArray() : part.mid(nl + 1));
                    q.addBindValue(QString::fromUtf8(part.mid(1, nl < 0 ? -1 : nl - 1)));
                } else {
                    q.prepare(QStringLiteral("INSERT INTO gifs (id, gif_data) VALUES (?, ?)"));
                    q.addBindValue(++gifs);
                    q.addBindValue(part.mid(1));
                }
                ok = q.exec();
            }
            ok = db.commit() && ok;
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fuzz-recipe"));
    return ok;
}

// The recipe of an existing board (to make seeds from boards we save).
inline QByteArray read(const QString &path)
{
    QByteArray out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fuzz-recipe-read"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && q.next())
                out = q.value(0).toString().toUtf8();
            if (q.exec(QStringLiteral("SELECT format, image_data FROM images ORDER BY id"))) {
                while (q.next())
                    out += kSeparator + 'i' + q.value(0).toString().toUtf8() + '\n' + q.value(1).toByteArray();
            }
            if (q.exec(QStringLiteral("SELECT gif_data FROM gifs ORDER BY id"))) {
                while (q.next())
                    out += kSeparator + 'g' + q.value(0).toByteArray();
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("fuzz-recipe-read"));
    return out;
}

} // namespace BoardRecipe
