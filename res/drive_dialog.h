// Dialog 131: the drive or folder that the SD-card export writes to.
#pragma once

#include "res/dialog_template.h"

const DialogTemplate& DriveListTemplate();
