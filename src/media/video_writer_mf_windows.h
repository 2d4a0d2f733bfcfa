// The platform call that makes the Media Foundation video writer's sink writers,
// replaceable so that the Windows tests can give the writer a sink writer that
// fails where the platform's would, also under Wine, whose sink writer cannot
// begin writing. Windows-only.
#pragma once

#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

namespace velk::video {

// MFCreateSinkWriterFromURL's signature: the URL, an optional byte stream, the
// attribute store and the new writer.
using CreateSinkWriterCall = HRESULT(WINAPI*)(LPCWSTR url, IMFByteStream* byteStream, IMFAttributes* attributes,
                                              IMFSinkWriter** writer);

// Makes every later sink writer, the trial's and the file's, with `call` (null:
// the platform's MFCreateSinkWriterFromURL again); returns the call used so far.
CreateSinkWriterCall ReplaceCreateSinkWriter(CreateSinkWriterCall call);

}  // namespace velk::video
