/*
 * Hands out blocks that read 0xFF without filling them. One 64 KiB in-memory file of 0xFF bytes is
 * made on first use; ErasedAlloc maps it privately, over and over, across a block, and ErasedFill
 * maps it back over whole pages. The table of block starts and lengths tells mapped blocks from
 * malloc ones, which serve when mapping fails. One mutex guards that table and the file's
 * descriptor.
 */
#include "platform/erased_memory.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr uint8_t kErased = 0xFF;
// The shared 0xFF block; larger blocks are mapped over it piece by piece.
constexpr size_t kTemplateSize = 64 * 1024;

std::mutex g_lock;
int g_template = -2;                       // -2 not made yet, -1 cannot be made
std::map<uint8_t*, size_t> g_blocks;       // mapped blocks and their lengths

size_t PageSize()
{
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

// The descriptor of the 0xFF block, made on first use; -1 when it cannot be made.
int Template()
{
    if (g_template != -2)
        return g_template;
    // Set before the attempt, so a failure below is remembered and later blocks go straight to
    // malloc.
    g_template = -1;
    const int fd = memfd_create("pyxler-erased", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    uint8_t ones[4096];
    std::memset(ones, kErased, sizeof ones);
    for (size_t done = 0; done < kTemplateSize;) {
        const ssize_t n = write(fd, ones, sizeof ones);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    g_template = fd;
    return fd;
}

// Maps [at, at + length) (page-aligned) copy-on-write over the 0xFF block.
bool MapErased(uint8_t* at, size_t length, int fd, bool fixed)
{
    // Each piece starts at offset 0 of the 0xFF block, so 8 MiB take 128 mappings of 64 KiB.
    for (size_t done = 0; done < length; done += kTemplateSize) {
        const size_t piece = length - done < kTemplateSize ? length - done : kTemplateSize;
        void* p = mmap(at + done, piece, PROT_READ | PROT_WRITE, MAP_PRIVATE | (fixed ? MAP_FIXED : 0), fd, 0);
        if (p == MAP_FAILED)
            return false;
    }
    return true;
}

} // namespace

uint8_t* ErasedAlloc(size_t size)
{
    if (size == 0)
        size = 1;
    std::lock_guard<std::mutex> lock(g_lock);
    const size_t length = (size + PageSize() - 1) / PageSize() * PageSize();
    const int fd = Template();
    if (fd >= 0) {
        // Reserve the range, then lay the 0xFF block over it.
        void* range = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (range != MAP_FAILED) {
            auto* block = static_cast<uint8_t*>(range);
            if (MapErased(block, length, fd, true)) {
                g_blocks[block] = length;
                return block;
            }
            // Unmapping the whole range also removes the pieces already laid over it.
            munmap(range, length);
        }
    }
    auto* block = static_cast<uint8_t*>(std::malloc(size));
    if (block)
        std::memset(block, kErased, size);
    return block;
}

void ErasedFree(uint8_t* block)
{
    if (!block)
        return;
    std::lock_guard<std::mutex> lock(g_lock);
    const auto it = g_blocks.find(block);
    if (it == g_blocks.end()) {
        std::free(block);
        return;
    }
    // Both steps stay under the lock: once unmapped, the address may go to another ErasedAlloc,
    // whose new entry this erase would then remove.
    munmap(block, it->second);
    g_blocks.erase(it);
}

void ErasedFill(uint8_t* data, size_t count)
{
    if (!data || count == 0)
        return;
    std::unique_lock<std::mutex> lock(g_lock);
    // The mapped block that holds the range, if any.
    auto it = g_blocks.upper_bound(data);
    // upper_bound finds the first block that starts after data, so the one before it is the only
    // candidate, and the range must end inside it.
    const bool mapped = it != g_blocks.begin() && (--it, data + count <= it->first + it->second);
    const size_t page = PageSize();
    const auto first = reinterpret_cast<uintptr_t>(data);
    // With 4096-byte pages, 10000 bytes from offset 100 of a block give inner 4096 and innerEnd
    // 8192: one page is remapped, and 3996 bytes before it and 1908 after it are written.
    const uintptr_t inner = (first + page - 1) / page * page;
    const uintptr_t innerEnd = (first + count) / page * page;
    if (!mapped || innerEnd <= inner || g_template < 0) {
        lock.unlock();
        std::memset(data, kErased, count);
        return;
    }
    auto* from = reinterpret_cast<uint8_t*>(inner);
    auto* to = reinterpret_cast<uint8_t*>(innerEnd);
    if (!MapErased(from, static_cast<size_t>(to - from), g_template, true)) {
        lock.unlock();
        std::memset(data, kErased, count);
        return;
    }
    lock.unlock();
    std::memset(data, kErased, static_cast<size_t>(from - data));
    std::memset(to, kErased, static_cast<size_t>(data + count - to));
}
