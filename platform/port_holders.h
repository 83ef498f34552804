// Which other programs have a device open. A program that opens a serial port without a lock (a
// terminal program reading it) does not stop our open, but it may take the target's replies: a
// run that then fails names it, with the usual remedy.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct PortHolder {
    pid_t pid = 0;
    std::string name;  // the process's command name (/proc/PID/comm)
};

// The processes other than this one that have the character device at path open (by its device
// number, so a symbolic link to it counts), as far as procRoot shows them: without privileges
// only the user's own processes. A pseudo-terminal's other end, a process that holds its master
// side (a simulated target serving it), is not counted. Empty when path is no character device.
std::vector<PortHolder> PortHolders(const std::string& path, const std::string& procRoot = "/proc");

// "minicom (pid 4242), cat (pid 4250)".
std::string DescribePortHolders(const std::vector<PortHolder>& holders);
