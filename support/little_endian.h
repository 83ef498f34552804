// Little-endian integers in bytes: LoadLe and StoreLe read and write one at a byte position (for
// code that walks a frame or a record), LittleEndian<T> is a struct field stored that way.
//
// LittleEndian<T>: an unsigned integer stored as little-endian bytes at any address.
//
// For fields of file and wire formats that sit at odd offsets (the settings record, "config.wst"):
// the type has alignment 1, so a struct of such fields has no padding, and a reference or pointer
// to a field is always valid (unlike a member of a packed struct). It reads as T and assigns
// from T; the byte order is explicit, whatever the host's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <type_traits>

// The unsigned integer stored little-endian at p.
template <typename T>
constexpr T LoadLe(const uint8_t* p)
{
    static_assert(std::is_unsigned_v<T>);
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        value = static_cast<T>(value | static_cast<T>(p[i]) << (8 * i));
    return value;
}

// Stores value little-endian at p (sizeof(T) bytes).
template <typename T>
constexpr void StoreLe(uint8_t* p, T value)
{
    static_assert(std::is_unsigned_v<T>);
    for (size_t i = 0; i < sizeof(T); ++i)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

template <typename T>
struct LittleEndian {
    static_assert(std::is_unsigned_v<T>);
    uint8_t bytes[sizeof(T)];

    constexpr operator T() const { return LoadLe<T>(bytes); }
    constexpr LittleEndian& operator=(T value)
    {
        StoreLe(bytes, value);
        return *this;
    }
    constexpr LittleEndian& operator+=(T v) { return *this = static_cast<T>(T(*this) + v); }
    constexpr LittleEndian& operator-=(T v) { return *this = static_cast<T>(T(*this) - v); }
    constexpr LittleEndian& operator|=(T v) { return *this = static_cast<T>(T(*this) | v); }
    constexpr LittleEndian& operator&=(T v) { return *this = static_cast<T>(T(*this) & v); }
    constexpr LittleEndian& operator^=(T v) { return *this = static_cast<T>(T(*this) ^ v); }
    constexpr LittleEndian& operator++() { return *this += 1; }

    friend std::ostream& operator<<(std::ostream& out, const LittleEndian& v) { return out << +T(v); }
};

using le_u16 = LittleEndian<uint16_t>;
using le_u32 = LittleEndian<uint32_t>;
static_assert(sizeof(le_u16) == 2 && alignof(le_u16) == 1 && std::is_trivially_copyable_v<le_u16>);
static_assert(sizeof(le_u32) == 4 && alignof(le_u32) == 1 && std::is_trivially_copyable_v<le_u32>);
