// Large buffers of the process (decoded pictures, their levels, and on a
// software renderer the textures too) on huge pages where the system offers
// them on request. Touching fresh memory costs a page fault per 4 KiB page;
// on some virtual machines each fault costs far more than filling the page,
// so that first touches of a few hundred megabytes, as opening a big board
// makes, take seconds. With huge pages the same memory takes 512 times fewer
// faults. Not where the host takes back the guest's free memory, as a memory
// balloon with free page reporting does: the free blocks it reports are just
// those a huge page is made of, so nearly every huge page is memory the host
// has to find and clear again, many times the cost of the small pages that
// mostly come from memory the guest used recently.
#pragma once

#include <QByteArray>
#include <QList>

#include <optional>

namespace HugePages {

// The C library reads its allocator settings once, at start-up: when large
// buffers would not get huge pages yet and could, and the host does not take
// back free memory, restarts the program in
// place (same process, same arguments) with the setting added. Returns when
// the program goes on as it is, also when it was started through a launcher
// (valgrind, the dynamic loader), which a restart would not start again.
// Starting with GLIBC_TUNABLES=glibc.malloc.hugetlb=0 turns it off. Call
// first thing in main(), before any thread starts.
void restartWithHugePages(char *argv[]);

// The allocator settings to restart with, given the system's transparent
// huge page mode (as the kernel shows it, the chosen one in brackets) and
// the settings the program was started with; none when huge pages are off,
// or the setting was already chosen (by the user too).
std::optional<QByteArray> tunablesWithHugePages(const QByteArray &thpMode, const QByteArray &current);

// Whether one of the memory balloon devices, given by their feature bits as
// the system shows them (lowest bit first), reports the guest's free pages
// to the host, which then takes them back.
bool hostTakesBackFreeMemory(const QList<QByteArray> &balloonFeatures);

} // namespace HugePages
