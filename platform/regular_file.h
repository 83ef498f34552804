// Bounded reads of regular files, for files a user names (settings files), which may turn out to
// be a named pipe, a device or a file without end.
#pragma once

#include <cstddef>
#include <string>

// Gives false, with the reason in *why when it is wanted: how a file step that says why it failed
// returns.
bool FailWith(std::string* why, const std::string& reason);

// Whether the open descriptor names a regular file.
bool IsRegularFile(int fd);

// Why a file of this st_mode is no regular file, in the words the messages use: the system's
// "Is a directory", or what it is ("it is a named pipe, not a regular file", a device, a
// socket). Empty for a regular file.
std::string NotRegularFileReason(unsigned mode);

// The whole content of the regular file open at fd, read from its start (the descriptor's
// offset is not used). False, with content empty, when fd names no regular file, when the file
// holds more than maxBytes bytes (also when it grows past them while it is read) or on a read
// error.
bool ReadRegularFile(int fd, size_t maxBytes, std::string& content);
