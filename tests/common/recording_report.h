// A run's report (engine/run_report.h) that records what the run reported, for tests that need
// only that: its begin, the stages it entered, its progress ranges and steps, its console lines
// and text, its warnings, refusals, questions (answered from a script) and closing reports, the
// record shown again, the device ID and its address shown, and its end with the result and the
// reason. Thread-safe: the worker reports while the test reads.
#pragma once

#include "engine/run_report.h"

#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class CRecordingReport : public IRunReport {
public:
    struct WorkRange {
        uint32_t low = 0;
        uint32_t high = 0;
        bool done = false;  // WorkDone came
        bool operator==(const WorkRange&) const = default;
    };

    // ---- IRunReport ----
    void Begin(unsigned /*drawEveryMs*/) override { Add(m_begins, true); }
    void Stage(uint32_t stage) override { Add(m_stages, stage); }
    void Work(uint32_t low, uint32_t high) override { Add(m_work, WorkRange{low, high, false}); }
    void Step(uint32_t address) override { Add(m_steps, address); }
    void WorkDone() override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_work.empty())
            m_work.back().done = true;
    }
    void Line(const std::string& text) override { Add(m_lines, text); }
    void Print(const std::string& text) override { Add(m_printed, text); }
    void Status(const std::string& text) override { Add(m_status, text); }
    void RecordChanged(bool reload) override { Add(m_recordChanges, reload); }
    void ShowDeviceId(const std::array<std::string, 6>& groups) override { Add(m_shownIds, groups); }
    void ShowIdAddress(uint32_t address) override { Add(m_idAddresses, address); }
    void Warning(const UiMessageBoxRequest& message) override { Add(m_warnings, message); }
    void Refusal(const UiMessageBoxRequest& message) override { Add(m_refusals, message); }
    int Ask(const UiMessageBoxRequest& question) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_questions.push_back(question);
        if (m_answers.empty())
            return UiAnswerThatDoesNotGoOn(question.type);
        const int answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    void End(int result, const std::string& reason) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_ends;
        m_result = result;
        m_reason = reason;
    }
    void Notice(const UiMessageBoxRequest& message) override { Add(m_notices, message); }

    // ---- The script ----
    // The answers of the next questions, in order; when none is left, the answer that does not
    // go on.
    void Answer(std::initializer_list<int> answers)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_answers.insert(m_answers.end(), answers);
    }
    // Forgets what was reported so far (a test's second run).
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_begins.clear(), m_idAddresses.clear();
        m_stages.clear(), m_work.clear(), m_steps.clear(), m_lines.clear(), m_printed.clear();
        m_status.clear(), m_recordChanges.clear(), m_shownIds.clear(), m_warnings.clear(), m_refusals.clear();
        m_questions.clear(), m_notices.clear(), m_answers.clear();
        m_result.reset();
        m_ends = 0;
        m_reason.clear();
    }

    // ---- What was reported ----
    // How many times the run began (once per run).
    size_t Begins() const { return Get(m_begins).size(); }
    std::vector<uint32_t> IdAddresses() const { return Get(m_idAddresses); }
    std::vector<uint32_t> Stages() const { return Get(m_stages); }
    std::vector<WorkRange> Works() const { return Get(m_work); }
    std::vector<uint32_t> Steps() const { return Get(m_steps); }
    std::vector<std::string> Lines() const { return Get(m_lines); }
    std::vector<std::string> Printed() const { return Get(m_printed); }
    std::vector<std::string> StatusTexts() const { return Get(m_status); }
    std::vector<bool> RecordChanges() const { return Get(m_recordChanges); }
    std::vector<std::array<std::string, 6>> ShownIds() const { return Get(m_shownIds); }
    std::vector<UiMessageBoxRequest> Warnings() const { return Get(m_warnings); }
    std::vector<UiMessageBoxRequest> Refusals() const { return Get(m_refusals); }
    std::vector<UiMessageBoxRequest> Questions() const { return Get(m_questions); }
    std::vector<UiMessageBoxRequest> Notices() const { return Get(m_notices); }
    // The end's result, none before the end; how many ends came (one per run); its reason.
    std::optional<int> Result() const { return Get(m_result); }
    int Ends() const { return Get(m_ends); }
    std::string Reason() const { return Get(m_reason); }
    // Every warning's and refusal's text, in one text (one per line), to look for a reason in.
    std::string Told() const
    {
        std::string text;
        for (const auto& list : {Warnings(), Refusals()})
            for (const UiMessageBoxRequest& m : list)
                text += m.text + "\n";
        return text;
    }

private:
    template <typename T>
    void Add(std::vector<T>& list, T value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        list.push_back(std::move(value));
    }
    template <typename T>
    T Get(const T& field) const
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return field;
    }

    mutable std::mutex m_lock;
    std::vector<bool> m_begins;
    std::vector<uint32_t> m_idAddresses;
    std::vector<uint32_t> m_stages;
    std::vector<WorkRange> m_work;
    std::vector<uint32_t> m_steps;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_printed;
    std::vector<std::string> m_status;
    std::vector<bool> m_recordChanges;
    std::vector<std::array<std::string, 6>> m_shownIds;
    std::vector<UiMessageBoxRequest> m_warnings;
    std::vector<UiMessageBoxRequest> m_refusals;
    std::vector<UiMessageBoxRequest> m_questions;
    std::vector<UiMessageBoxRequest> m_notices;
    std::deque<int> m_answers;
    std::optional<int> m_result;
    int m_ends = 0;
    std::string m_reason;
};
