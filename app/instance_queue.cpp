#include "app/instance_queue.h"

#include <atomic>
#include <cstdlib>

namespace {

constexpr size_t kCounterOffset = 0;
constexpr size_t kCounterSize = 4;
constexpr uint8_t kSlotBusy = 1;
constexpr uint8_t kSlotFree = 0;

std::atomic_ref<uint32_t> Counter(uint8_t* block)
{
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(block + kCounterOffset));
}

std::atomic_ref<uint8_t> Slot(uint8_t* block, uint32_t index)
{
    return std::atomic_ref<uint8_t>(block[CInstanceQueue::SlotOffset(index)]);
}

}  // namespace

std::string CInstanceQueue::DefaultName()
{
    // A set but invalid name is kept, so that taking the queue fails and says which name: a
    // silent fall-back would put a test or a second line into the production queue.
    const char* name = std::getenv(kInstanceQueueVariable);
    if (name && *name)
        return name;
    return kInstanceQueueName;
}

bool CInstanceQueue::Acquire(const std::string& name, const std::function<void()>& onWait)
{
    Release();
    if (!m_block.Open(name, kInstanceQueueSize))
        return false;
    uint8_t* block = m_block.Data();
    bool told = false;
    for (;;) {
        // Under the counter's lock: the place is locked and busy before the counter shows it
        // taken, so the next instance always finds its predecessor's place held.
        if (!m_block.LockRange(kCounterOffset, kCounterSize, true, true)) {
            m_block.Close();
            return false;
        }
        const uint32_t index = Counter(block).load();
        if (m_block.LockRange(SlotOffset(index), 1, true, false)) {
            Slot(block, index).store(kSlotBusy);
            m_index = Counter(block).fetch_add(1);
            m_block.UnlockRange(kCounterOffset, kCounterSize);
            return true;
        }
        // The byte is held by the instance 124 places earlier, still alive (or, for a moment, by
        // a waiter looking at it). Wait for it with the counter free, so that no other start
        // blocks on the counter behind this one, then try again.
        m_block.UnlockRange(kCounterOffset, kCounterSize);
        if (onWait && !told) {
            onWait();
            told = true;
        }
        if (!m_block.LockRange(SlotOffset(index), 1, false, true)) {
            m_block.Close();
            return false;
        }
        m_block.UnlockRange(SlotOffset(index), 1);
    }
}

void CInstanceQueue::WaitForPrevious(const std::function<void()>& onWait)
{
    if (!m_block.IsOpen())
        return;
    Slot(m_block.Data(), m_index).store(kSlotBusy);
    if (m_index == 0)
        return;
    // Each instance holds its place's lock until it releases the place or dies: a shared lock on
    // that byte is granted exactly then. A place still marked busy when its lock is granted
    // belongs to an instance that died; it may have died waiting itself, so the wait goes on
    // with the instance before it, and the order of the living is kept.
    uint8_t* block = m_block.Data();
    bool told = false;
    for (uint32_t place = m_index, steps = 0; place > 0 && steps < kInstanceQueueSlots - 1; ++steps) {
        --place;
        const size_t offset = SlotOffset(place);
        if (!m_block.LockRange(offset, 1, false, false)) {
            if (onWait && !told) {
                onWait();
                told = true;
            }
            if (!m_block.LockRange(offset, 1, false, true))
                return;
        }
        const bool released = Slot(block, place).load() == kSlotFree;
        m_block.UnlockRange(offset, 1);
        if (released)
            return;
    }
}

void CInstanceQueue::Release()
{
    if (!m_block.IsOpen())
        return;
    Slot(m_block.Data(), m_index).store(kSlotFree);
    m_block.UnlockRange(SlotOffset(m_index), 1);
    m_block.Close();
    m_index = 0;
}
