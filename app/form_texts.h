// The form's texts in both UI languages: one row per control whose caption the language sets.
#pragma once

#include <cstddef>

struct FormTextRow {
    int id;
    const char* chinese;
    const char* english;
};

// The 46 rows, in their order.
extern const FormTextRow kFormTexts[];
extern const size_t kFormTextCount;

// The baud rates of the factory panels' combos and of the form's baud combo (1085) at start.
extern const char* const kPanelBaudRates[6];
extern const char* const kFormBaudRates[3];
// The start addresses of the drop-down list below the start-address edit.
extern const char* const kStartAddresses[4];
