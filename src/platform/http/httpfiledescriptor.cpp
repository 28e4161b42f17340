/*
 * Duplicates a descriptor with close-on-exec set, keeping the errno if that fails, and closes the
 * copy on destruction unless take() already handed it over.
 */
#include "platform/http/httpfiledescriptor.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::shared_ptr<HttpFileDescriptor> HttpFileDescriptor::duplicate(int fd)
{
    const int copy = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const int error = copy >= 0 ? 0 : (fd < 0 ? EBADF : errno);
    return std::shared_ptr<HttpFileDescriptor>(new HttpFileDescriptor(copy, error));
}

HttpFileDescriptor::~HttpFileDescriptor()
{
    if (const int fd = take(); fd >= 0)
        ::close(fd);
}
