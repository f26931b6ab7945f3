// Thumbnail atlas pages whose pixels live in this process's own memory, for
// software Vulkan devices. Such a device copies every upload on its single
// queue thread into texture memory touched there for the first time, while
// the GUI thread waits; a page made here is a linear image over memory this
// process maps and hands to the device, so worker threads write the
// thumbnails straight into it, side by side, and nothing is staged or copied.
// GUI thread only (the pixel writes excepted), outside of any device frame
// unless said otherwise.
#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

class QRhi;
class QRhiTexture;
class QVulkanInstance;

class HostAtlasPages final
{
public:
    struct Page
    {
        QRhiTexture *texture = nullptr; // owned by the caller, who deletes it through retire()
        uchar *pixels = nullptr;        // row 0 of the page, RGBA8888
        qsizetype rowBytes = 0;
    };

    // The Vulkan device extension the device is created with where a page
    // of this kind can be made.
    static const char *deviceExtension();
    // Whether the physical device the view's device will be made on is a
    // software one that offers deviceExtension().
    static bool wanted(QVulkanInstance *instance);

    // Pages for this device; null when it cannot have them (not Vulkan, not a
    // software device, or made without the extension).
    static std::unique_ptr<HostAtlasPages> create(QRhi *rhi, QVulkanInstance *instance);
    ~HostAtlasPages();
    HostAtlasPages(const HostAtlasPages &) = delete;
    HostAtlasPages &operator=(const HostAtlasPages &) = delete;

    // The memory of a page made ahead, on any thread, so that what it takes
    // to make its memory present and write it (on a busy machine, longer
    // than a frame may take) is not spent while a frame waits. Rows are
    // side * 4 bytes from its start; the maker writes its pixels there.
    class Memory final
    {
    public:
        ~Memory();
        Memory(const Memory &) = delete;
        Memory &operator=(const Memory &) = delete;
        // Mapped memory for a page of the given side; null when none could be mapped.
        static std::unique_ptr<Memory> map(int side);
        int side() const { return pageSide; }
        uchar *pixels() const { return static_cast<uchar *>(mapped); }
        qsizetype rowBytes() const { return qsizetype(pageSide) * 4; }
        size_t bytes() const { return mappedBytes; }

    private:
        friend class HostAtlasPages;
        Memory() = default;
        void *mapped = nullptr;
        size_t mappedBytes = 0;
        int pageSide = 0;
    };

    // A square page of the given side; texture null when it could not be made.
    Page createPage(int side);
    // A page over memory made ahead, keeping what was written into it;
    // texture null (and the memory freed) when it could not be made or this
    // device lays out a page of that side otherwise than the memory is.
    Page adoptPage(std::unique_ptr<Memory> memory);
    // Whether the texture is one of these pages.
    bool owns(const QRhiTexture *texture) const;
    // Deletes the page's texture; its image and memory go at the next
    // collect(), once the device no longer uses them. May run inside a frame.
    void retire(QRhiTexture *texture);
    // Frees what retire() left, when no frame is being recorded.
    void collect();

private:
    Page makePage(int side, std::unique_ptr<Memory> given);
    struct Private;
    explicit HostAtlasPages(std::unique_ptr<Private> d);
    std::unique_ptr<Private> d;
};
