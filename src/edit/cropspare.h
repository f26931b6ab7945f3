// Memory for the pixels of a crop, made ready while the user draws the
// rectangle. The first touch of freshly mapped memory costs a page fault per
// page, and on some systems (virtual machines) that is many times the cost of
// writing the page: for the tens of megabytes of a large crop it was most of
// the time the release took before the frame could show the result. Entering
// crop mode maps room for the largest crop the picture can give and touches
// it in the background; the release cuts its pixels into that room, and the
// room beyond them goes back to the system at once.
#pragma once

#include <QImage>
#include <QSize>

#include <memory>

class CropSpare
{
public:
    CropSpare();
    ~CropSpare();
    CropSpare(const CropSpare &) = delete;
    CropSpare &operator=(const CropSpare &) = delete;

    // Starts making room for an RGBA8888 image of up to `size` (replacing
    // any room made before); nothing for an empty size.
    void prepare(QSize size);
    // A transparent RGBA8888 image of this size in the room, which the image
    // owns from then on (what the background has not touched yet is touched
    // here); null when there is no room or not enough. Either way the room
    // is used up.
    QImage take(QSize size);
    // Gives the room back unused.
    void release();
    // The size prepare() was last given, while the room is still there.
    QSize preparedSize() const;

private:
    struct Room;
    std::shared_ptr<Room> room;
};
