// A small disk under SQLite: while a SmallDisk lives, every database this
// process opens goes through a file layer of its own that stands in for the
// system's and lets the files of one folder take no more than a set number
// of bytes in all. A write that would grow them past it writes what fits and
// fails as a full disk does (SQLITE_FULL): the road a save takes on a disk
// that runs out of space part way through. Removing or truncating a file
// gives its bytes back, whoever does it.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

class SmallDisk
{
public:
    // Databases opened from now on go through the small disk; `folder` takes
    // `capacity` bytes in all (what its files hold now counts).
    SmallDisk(const QString &folder, qint64 capacity)
    {
        state().folder = QFile::encodeName(QDir(folder).absolutePath()) + '/';
        state().capacity = capacity;
        state().peak = 0;
        state().real = sqlite3_vfs_find(nullptr);
        sqlite3_vfs &vfs = state().vfs;
        std::memset(&vfs, 0, sizeof vfs);
        vfs = *state().real;
        vfs.pNext = nullptr;
        vfs.zName = "smalldisk";
        vfs.szOsFile = int(sizeof(File)) + state().real->szOsFile;
        vfs.xOpen = &open;
        vfs.xDelete = &remove;
        setUpMethods();
        sqlite3_vfs_register(&vfs, 1);
    }
    ~SmallDisk() { sqlite3_vfs_unregister(&state().vfs); }
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;

    void setCapacity(qint64 capacity) { state().capacity = capacity; }
    // The bytes the folder's files hold now, and the most they held at once
    // since the last reset.
    static qint64 used() { return usedIn(state().folder); }
    static qint64 peak() { return state().peak; }
    // The most they held before SQLite first deleted a journal there since
    // the last reset: what a write took up to its commit.
    static qint64 peakUntilCommitted() { return state().committedPeak >= 0 ? qint64(state().committedPeak) : peak(); }
    static void resetPeak()
    {
        state().peak = used();
        state().committedPeak = -1;
    }

private:
    struct File
    {
        sqlite3_file base;
        sqlite3_file *real;
        bool watched;
    };
    struct State
    {
        QByteArray folder;
        std::atomic<qint64> capacity{0};
        std::atomic<qint64> peak{0};
        std::atomic<qint64> committedPeak{-1};
        sqlite3_vfs *real = nullptr;
        sqlite3_vfs vfs;
        sqlite3_io_methods methods;
    };
    static State &state()
    {
        static State s;
        return s;
    }

    static qint64 usedIn(const QByteArray &folder)
    {
        qint64 total = 0;
        DIR *dir = ::opendir(folder.constData());
        if (!dir)
            return 0;
        while (const dirent *entry = ::readdir(dir)) {
            struct stat info;
            if (::stat(QByteArray(folder + entry->d_name).constData(), &info) == 0 && S_ISREG(info.st_mode))
                total += info.st_size;
        }
        ::closedir(dir);
        return total;
    }

    static sqlite3_file *real(sqlite3_file *file) { return reinterpret_cast<File *>(file)->real; }

    static int write(sqlite3_file *file, const void *data, int amount, sqlite3_int64 offset)
    {
        auto *own = reinterpret_cast<File *>(file);
        sqlite3_file *inner = own->real;
        if (!own->watched)
            return inner->pMethods->xWrite(inner, data, amount, offset);
        sqlite3_int64 size = 0;
        if (inner->pMethods->xFileSize(inner, &size) != SQLITE_OK)
            return SQLITE_IOERR_WRITE;
        const qint64 growth = offset + amount - size;
        if (growth > 0) {
            const qint64 room = state().capacity - usedIn(state().folder);
            if (growth > room) {
                // What fits is written, as a disk that fills up does.
                const qint64 fits = std::min<qint64>(amount, size + std::max<qint64>(0, room) - offset);
                if (fits > 0)
                    inner->pMethods->xWrite(inner, data, int(fits), offset);
                return SQLITE_FULL;
            }
        }
        const int rc = inner->pMethods->xWrite(inner, data, amount, offset);
        state().peak = std::max<qint64>(state().peak, usedIn(state().folder));
        return rc;
    }

    static int remove(sqlite3_vfs *, const char *name, int syncDir)
    {
        if (name && state().committedPeak < 0
            && std::strncmp(name, state().folder.constData(), size_t(state().folder.size())) == 0
            && QByteArray(name).endsWith("-journal"))
            state().committedPeak = qint64(state().peak);
        return state().real->xDelete(state().real, name, syncDir);
    }

    static int close(sqlite3_file *file)
    {
        sqlite3_file *inner = real(file);
        const int rc = inner->pMethods ? inner->pMethods->xClose(inner) : SQLITE_OK;
        file->pMethods = nullptr;
        return rc;
    }

    // Every call goes to the system's layer; only writes are looked at.
    static void setUpMethods()
    {
        sqlite3_io_methods &methods = state().methods;
        std::memset(&methods, 0, sizeof methods);
        methods.iVersion = 3;
        methods.xClose = &close;
        methods.xRead = [](sqlite3_file *f, void *d, int n, sqlite3_int64 o) {
            return real(f)->pMethods->xRead(real(f), d, n, o);
        };
        methods.xWrite = &write;
        methods.xTruncate = [](sqlite3_file *f, sqlite3_int64 n) { return real(f)->pMethods->xTruncate(real(f), n); };
        methods.xSync = [](sqlite3_file *f, int g) { return real(f)->pMethods->xSync(real(f), g); };
        methods.xFileSize = [](sqlite3_file *f, sqlite3_int64 *n) { return real(f)->pMethods->xFileSize(real(f), n); };
        methods.xLock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xLock(real(f), l); };
        methods.xUnlock = [](sqlite3_file *f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
        methods.xCheckReservedLock = [](sqlite3_file *f, int *r) {
            return real(f)->pMethods->xCheckReservedLock(real(f), r);
        };
        methods.xFileControl = [](sqlite3_file *f, int op, void *a) {
            return real(f)->pMethods->xFileControl(real(f), op, a);
        };
        methods.xSectorSize = [](sqlite3_file *f) { return real(f)->pMethods->xSectorSize(real(f)); };
        methods.xDeviceCharacteristics = [](sqlite3_file *f) {
            return real(f)->pMethods->xDeviceCharacteristics(real(f));
        };
        methods.xShmMap = [](sqlite3_file *f, int p, int s, int e, void volatile **m) {
            return real(f)->pMethods->xShmMap(real(f), p, s, e, m);
        };
        methods.xShmLock = [](sqlite3_file *f, int o, int n, int l) {
            return real(f)->pMethods->xShmLock(real(f), o, n, l);
        };
        methods.xShmBarrier = [](sqlite3_file *f) { real(f)->pMethods->xShmBarrier(real(f)); };
        methods.xShmUnmap = [](sqlite3_file *f, int d) { return real(f)->pMethods->xShmUnmap(real(f), d); };
        methods.xFetch = [](sqlite3_file *f, sqlite3_int64 o, int n, void **p) {
            return real(f)->pMethods->xFetch(real(f), o, n, p);
        };
        methods.xUnfetch = [](sqlite3_file *f, sqlite3_int64 o, void *p) {
            return real(f)->pMethods->xUnfetch(real(f), o, p);
        };
    }

    static int open(sqlite3_vfs *, const char *name, sqlite3_file *file, int flags, int *outFlags)
    {
        auto *own = reinterpret_cast<File *>(file);
        own->base.pMethods = nullptr;
        own->real = reinterpret_cast<sqlite3_file *>(own + 1);
        own->real->pMethods = nullptr;
        own->watched = name && std::strncmp(name, state().folder.constData(), size_t(state().folder.size())) == 0;
        sqlite3_vfs *inner = state().real;
        const int rc = inner->xOpen(inner, name, own->real, flags, outFlags);
        if (own->real->pMethods) {
            own->base.pMethods = &state().methods;
        }
        return rc;
    }
};
