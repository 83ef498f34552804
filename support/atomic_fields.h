// Fields shared between the user-interface thread and one worker, each with a single writer and
// no lock. RelaxedField suits values that are only shown (stage, progress, result): each read
// and write is whole, in no particular order with other memory. PublishedFlag is stored with
// release order and loaded with acquire order, so whatever its writer did before setting it is
// visible to the reader that sees it set (the worker-finished flag, the scanner's
// acknowledgement).
#pragma once

#include <atomic>

template <typename T>
class RelaxedField {
public:
    constexpr RelaxedField(T value = T{}) noexcept : m_value(value) {}
    RelaxedField(const RelaxedField&) = delete;
    RelaxedField& operator=(const RelaxedField&) = delete;

    RelaxedField& operator=(T value) noexcept
    {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const noexcept { return m_value.load(std::memory_order_relaxed); }
    T Load() const noexcept { return m_value.load(std::memory_order_relaxed); }
    void Store(T value) noexcept { m_value.store(value, std::memory_order_relaxed); }

private:
    std::atomic<T> m_value;
};

template <typename T>
class PublishedFlag {
public:
    constexpr PublishedFlag(T value = T{}) noexcept : m_value(value) {}
    PublishedFlag(const PublishedFlag&) = delete;
    PublishedFlag& operator=(const PublishedFlag&) = delete;

    PublishedFlag& operator=(T value) noexcept
    {
        m_value.store(value, std::memory_order_release);
        return *this;
    }
    operator T() const noexcept { return m_value.load(std::memory_order_acquire); }
    T Load() const noexcept { return m_value.load(std::memory_order_acquire); }
    void Store(T value) noexcept { m_value.store(value, std::memory_order_release); }

private:
    std::atomic<T> m_value;
};
