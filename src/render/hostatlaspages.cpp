/*
 * Builds textures over anonymous memory of this process that is imported into a software Vulkan
 * device. wanted() is asked before the device exists, and create() then checks the device that was
 * really made. createPage() and adoptPage() both lead to makePage(), which enters a finished page
 * in the live list. retire() deletes the texture and moves the rest of the page to the retired
 * list, and collect() destroys that once the device is idle. Builds without Vulkan get definitions
 * that make no pages.
 */
#include "render/hostatlaspages.h"

#include "render/rhiincludes.h"

#include <QtGlobal>

#if QT_CONFIG(vulkan)
#include <QVulkanDeviceFunctions>
#include <QVulkanFunctions>
#include <QVulkanInstance>

#include <algorithm>
#include <cstring>

#include <utility>

#include <sys/mman.h>
#include <unistd.h>
#endif

#if QT_CONFIG(vulkan)

// The device handles are borrowed from the QRhi and the instance, so both must outlive this
// object. A page is in at most one of the two lists.
struct HostAtlasPages::Private
{
    // Plain handles without a destructor: copying a page copies the handles, and only destroy()
    // releases them. Whoever copies a page must therefore drop the source, as retire() does.
    struct NativePage
    {
        // Identifies the page in owns() and retire(). destroy() does not delete it.
        QRhiTexture *texture = nullptr;
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        void *mapped = nullptr;
        size_t mappedBytes = 0;
    };

    QRhi *rhi = nullptr;
    VkDevice device = VK_NULL_HANDLE;
    QVulkanDeviceFunctions *df = nullptr;
    PFN_vkGetMemoryHostPointerPropertiesEXT hostPointerProperties = nullptr;
    std::vector<NativePage> live;
    std::vector<NativePage> retired;

    // Accepts half-made pages, since each handle is checked first. The order matters: the image is
    // bound to the memory, and the memory was imported from the mapping, so the mapping must go
    // last. The final reset makes a second call harmless.
    void destroy(NativePage &page)
    {
        if (page.image)
            df->vkDestroyImage(device, page.image, nullptr);
        if (page.memory)
            df->vkFreeMemory(device, page.memory, nullptr);
        if (page.mapped)
            ::munmap(page.mapped, page.mappedBytes);
        page = NativePage();
    }
};

const char *HostAtlasPages::deviceExtension()
{
    return VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME;
}

bool HostAtlasPages::wanted(QVulkanInstance *instance)
{
    if (!instance || !instance->isValid())
        return false;
    QVulkanFunctions *f = instance->functions();
    uint32_t count = 0;
    // The usual two calls: the first asks for the count, the second fills the array.
    if (f->vkEnumeratePhysicalDevices(instance->vkInstance(), &count, nullptr) != VK_SUCCESS || count == 0)
        return false;
    std::vector<VkPhysicalDevice> devices(count);
    if (f->vkEnumeratePhysicalDevices(instance->vkInstance(), &count, devices.data()) != VK_SUCCESS)
        return false;
    // The device Qt takes: the one asked for by index, else the first.
    bool indexGiven = false;
    const int asked = qEnvironmentVariableIntValue("QT_VK_PHYSICAL_DEVICE_INDEX", &indexGiven);
    // An index outside the list counts as not given: with two devices, both 5 and -1 select device
    // 0.
    const uint32_t index = indexGiven && asked >= 0 && uint32_t(asked) < count ? uint32_t(asked) : 0;
    VkPhysicalDeviceProperties properties = {};
    f->vkGetPhysicalDeviceProperties(devices[index], &properties);
    if (properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU)
        return false;
    uint32_t extensionCount = 0;
    if (f->vkEnumerateDeviceExtensionProperties(devices[index], nullptr, &extensionCount, nullptr) != VK_SUCCESS)
        return false;
    std::vector<VkExtensionProperties> extensions(extensionCount);
    // If the list grew since it was counted, the call returns VK_INCOMPLETE, which also ends in
    // false.
    if (f->vkEnumerateDeviceExtensionProperties(devices[index], nullptr, &extensionCount, extensions.data())
        != VK_SUCCESS)
        return false;
    return std::any_of(extensions.cbegin(), extensions.cend(), [](const VkExtensionProperties &e) {
        return std::strcmp(e.extensionName, VK_EXT_EXTERNAL_MEMORY_HOST_EXTENSION_NAME) == 0;
    });
}

// Repeats the device checks of wanted() on the device in use, because that one may have been
// chosen or created differently.
std::unique_ptr<HostAtlasPages> HostAtlasPages::create(QRhi *rhi, QVulkanInstance *instance)
{
    if (!rhi || !instance || rhi->backend() != QRhi::Vulkan
        || rhi->driverInfo().deviceType != QRhiDriverInfo::CpuDevice)
        return nullptr;
    const auto *handles = static_cast<const QRhiVulkanNativeHandles *>(rhi->nativeHandles());
    if (!handles || !handles->dev)
        return nullptr;
    // Null unless the device was made with the extension.
    const auto hostPointerProperties = reinterpret_cast<PFN_vkGetMemoryHostPointerPropertiesEXT>(
        instance->functions()->vkGetDeviceProcAddr(handles->dev, "vkGetMemoryHostPointerPropertiesEXT"));
    if (!hostPointerProperties)
        return nullptr;
    auto d = std::make_unique<Private>();
    d->rhi = rhi;
    d->device = handles->dev;
    d->df = instance->deviceFunctions(handles->dev);
    d->hostPointerProperties = hostPointerProperties;
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<HostAtlasPages>(new HostAtlasPages(std::move(d)));
}

HostAtlasPages::HostAtlasPages(std::unique_ptr<Private> p)
    : d(std::move(p))
{}

HostAtlasPages::~HostAtlasPages()
{
    // Textures still alive are the caller's to delete; their images go here,
    // when the device is about to go or has finished with them.
    for (Private::NativePage &page : d->live)
        d->retired.push_back(page);
    d->live.clear();
    // collect() does nothing while a frame is being recorded, so the object must be destroyed
    // outside of one and before its QRhi.
    collect();
}

namespace {

// Anonymous memory for a page, in pages of two megabytes where the system
// offers them: on a virtual machine, where the host handles every page fault
// as well, the first writes of a page's thumbnails into memory of small pages
// took longer than the writing itself (tens of milliseconds per batch of
// thumbnails); a page's memory still only becomes resident where it is
// written, two megabytes at a time. Null when it cannot be mapped.
void *mapPageMemory(size_t bytes)
{
    // mmap reports failure as MAP_FAILED, which is not a null pointer; callers test for null.
    void *mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return nullptr;
#ifdef MADV_HUGEPAGE
    ::madvise(mapped, bytes, MADV_HUGEPAGE);
#endif
    // The huge page advice is only a hint. Its result is not checked, because the mapping works
    // with small pages too.
    return mapped;
}

size_t roundedToSystemPages(size_t bytes)
{
    // Rounds up to whole system pages: with pages of 4096 bytes, 10000 becomes 12288.
    const size_t pageBytes = size_t(::sysconf(_SC_PAGESIZE));
    return (bytes + pageBytes - 1) / pageBytes * pageBytes;
}

} // namespace

// The pointer is null once makePage() has taken the mapping over, so it is unmapped by one owner
// only.
HostAtlasPages::Memory::~Memory()
{
    if (mapped)
        ::munmap(mapped, mappedBytes);
}

std::unique_ptr<HostAtlasPages::Memory> HostAtlasPages::Memory::map(int side)
{
    // The largest side needs 65536 * 65536 * 4 bytes, 16 GiB, which a 64-bit size_t holds.
    if (side < 1 || side > 65536)
        return nullptr;
    std::unique_ptr<Memory> memory(new Memory);
    memory->pageSide = side;
    // A side of 2048 gives 16777216 bytes. Rows are assumed to be packed from offset 0; makePage()
    // later compares this with the layout the device reports.
    memory->mappedBytes = roundedToSystemPages(size_t(side) * size_t(side) * 4);
    memory->mapped = mapPageMemory(memory->mappedBytes);
    if (!memory->mapped)
        return nullptr;
    return memory;
}

HostAtlasPages::Page HostAtlasPages::createPage(int side)
{
    return makePage(side, nullptr);
}

HostAtlasPages::Page HostAtlasPages::adoptPage(std::unique_ptr<Memory> memory)
{
    if (!memory)
        return Page();
    // Read before the call below, because arguments are evaluated in no fixed order and the move
    // could empty the pointer first.
    const int side = memory->side();
    return makePage(side, std::move(memory));
}

// Creates the image first, since its requirements decide the memory's size and type, then imports
// and binds the memory, checks the layout and wraps the image in a texture. Without given memory
// it maps its own.
HostAtlasPages::Page HostAtlasPages::makePage(int side, std::unique_ptr<Memory> given)
{
    // Zero stands for memory mapped here, which has no layout to agree with.
    const qsizetype givenRowBytes = given ? given->rowBytes() : 0;
    Private::NativePage page;
    // Each failure leaves through this, which releases whatever the page holds so far. Memory not
    // yet taken over is freed by `given` itself.
    const auto fail = [&] {
        d->destroy(page);
        return Page();
    };
    // Vulkan requires an image to name the kind of external memory that will be bound to it when
    // the image is created.
    VkExternalMemoryImageCreateInfo external = {};
    external.sType = VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO;
    external.handleTypes = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    VkImageCreateInfo info = {};
    info.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    info.pNext = &external;
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {uint32_t(side), uint32_t(side), 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    // Linear, so the pixels' place in memory is known and written directly.
    info.tiling = VK_IMAGE_TILING_LINEAR;
    info.usage = VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // Keeps what the process wrote before the device first uses the image; from the undefined
    // layout the first transition may discard the contents.
    info.initialLayout = VK_IMAGE_LAYOUT_PREINITIALIZED;
    if (d->df->vkCreateImage(d->device, &info, nullptr, &page.image) != VK_SUCCESS)
        return fail();

    VkMemoryRequirements requirements = {};
    d->df->vkGetImageMemoryRequirements(d->device, page.image, &requirements);
    // Too small a block fails before the mapping changes hands, so `given` still unmaps it.
    if (given) {
        // The page takes the memory over, and frees it from now on.
        if (size_t(requirements.size) > given->bytes())
            return fail();
        page.mappedBytes = given->mappedBytes;
        // Clearing the source pointer keeps the destructor of `given` from unmapping memory the
        // page now uses.
        page.mapped = std::exchange(given->mapped, nullptr);
    } else {
        page.mappedBytes = roundedToSystemPages(size_t(requirements.size));
        // Untouched until the thumbnails are written, so only what a page
        // holds becomes resident.
        page.mapped = mapPageMemory(page.mappedBytes);
        if (!page.mapped)
            return fail();
    }
    VkMemoryHostPointerPropertiesEXT hostProperties = {};
    hostProperties.sType = VK_STRUCTURE_TYPE_MEMORY_HOST_POINTER_PROPERTIES_EXT;
    if (d->hostPointerProperties(d->device, VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT, page.mapped,
                                 &hostProperties)
        != VK_SUCCESS)
        return fail();
    // Bit i stands for memory type i, and the type must suit both the image and the host pointer.
    const uint32_t types = requirements.memoryTypeBits & hostProperties.memoryTypeBits;
    if (!types)
        return fail();
    VkImportMemoryHostPointerInfoEXT import = {};
    import.sType = VK_STRUCTURE_TYPE_IMPORT_MEMORY_HOST_POINTER_INFO_EXT;
    import.handleType = VK_EXTERNAL_MEMORY_HANDLE_TYPE_HOST_ALLOCATION_BIT_EXT;
    import.pHostPointer = page.mapped;
    VkMemoryAllocateInfo allocate = {};
    allocate.sType = VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO;
    allocate.pNext = &import;
    allocate.allocationSize = page.mappedBytes;
    // Takes the lowest common type: bits 1100 give index 2. The zero test above is needed because
    // __builtin_ctz is undefined for 0.
    allocate.memoryTypeIndex = uint32_t(__builtin_ctz(types));
    if (d->df->vkAllocateMemory(d->device, &allocate, nullptr, &page.memory) != VK_SUCCESS)
        return fail();
    if (d->df->vkBindImageMemory(d->device, page.image, page.memory, 0) != VK_SUCCESS)
        return fail();

    VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    VkSubresourceLayout layout = {};
    d->df->vkGetImageSubresourceLayout(d->device, page.image, &subresource, &layout);
    // The device may pad its rows. With side 1000 a pitch of 4096 is accepted, but then offset +
    // 4096000 bytes must fit in the mapping, or writes to the last rows would run past its end.
    if (layout.rowPitch < VkDeviceSize(side) * 4
        || layout.offset + layout.rowPitch * VkDeviceSize(side) > VkDeviceSize(page.mappedBytes))
        return fail();
    // Memory written ahead holds its rows where this device must find them.
    if (givenRowBytes > 0 && (layout.offset != 0 || layout.rowPitch != VkDeviceSize(givenRowBytes)))
        return fail();

    // createFrom() wraps the image without owning it, so deleting the texture leaves the image to
    // destroy(). The layout passed along must match the image's initial layout, as the QRhi starts
    // its transitions from there.
    page.texture = d->rhi->newTexture(QRhiTexture::RGBA8, QSize(side, side), 1, {});
    if (!page.texture->createFrom({quint64(page.image), int(VK_IMAGE_LAYOUT_PREINITIALIZED)})) {
        // Deleted here because destroy() leaves textures alone.
        delete page.texture;
        page.texture = nullptr;
        return fail();
    }
    d->live.push_back(page);
    Page result;
    result.texture = page.texture;
    // Row 0 starts at the layout's offset, not necessarily at the start of the mapping.
    result.pixels = static_cast<uchar *>(page.mapped) + layout.offset;
    result.rowBytes = qsizetype(layout.rowPitch);
    return result;
}

// False for null, and for a page once it is retired, as it has left the live list.
bool HostAtlasPages::owns(const QRhiTexture *texture) const
{
    return texture && std::any_of(d->live.cbegin(), d->live.cend(),
                                  [texture](const Private::NativePage &page) { return page.texture == texture; });
}

void HostAtlasPages::retire(QRhiTexture *texture)
{
    // Looked up before the delete, while the pointer is still valid. A texture that belongs to no
    // page is simply deleted.
    const auto it = std::find_if(d->live.begin(), d->live.end(),
                                 [texture](const Private::NativePage &page) { return page.texture == texture; });
    delete texture;
    if (it == d->live.end())
        return;
    it->texture = nullptr;
    // Image and memory stay alive here, since frames already submitted or still being recorded may
    // read them.
    d->retired.push_back(*it);
    d->live.erase(it);
}

void HostAtlasPages::collect()
{
    // Pages retired during a frame wait for a later call. With nothing retired, the costly wait
    // for the device is skipped.
    if (d->retired.empty() || d->rhi->isRecordingFrame())
        return;
    // The device has finished every frame and released the views it made
    // on these images.
    d->rhi->finish();
    for (Private::NativePage &page : d->retired)
        d->destroy(page);
    d->retired.clear();
}

#else // no Vulkan in this Qt

// Gives the std::unique_ptr member a complete type to destroy.
struct HostAtlasPages::Private
{};

const char *HostAtlasPages::deviceExtension()
{
    return "";
}

bool HostAtlasPages::wanted(QVulkanInstance *)
{
    return false;
}

std::unique_ptr<HostAtlasPages> HostAtlasPages::create(QRhi *, QVulkanInstance *)
{
    // Callers get no object here, so the members below exist only to complete the class.
    return nullptr;
}

HostAtlasPages::HostAtlasPages(std::unique_ptr<Private> p)
    : d(std::move(p))
{}

HostAtlasPages::~HostAtlasPages() = default;

HostAtlasPages::Memory::~Memory() = default;

std::unique_ptr<HostAtlasPages::Memory> HostAtlasPages::Memory::map(int)
{
    return nullptr;
}

HostAtlasPages::Page HostAtlasPages::createPage(int)
{
    return Page();
}

HostAtlasPages::Page HostAtlasPages::adoptPage(std::unique_ptr<Memory>)
{
    return Page();
}

HostAtlasPages::Page HostAtlasPages::makePage(int, std::unique_ptr<Memory>)
{
    return Page();
}

bool HostAtlasPages::owns(const QRhiTexture *) const
{
    return false;
}

void HostAtlasPages::retire(QRhiTexture *texture)
{
    // The caller hands the texture over for deletion in this build as well.
    delete texture;
}

void HostAtlasPages::collect() {}

#endif
