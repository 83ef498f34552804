// The form's report of a run (engine/run_report.h): warnings, refusals, questions and closing
// reports as message boxes with their own texts, captions and buttons; each step's progress
// range on the progress bar (1027), which is full once its work is done; the run's own status
// text in the status edit (1102); the record shown again (loaded first when the run saved its
// chip section); at the end the form's idle look (the Program caption, the controls enabled
// again) and the result picture, and one last draw of the status. The stage and the progress
// value the status timer draws from the view's fields itself.
#pragma once

#include "engine/run_report.h"

#include <atomic>
#include <cstdint>

class CPyxlerView;

class CFormReport final : public IRunReport {
public:
    explicit CFormReport(CPyxlerView& view) : m_view(view) {}

    void Begin(unsigned drawEveryMs) override;
    void Stage(uint32_t stage) override;
    void Work(uint32_t low, uint32_t high) override;
    void Step(uint32_t address) override;
    void WorkDone() override;
    void Line(const std::string& text) override;
    void Print(const std::string& text) override;
    void Status(const std::string& text) override;
    void RecordChanged(bool reload) override;
    void ShowDeviceId(const std::array<std::string, 6>& groups) override;
    void ShowIdAddress(uint32_t address) override;
    void Warning(const UiMessageBoxRequest& message) override;
    void Refusal(const UiMessageBoxRequest& message) override;
    int Ask(const UiMessageBoxRequest& question) override;
    void End(int result, const std::string& reason) override;
    void Notice(const UiMessageBoxRequest& message) override;

private:
    CPyxlerView& m_view;
    std::atomic<uint32_t> m_workEnd{0};  // the high end of the step's progress range
};
