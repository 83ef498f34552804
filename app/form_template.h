// Turns a dialog template of res/ into the controls of a form model.
#pragma once

#include "platform/ui/form.h"
#include "res/dialog_template.h"

// Adds every item of the template as a control (kind, rectangle, caption, style, visibility)
// and sets the form's rectangle to the template's size. Returns the number of controls added.
int CreateFormControls(CForm& form, const DialogTemplate& dialog);
