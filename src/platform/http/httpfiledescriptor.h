#pragma once

#include <atomic>
#include <memory>

// An open file handed to the network thread as the target of a reply's body.
//
// Strategy: a duplicate of the caller's descriptor, made on the caller's
// thread while the caller's own is surely open. The network thread writes
// through it into the very file the caller opened and checked: no name or
// /proc entry is opened again, so nothing swapped in under a name meanwhile
// can be reached, and whatever the caller does with its own descriptor, this
// one stays valid. The target file takes it over when the body begins and
// closes it (reporting that close's error); one never taken is closed with
// the last request that holds it.
class HttpFileDescriptor
{
public:
    // A duplicate of `fd`; an invalid one (error() set) when it cannot be made.
    static std::shared_ptr<HttpFileDescriptor> duplicate(int fd);
    ~HttpFileDescriptor();
    HttpFileDescriptor(const HttpFileDescriptor &) = delete;
    HttpFileDescriptor &operator=(const HttpFileDescriptor &) = delete;

    // The descriptor, now the taker's to close; -1 once taken, or when the
    // duplicate failed.
    int take() { return m_fd.exchange(-1); }
    // The errno of the failed duplicate, else 0.
    int error() const { return m_error; }

private:
    HttpFileDescriptor(int fd, int error)
        : m_fd(fd)
        , m_error(error)
    {
    }

    std::atomic<int> m_fd;
    const int m_error;
};
