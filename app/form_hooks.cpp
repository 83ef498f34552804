// Hooks that the form's initialisation calls and that the form's own handlers fill in: until
// then the form keeps the template's lists and visibility.
#include "app/pyxler_view.h"

void CPyxlerView::OnCbnSelchangePort() {}

void CPyxlerView::ApplyBaudSelection() {}

void CPyxlerView::ShowControlsForChip(int /*type*/) {}
