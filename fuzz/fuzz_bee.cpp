// BeeRef boards (".bee") imported onto a real canvas: the items table, the
// stored files with their compression, crops, placement and texts, and the
// view framed on what came in. The input is a recipe, so that mutations reach
// the rows instead of dying in SQLite's page checks (a raw SQLite file is
// also taken as it is):
//   "<application id> <format version>"          (the first section)
//   then per item, after a separator line "--8<--":
//   "<type>\t<x>\t<y>\t<z>\t<scale>\t<rotation>\t<flip>\t<file name>\t<sz>\n"
//   "<the item's JSON>"  and, when the item has a stored file,
//   "\n==\n<the stored bytes>"
// The numbers are given to SQLite as text, so that its column types turn
// them into numbers where they read as numbers and keep them text otherwise.
#include "fuzz/boardrecipe.h"
#include "fuzz/fuzzsupport.h"

#include "board/beeimport.h"
#include "canvas/beeimportcanvas.h"
#include "canvas/imagecanvas.h"

#include <QDir>

#include <unistd.h>

namespace {

bool writeBee(const QByteArray &recipe, const QString &path)
{
    QFile::remove(path);
    if (recipe.startsWith(QByteArray("SQLite format 3\0", 16))) {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(recipe) == recipe.size();
    }
    const QList<QByteArray> parts = BoardRecipe::sections(recipe);
    const QList<QByteArray> head = parts.front().trimmed().split(' ');
    const qint64 applicationId = head.value(0).toLongLong();
    const int version = head.value(1).toInt();
    const QString connection = QStringLiteral("fuzz-bee");
    bool ok = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            const QString last = version == 1 ? QStringLiteral("filename TEXT") : QStringLiteral("data JSON");
            ok = q.exec(QStringLiteral("PRAGMA application_id = %1").arg(applicationId))
                 && q.exec(QStringLiteral("PRAGMA user_version = %1").arg(version))
                 && q.exec(QStringLiteral("CREATE TABLE items (id INTEGER PRIMARY KEY, type TEXT NOT NULL, "
                                          "x REAL DEFAULT 0, y REAL DEFAULT 0, z REAL DEFAULT 0, scale REAL "
                                          "DEFAULT 1, rotation REAL DEFAULT 0, flip INTEGER DEFAULT 1, %1)")
                               .arg(last))
                 && q.exec(QStringLiteral("CREATE TABLE sqlar (name TEXT PRIMARY KEY, item_id INTEGER NOT NULL, "
                                          "mode INT, mtime INT default current_timestamp, sz INT, data BLOB)"));
            db.transaction();
            for (qsizetype i = 1; ok && i < parts.size(); ++i) {
                const QByteArray &part = parts[i];
                const qsizetype nl = part.indexOf('\n');
                const QList<QByteArray> fields = part.left(nl < 0 ? part.size() : nl).split('\t');
                const QByteArray rest = nl < 0 ? QByteArray() : part.mid(nl + 1);
                const qsizetype marker = rest.indexOf("\n==\n");
                const QByteArray json = marker < 0 ? rest : rest.left(marker);
                q.prepare(QStringLiteral("INSERT INTO items (id, type, x, y, z, scale, rotation, flip, %1) "
                                         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)")
                              .arg(version == 1 ? QStringLiteral("filename") : QStringLiteral("data")));
                q.addBindValue(int(i));
                for (int f = 0; f < 7; ++f)
                    q.addBindValue(QString::fromUtf8(fields.value(f)));
                q.addBindValue(QString::fromUtf8(json));
                ok = q.exec();
                if (ok && marker >= 0) {
                    q.prepare(QStringLiteral("INSERT INTO sqlar (name, item_id, mode, sz, data) "
                                             "VALUES (?, ?, 420, ?, ?)"));
                    q.addBindValue(QString(QString::fromUtf8(fields.value(7)) + QString::number(i)));
                    q.addBindValue(int(i));
                    q.addBindValue(QString::fromUtf8(fields.value(8)));
                    q.addBindValue(rest.mid(marker + 4));
                    ok = q.exec();
                }
            }
            ok = db.commit() && ok;
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return ok;
}

} // namespace

TAVOLIX_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QString path = QDir::temp().filePath(QStringLiteral("tavolix-fuzz-%1.bee").arg(getpid()));
    if (!writeBee(FuzzSupport::bytes(data, size), path))
        return 0;
    static ImageCanvas *canvas = [] {
        auto *made = new ImageCanvas;
        made->resize(800, 600);
        return made;
    }();
    BeeImport::Target target = beeImportTargetFor(canvas);
    // Nothing draws on this platform: a wait for the first frame would only
    // run into its time limit.
    target.waitForFirstFrame = nullptr;
    BeeImport::Result result;
    BeeImport::importBoard(path, target, &result, {true, true}, {});
    BeeImport::summary(result);
    canvas->clearCanvas();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
