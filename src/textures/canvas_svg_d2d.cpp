// SVG drawing of the Windows 2D layer (canvas_d2d.cpp has the rest): Direct2D's
// SVG document, parsed with the viewport size and drawn into the canvas.
//
// A file of its own so that the build of the program for the tests under Wine can
// compile it once more with VELK_BLANK_SVG_WHERE_UNSUPPORTED, the one thing that
// build changes: Wine's Direct2D has no SVG documents (CreateSvgDocument answers
// E_NOTIMPL), and there the picture is left blank so that the rest of the program
// runs. The program itself reports that failure as every other.
#include <windows.h>
#include <d2d1_1.h>
#include <wrl/client.h>

#include "host/com_streams.h"
#include "host/errors.h"
#include "host/windows_sdk_compat.h"
#include "textures/canvas.h"
#include "textures/canvas_windows_impl.h"

using Microsoft::WRL::ComPtr;

namespace velk::canvas {

void Canvas::DrawSvg(const ByteStream& svg, float viewportWidth, float viewportHeight) {
    ComPtr<IStream> stream = NativeStream(svg);
    ComPtr<ID2D1SvgDocument> document;
    const HRESULT result =
        impl_.Context->CreateSvgDocument(stream.Get(), D2D1::SizeF(viewportWidth, viewportHeight), &document);
#ifdef VELK_BLANK_SVG_WHERE_UNSUPPORTED
    if (result == E_NOTIMPL) return;  // nothing drawn: the picture stays blank
#endif
    ThrowIfFailed(result, "ID2D1DeviceContext5::CreateSvgDocument");
    impl_.Context->DrawSvgDocument(document.Get());
    document.Reset();
    stream.Reset();
}

}  // namespace velk::canvas
