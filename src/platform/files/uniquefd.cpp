/*
 * Swaps in a new descriptor, then closes the old one.
 */
#include "platform/files/uniquefd.h"

#include <unistd.h>

void UniqueFd::reset(int fd)
{
    if (const int old = std::exchange(m_fd, fd); old >= 0)
        ::close(old);
}
