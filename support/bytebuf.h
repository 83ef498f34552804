// CByteBuf: scoped owner of one heap byte block (malloc/free), freed when the holder ends.
// It cannot be copied (two holders would free one block twice); it can be moved.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

class CByteBuf {
public:
    CByteBuf() = default;
    // Takes ownership of a block obtained with malloc (for example from ReadFileAlloc).
    explicit CByteBuf(uint8_t* block) : m_block(block) {}
    explicit CByteBuf(size_t n) { Allocate(n); }
    ~CByteBuf() { Free(); }

    CByteBuf(const CByteBuf&) = delete;
    CByteBuf& operator=(const CByteBuf&) = delete;
    CByteBuf(CByteBuf&& other) noexcept : m_block(std::exchange(other.m_block, nullptr)) {}
    CByteBuf& operator=(CByteBuf&& other) noexcept
    {
        if (this != &other) {
            Free();
            m_block = std::exchange(other.m_block, nullptr);
        }
        return *this;
    }

    // A new block of n bytes (contents not initialised), or null for 0. A block held before is
    // freed first, so a holder that is reused never leaks.
    void Allocate(size_t n)
    {
        Free();
        m_block = n ? static_cast<uint8_t*>(std::malloc(n)) : nullptr;
    }
    // Takes ownership of a malloc'd block; a different block held before is freed.
    void Attach(uint8_t* block)
    {
        if (block != m_block)
            Free();
        m_block = block;
    }
    // Gives up ownership without freeing.
    uint8_t* Detach() { return std::exchange(m_block, nullptr); }
    void Free()
    {
        std::free(m_block);
        m_block = nullptr;
    }

    uint8_t* Get() const { return m_block; }
    operator uint8_t*() const { return m_block; }

private:
    uint8_t* m_block = nullptr;
};
