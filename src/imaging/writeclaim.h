// A claim on a file being written in place of another: an open-file lock on
// one byte, held until the writer closes the file or dies. Whoever removes
// the leftovers of writes cut short takes the same lock first, so a file
// that another window or process still writes is never taken for one.
#pragma once

#include <fcntl.h>

namespace WriteClaim {

// Far beyond the bytes SQLite locks (around 1 GiB) and beyond any file's
// size, so no lock of a database or of the data meets it.
inline constexpr off_t kByte = off_t(1) << 40;

// Takes (F_WRLCK, F_RDLCK) or drops (F_UNLCK) the claim on `fd` at once;
// false when another open file holds a lock that stands in the way. Another
// byte as far out makes a lock of another kind on the same file.
inline bool lock(int fd, short type, off_t byte = kByte)
{
    struct flock claim = {};
    claim.l_type = type;
    claim.l_whence = SEEK_SET;
    claim.l_start = byte;
    claim.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &claim) == 0;
}

} // namespace WriteClaim
