/*
 * Copies a dialog template into a form model, item by item, translating the template's kinds and
 * style bits into the form's own through two lookup helpers. The form's rectangle and title are
 * set after the controls. Nothing is cleared first, so a second call on the same form would try to
 * add the items again.
 */
#include "app/form_template.h"

namespace {

// The switch has no default case, so a compiler can warn when a new item kind lacks a line here. A
// value outside the enumeration falls through to Label.
UiControlKind KindOf(DialogItemKind kind)
{
    switch (kind) {
    case DialogItemKind::Label: return UiControlKind::Label;
    case DialogItemKind::Edit: return UiControlKind::Edit;
    case DialogItemKind::MultiLineEdit: return UiControlKind::MultiLineEdit;
    case DialogItemKind::PushButton: return UiControlKind::PushButton;
    case DialogItemKind::CheckBox: return UiControlKind::CheckBox;
    case DialogItemKind::RadioButton: return UiControlKind::RadioButton;
    case DialogItemKind::ComboBox: return UiControlKind::ComboBox;
    case DialogItemKind::ComboBoxEdit: return UiControlKind::ComboBoxEdit;
    case DialogItemKind::ProgressBar: return UiControlKind::ProgressBar;
    case DialogItemKind::Picture: return UiControlKind::Picture;
    case DialogItemKind::GroupBox: return UiControlKind::GroupBox;
    case DialogItemKind::ColorStatic: return UiControlKind::ColorStatic;
    }
    return UiControlKind::Label;
}

// Template and form flags are separate sets, so each bit is translated by itself: DLG_TABSTOP |
// DLG_BORDER becomes UI_STYLE_TABSTOP | UI_STYLE_BORDER. A bit without a row in the table is
// dropped silently.
uint32_t StyleOf(uint32_t style)
{
    static const struct {
        uint32_t from;
        uint32_t to;
    } kMap[] = {
        {DLG_GROUP, UI_STYLE_GROUP},         {DLG_TABSTOP, UI_STYLE_TABSTOP},   {DLG_READONLY, UI_STYLE_READONLY},
        {DLG_CENTER, UI_STYLE_CENTER},       {DLG_RIGHT, UI_STYLE_RIGHT},       {DLG_VCENTER, UI_STYLE_VCENTER},
        {DLG_BORDER, UI_STYLE_BORDER},       {DLG_MULTILINE, UI_STYLE_MULTILINE}, {DLG_VSCROLL, UI_STYLE_VSCROLL},
        {DLG_AUTOHSCROLL, UI_STYLE_AUTOHSCROLL}, {DLG_NOTIFY, UI_STYLE_NOTIFY}, {DLG_DEFAULT, UI_STYLE_DEFAULT},
    };
    uint32_t out = 0;
    for (const auto& m : kMap)
        if (style & m.from)
            out |= m.to;
    return out;
}

}  // namespace

int CreateFormControls(CForm& form, const DialogTemplate& dialog)
{
    int added = 0;
    for (const DialogItem& item : dialog.items) {
        UiControlTemplate t;
        t.id = item.id;
        t.kind = KindOf(item.kind);
        t.rect = UiRect{item.x, item.y, item.cx, item.cy};
        // A template item may have no caption; the null pointer is turned into an empty text here.
        t.caption = item.caption ? item.caption : "";
        t.style = StyleOf(item.style);
        t.visible = item.visible;
        // A control the form refuses is not counted and does not stop the loop, so a result below
        // the number of items shows that some are missing.
        if (form.AddControl(t))
            ++added;
    }
    form.SetFormRect(UiRect{0, 0, dialog.cx, dialog.cy});
    form.SetTitle(dialog.caption ? dialog.caption : "");
    return added;
}
