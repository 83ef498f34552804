/*
 * Builds the message for a failed open: the system's text for the error number, then advice if the
 * number is a usual one. For permission errors the advice depends on the device file itself, whose
 * owning group is looked up.
 */
#include "platform/serial_open_error.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>

namespace {

// The name of the group that owns the device, or "" when it cannot be told.
std::string OwningGroup(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return "";
    group entry{};
    group* found = nullptr;
    char buffer[1024];
    // A group id without an entry gives 0 with found null, so both are tested. The name points
    // into buffer and is copied by the return.
    if (getgrgid_r(st.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || !found)
        return "";
    return found->gr_name;
}

std::string Hint(int error, const std::string& path)
{
    switch (error) {
    case EACCES:
    case EPERM: {
        const std::string group = OwningGroup(path);
        // A device owned by root or by an unknown group gets "dialout", so nobody is told to join
        // root.
        const std::string name = group.empty() || group == "root" ? "dialout" : group;
        return "the user must be in the group that owns the device (\"" + name +
               "\"): sudo usermod -aG " + name + " $USER, then log in again";
    }
    case EBUSY:
    case EWOULDBLOCK:
        return "another program holds it (another pyxler, a terminal program or ModemManager)";
    case ENOENT:
    case ENODEV:
    case ENXIO:
        return "no such device: is the adapter plugged in? (ls /dev/ttyUSB* /dev/ttyACM*)";
    case ENOTTY:
        return "it is not a serial port";
    default:
        return "";
    }
}

} // namespace

std::string SerialOpenReason(int error, const std::string& path)
{
    // Copied before Hint runs, since its library calls could overwrite strerror's buffer.
    std::string text = std::strerror(error);
    const std::string hint = Hint(error, path);
    if (!hint.empty())
        text += ": " + hint;
    return text;
}
