#pragma once

#include <utility>

// Owns one file descriptor and closes it when it goes, so a walk through
// folders or an open that fails half-way leaves nothing open on any way out.
// Move-only; -1 holds nothing.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd)
        : m_fd(fd)
    {
    }
    UniqueFd(UniqueFd &&other) noexcept
        : m_fd(other.release())
    {
    }
    UniqueFd &operator=(UniqueFd &&other) noexcept
    {
        reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    ~UniqueFd() { reset(); }

    bool isOpen() const { return m_fd >= 0; }
    int get() const { return m_fd; }
    // Hands the descriptor over; this object no longer closes it.
    int release() { return std::exchange(m_fd, -1); }
    // Closes what it held (its close error is lost: use release() and close
    // it yourself where that error matters) and takes `fd`.
    void reset(int fd = -1);

private:
    int m_fd = -1;
};
