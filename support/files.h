// Whole-file reading and writing, and paths.
// Paths are '/'-separated; a path is absolute when it starts with '/'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// 1 when path names a regular file that can be opened for reading (it is closed again at once),
// else 0 (missing, unreadable, a folder, a device).
int IsFileExist(const std::string& path);

// Why the file at path cannot be read as an input a user named: the system's reason for a path
// that does not open for reading ("No such file or directory", "Permission denied"), "Is a
// directory", or what it is when it is no regular file (a named pipe, a device, a socket). Empty
// when it is a regular file that opens for reading; its length then goes to *length (when given).
// Nothing waits and nothing is opened but a regular file: a named pipe or a device is told by
// its kind alone.
std::string InputFileProblem(const std::string& path, uint64_t* length = nullptr);

// The length of the regular file at path; false (length untouched) for anything else.
bool GetFileLength(const std::string& path, uint64_t* length);

// Whether anything exists at path (a file of any kind, a folder); a dangling link does not count.
bool PathExists(const std::string& path);

// A new malloc'd block with the file's bytes, owned by the caller (free it, or hand it to a
// CByteBuf), or null when the file cannot be read (the length is then set to 0). With a null
// length or a length of 0 the whole file is read and the length receives its size; otherwise that
// many bytes from the start are asked for (fewer when the file is shorter). The block has one byte
// more than the length, set to 0, so that text searches over it end there.
uint8_t* ReadFileAlloc(uint32_t* length, const std::string& path);

// Modes of WriteBufferToFile.
constexpr int kWriteReplace = 0;  // the file becomes exactly the data (created when missing)
constexpr int kWriteAppend = 1;   // the data goes after the file's end (created when missing)

// Writes length bytes of data to path. Returns true when all of it is in the file, false when
// the file cannot be created or written (or is no regular file, or the mode is unknown).
// A replace is atomic (WriteFileAtomic): on failure the old file is left as it was, never
// half-written. An append that fails is undone, so the file keeps its old length; appends are
// serialised across processes with an exclusive lock on the file, so lines never interleave.
// On false *why (when given) holds the reason in the system's words ("Permission denied").
bool WriteBufferToFile(const void* data, uint32_t length, const std::string& path, int mode,
                       std::string* why = nullptr);

// The process's current folder followed by "/" ("/" for the root). Returns 1, or 0 with an
// empty text when the current folder cannot be had (for example when it was removed).
int GetCurrentDir(std::string& dir);

// The file path names, with every symbolic link, "." and ".." resolved (realpath): one text for
// every spelling of one existing file. A path that cannot be resolved (no such file, no access)
// is returned as given.
std::string CanonicalPath(const std::string& path);

// The path up to and including its last '/'; empty when it has none.
std::string GetDirOfPath(std::string_view path);

// Joins base and relative into a path and folds "/./" and "/../" in it:
// 1. An empty base is the current folder (GetCurrentDir); a base without a final '/' gets one.
// 2. An absolute relative path is used unchanged; otherwise the path is base + relative.
// 3. Every "/./" becomes "/", repeatedly.
// 4. Every "/../" is removed together with the component before it, repeatedly; when no '/'
//    precedes it (at the root), folding stops and the rest stays as it is.
// Returns 1, or 0 when the current folder was needed and cannot be had.
int MakeAbsolutePath(std::string_view base, std::string_view relative, std::string& path);
