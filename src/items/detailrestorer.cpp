#include "items/detailrestorer.h"

namespace {

// Constant-initialised, so a restorer installed while the program's statics
// are set up is never overwritten by this one's initialisation.
constinit DetailRestorer *current = nullptr;

} // namespace

DetailRestorer *DetailRestorer::installed()
{
    return current;
}

void DetailRestorer::install(DetailRestorer *restorer)
{
    current = restorer;
}
