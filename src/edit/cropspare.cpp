#include "edit/cropspare.h"

#include "imaging/rambudget.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>

#include <sys/mman.h>
#include <unistd.h>

namespace {

// The room is touched in pieces of this size, by a few workers and, when it
// is taken before they are done, by the taker too.
constexpr size_t kPieceBytes = size_t(2) << 20;
constexpr int kWorkers = 4;

size_t systemPageBytes()
{
    static const size_t bytes = size_t(std::max(4096L, ::sysconf(_SC_PAGESIZE)));
    return bytes;
}

size_t roundedToPages(size_t bytes)
{
    const size_t page = systemPageBytes();
    return (bytes + page - 1) / page * page;
}

// A mapping an image owns: unmapped with the image's last copy.
struct Mapping
{
    uchar *base;
    size_t bytes;
};

void unmapImage(void *info)
{
    auto *mapping = static_cast<Mapping *>(info);
    ::munmap(mapping->base, mapping->bytes);
    delete mapping;
}

} // namespace

struct CropSpare::Room
{
    QSize size;
    uchar *base = nullptr;
    size_t bytes = 0;
    size_t pieces = 0;
    std::atomic<size_t> next{0};
    // Pieces from here on are not touched: the image needs no more.
    std::atomic<size_t> limit{0};
    std::unique_ptr<std::atomic<bool>[]> done;
    std::atomic<bool> stop{false};
    // Workers between claiming a piece and finishing it.
    std::atomic<int> busy{0};
    // Set once an image owns the mapping.
    bool taken = false;

    ~Room()
    {
        if (base && !taken)
            ::munmap(base, bytes);
    }

    // Touches pieces not yet claimed, first to last (an image takes the room
    // from its start), one write per system page (a fresh page reads as
    // zero, so nothing else needs writing). Workers stop when told, the
    // taker (`taking`) only at the limit.
    void touch(bool taking = false)
    {
        const size_t page = systemPageBytes();
        for (;;) {
            if (!taking && stop.load())
                return;
            busy.fetch_add(1);
            const size_t piece = next.fetch_add(1);
            if (piece >= limit.load()) {
                busy.fetch_sub(1);
                return;
            }
            const size_t begin = piece * kPieceBytes;
            const size_t end = std::min(bytes, begin + kPieceBytes);
            for (size_t at = begin; at < end; at += page)
                *reinterpret_cast<volatile uchar *>(base + at) = 0;
            done[piece].store(true);
            busy.fetch_sub(1);
        }
    }
};

CropSpare::CropSpare() = default;

CropSpare::~CropSpare()
{
    release();
}

void CropSpare::prepare(QSize size)
{
    release();
    if (size.isEmpty() || !imageWithinRamBudget(size, 1))
        return;
    auto made = std::make_shared<Room>();
    made->size = size;
    made->bytes = roundedToPages(size_t(size.width()) * size_t(size.height()) * 4);
    void *mapped = ::mmap(nullptr, made->bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return;
    made->base = static_cast<uchar *>(mapped);
    made->pieces = (made->bytes + kPieceBytes - 1) / kPieceBytes;
    made->limit.store(made->pieces);
    made->done = std::make_unique<std::atomic<bool>[]>(made->pieces);
    room = made;
    for (int i = 0; i < kWorkers; ++i)
        QThreadPool::globalInstance()->start([made] { made->touch(); });
}

QImage CropSpare::take(QSize size)
{
    if (!room || size.isEmpty())
        return {};
    const size_t needed = size_t(size.width()) * size_t(size.height()) * 4;
    const std::shared_ptr<Room> used = std::move(room);
    if (needed > used->bytes) {
        used->stop.store(true);
        return {};
    }
    // Only the pieces the image covers need touching; the taker helps with
    // those the workers have not reached and waits for those under way.
    const size_t coveringPieces = (needed + kPieceBytes - 1) / kPieceBytes;
    used->limit.store(coveringPieces);
    used->touch(true);
    for (size_t piece = 0; piece < coveringPieces; ++piece) {
        while (!used->done[piece].load())
            QThread::yieldCurrentThread();
    }
    // A worker still on a piece past the image's part finishes it before
    // the pages beyond the image are unmapped; any later claim finds every
    // piece below the limit taken and writes nothing.
    used->stop.store(true);
    while (used->busy.load() > 0)
        QThread::yieldCurrentThread();
    used->taken = true;
    const size_t kept = roundedToPages(needed);
    if (kept < used->bytes)
        ::munmap(used->base + kept, used->bytes - kept);
    return QImage(used->base, size.width(), size.height(), qsizetype(size.width()) * 4, QImage::Format_RGBA8888,
                  unmapImage, new Mapping{used->base, kept});
}

void CropSpare::release()
{
    if (!room)
        return;
    // Workers still touching stop after their piece; the last one to let go
    // unmaps.
    room->stop.store(true);
    room.reset();
}

QSize CropSpare::preparedSize() const
{
    return room ? room->size : QSize();
}
