/*
 * Pairs an unprotect with one protect attempt: Unprotect stores the id and arms the guard, and
 * whichever of Protect, Restore or the destructor comes first uses that arming up.
 */
#include "engine/protect_guard.h"

#include "engine/op_result.h"
#include "engine/view_core.h"

#include <utility>

CProtectGuard::CProtectGuard(CViewCore& view, std::function<bool()> reach)
    : m_view(view), m_reach(std::move(reach))
{
}

CProtectGuard::~CProtectGuard()
{
    Restore();
}

int CProtectGuard::Unprotect(uint32_t jedecId)
{
    m_jedecId = jedecId;
    m_armed = true;
    return m_view.UnprotectFlash(jedecId);
}

int CProtectGuard::Protect()
{
    if (!m_armed)
        return OP_SUCCESS;
    return ProtectNow();
}

int CProtectGuard::Restore()
{
    if (!m_armed)
        return 0;
    return ProtectNow();
}

int CProtectGuard::ProtectNow()
{
    // Cleared before the attempt, so the destructor does not repeat a Protect that failed.
    m_armed = false;
    if (m_reach && !m_reach())
        return OP_NO_BOOT_LOADER;
    return m_view.ProtectFlash(m_jedecId);
}
