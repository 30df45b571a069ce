#ifndef KOVA_PLATFORM_FILE_DESCRIPTOR_H
#define KOVA_PLATFORM_FILE_DESCRIPTOR_H

#include <unistd.h>

namespace kova {

// A descriptor closed on every path. Ownership: the holder's alone; it is
// neither copied nor moved.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) noexcept : _fd(fd) {}
    ~FileDescriptor() {
        if (_fd >= 0) close(_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return _fd; }
    bool ok() const noexcept { return _fd >= 0; }
    // Holds `fd` from now on, closing what was held before.
    void reset(int fd) noexcept {
        if (_fd >= 0) close(_fd);
        _fd = fd;
    }

private:
    int _fd;
};

} // namespace kova

#endif
