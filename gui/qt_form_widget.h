// CQtFormWidget: draws a form model as Qt widgets, one child widget per control at its
// rectangle with its text, style, visibility, enabled state, colours and font, and feeds the
// user's clicks, typing, choices, focus changes, keys and mouse events back into the model (the
// User* calls), so that the model's notification rules hold. State changes made on any thread
// reach the widgets through one queued update on the widget's thread; after each input the
// widgets are brought back in step with the model (a click the model refused leaves no trace).
#pragma once

#include "platform/ui/form.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>

class CQtFormWidget : public QWidget {
public:
    explicit CQtFormWidget(CForm& form, QWidget* parent = nullptr);
    ~CQtFormWidget() override;

    CForm& Form() { return m_form; }
    // The widget that shows control id (null: none, or a tooltip).
    QWidget* ControlWidget(int id) const;
    // Brings every widget in step with the model (the widget's thread only).
    void SyncAll();
    // Called on the widget's thread when the form's title, rectangle or menu changed.
    void SetFrameHook(std::function<void()> hook) { m_frameHook = std::move(hook); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Bridge;

    void Sync(const std::set<int>& ids);
    void SyncControl(int id);
    QWidget* CreateControl(const UiControlState& state);
    void Connect(QWidget* widget, const UiControlState& state);
    void Apply(QWidget* widget, const UiControlState& state);
    void ApplyTooltip(const UiControlState& state);
    void SyncFocus();
    void AfterInput();
    int IdOf(QObject* object) const;

    CForm& m_form;
    std::shared_ptr<Bridge> m_bridge;
    std::map<int, QWidget*> m_widgets;
    std::map<QObject*, int> m_ids;
    std::function<void()> m_frameHook;
    int m_shownFocus = 0;
    bool m_syncing = false;
};
