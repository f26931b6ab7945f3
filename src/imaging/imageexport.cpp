#include "imaging/imageexport.h"

#include "imaging/writeclaim.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QGraphicsScene>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ImageExport {

namespace {

constexpr int kMaxNumberedName = 9999;

struct PlannedItem
{
    MovableImageItem *item = nullptr;
    QString baseName;
    QString format;
    QString path; // empty when no free name was left
    bool writeOriginal = false;
};

bool writerKnows(const QString &suffix)
{
    return QImageWriter::supportedImageFormats().contains(suffix.toLatin1());
}

bool readerKnows(const QString &suffix)
{
    return QImageReader::supportedImageFormats().contains(suffix.toLatin1());
}

// A kept format name may only become a suffix when it names an image format
// this program reads; a board record could hold anything.
bool isKnownImageFormat(const QString &format)
{
    static const QStringList ownReaders = {QStringLiteral("avif"), QStringLiteral("psd"), QStringLiteral("hdr"),
                                           QStringLiteral("exr")};
    if (format.isEmpty())
        return false;
    for (const QChar c : format) {
        if (!((c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'))))
            return false;
    }
    return ownReaders.contains(format) || readerKnows(format);
}

// A base name that can only name a file inside the folder: no separators or
// reserved characters, and no leading dots (no "..", no hidden files).
QString cleanBaseName(const QString &name)
{
    QString cleaned = sanitizeFilename(name);
    qsizetype dots = 0;
    while (dots < cleaned.size() && cleaned.at(dots) == QLatin1Char('.'))
        ++dots;
    return cleaned.mid(dots).trimmed();
}

QString buildPath(const QString &folder, const QString &base, const QString &format, int n)
{
    // One pass of arg() with several strings, so a "%" in a name stays as it is.
    if (n == 0)
        return QStringLiteral("%1/%2.%3").arg(folder, base, format);
    return QStringLiteral("%1/%2_%3.%4")
        .arg(folder, base, QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0')), format);
}

// Something already holds the name: a file, a folder, or a symbolic link,
// also one whose target is gone (QFileInfo::exists follows links and would
// call a dangling one free).
bool nameTaken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymbolicLink();
}

bool isLink(const QString &path)
{
    return QFileInfo(path).isSymbolicLink();
}

// Empty when all numbered names are taken.
QString resolveUniquePath(const QString &folder, const QString &base, const QString &format, QSet<QString> &used,
                          bool checkDisk)
{
    for (int n = 0; n <= kMaxNumberedName; ++n) {
        const QString path = buildPath(folder, base, format, n);
        if (used.contains(path) || (checkDisk && nameTaken(path)))
            continue;
        used.insert(path);
        return path;
    }
    return QString();
}

// The file must land directly in the folder under the name that was planned.
bool liesInFolder(const QString &path, const QString &folder)
{
    const QString cleaned = QDir::cleanPath(path);
    const QFileInfo info(cleaned);
    return !info.fileName().isEmpty() && !info.fileName().startsWith(QLatin1Char('.'))
           && QDir::cleanPath(info.path()) == QDir::cleanPath(folder)
           && cleaned == QDir::cleanPath(folder + QLatin1Char('/') + info.fileName());
}

bool hasTransparentPixel(const QImage &image)
{
    if (!image.hasAlphaChannel())
        return false;
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *line = rgba.constScanLine(y);
        for (int x = 0; x < rgba.width(); ++x) {
            if (line[x * 4 + 3] != 255)
                return true;
        }
    }
    return false;
}

QString baseNameFor(const MovableImageItem *item, const NameAndFormat &request, int index)
{
    QString base = cleanBaseName(request.name);
    if (base.isEmpty())
        base = cleanBaseName(item->exportName);
    if (base.isEmpty() && !item->sourcePath.isEmpty())
        base = cleanBaseName(QFileInfo(item->sourcePath).completeBaseName());
    if (base.isEmpty())
        base = QStringLiteral("image_%1").arg(index, 4, 10, QLatin1Char('0'));
    return base;
}

PlannedItem planItem(MovableImageItem *item, const NameAndFormat &request, bool pngOnly, int index)
{
    PlannedItem plan;
    plan.item = item;
    plan.baseName = baseNameFor(item, request, index);

    const QString kept = item->tiers().cachedImageFormat;
    // Bytes that still reproduce the pixels and carry a format we know.
    const bool keptBytesUsable = !item->tiers().cachedImageData.isEmpty()
                                 && item->tiers().cachedDataVersion == item->contentVersion && isKnownImageFormat(kept);
    const bool candidate = !item->isAnimated() && keptBytesUsable && !item->greyscale;

    if (!request.format.isEmpty() && isKnownImageFormat(request.format) && writerKnows(request.format)) {
        plan.format = request.format;
        plan.writeOriginal = candidate && kept == request.format;
    } else if (candidate) {
        plan.format = kept;
        plan.writeOriginal = true;
    } else if (pngOnly || (!item->tiers().cachedImageData.isEmpty() && !isKnownImageFormat(kept))) {
        plan.format = QStringLiteral("png");
    } else {
        item->rehydrateNow();
        plan.format = hasTransparentPixel(item->tiers().displayImage) ? QStringLiteral("png") : QStringLiteral("jpg");
    }
    return plan;
}

// The file a planned write opened: which one it is on disk, so that what a
// failed write left can be removed without touching anything put in its
// place meanwhile.
struct OpenedFile
{
    dev_t device = 0;
    ino_t inode = 0;
};

// Why a picture was not written, in the words of its message.
QString causeOf(int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("the disk is full");
    case EFBIG:
        return QStringLiteral("the file is too large for the disk");
    case EROFS:
        return QStringLiteral("the disk is read-only");
    case EACCES:
    case EPERM:
        return QStringLiteral("no permission to write in the folder");
    case ENOENT:
        return QStringLiteral("the folder does not exist");
    default:
        return qt_error_string(error);
    }
}

// The file a picture is written into. Unbuffered, so that each write reaches
// the system at once and the first failure keeps its error number: the
// message then says why (a full disk, a read-only disk), which a buffered
// file that fails only as it closes cannot tell.
class DiskFile final : public QIODevice
{
public:
    explicit DiskFile(int fdArg)
        : fd(fdArg)
    {
        open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    }
    ~DiskFile() override { finish(); }
    DiskFile(const DiskFile &) = delete;
    DiskFile &operator=(const DiskFile &) = delete;

    int handle() const { return fd; }
    // The error number of the first failure; 0 while all went well.
    int failure() const { return firstFailure; }
    void fail(int error)
    {
        if (firstFailure == 0)
            firstFailure = error;
    }
    // Closes the file; false when any write or the close failed.
    bool finish()
    {
        if (fd >= 0) {
            if (::close(fd) != 0)
                fail(errno);
            fd = -1;
            QIODevice::close();
        }
        return firstFailure == 0;
    }

    bool isSequential() const override { return false; }
    bool seek(qint64 pos) override
    {
        if (fd < 0 || ::lseek(fd, off_t(pos), SEEK_SET) < 0)
            return false;
        return QIODevice::seek(pos);
    }
    qint64 size() const override
    {
        struct stat info = {};
        return fd >= 0 && ::fstat(fd, &info) == 0 ? qint64(info.st_size) : 0;
    }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *data, qint64 length) override
    {
        qint64 done = 0;
        while (done < length) {
            const ssize_t written = ::write(fd, data + done, size_t(length - done));
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                fail(errno);
                return -1;
            }
            done += written;
        }
        return done;
    }

private:
    int fd = -1;
    int firstFailure = 0;
};

// openInFolder's *error for a fresh file removed before it was checked: a
// cleaning in another window took it for a leftover before it was claimed.
constexpr int kRemovedMeanwhile = -1;

// Opens `path` for writing without ever following a symbolic link and only
// when it is a regular file that, resolved, still lies directly in the
// folder: a link put in the folder (or swapped in after the plan was made)
// can never send the bytes elsewhere. A fresh file (`fresh`) must not exist
// yet; otherwise the file is made or emptied, once all of that holds.
// Returns the descriptor, or -1 with the reason in *cause.
int openInFolder(const QString &path, const QString &folder, bool fresh, OpenedFile &opened, QString *cause,
                 int *error = nullptr)
{
    const QByteArray encoded = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO holding the name must fail here, not hang the export.
    const int fd = ::open(encoded.constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (fresh ? O_EXCL : 0), 0666);
    if (fd < 0) {
        const int reason = errno;
        if (error)
            *error = reason;
        *cause = reason == ELOOP ? QStringLiteral("a link holds its name") : causeOf(reason);
        return -1;
    }
    const auto fail = [fd, cause](const QString &why) {
        ::close(fd);
        *cause = why;
        return -1;
    };
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("something that is no file holds its name"));
    const QString resolved = QFileInfo(QStringLiteral("/proc/self/fd/%1").arg(fd)).symLinkTarget();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (resolved.isEmpty() || canonicalFolder.isEmpty()
        || resolved != QDir(canonicalFolder).filePath(QFileInfo(path).fileName())) {
        struct stat now = {};
        if (fresh && error && ::fstat(fd, &now) == 0 && now.st_nlink == 0)
            *error = kRemovedMeanwhile;
        return fail(QStringLiteral("the folder changed while it was written"));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || (!fresh && ::ftruncate(fd, 0) != 0))
        return fail(causeOf(errno));
    opened = {st.st_dev, st.st_ino};
    return fd;
}

// A write that did not reach the disk whole leaves no file behind: a cut
// off picture under the planned name would pass for an exported one. Only
// the file the export opened goes, never whatever holds the name now.
void removeLeftover(const QString &path, const OpenedFile &opened)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st = {};
    if (::lstat(encoded.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == opened.device
        && st.st_ino == opened.inode)
        ::unlink(encoded.constData());
}

// The picture's bytes into the open file; empty when they all got there,
// else why not.
QString writeInto(DiskFile &file, const PlannedItem &plan, const QImage &image)
{
    MovableImageItem *item = plan.item;
    QString encoderError;
    if (plan.writeOriginal) {
        const QByteArray &bytes = item->tiers().cachedImageData;
        if (file.write(bytes) != bytes.size() && file.failure() == 0)
            file.fail(EIO);
    } else {
        QImageWriter writer(&file, plan.format == QLatin1String("jpg") ? QByteArray("JPEG") : plan.format.toLatin1());
        bool written = false;
        if (plan.format == QLatin1String("jpg")) {
            writer.setQuality(95);
            written = writer.write(image.convertToFormat(QImage::Format_RGB32));
        } else {
            written = writer.write(image);
        }
        if (!written && file.failure() == 0)
            encoderError =
                QStringLiteral("it could not be encoded as %1 (%2)").arg(plan.format.toUpper(), writer.errorString());
    }
    if (file.failure() != 0)
        return causeOf(file.failure());
    return encoderError;
}

QString replacementName(const QString &path)
{
    return QDir(QFileInfo(path).path())
        .filePath(QStringLiteral(".%1.%2.part")
                      .arg(QFileInfo(path).fileName())
                      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
}

// A new file beside `path` for its replacement: hidden, named so that no
// other file is ever taken for it, and claimed. -1 with the reason in
// *cause when none can be made.
int openReplacement(const QString &path, const QString &folder, OpenedFile &opened, QString &name, QString *cause)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        name = replacementName(path);
        int error = 0;
        const int fd = openInFolder(name, folder, true, opened, cause, &error);
        if (fd < 0) {
            if (error == EEXIST || error == kRemovedMeanwhile)
                continue;
            return -1;
        }
        if (!WriteClaim::lock(fd, F_WRLCK)) {
            const int reason = errno;
            if (reason == EAGAIN || reason == EACCES) {
                // A cleaning opened the new file first and removes it.
                ::close(fd);
                continue;
            }
            // Where the file system keeps no such locks, the file is
            // written unclaimed.
        }
        // A cleaning that came and went between the creation and the lock
        // took the name away.
        struct stat named = {};
        if (::lstat(QFile::encodeName(name).constData(), &named) != 0 || named.st_dev != opened.device
            || named.st_ino != opened.inode) {
            ::close(fd);
            continue;
        }
        return fd;
    }
    *cause = QStringLiteral("no temporary file could be made beside it");
    return -1;
}

// Empty when the picture was written, else why not.
QString writePlanned(const PlannedItem &plan, const QString &folder)
{
    MovableImageItem *item = plan.item;
    QImage image;
    if (!plan.writeOriginal) {
        item->rehydrateNow();
        image = item->tiers().displayImage;
        if (image.isNull())
            return QStringLiteral("it has no pixels");
        if (item->greyscale)
            image = MovableImageItem::toGreyscale(image);
    }
    QString cause;
    const QByteArray encoded = QFile::encodeName(plan.path);
    struct stat existing = {};
    if (::lstat(encoded.constData(), &existing) != 0) {
        OpenedFile opened;
        const int fd = openInFolder(plan.path, folder, false, opened, &cause);
        if (fd < 0)
            return cause;
        DiskFile file(fd);
        cause = writeInto(file, plan, image);
        if (!file.finish() && cause.isEmpty())
            cause = causeOf(file.failure());
        if (!cause.isEmpty())
            removeLeftover(plan.path, opened);
        return cause;
    }
    // Overwriting a file: the picture is written whole beside it first and
    // takes its name only then, so a write that fails (a full disk) leaves the
    // old file as it was instead of emptied. Only files are replaced: a pipe
    // or a folder holding the name fails this picture.
    if (!S_ISREG(existing.st_mode))
        return QStringLiteral("something that is no file holds its name");
    OpenedFile opened;
    QString replacement;
    const int fd = openReplacement(plan.path, folder, opened, replacement, &cause);
    if (fd < 0)
        return cause;
    DiskFile file(fd);
    ::fchmod(file.handle(), existing.st_mode & 07777);
    cause = writeInto(file, plan, image);
    // The replacement takes the name while its claim still holds: a
    // cleaning in another window never removes it half way.
    if (cause.isEmpty() && ::rename(QFile::encodeName(replacement).constData(), encoded.constData()) != 0)
        cause = causeOf(errno);
    const bool closed = file.finish();
    if (cause.isEmpty() && !closed)
        cause = causeOf(file.failure());
    if (!cause.isEmpty())
        removeLeftover(replacement, opened);
    return cause;
}

// Removes what overwriting exports that were killed left in the folder: the
// hidden ".NAME.XXXXXXXX.part" files their replacements were written into,
// unless an export (of this window or another) still writes one.
void removeLeftoverParts(const QString &folder)
{
    static const QRegularExpression leftover(QStringLiteral("\\A\\..+\\.[0-9a-f]{8}\\.part\\z"));
    const QDir dir(folder);
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!leftover.match(name).hasMatch())
            continue;
        const QByteArray path = QFile::encodeName(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened = {};
        struct stat named = {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && WriteClaim::lock(fd, F_RDLCK)
            && ::lstat(path.constData(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlink(path.constData());
        ::close(fd);
    }
}

} // namespace

QString sanitizeFilename(const QString &name)
{
    static const QString reserved = QStringLiteral("/\\:*?\"<>|");
    QString cleaned;
    cleaned.reserve(name.size());
    for (const QChar c : name) {
        if (!reserved.contains(c))
            cleaned.append(c);
    }
    return cleaned.trimmed();
}

NameAndFormat requestFromText(const QString &text)
{
    NameAndFormat request;
    const QString cleaned = sanitizeFilename(text);
    const qsizetype dot = cleaned.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot == cleaned.size() - 1) {
        request.name = cleaned;
        return request;
    }
    QString suffix = cleaned.mid(dot + 1).toLower();
    if (writerKnows(suffix)) {
        request.name = cleaned.left(dot);
        if (suffix == QLatin1String("jpeg"))
            suffix = QStringLiteral("jpg");
        else if (suffix == QLatin1String("tiff"))
            suffix = QStringLiteral("tif");
        request.format = suffix;
    } else if (readerKnows(suffix)) {
        request.name = cleaned.left(dot);
    } else {
        request.name = cleaned;
    }
    return request;
}

QList<MovableImageItem *> gatherExportImages(QGraphicsScene *scene)
{
    QList<MovableImageItem *> result;
    if (!scene)
        return result;
    // Stacking order (children of groups included), the lowest first; with a
    // selection only its members, so the files follow the board's order.
    const bool anySelected = !scene->selectedItems().isEmpty();
    const QList<QGraphicsItem *> stacked = itemsInStackingOrder(scene, Qt::AscendingOrder);
    for (QGraphicsItem *graphicsItem : stacked) {
        if (anySelected && !graphicsItem->isSelected())
            continue;
        if (auto *item = pixelPicture(graphicsItem))
            result.append(item);
    }
    return result;
}

ExportResult writeExport(const QList<MovableImageItem *> &items, const QString &folder, const NameAndFormat &request,
                         bool pngOnly, const ConflictHandler &onConflict)
{
    ExportResult result;
    result.ran = true;
    result.total = int(items.size());
    result.folder = folder;

    QSet<QString> used;
    QList<PlannedItem> plan;
    plan.reserve(items.size());
    for (int i = 0; i < items.size(); ++i) {
        PlannedItem planned = planItem(items.at(i), request, pngOnly, i);
        planned.path = resolveUniquePath(folder, planned.baseName, planned.format, used, false);
        plan.append(planned);
    }

    QStringList conflicts;
    for (const PlannedItem &planned : std::as_const(plan)) {
        if (!planned.path.isEmpty() && nameTaken(planned.path))
            conflicts.append(planned.path);
    }
    if (!conflicts.isEmpty()) {
        OverwritePolicy policy = OverwritePolicy::Ask;
        if (!onConflict || !onConflict(conflicts, policy)) {
            result.ran = false;
            return result;
        }
        if (policy == OverwritePolicy::Rename) {
            used.clear();
            for (const PlannedItem &planned : std::as_const(plan)) {
                if (!planned.path.isEmpty() && !nameTaken(planned.path))
                    used.insert(planned.path);
            }
            for (PlannedItem &planned : plan) {
                if (!planned.path.isEmpty() && nameTaken(planned.path))
                    planned.path = resolveUniquePath(folder, planned.baseName, planned.format, used, true);
            }
        } else if (policy == OverwritePolicy::Overwrite) {
            // Overwriting replaces files, never what a link points at: a
            // picture whose name a link holds takes the next free name and
            // the link stays as it was.
            for (PlannedItem &planned : plan) {
                if (!planned.path.isEmpty() && isLink(planned.path))
                    planned.path = resolveUniquePath(folder, planned.baseName, planned.format, used, true);
            }
        } else {
            // A handler that answers yes without a policy overwrites nothing.
            result.ran = false;
            return result;
        }
    }

    removeLeftoverParts(folder);
    for (const PlannedItem &planned : std::as_const(plan)) {
        QString cause;
        if (planned.path.isEmpty())
            cause = QStringLiteral("all %1 numbered names are taken").arg(kMaxNumberedName);
        else if (!liesInFolder(planned.path, folder))
            cause = QStringLiteral("its name does not lie in the folder");
        else
            cause = writePlanned(planned, folder);
        if (cause.isEmpty()) {
            ++result.exported;
        } else {
            const QString fileName = planned.path.isEmpty() ? planned.baseName + QLatin1Char('.') + planned.format
                                                            : QFileInfo(planned.path).fileName();
            result.errors.append(QStringLiteral("Failed to save: %1 (%2)").arg(fileName, cause));
        }
    }
    return result;
}

QString policyToString(OverwritePolicy policy)
{
    switch (policy) {
    case OverwritePolicy::Overwrite:
        return QStringLiteral("overwrite");
    case OverwritePolicy::Rename:
        return QStringLiteral("rename");
    default:
        return QStringLiteral("ask");
    }
}

OverwritePolicy policyFromString(const QString &text)
{
    if (text == QLatin1String("overwrite"))
        return OverwritePolicy::Overwrite;
    if (text == QLatin1String("rename"))
        return OverwritePolicy::Rename;
    return OverwritePolicy::Ask;
}

OverwritePolicy loadPolicy()
{
    return policyFromString(
        QSettings().value(QStringLiteral("export/overwritePolicy"), QStringLiteral("ask")).toString());
}

void savePolicy(OverwritePolicy policy)
{
    QSettings settings;
    settings.setValue(QStringLiteral("export/overwritePolicy"), policyToString(policy));
    settings.setValue(QStringLiteral("export/policyChosen"), true);
}

} // namespace ImageExport
