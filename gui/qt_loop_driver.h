// CQtLoopDriver: lets Qt's event loop drive a form's message loop. Work that arrives for the
// form's loop (a posted task, a send from a worker, a timer set) schedules one pump on the
// loop's thread through Qt's event queue; a single-shot Qt timer pumps when the form's next
// timer falls due; and whenever the form's loop waits (the Stop wait, the Program button's
// pause) it processes Qt's events meanwhile, so the window keeps painting. When the form's loop
// is asked to quit, the Qt event loop ends with its code.
#pragma once

#include "platform/ui/message_loop.h"

#include <QObject>
#include <QTimer>

#include <memory>

class CQtLoopDriver : public QObject {
public:
    // Attaches to loop (its owner must be this thread); the loop's quit ends Qt's event loop
    // when quitApplication is set.
    CQtLoopDriver(CMessageLoop& loop, bool quitApplication);
    ~CQtLoopDriver() override;

    // Handles the form's work that is ready now and schedules the next timer.
    void Pump();

private:
    struct Bridge;

    CMessageLoop& m_loop;
    std::shared_ptr<Bridge> m_bridge;
    QTimer m_timer;
    bool m_quitApplication;
};
