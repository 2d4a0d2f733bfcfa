// The few file-system operations the program needs, with the error kinds the
// rest of the code expects (FileNotFoundException, DirectoryNotFoundException,
// UnauthorizedAccessException, IOException). One implementation per platform.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velk::files {

// The platform's path separator ('/' on Linux, '\\' on Windows).
char Separator();
// True when the character separates path segments on this platform.
bool IsSeparator(char c);
// True for an absolute path.
bool IsRooted(const std::string& path);
// The parent of a full directory path: the directory part once one trailing separator
// is removed; a root ("/", a drive root "C:\\") keeps its separator and has no parent.
std::optional<std::string> ParentDirectory(const std::string& directory);

// Full path of the directory holding the running executable, with a trailing separator.
std::string ExecutableDirectory();
// The path made absolute against the current directory, "." and ".." resolved,
// separators normalised. Raises ArgumentException for an empty or blank path.
std::string FullPath(const std::string& path);

bool IsRegularFile(const std::string& path) noexcept;
bool IsDirectory(const std::string& path) noexcept;

// Reads a file whole. Only a regular file is read: a folder, a FIFO, a device or a
// socket at the path is refused (a FIFO or device is never opened in a way that
// waits), as is a file longer than maxBytes, naming its size. The read is whole and
// of one version of the file: when the size before the read, the bytes read and the
// size after it differ, or the file's times moved meanwhile, it raises
// FileInUseException, as it does for a file that another program holds without
// letting it be read (Windows' sharing violation).
std::vector<uint8_t> ReadAllBytes(const std::string& path, uint64_t maxBytes = UINT64_MAX);
void WriteAllBytes(const std::string& path, const std::vector<uint8_t>& bytes);
// Names (not paths) of the entries of a directory that are files, in the order the
// file system reports them; hidden files included.
std::vector<std::string> ListFileNames(const std::string& directory);

// What stands at a path, as far as one cheap query of the file system tells, to see
// whether a file has stayed as it was: equal states mean the same file, unchanged,
// except for a file written again within the resolution of its file system's times
// (two seconds on FAT, one on ext4 with small inodes, HFS+ and some network mounts)
// at the same size. The same fields are filled wherever a state is made.
#ifdef _WIN32
struct FileState {
    bool Exists = false;
    uint64_t Size = 0;
    int64_t WriteTime = 0;     // last write, units of LastWriteTimeUtc
    int64_t CreationTime = 0;  // same units; a file put in its place by a rename has its own
    uint32_t Attributes = 0;   // the file's attribute bits (folder, read-only, ...)
    bool operator==(const FileState&) const = default;
};
#else
struct FileState {
    bool Exists = false;
    uint64_t Size = 0;
    int64_t WriteTime = 0;   // last modification, units of LastWriteTimeUtc
    int64_t ChangeTime = 0;  // last status change (a write, a rename, new permissions), same units
    uint64_t Device = 0;     // which file it is: its device and inode number
    uint64_t Inode = 0;
    uint32_t Mode = 0;       // its type and permission bits
    bool operator==(const FileState&) const = default;
};
#endif
// The state of what a path names; a symbolic link is followed to its target. Not
// existing (or not reachable) is the default state.
FileState StateOf(const std::string& path) noexcept;

// Last write time in UTC as 100-nanosecond units since 1601-01-01; 0 for a path
// that does not exist.
int64_t LastWriteTimeUtc(const std::string& path) noexcept;
// The current wall-clock time in the same units, to tell how long ago a file was
// last written.
int64_t CurrentTimeUtc() noexcept;

}  // namespace velk::files
