// Runs the built programs (pyxler, pyxler-sim) as separate processes, the way a production script
// does: arguments, extra environment, standard output and error into files.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "tests/common/temp_dir.h"

// Where the build put its programs.
inline std::string BuiltProgram(const std::string& relative)
{
    return std::string(PYX_BINARY_DIR) + "/" + relative;
}

class ChildProcess {
public:
    using Env = std::vector<std::pair<std::string, std::string>>;

    ChildProcess() = default;
    ~ChildProcess() { Kill(SIGKILL); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts program with args; its standard output and error go to the two files.
    bool Start(const std::string& program, const std::vector<std::string>& args, const Env& env,
               const std::string& outFile, const std::string& errFile)
    {
        m_out = outFile;
        m_err = errFile;
        std::vector<std::string> argvText = {program};
        argvText.insert(argvText.end(), args.begin(), args.end());
        m_pid = fork();
        if (m_pid < 0)
            return false;
        if (m_pid == 0) {
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (out < 0 || err < 0 || in < 0)
                _exit(126);
            dup2(in, 0);
            dup2(out, 1);
            dup2(err, 2);
            for (const auto& [name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv;
            for (std::string& a : argvText)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        return true;
    }

    // Waits for the end: the exit status (0..255), -1 when it did not end within the bound (it is
    // then killed), -2 when it ended through a signal.
    int Wait(std::chrono::seconds bound)
    {
        if (m_pid <= 0)
            return m_status;
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
                return m_status;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                Kill(SIGKILL);
                return -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    bool Running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            return false;
        }
        return true;
    }
    void Kill(int signal)
    {
        if (m_pid > 0) {
            kill(m_pid, signal);
            int status = 0;
            waitpid(m_pid, &status, 0);
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
            m_pid = -1;
        }
    }
    void Signal(int signal) const
    {
        if (m_pid > 0)
            kill(m_pid, signal);
    }

    pid_t Pid() const { return m_pid; }
    std::string Out() const { return ReadText(m_out); }
    std::string Err() const { return ReadText(m_err); }

private:
    pid_t m_pid = -1;
    int m_status = -1;
    std::string m_out, m_err;
};

// The environment of a pyxler started by a test: its own settings file and start-up queue, and no
// display (a form-mode start ends with its message; a command line never needs one).
inline ChildProcess::Env PyxlerEnv(const std::string& ini, const std::string& queue)
{
    return {{"PYXLER_INI", ini}, {"PYXLER_QUEUE", queue}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
            {"QT_QPA_PLATFORM", ""}};
}

// Carriage returns as a script on Linux sees them once normalised: "\r\n" and a lone "\r" both
// end a line.
inline std::string NormaliseLineEnds(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
            continue;
        }
        out += '\n';
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
    }
    return out;
}

inline bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Polls cond every 10 ms until it holds or the bound passes.
template <typename Cond>
bool WaitUntil(Cond cond, std::chrono::seconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
