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

// What stands at a path, to tell whether a file has stayed as it was: equal states
// mean the same file, unchanged, as far as the file system tells.
struct FileState {
    bool Exists = false;
    uint64_t Size = 0;
    int64_t WriteTime = 0;   // last write, units of LastWriteTimeUtc
    int64_t ChangeTime = 0;  // last status change where the platform keeps one
    uint64_t Identity = 0;   // device and file number where the platform gives them
    uint32_t Kind = 0;       // the platform's file type bits
    bool operator==(const FileState&) const = default;
};
FileState StateOf(const std::string& path) noexcept;

// Last write time in UTC as 100-nanosecond units since 1601-01-01; 0 for a path
// that does not exist.
int64_t LastWriteTimeUtc(const std::string& path) noexcept;
// The current wall-clock time in the same units, to tell how long ago a file was
// last written.
int64_t CurrentTimeUtc() noexcept;

}  // namespace velk::files
