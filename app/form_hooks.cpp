// Hooks that the form's initialisation calls and that the form's own handlers fill in: until
// then the form keeps the template's baud list.
#include "app/pyxler_view.h"

void CPyxlerView::OnCbnSelchangePort() {}

void CPyxlerView::ApplyBaudSelection() {}
