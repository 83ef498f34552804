// Handles that bind one control of a form by id, for code that holds a control as a member (the
// chip combo, a check box, the progress bar). A handle that is not bound does nothing and reads
// as empty, so a view constructed without a window can hold them safely.
#pragma once

#include "platform/ui/form.h"

#include <string>

class CUiControl {
public:
    CUiControl() = default;
    void Attach(CForm* form, int id)
    {
        m_form = form;
        m_id = id;
    }
    bool IsBound() const { return m_form && m_form->HasControl(m_id); }
    int Id() const { return m_id; }
    CForm* Form() const { return m_form; }

    bool SetWindowText(const std::string& text) { return m_form && m_form->SetText(m_id, text); }
    std::string GetWindowText() const { return m_form ? m_form->GetText(m_id) : std::string(); }
    bool ShowWindow(bool visible) { return m_form && m_form->Show(m_id, visible); }
    bool IsWindowVisible() const { return m_form && m_form->IsVisible(m_id); }
    bool EnableWindow(bool enabled) { return m_form && m_form->Enable(m_id, enabled); }
    bool IsWindowEnabled() const { return m_form && m_form->IsEnabled(m_id); }
    UiRect GetRect() const { return m_form ? m_form->GetRect(m_id) : UiRect{}; }

protected:
    CForm* m_form = nullptr;
    int m_id = 0;
};

class CUiComboBox : public CUiControl {
public:
    int AddString(const std::string& text) { return m_form ? m_form->AddString(m_id, text) : -1; }
    int InsertString(int index, const std::string& text)
    {
        return m_form ? m_form->InsertString(m_id, index, text) : -1;
    }
    int DeleteString(int index) { return m_form ? m_form->DeleteString(m_id, index) : -1; }
    void ResetContent()
    {
        if (m_form)
            m_form->ResetContent(m_id);
    }
    int GetCount() const { return m_form ? m_form->GetCount(m_id) : 0; }
    std::string GetLBText(int index) const { return m_form ? m_form->GetItemText(m_id, index) : std::string(); }
    int FindStringExact(int startAfter, const std::string& text) const
    {
        return m_form ? m_form->FindStringExact(m_id, startAfter, text) : -1;
    }
    int SetCurSel(int index) { return m_form ? m_form->SetCurSel(m_id, index) : -1; }
    int GetCurSel() const { return m_form ? m_form->GetCurSel(m_id) : -1; }
};

class CUiButton : public CUiControl {
public:
    void SetCheck(int state)
    {
        if (m_form)
            m_form->SetCheck(m_id, state);
    }
    int GetCheck() const { return m_form ? m_form->GetCheck(m_id) : 0; }
};

class CUiProgressCtrl : public CUiControl {
public:
    void SetRange32(int low, int high)
    {
        if (m_form)
            m_form->SetRange(m_id, low, high);
    }
    void SetPos(int pos)
    {
        if (m_form)
            m_form->SetPos(m_id, pos);
    }
    void AdvancePos(int pos)
    {
        if (m_form)
            m_form->AdvancePos(m_id, pos);
    }
    int GetPos() const { return m_form ? m_form->GetPos(m_id) : 0; }
};

class CUiStatic : public CUiControl {
public:
    void SetBitmap(int bitmapId)
    {
        if (m_form)
            m_form->SetPicture(m_id, bitmapId);
    }
    int GetBitmap() const { return m_form ? m_form->GetPicture(m_id) : 0; }
};

// A tooltip control of the form: created at run time with its own id.
class CUiToolTip : public CUiControl {
public:
    // Adds the tooltip to the form (hidden from the layout); false when the id is taken.
    bool Create(CForm* form, int id)
    {
        Attach(form, id);
        UiControlTemplate t;
        t.id = id;
        t.kind = UiControlKind::Tooltip;
        t.visible = false;
        return form && form->AddControl(t);
    }
    bool AddTool(int controlId, const std::string& text)
    {
        return m_form && m_form->AddTool(m_id, controlId, text);
    }
    void SetMaxTipWidth(int width)
    {
        if (m_form)
            m_form->SetMaxTipWidth(m_id, width);
    }
    void Activate(bool active)
    {
        if (m_form)
            m_form->ActivateTooltip(m_id, active);
    }
    void RelayEvent(int controlUnderMouse)
    {
        if (m_form)
            m_form->RelayToTooltip(m_id, controlUnderMouse);
    }
};
