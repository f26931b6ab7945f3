// Fresh memory made present before it is written. A process's new memory
// costs a page fault on each page's first touch; on virtual machines whose
// host handles every fault too, faulting in the memory a big board keeps
// takes longer than filling it. Made present in one call the same pages take
// a fraction of that.
#pragma once

#include <QtGlobal>

namespace FreshMemory {

// Makes the whole pages inside [bytes, bytes + size) present and writable.
// Pages already present stay as they are; where the system cannot do this,
// nothing happens and the pages fault in on first touch as usual.
void populateForWriting(void *bytes, qsizetype size);

} // namespace FreshMemory
