// Video writer layer on the Media Foundation sink writer.
//
// Maps every call onto the platform's call of that name: Startup and Shutdown are
// MFStartup(MF_VERSION, MFSTARTUP_FULL) and MFShutdown; attribute stores and media
// types are IMFAttributes and IMFMediaType, their keys and values the identifiers
// of MfGuids; buffers are system-memory IMFMediaBuffers, samples IMFSamples; the
// file's writer is MFCreateSinkWriterFromURL on the path (UTF-8 here, UTF-16 for
// the platform), with no byte stream, used synchronously. A failing result code
// raises ComException with the call's name and the code, at the call; attribute
// setters and MFShutdown report nothing. A stream tick is SendStreamTick.
// Cannot: choose the container or the encoders: the platform picks them from the
// file name's extension and the output media types.
//
// The platform's writer on a path creates its file (replacing one of that name)
// as soon as it is made, before it has seen a stream, and cannot complete a file
// without samples. So that a recording refused before its first sample, or ended
// before it, leaves an existing file as it was and creates none, the file's writer
// is made only for the first sample. Before that: when the writer is made, the
// extension must name a container documented to hold H.264 and AAC (the MPEG-4
// and 3GP file sinks) and the path must be writable (its folder exists; an
// existing file is opened for writing and closed again, unchanged); an H.264
// output type is checked against what the encoder takes (an even, positive width
// and height, for its 4:2:0 and 4:2:2 inputs; a positive frame rate), an AAC one
// likewise (the sample rate, the channel count and the sample size); then the
// streams, their input types and BeginWriting go to a trial writer on a byte
// stream in memory (the path then only names the container; no file is made), so
// that the platform refuses there what it would refuse of the file; once it has
// begun writing, the trial is let go with its encoders. The writer keeps copies
// of the types it was given. The first WriteSample makes the file's writer and
// gives it the same streams, types and BeginWriting; should that fail part-way,
// an earlier file of that name is as it was (it waits beside the path until the
// file's writer has begun), nothing half made stays, and every later call
// answers with that failure.
// Finalize without any sample completes nothing and leaves the path as it was; a
// stream tick before the first sample marks a gap at the start of a file that
// does not exist yet, and is dropped.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <wrl/client.h>

#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/errors.h"
#include "media/mf_guids_windows.h"
#include "media/video_writer.h"
#include "media/video_writer_mf_windows.h"

using Microsoft::WRL::ComPtr;

// Documented in mfidl.h of the Windows SDK, not declared by MinGW-w64's (mfplat).
extern "C" HRESULT WINAPI MFCreateMFByteStreamOnStream(IStream* stream, IMFByteStream** byteStream);

namespace velk::video {
namespace {

constexpr ULONG kMfVersion = 0x00020070;  // MF_VERSION
constexpr DWORD kMfStartupFull = 0;       // MFSTARTUP_FULL

CreateSinkWriterCall gCreateSinkWriter = MFCreateSinkWriterFromURL;

const GUID& KeyOf(Attribute key) {
    switch (key) {
        case Attribute::MajorType: return MfGuids::MF_MT_MAJOR_TYPE;
        case Attribute::Subtype: return MfGuids::MF_MT_SUBTYPE;
        case Attribute::AvgBitrate: return MfGuids::MF_MT_AVG_BITRATE;
        case Attribute::InterlaceMode: return MfGuids::MF_MT_INTERLACE_MODE;
        case Attribute::FrameSize: return MfGuids::MF_MT_FRAME_SIZE;
        case Attribute::FrameRate: return MfGuids::MF_MT_FRAME_RATE;
        case Attribute::PixelAspectRatio: return MfGuids::MF_MT_PIXEL_ASPECT_RATIO;
        case Attribute::DefaultStride: return MfGuids::MF_MT_DEFAULT_STRIDE;
        case Attribute::AudioBitsPerSample: return MfGuids::MF_MT_AUDIO_BITS_PER_SAMPLE;
        case Attribute::AudioSamplesPerSecond: return MfGuids::MF_MT_AUDIO_SAMPLES_PER_SECOND;
        case Attribute::AudioNumChannels: return MfGuids::MF_MT_AUDIO_NUM_CHANNELS;
        case Attribute::AudioAvgBytesPerSecond: return MfGuids::MF_MT_AUDIO_AVG_BYTES_PER_SECOND;
        case Attribute::AudioBlockAlignment: return MfGuids::MF_MT_AUDIO_BLOCK_ALIGNMENT;
        case Attribute::EnableHardwareTransforms: return MfGuids::MF_READWRITE_ENABLE_HARDWARE_TRANSFORMS;
    }
    return GUID_NULL;
}

const GUID& ValueOf(Guid value) {
    switch (value) {
        case Guid::MediaTypeVideo: return MfGuids::MFMediaType_Video;
        case Guid::MediaTypeAudio: return MfGuids::MFMediaType_Audio;
        case Guid::VideoFormatH264: return MfGuids::MFVideoFormat_H264;
        case Guid::VideoFormatRGB32: return MfGuids::MFVideoFormat_RGB32;
        case Guid::AudioFormatAAC: return MfGuids::MFAudioFormat_AAC;
        case Guid::AudioFormatPCM: return MfGuids::MFAudioFormat_PCM;
    }
    return GUID_NULL;
}

std::string Narrow(const std::wstring& wide) {
    if (wide.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    return wide;
}

// The setters' results are not looked at, here nor on the media types.
class MfAttributeStore final : public Attributes {
public:
    explicit MfAttributeStore(ComPtr<IMFAttributes> store) : store_(std::move(store)) {}
    void SetGUID(Attribute key, Guid value) override { store_->SetGUID(KeyOf(key), ValueOf(value)); }
    void SetUINT32(Attribute key, uint32_t value) override { store_->SetUINT32(KeyOf(key), value); }
    void SetUINT64(Attribute key, uint64_t value) override { store_->SetUINT64(KeyOf(key), value); }
    IMFAttributes* Get() const { return store_.Get(); }

private:
    ComPtr<IMFAttributes> store_;
};

class MfMediaType final : public MediaType {
public:
    explicit MfMediaType(ComPtr<IMFMediaType> type) : type_(std::move(type)) {}
    void SetGUID(Attribute key, Guid value) override { type_->SetGUID(KeyOf(key), ValueOf(value)); }
    void SetUINT32(Attribute key, uint32_t value) override { type_->SetUINT32(KeyOf(key), value); }
    void SetUINT64(Attribute key, uint64_t value) override { type_->SetUINT64(KeyOf(key), value); }
    IMFMediaType* Get() const { return type_.Get(); }

private:
    ComPtr<IMFMediaType> type_;
};

IMFMediaType* TypeOf(const MediaType& type, const char* call) {
    const auto* mf = dynamic_cast<const MfMediaType*>(&type);
    if (!mf) ThrowIfFailed(hr::E_INVALIDARG_, call, "not a media type of this writer");
    return mf->Get();
}

class MfBuffer final : public MediaBuffer {
public:
    explicit MfBuffer(ComPtr<IMFMediaBuffer> buffer) : buffer_(std::move(buffer)) {}
    uint8_t* Lock() override {
        BYTE* data = nullptr;
        DWORD maxLength = 0, currentLength = 0;
        ThrowIfFailed(buffer_->Lock(&data, &maxLength, &currentLength), "IMFMediaBuffer::Lock");
        return data;
    }
    void Unlock() override { ThrowIfFailed(buffer_->Unlock(), "IMFMediaBuffer::Unlock"); }
    void SetCurrentLength(uint32_t length) override {
        ThrowIfFailed(buffer_->SetCurrentLength(length), "IMFMediaBuffer::SetCurrentLength");
    }
    IMFMediaBuffer* Get() const { return buffer_.Get(); }

private:
    ComPtr<IMFMediaBuffer> buffer_;
};

class MfSample final : public Sample {
public:
    explicit MfSample(ComPtr<IMFSample> sample) : sample_(std::move(sample)) {}
    void AddBuffer(const std::shared_ptr<MediaBuffer>& buffer) override {
        auto* mf = dynamic_cast<MfBuffer*>(buffer.get());
        if (!mf) ThrowIfFailed(hr::E_INVALIDARG_, "IMFSample::AddBuffer", "not a buffer of this writer");
        ThrowIfFailed(sample_->AddBuffer(mf->Get()), "IMFSample::AddBuffer");
    }
    void SetSampleTime(int64_t time) override {
        ThrowIfFailed(sample_->SetSampleTime(time), "IMFSample::SetSampleTime");
    }
    void SetSampleDuration(int64_t duration) override {
        ThrowIfFailed(sample_->SetSampleDuration(duration), "IMFSample::SetSampleDuration");
    }
    IMFSample* Get() const { return sample_.Get(); }

private:
    ComPtr<IMFSample> sample_;
};

// File name extensions of the containers whose sinks hold H.264 video and AAC
// audio: the MPEG-4 file sink and the 3GP file sink.
bool HoldsH264AndAac(const std::wstring& path) {
    const size_t dot = path.find_last_of(L'.');
    const size_t slash = path.find_last_of(L"\\/");
    if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return false;
    std::wstring ext = path.substr(dot);
    for (wchar_t& c : ext)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    for (const wchar_t* known : {L".mp4", L".m4v", L".mov", L".m4a", L".3gp", L".3gpp", L".3g2", L".3gp2"})
        if (ext == known) return true;
    return false;
}

// Words for the errors of looking up a path that are not plain "not found".
std::string LookupFailure(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED: return ": access is denied";
        case ERROR_FILENAME_EXCED_RANGE: return ": the path is too long";
        case ERROR_INVALID_NAME: return ": the path is not a valid name";
        default: return "";
    }
}

// The device that `path` names, when it is one rather than a file: a path in the
// platform's device namespace with no folder in it, as GetFullPathNameW writes a
// reserved name such as NUL, CON or COM1 (on Windows 10 also one followed by an
// extension, NUL.mp4): \\.\NUL. A volume or folder in that namespace
// (\\.\C:\clips\a.mp4) names a file.
std::optional<std::wstring> DeviceOf(const std::wstring& path) {
    if (path.size() <= 4 || (path.compare(0, 4, L"\\\\.\\") != 0 && path.compare(0, 4, L"//./") != 0))
        return std::nullopt;
    const std::wstring name = path.substr(4);
    if (name.find_first_of(L"\\/") != std::wstring::npos) return std::nullopt;
    return name;
}

// Raises, as creating the file would, when `path` cannot be written: a missing
// folder, a folder of that name, a file that is read-only or that another program
// holds without sharing it for writing; a folder that cannot be looked at or a
// name the platform does not take with the platform's own error. Creates,
// truncates and changes nothing.
void CheckCanCreate(const std::wstring& path, const std::string& utf8Path, const char* what) {
    const std::string reason = "cannot create " + utf8Path;
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"." : path.substr(0, slash + 1);
    const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        // A folder that is not there (or a file where one of the path's folders should be).
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY)
            ThrowIfFailed(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), what, reason);
        ThrowIfFailed(HRESULT_FROM_WIN32(error), what, reason + LookupFailure(error));
    }
    if (!(folderAttributes & FILE_ATTRIBUTE_DIRECTORY))
        ThrowIfFailed(HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND), what, reason);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return;  // a new file in an existing folder
        ThrowIfFailed(HRESULT_FROM_WIN32(error), what, reason + LookupFailure(error));
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) ThrowIfFailed(E_ACCESSDENIED, what, reason + ": a folder");
    // Opening a read-only file for writing is refused with access denied; said
    // here as well, since not every file system behind the platform refuses it.
    if (attributes & FILE_ATTRIBUTE_READONLY) ThrowIfFailed(E_ACCESSDENIED, what, reason + ": a read-only file");
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        ThrowIfFailed(HRESULT_FROM_WIN32(error), what, reason + LookupFailure(error));
    }
    CloseHandle(file);
}

// What the H.264 encoder takes, checked on an H.264 output type before the
// platform's writer (and with it the file) is made: its inputs are 4:2:0 and
// 4:2:2 formats, whose chroma covers two pixels across (and, for 4:2:0, two
// down), so the width and height are even; the frame rate is a ratio of two
// positive numbers.
void CheckH264Output(IMFMediaType* type, const char* what) {
    GUID subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MfGuids::MF_MT_SUBTYPE, &subtype)) || subtype != MfGuids::MFVideoFormat_H264) return;
    UINT64 size = 0, rate = 0;
    if (SUCCEEDED(type->GetUINT64(MfGuids::MF_MT_FRAME_SIZE, &size))) {
        const int32_t w = static_cast<int32_t>(size >> 32), h = static_cast<int32_t>(size & 0xFFFFFFFFu);
        const std::string text = std::to_string(w) + "x" + std::to_string(h);
        if (w <= 0 || h <= 0)
            ThrowIfFailed(MF_E_INVALIDMEDIATYPE, what, "H.264 needs a positive width and height: " + text);
        if (w % 2 != 0 || h % 2 != 0)
            ThrowIfFailed(MF_E_INVALIDMEDIATYPE, what, "H.264 needs an even width and height: " + text);
    }
    if (SUCCEEDED(type->GetUINT64(MfGuids::MF_MT_FRAME_RATE, &rate))) {
        const int32_t num = static_cast<int32_t>(rate >> 32), den = static_cast<int32_t>(rate & 0xFFFFFFFFu);
        if (num <= 0 || den <= 0)
            ThrowIfFailed(MF_E_INVALIDMEDIATYPE, what,
                          "H.264 needs a positive frame rate: " + std::to_string(num) +
                              (den == 1 ? "" : "/" + std::to_string(den)));
    }
}

// What the AAC encoder takes, checked on an AAC output type before the platform
// sees it, so that a soundtrack it would refuse stops the recording before the
// platform's writer (and with it the file) is made: 16-bit samples at 44100 or
// 48000 Hz in one, two or six channels (Microsoft's "AAC Encoder": the output type
// matches the input type, which takes these values only).
void CheckAacOutput(IMFMediaType* type, const char* what) {
    GUID subtype = GUID_NULL;
    if (FAILED(type->GetGUID(MfGuids::MF_MT_SUBTYPE, &subtype)) || subtype != MfGuids::MFAudioFormat_AAC) return;
    UINT32 rate = 0, channels = 0, bits = 0;
    if (SUCCEEDED(type->GetUINT32(MfGuids::MF_MT_AUDIO_SAMPLES_PER_SECOND, &rate)) && rate != 44100 && rate != 48000)
        ThrowIfFailed(MF_E_INVALIDMEDIATYPE, what,
                      "AAC needs a sample rate of 44100 or 48000 Hz: " + std::to_string(rate) + " Hz");
    if (SUCCEEDED(type->GetUINT32(MfGuids::MF_MT_AUDIO_NUM_CHANNELS, &channels)) && channels != 1 &&
        channels != 2 && channels != 6)
        ThrowIfFailed(MF_E_INVALIDMEDIATYPE, what, "AAC needs 1, 2 or 6 channels: " + std::to_string(channels));
    if (SUCCEEDED(type->GetUINT32(MfGuids::MF_MT_AUDIO_BITS_PER_SAMPLE, &bits)) && bits != 16)
        ThrowIfFailed(MF_E_INVALIDMEDIATYPE, what, "AAC needs 16 bits per sample: " + std::to_string(bits));
}

class MfSinkWriter final : public SinkWriter {
public:
    MfSinkWriter(std::wstring path, ComPtr<IMFAttributes> attributes)
        : path_(std::move(path)), attributes_(std::move(attributes)) {}
    uint32_t AddStream(const MediaType& outputType) override {
        const char* what = "IMFSinkWriter::AddStream";
        IMFMediaType* type = TypeOf(outputType, what);
        CheckH264Output(type, what);
        if (!finalised_) CheckAacOutput(type, what);
        if (!trial_ && !begun_ && !finalised_) trial_ = CreateTrialWriter();
        IMFSinkWriter* trial = Trial(what);
        ComPtr<IMFMediaType> copy = CopyOf(type, what);
        DWORD index = 0;
        ThrowIfFailed(trial->AddStream(copy.Get(), &index), what);
        outputTypes_.push_back(std::move(copy));
        return index;
    }
    void SetInputMediaType(uint32_t stream, const MediaType& inputType) override {
        const char* what = "IMFSinkWriter::SetInputMediaType";
        IMFMediaType* type = TypeOf(inputType, what);
        IMFSinkWriter* trial = Trial(what);
        ComPtr<IMFMediaType> copy = CopyOf(type, what);
        ThrowIfFailed(trial->SetInputMediaType(stream, copy.Get(), nullptr), what);
        inputTypes_.emplace_back(stream, std::move(copy));
    }
    void BeginWriting() override {
        const char* what = "IMFSinkWriter::BeginWriting";
        ThrowIfFailed(Trial(what)->BeginWriting(), what);
        // The trial has said yes; its encoders go before the file's writer makes its own.
        trial_.Reset();
        begun_ = true;
    }
    void WriteSample(uint32_t stream, Sample& sample) override {
        const char* what = "IMFSinkWriter::WriteSample";
        auto* mf = dynamic_cast<MfSample*>(&sample);
        if (!mf) ThrowIfFailed(hr::E_INVALIDARG_, what, "not a sample of this writer");
        if (!writer_ && !failure_ && begun_ && !finalised_) OpenFile();
        ThrowIfFailed(Writer(what)->WriteSample(stream, mf->Get()), what);
    }
    void SendStreamTick(uint32_t stream, int64_t time) override {
        const char* what = "IMFSinkWriter::SendStreamTick";
        if (!writer_ && !failure_ && begun_ && !finalised_) {
            if (stream >= outputTypes_.size()) ThrowIfFailed(MF_E_INVALIDSTREAMNUMBER, what);
            return;
        }
        ThrowIfFailed(Writer(what)->SendStreamTick(stream, time), what);
    }
    void Finalize() override {
        const char* what = "IMFSinkWriter::Finalize";
        if (!writer_ && !failure_ && begun_ && !finalised_) {
            finalised_ = true;  // no sample: no file
            return;
        }
        ThrowIfFailed(Writer(what)->Finalize(), what);
        finalised_ = true;
    }

private:
    // The file's writer, or the platform's answer to a call it would refuse.
    IMFSinkWriter* Writer(const char* what) const {
        if (finalised_) ThrowIfFailed(MF_E_INVALIDREQUEST, what, "the writer has been finalised");
        // The file's writer could not be made: every later call answers with that failure.
        if (failure_) std::rethrow_exception(failure_);
        if (!writer_) ThrowIfFailed(MF_E_INVALIDREQUEST, what, "writing has not begun");
        return writer_.Get();
    }
    IMFSinkWriter* Trial(const char* what) const {
        if (finalised_ || begun_) ThrowIfFailed(MF_E_INVALIDREQUEST, what, "writing has already begun");
        if (!trial_) ThrowIfFailed(MF_E_INVALIDREQUEST, what, "the writer has no stream");
        return trial_.Get();
    }

    // A writer on a byte stream in memory: the path names the container, no file is made.
    ComPtr<IMFSinkWriter> CreateTrialWriter() const {
        ComPtr<IStream> memory;
        ThrowIfFailed(CreateStreamOnHGlobal(nullptr, TRUE, &memory), "CreateStreamOnHGlobal");
        ComPtr<IMFByteStream> bytes;
        ThrowIfFailed(MFCreateMFByteStreamOnStream(memory.Get(), &bytes), "MFCreateMFByteStreamOnStream");
        ComPtr<IMFSinkWriter> trial;
        ThrowIfFailed(gCreateSinkWriter(path_.c_str(), bytes.Get(), attributes_.Get(), &trial),
                      "MFCreateSinkWriterFromURL");
        return trial;
    }

    // A copy of the caller's type, so that a later change of the caller's object
    // changes nothing of what the file's writer is given at the first sample.
    static ComPtr<IMFMediaType> CopyOf(IMFMediaType* type, const char* what) {
        ComPtr<IMFMediaType> copy;
        ThrowIfFailed(MFCreateMediaType(&copy), what, "copying the media type");
        ThrowIfFailed(type->CopyAllItems(copy.Get()), what, "copying the media type");
        return copy;
    }

    // Creates the file (an existing one replaced) with the streams the trial took.
    // The platform's writer creates its file before it has seen a stream, so an
    // earlier file of that name is first moved aside, beside it; should the file's
    // writer then fail before it has begun writing, the half-made file is deleted
    // and the earlier one put back, and every later call answers with that failure.
    // A file that cannot be moved aside (one that another program holds without
    // sharing its deletion), a read-only file or a folder of that name is left
    // where it is: the platform refuses to create over the latter two itself.
    void OpenFile() {
        const std::wstring kept = path_ + L"." + std::to_wstring(GetCurrentProcessId()) + L".kept";
        bool earlierKept = false;
        bool halfMadeIsOurs = true;  // whatever is at the path after a failure was made here
        const DWORD existing = GetFileAttributesW(path_.c_str());
        if (existing != INVALID_FILE_ATTRIBUTES) {
            earlierKept = !(existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) &&
                          MoveFileExW(path_.c_str(), kept.c_str(), 0);
            halfMadeIsOurs = earlierKept;
        }
        try {
            ThrowIfFailed(gCreateSinkWriter(path_.c_str(), nullptr, attributes_.Get(), &writer_),
                          "MFCreateSinkWriterFromURL");
            for (const ComPtr<IMFMediaType>& type : outputTypes_) {
                DWORD index = 0;
                ThrowIfFailed(writer_->AddStream(type.Get(), &index), "IMFSinkWriter::AddStream");
            }
            for (const auto& [stream, type] : inputTypes_)
                ThrowIfFailed(writer_->SetInputMediaType(stream, type.Get(), nullptr),
                              "IMFSinkWriter::SetInputMediaType");
            ThrowIfFailed(writer_->BeginWriting(), "IMFSinkWriter::BeginWriting");
        } catch (...) {
            failure_ = std::current_exception();
            writer_.Reset();  // closes the half-made file
            if (halfMadeIsOurs) DeleteFileW(path_.c_str());
            if (earlierKept) MoveFileExW(kept.c_str(), path_.c_str(), MOVEFILE_REPLACE_EXISTING);
            throw;
        }
        attributes_.Reset();
        outputTypes_.clear();
        inputTypes_.clear();
        if (earlierKept) DeleteFileW(kept.c_str());
    }

    std::wstring path_;
    ComPtr<IMFAttributes> attributes_;  // until the file's writer is made
    ComPtr<IMFSinkWriter> trial_;       // from the first AddStream to BeginWriting
    std::vector<ComPtr<IMFMediaType>> outputTypes_;                  // in the order added
    std::vector<std::pair<uint32_t, ComPtr<IMFMediaType>>> inputTypes_;  // in the order set
    ComPtr<IMFSinkWriter> writer_;  // the file's, made at the first sample
    std::exception_ptr failure_;    // why the file's writer could not be made
    bool begun_ = false;
    bool finalised_ = false;
};

}  // namespace

CreateSinkWriterCall ReplaceCreateSinkWriter(CreateSinkWriterCall call) {
    CreateSinkWriterCall previous = gCreateSinkWriter;
    gCreateSinkWriter = call ? call : MFCreateSinkWriterFromURL;
    return previous;
}

void Startup() { ThrowIfFailed(MFStartup(kMfVersion, kMfStartupFull), "MFStartup"); }

void Shutdown() { MFShutdown(); }

std::shared_ptr<Attributes> CreateAttributes(uint32_t initialSize) {
    ComPtr<IMFAttributes> store;
    ThrowIfFailed(MFCreateAttributes(&store, initialSize), "MFCreateAttributes");
    return std::make_shared<MfAttributeStore>(std::move(store));
}

std::shared_ptr<MediaType> CreateMediaType() {
    ComPtr<IMFMediaType> type;
    ThrowIfFailed(MFCreateMediaType(&type), "MFCreateMediaType");
    return std::make_shared<MfMediaType>(std::move(type));
}

std::shared_ptr<MediaBuffer> CreateMemoryBuffer(uint32_t maxLength) {
    ComPtr<IMFMediaBuffer> buffer;
    ThrowIfFailed(MFCreateMemoryBuffer(maxLength, &buffer), "MFCreateMemoryBuffer");
    return std::make_shared<MfBuffer>(std::move(buffer));
}

std::shared_ptr<Sample> CreateSample() {
    ComPtr<IMFSample> sample;
    ThrowIfFailed(MFCreateSample(&sample), "MFCreateSample");
    return std::make_shared<MfSample>(std::move(sample));
}

std::shared_ptr<SinkWriter> CreateSinkWriterFromURL(const std::string& path, const Attributes* attributes) {
    const char* what = "MFCreateSinkWriterFromURL";
    ComPtr<IMFAttributes> store;
    if (attributes) {
        const auto* mf = dynamic_cast<const MfAttributeStore*>(attributes);
        if (!mf) ThrowIfFailed(hr::E_INVALIDARG_, what, "not an attribute store of this writer");
        store = mf->Get();
    }
    if (path.empty()) ThrowIfFailed(hr::E_INVALIDARG_, what, "empty output path");
    std::wstring widePath = Wide(path);
    // A reserved name that the platform reads as a device (CON; NUL.mp4 on Windows 10).
    if (std::optional<std::wstring> device = DeviceOf(widePath))
        ThrowIfFailed(E_ACCESSDENIED, what, "cannot create " + path + ": " + Narrow(*device) + " is a device, not a file");
    if (!HoldsH264AndAac(widePath))
        ThrowIfFailed(MF_E_UNSUPPORTED_BYTESTREAM_TYPE, what,
                      "no container for H.264 and AAC for the file name's extension: " + path);
    CheckCanCreate(widePath, path, what);
    return std::make_shared<MfSinkWriter>(std::move(widePath), std::move(store));
}

}  // namespace velk::video
