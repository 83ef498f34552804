// Removable drives: the mounted file systems whose block device (or the disk it is a partition
// of) reports itself removable, such as SD cards and USB sticks.
#pragma once

#include <string>
#include <vector>

inline constexpr const char* kProcSelfMounts = "/proc/self/mounts";
inline constexpr const char* kSysBlock = "/sys/block";

// Mount points of removable drives in mount-table order, each once and ending in "/"
// (for example "/media/op/SDCARD/"). Tests pass a mount table and a block folder of their own.
std::vector<std::string> ListRemovableDrives(const std::string& mountsPath = kProcSelfMounts,
                                             const std::string& sysBlockRoot = kSysBlock);

// A mount-table field with its octal escapes (\040 for a blank) decoded.
std::string UnescapeMountField(const std::string& field);
