// The host's Windows layer: paths and the development-tree search on drive and
// network paths, file errors, the clock's counter, byte streams as COM streams,
// the process entry of a GUI-subsystem program, and the manifest it carries.
#include <windows.h>
#include <objidl.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <atomic>
#include <string>
#include <thread>

#include "host/clock.h"
#include "host/com_streams.h"
#include "host/content.h"
#include "host/errors.h"
#include "host/files.h"
#include "host/wide_text_windows.h"

using velk::Content;
namespace files = velk::files;

namespace {

// A fresh folder under the user's temporary folder, removed with its files.
struct TempTree {
    std::string root;
    TempTree() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        root = velk::text::Narrow(temp) + "velk-host-" + std::to_string(GetCurrentProcessId()) + "-" +
               std::to_string(reinterpret_cast<uintptr_t>(this));
        std::filesystem::create_directories(velk::text::Wide(root));
    }
    ~TempTree() {
        std::error_code ignored;
        std::filesystem::remove_all(velk::text::Wide(root), ignored);
    }
    std::string Dir(const std::string& rel = "") const { return rel.empty() ? root : root + "\\" + rel; }
    void MakeDir(const std::string& rel) const { std::filesystem::create_directories(velk::text::Wide(Dir(rel))); }
    void Write(const std::string& rel, const std::string& bytes) const {
        files::WriteAllBytes(Dir(rel), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    }
};

struct ProcessResult {
    DWORD exitCode = 0;
    std::string out, err;
};

// Runs a program with both standard streams redirected to files, as a parent
// process that captures a GUI program's output does.
ProcessResult RunRedirected(const std::wstring& commandLine) {
    TempTree t;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    std::wstring outPath = velk::text::Wide(t.Dir("out.txt")), errPath = velk::text::Wide(t.Dir("err.txt"));
    HANDLE out = CreateFileW(outPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = CreateFileW(errPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = err;
    PROCESS_INFORMATION pi{};
    std::wstring cmd = commandLine;
    ProcessResult r;
    bool started = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_TRUE(started) << GetLastError();
    if (!started) return r;
    WaitForSingleObject(pi.hProcess, 60000);
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    auto read = [](const std::string& path) {
        auto b = files::ReadAllBytes(path);
        return std::string(b.begin(), b.end());
    };
    r.out = read(t.Dir("out.txt"));
    r.err = read(t.Dir("err.txt"));
    return r;
}

std::wstring ToolPath(const char* name) {
    return velk::text::Wide(std::string(VELK_BINARY_DIR) + "\\tests\\" + name + ".exe");
}

}  // namespace

TEST(WindowsPaths, RootsParentsAndJoins) {
    struct Parent {
        const char* dir;
        const char* parent;  // nullptr: none
    } parents[] = {
        {"C:\\demo\\bin\\", "C:\\demo"},  {"C:\\demo\\bin", "C:\\demo"},   {"C:\\demo", "C:\\"},
        {"C:\\demo\\", "C:\\"},           {"C:\\", nullptr},               {"Z:/work/x/", "Z:/work"},
        {"\\\\server\\share\\a\\", "\\\\server\\share\\"}, {"\\\\server\\share\\", nullptr},
    };
    for (const Parent& p : parents) {
        auto got = files::ParentDirectory(p.dir);
        if (p.parent)
            EXPECT_EQ(got, std::optional<std::string>(p.parent)) << p.dir;
        else
            EXPECT_EQ(got, std::nullopt) << p.dir;
    }
    EXPECT_EQ(Content::Join("C:\\demo", "Shaders/demo.hlsl"), "C:\\demo\\Shaders/demo.hlsl");
    EXPECT_EQ(Content::Join("C:\\demo\\bin\\", "Shaders/demo.hlsl"), "C:\\demo\\bin\\Shaders/demo.hlsl");
    EXPECT_EQ(Content::Join("C:\\", "x"), "C:\\x");
    EXPECT_EQ(Content::Join("C:\\demo/", "x"), "C:\\demo/x");
    for (const char* rooted : {"D:\\abs\\file", "d:relative", "\\abs", "/abs"})
        EXPECT_EQ(Content::Join("C:\\demo", rooted), rooted);
    EXPECT_EQ(files::Separator(), '\\');
}

TEST(WindowsPaths, SourceRootSearchUpToTheDriveRoot) {
    TempTree t;
    t.MakeDir("a\\b\\c");
    // The marker beside the start directory: the root keeps its trailing backslash.
    t.Write("a\\b\\c\\tovelmark-velk.root", "");
    EXPECT_EQ(Content::FindSourceRootFrom(t.Dir("a\\b\\c\\")), t.Dir("a\\b\\c\\"));
    // Two levels up: the ancestor without a trailing separator.
    t.Write("a\\tovelmark-velk.root", "");
    TempTree u;
    u.MakeDir("x\\tovelmark-velk.root");  // a directory with the marker's name is no marker
    u.MakeDir("x\\y");
    EXPECT_EQ(Content::FindSourceRootFrom(t.Dir("a\\b\\") ), t.Dir("a"));
    // No marker anywhere up to the drive root: embedded mode.
    EXPECT_EQ(Content::FindSourceRootFrom(u.Dir("x\\y\\")), std::nullopt);
    // The executable's own directory, as the system reports it, ends with a backslash.
    std::string exeDir = files::ExecutableDirectory();
    ASSERT_FALSE(exeDir.empty());
    EXPECT_EQ(exeDir.back(), '\\');
    EXPECT_TRUE(files::IsRegularFile(exeDir + "velk_windows_tests.exe"));
}

TEST(WindowsPaths, DevelopmentModeFilesAndErrors) {
    TempTree t;
    t.MakeDir("Shaders");
    t.MakeDir("Artifacts\\Audio\\sub");
    t.Write("Shaders\\demo.hlsl", "on disk");
    t.Write("Artifacts\\Audio\\b.mp3", "");
    t.Write("Artifacts\\Audio\\a.MP3", "");
    t.Write("Artifacts\\Audio\\sub\\c.mp3", "");
    SetFileAttributesW(velk::text::Wide(t.Dir("Artifacts\\Audio\\b.mp3")).c_str(), FILE_ATTRIBUTE_HIDDEN);
    Content::InitializeForTest(t.Dir(), velk::EmbeddedStore());
    auto bytes = Content::Read("Shaders/demo.hlsl");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "on disk");
    // A case-insensitive file system finds the file under another spelling.
    EXPECT_EQ(Content::Read("shaders/DEMO.hlsl").size(), 7u);
    std::vector<std::string> expected = {"Artifacts/Audio/a.MP3", "Artifacts/Audio/b.mp3"};
    EXPECT_EQ(Content::List("Artifacts/Audio", ".Mp3"), expected);
    EXPECT_TRUE(Content::List("Artifacts/Nothing", ".mp3").empty());
    EXPECT_THROW(Content::Read("Shaders/other.hlsl"), velk::FileNotFoundException);
    EXPECT_THROW(Content::Read("NoFolder/x"), velk::DirectoryNotFoundException);
    EXPECT_THROW(Content::Read("Shaders"), velk::UnauthorizedAccessException);
    EXPECT_GT(files::LastWriteTimeUtc(t.Dir("Shaders\\demo.hlsl")), 0);
    EXPECT_EQ(files::LastWriteTimeUtc(t.Dir("Shaders\\none.hlsl")), 0);
    Content::InitializeForTest(std::nullopt, velk::EmbeddedStore());
}

// A read shares the file with its writers, as an editor expects: one that holds it
// open for writing (the read then takes what is there), one that saves in place or
// deletes it while it is being read. A writer that lets no one read is "in use", for
// the hot reload to try again.
TEST(WindowsFiles, ReadsNeverStandInAWritersWay) {
    TempTree t;
    const std::string path = t.Dir("demo.hlsl");
    const std::wstring wide = velk::text::Wide(path);
    t.Write("demo.hlsl", "first");

    // An editor that keeps the file open for writing, letting others read.
    HANDLE editor = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(editor, INVALID_HANDLE_VALUE) << GetLastError();
    auto bytes = files::ReadAllBytes(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "first");
    CloseHandle(editor);
    // One that lets no one in: in use, not an error of the file.
    HANDLE locked = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(locked, INVALID_HANDLE_VALUE) << GetLastError();
    EXPECT_THROW(files::ReadAllBytes(path), velk::FileInUseException);
    CloseHandle(locked);

    // Saves while reads run: two versions of 4 MiB, saved in place (truncated, then
    // written) and by deleting the file and writing it anew, while reads hold the
    // file open. A read sees one state of the file: a whole version, or the part of
    // one written so far (the hot reload holds its messages until the file has
    // stayed so), or no file. (A rename over the file is refused by Windows while
    // any handle is open on it, whatever its sharing, unless the rename asks for
    // POSIX semantics: no reader can spare an editor that.)
    const std::string a(4 << 20, 'a'), b((4 << 20) + 1, 'b');
    t.Write("demo.hlsl", a);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, wrong{0};
    std::thread reader([&] {
        while (!done) {
            try {
                auto r = files::ReadAllBytes(path);
                const std::string text(r.begin(), r.end());
                const bool one = text.empty() || text.find_first_not_of(text[0]) == std::string::npos;
                (one && text.size() <= b.size() ? reads : wrong) += 1;
            } catch (const velk::FileInUseException&) {
                // changed while it was read: the next read takes it
            } catch (const velk::FileNotFoundException&) {
            } catch (const velk::UnauthorizedAccessException&) {
                // deleted, its name still held until the last handle closes
            } catch (const velk::Exception& e) {
                ADD_FAILURE() << e.what();
                wrong += 1;
            }
        }
    });
    int refusedInPlace = 0, refusedDelete = 0;
    for (int i = 0; i < 40; ++i) {
        const std::string& text = i % 2 ? a : b;
        if (i % 4 < 2) {
            HANDLE writer =
                CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING, 0, nullptr);
            if (writer == INVALID_HANDLE_VALUE) {
                refusedInPlace += 1;
                continue;
            }
            DWORD n = 0;
            WriteFile(writer, text.data(), DWORD(text.size()), &n, nullptr);
            CloseHandle(writer);
        } else {
            if (!DeleteFileW(wide.c_str())) {
                refusedDelete += 1;
                continue;
            }
            // The file goes once the reader's handle is closed; then the new one.
            for (int attempt = 0; attempt < 1000 && GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
                 ++attempt)
                Sleep(1);
            t.Write("demo.hlsl", text);
        }
    }
    done = true;
    reader.join();
    EXPECT_EQ(refusedInPlace, 0);
    EXPECT_EQ(refusedDelete, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(reads, 0);
}

// A file's state as the hot reload looks at it each frame holds what the file's own
// handle tells of it (what a read compares before and after): its size, write and
// creation times and attributes; a folder is marked, and no file is the empty state.
TEST(WindowsFiles, StateOfHoldsWhatTheFilesHandleTells) {
    TempTree t;
    t.Write("demo.hlsl", "17 bytes of text.");
    t.MakeDir("folder");
    for (const char* name : {"demo.hlsl", "folder"}) {
        SCOPED_TRACE(name);
        HANDLE file = CreateFileW(velk::text::Wide(t.Dir(name)).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
        BY_HANDLE_FILE_INFORMATION info;
        ASSERT_TRUE(GetFileInformationByHandle(file, &info)) << GetLastError();
        CloseHandle(file);
        auto ticks = [](const FILETIME& f) { return int64_t((uint64_t(f.dwHighDateTime) << 32) | f.dwLowDateTime); };
        const files::FileState state = files::StateOf(t.Dir(name));
        EXPECT_TRUE(state.Exists);
        EXPECT_EQ(state.Size, (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
        EXPECT_EQ(state.WriteTime, ticks(info.ftLastWriteTime));
        EXPECT_EQ(state.WriteTime, files::LastWriteTimeUtc(t.Dir(name)));
        EXPECT_EQ(state.CreationTime, ticks(info.ftCreationTime));
        EXPECT_NE(state.CreationTime, 0);
        EXPECT_EQ(state.Attributes, info.dwFileAttributes);
        EXPECT_EQ((state.Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, std::string(name) == "folder");
    }
    EXPECT_EQ(files::StateOf(t.Dir("demo.hlsl")).Size, 17u);
    EXPECT_EQ(files::StateOf(t.Dir("none.hlsl")), files::FileState{});
    EXPECT_EQ(files::StateOf(t.Dir("none\\demo.hlsl")), files::FileState{});
}

TEST(WindowsClock, CountsWholeTicksOfThePerformanceCounter) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    EXPECT_EQ(velk::platform::PerformanceFrequency(), frequency.QuadPart);
    // One second of counts is exactly one second; one count less is truncated.
    EXPECT_EQ(velk::Clock::ElapsedSeconds(frequency.QuadPart, frequency.QuadPart), 1.0);
    EXPECT_LT(velk::Clock::ElapsedSeconds(frequency.QuadPart - 1, frequency.QuadPart), 1.0);
    velk::Clock clock;
    double last = clock.Seconds();
    EXPECT_GE(last, 0.0);
    EXPECT_LT(last, 1.0);
    velk::platform::Sleep(20);
    for (int i = 0; i < 1000; ++i) {
        double t = clock.Seconds();
        ASSERT_GE(t, last);
        last = t;
    }
    EXPECT_GE(last, 0.015);
    double ticks = last * 1e7;
    EXPECT_NEAR(ticks, std::round(ticks), 1e-3);  // whole 100 ns steps
}

TEST(WindowsComStreams, FromBytesIsAnIStreamOverACopy) {
    std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
    auto s = velk::ComStreams::FromBytes(bytes);
    bytes[0] = 9;
    auto* stream = static_cast<IStream*>(s->NativeStream());
    ASSERT_NE(stream, nullptr);
    IStream* again = nullptr;
    ASSERT_EQ(stream->QueryInterface(IID_IStream, reinterpret_cast<void**>(&again)), S_OK);
    again->Release();
    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.cbSize.QuadPart, 5u);
    // The decoders' view and the program's view are one stream, starting at 0.
    uint8_t out[8] = {};
    ULONG got = 0;
    ASSERT_EQ(stream->Read(out, 2, &got), S_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(s->Position(), 2u);
    EXPECT_EQ(s->Read(out, 8), 3u);
    EXPECT_EQ(out[0], 3);
    EXPECT_EQ(s->Seek(-10, 1), 0u);
    EXPECT_EQ(s->Seek(10, 0), 5u);

    auto empty = velk::ComStreams::FromBytes({});
    ASSERT_NE(empty->NativeStream(), nullptr);
    EXPECT_EQ(empty->Size(), 0u);
    EXPECT_EQ(empty->Read(out, 1), 0u);
}

TEST(WindowsProcess, GuiProgramArgumentsStreamsApartmentAndUncaughtErrors) {
    // Non-ASCII and quoted arguments arrive as UTF-8; both streams reach the
    // redirected handles; the main thread is in the multithreaded apartment (1).
    ProcessResult r = RunRedirected(L"\"" + ToolPath("process_probe") + L"\" \"\u00e4 b\" -w \"\"");
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_EQ(r.out, "arg c3 a4 20 62\r\narg 2d 77\r\narg\r\napartment 1\r\n");
    EXPECT_EQ(r.err, "to standard error\r\n");
    // An error nothing catches: "Kind: message" and status 1.
    r = RunRedirected(L"\"" + ToolPath("process_probe") + L"\" throw");
    EXPECT_EQ(r.exitCode, 1u);
    EXPECT_EQ(r.err, "to standard error\r\nInvalidOperationException: CreateWindowEx failed: 1407\r\n");
}

TEST(WindowsProcess, AReaderThatStopsReadingHoldsUpNoLineAndGetsThemInOrder) {
    // Both streams into one pipe that nobody reads while the program writes far more
    // than the pipe holds: the program goes on all the same. A reader that then
    // reads gets every line in the order written; without one the program still
    // ends, and the pipe holds the beginning of the lines.
    std::string expected;
    for (int i = 0; i < 10000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "line %05d to standard %s\r\n", i, i % 2 ? "error" : "output");
        expected += line;
    }
    for (bool reads : {true, false}) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE outRead, outWrite, inRead, inWrite;
        ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inherit, 0));
        ASSERT_TRUE(CreatePipe(&inRead, &inWrite, &inherit, 0));
        SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
        std::wstring event = L"velk-flooded-" + std::to_wstring(GetCurrentProcessId()) + (reads ? L"-r" : L"-n");
        HANDLE flooded = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
        STARTUPINFOW si{};
        si.cb = sizeof si;
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = inRead;
        si.hStdOutput = outWrite;
        si.hStdError = outWrite;
        PROCESS_INFORMATION pi{};
        std::wstring cmd = L"\"" + ToolPath("process_probe") + L"\" flood " + event;
        ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi));
        CloseHandle(outWrite);
        CloseHandle(inRead);
        EXPECT_EQ(WaitForSingleObject(flooded, 60000), WAIT_OBJECT_0) << "the program waits for its reader";
        std::string got;
        auto readAll = [&] {
            char buffer[65536];
            DWORD n = 0;
            while (ReadFile(outRead, buffer, sizeof buffer, &n, nullptr)) got.append(buffer, n);
        };
        std::thread reader;
        if (reads) reader = std::thread(readAll);
        CloseHandle(inWrite);  // the program may end
        if (WaitForSingleObject(pi.hProcess, 60000) != WAIT_OBJECT_0) {
            ADD_FAILURE() << "the program waits for its reader";
            TerminateProcess(pi.hProcess, 99);
            WaitForSingleObject(pi.hProcess, INFINITE);
        }
        DWORD exitCode = 99;
        GetExitCodeProcess(pi.hProcess, &exitCode);
        EXPECT_EQ(exitCode, 0u);
        if (reads) {
            reader.join();
            EXPECT_EQ(got, expected);
        } else {
            readAll();
            EXPECT_LT(got.size(), expected.size());
            EXPECT_EQ(got, expected.substr(0, got.size()));
        }
        CloseHandle(outRead);
        CloseHandle(flooded);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    }
}

TEST(WindowsManifest, TheProgramsManifestResource) {
    std::wstring path = ToolPath("process_probe");
    HMODULE image = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << GetLastError();
    HRSRC res = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST, id 1
    ASSERT_NE(res, nullptr);
    DWORD size = SizeofResource(image, res);
    const char* data = static_cast<const char*>(LockResource(LoadResource(image, res)));
    std::string manifest(data, size);
    FreeLibrary(image);
    auto bytes = files::ReadAllBytes(std::string(VELK_SOURCE_DIR) + "\\src\\host\\tovelmark-velk.manifest");
    EXPECT_EQ(manifest, std::string(bytes.begin(), bytes.end()));
    for (const char* part :
         {"manifestVersion=\"1.0\"", "<assemblyIdentity version=\"1.0.0.0\" name=\"tovelmark.velk\"/>",
          "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
          "xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2</dpiAwareness>",
          "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">true</longPathAware>"})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
    // No themed common controls (the dialog keeps the classic look), no execution level.
    for (const char* absent : {"Common-Controls", "dependency", "requestedExecutionLevel"})
        EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
}
