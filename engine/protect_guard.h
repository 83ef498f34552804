// Flash protection restored on every way out of a run.
//
// A worker that unprotects the flash must protect it again however the run ends: success,
// a failed erase, write, CRC or item step, a stop request. CProtectGuard holds that duty as a
// scope object. Keep it in a function that returns the run's result and call the finish step
// after that function has returned, so the guard has protected again while the port is still
// open:
//
//   int ProgramUnderProtection(Run& run)
//   {
//       CProtectGuard guard(run.view, [&] { return EnsureBootLoader(run) >= 1; });
//       if (int r = guard.Unprotect(jedecId); r < 1)
//           return OP_ERASE_FAILED;           // the guard protects again on the way out
//       ...erase, write, compare, items; any failure just returns its code...
//       if (guard.Protect() < 1)              // the protect of a good run, with its own result
//           return OP_PROTECT_FAILED;
//       return OP_SUCCESS;
//   }
//   ...
//   view.FinishOperation(ProgramUnderProtection(run));
//
// A failed run keeps its first failure's code: the guard's own protect only restores the
// state, when the target still answers (the reach callback can capture it again after a
// reboot; it gives false when it cannot).
#pragma once

#include <cstdint>
#include <functional>

class CViewCore;

class CProtectGuard {
public:
    // reach brings the target to where it takes boot-loader commands again (true) or says it
    // cannot (false); null: the target is taken to be listening.
    explicit CProtectGuard(CViewCore& view, std::function<bool()> reach = {});
    ~CProtectGuard();
    CProtectGuard(const CProtectGuard&) = delete;
    CProtectGuard& operator=(const CProtectGuard&) = delete;

    // Unprotects the flash of this JEDEC id (CViewCore::UnprotectFlash). The guard is armed
    // from the attempt on, whatever its result: a failed unprotect may have cleared some bits.
    int Unprotect(uint32_t jedecId);

    // The protect that ends a good run: reach, protect, disarm. 1, or the protect's result
    // below 1 (-9 when the target could not be reached). Disarmed afterwards either way.
    int Protect();

    // Protects again when armed (the way out of a failed run); the destructor calls it. The
    // protect's result, 0 when not armed, -9 when the target could not be reached.
    int Restore();

    bool Armed() const { return m_armed; }

private:
    int ProtectNow();

    CViewCore& m_view;
    std::function<bool()> m_reach;
    uint32_t m_jedecId = 0;
    bool m_armed = false;
};
