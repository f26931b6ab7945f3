// What the lower floors take from the higher ones when a program starts: cold
// pictures get their dropped detail back through the source cache. This file
// is built into every executable directly rather than through the static
// library, whose linker would drop an object that nothing names, so a test or
// benchmark that never makes a canvas restores detail like the program.
#include "imaging/sourcecache.h"
#include "items/detailrestorer.h"

namespace {

class SourceCacheRestorer final : public DetailRestorer
{
public:
    void restoreNow(MovableImageItem *item) override { SourceCache::rehydrateSync(item); }
};

[[maybe_unused]] const bool detailRestorerInstalled = [] {
    static SourceCacheRestorer restorer;
    DetailRestorer::install(&restorer);
    return true;
}();

} // namespace
