// A block of memory shared by name between the processes of one user, in place of a
// Windows named file mapping in the paging file.
//
// The block is a POSIX shared-memory object (shm_open, mode 0600) mapped with mmap. As on
// Windows it lives while any process has it open: the last one to close it removes it, and a
// process that dies counts as closed. (Lock files in the runtime folder count the users; a
// block left behind by processes that all crashed is found stale and started afresh.) Open
// creates the block or opens the existing one and tells which: the creator finds it filled
// with zeros and sets it up; the others see what the users before them left.
//
// Nothing orders the accesses: guard the block with a NamedMutex where writers could meet.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "ipc/runtime.h"
#include "platform_export.h"

namespace ipc {

class PLATFORM_API SharedMemory {
public:
    SharedMemory();
    ~SharedMemory(); // Close()
    SharedMemory(SharedMemory&&) noexcept;
    SharedMemory& operator=(SharedMemory&&) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Maps `size` bytes of the block `name`, creating the block when no process has it. An
    // existing block smaller than `size` is refused (InvalidArgument); a larger one is
    // mapped in part.
    Status Open(std::string_view name, size_t size);
    void Close();

    bool IsOpen() const;
    // Whether this Open created the block (it was zero-filled).
    bool Created() const;
    void* data() const;
    size_t size() const;
    const std::string& Name() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace ipc
