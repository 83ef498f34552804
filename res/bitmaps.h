// Bitmap resources as XPM data (toolkit-free text images): the result picture's three states and
// the program icon.
#pragma once

// The XPM lines of bitmap resource id (IDB_RESULT_OK, IDB_RESULT_FAIL, IDB_RESULT_IDLE,
// IDR_MAINFRAME for the program icon); null for an id that has no bitmap.
const char* const* FindBitmapXpm(int id);
