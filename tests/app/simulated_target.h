// A simulated target served on a pseudo-terminal by pyxler-sim, run as a separate process for the
// end-to-end tests of pyxler: its flash dumped when it ends and every command it sees logged with
// the time (steady clock, shared by all processes).
#pragma once

#include "tests/app/process_runner.h"
#include "tests/common/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

class SimulatedTarget {
public:
    // A generous bound on real time for the simulator to start and to end.
    static constexpr std::chrono::seconds kBound{30};

    SimulatedTarget(const TempDir& dir, const std::string& name, std::vector<std::string> extra = {})
        : m_dump(dir.File(name + ".flash")), m_out(dir.File(name + ".sim.out")), m_err(dir.File(name + ".sim.log"))
    {
        std::vector<std::string> args = {"--dump", m_dump, "--log"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!m_process.Start(BuiltProgram("tests/sim/pyxler-sim"), args, {}, m_out, m_err))
            return;
        WaitUntil([&] { return ReadText(m_out).find('\n') != std::string::npos || !m_process.Running(); }, kBound);
        const std::string out = ReadText(m_out);
        if (out.find('\n') != std::string::npos)
            m_path = out.substr(0, out.find('\n'));
    }

    const std::string& Path() const { return m_path; }

    // Ends the simulator and returns its whole flash.
    std::vector<uint8_t> StopAndDump()
    {
        m_process.Signal(SIGTERM);
        EXPECT_EQ(m_process.Wait(kBound), 0) << ReadText(m_err);
        const std::string flash = ReadText(m_dump);
        return std::vector<uint8_t>(flash.begin(), flash.end());
    }

    // Times (ns, steady clock) of the logged commands whose description starts with the text
    // given (every command for an empty text).
    std::vector<int64_t> CommandTimes(const std::string& command = "") const
    {
        std::vector<int64_t> times;
        std::istringstream log(ReadText(m_err));
        std::string line;
        while (std::getline(log, line)) {
            long long seconds = 0, micros = 0;
            int consumed = 0;
            if (std::sscanf(line.c_str(), "%lld.%lld %n", &seconds, &micros, &consumed) == 2 && consumed > 0 &&
                line.compare(size_t(consumed), command.size(), command) == 0)
                times.push_back(seconds * 1'000'000'000LL + micros * 1000LL);
        }
        return times;
    }
    bool SawCommands() const { return !CommandTimes().empty(); }
    // Every command the target saw, one line each.
    std::string Log() const { return ReadText(m_err); }

private:
    std::string m_dump, m_out, m_err;
    std::string m_path;
    ChildProcess m_process;
};
