// The window that shows the form: the seam between the application and a toolkit. The
// application builds the form model and its logic; a window host renders the form as the main
// window (its title and menu bar from the model, a status bar), feeds the user's input back into
// the model, lets the toolkit's event loop drive the form's message loop and answers message
// boxes, file and folder dialogs and modal dialogs with its own dialogs. The host connects to the
// display only when Open is called, so command-line runs never need one.
#pragma once

#include "platform/ui/form.h"

#include <functional>
#include <string>

class CUiWindowHost {
public:
    virtual ~CUiWindowHost() = default;

    // Connects to the display and installs the host's dialogs; false, with the reason, when
    // there is no display (nothing is aborted, nothing is shown).
    virtual bool Open(std::string* reason) = 0;
    // Shows form as the main window. The window's close button calls onClose on the form's
    // owner thread; the window stays until Run returns.
    virtual void ShowMainWindow(CForm& form, std::function<void()> onClose) = 0;
    // Runs the toolkit's event loop, which pumps the form's message loop (posted tasks, sends
    // from other threads, timers), until the form's loop is asked to quit; returns its code.
    virtual int Run(CForm& form) = 0;
    // Destroys the main window and puts the no-window dialogs back; the form may go after it.
    virtual void CloseMainWindow() = 0;
};
