// 2D layer on Linux, the drawing: cairo draws into pictures in memory, librsvg
// draws SVG. The text layout (FreeType and HarfBuzz) is canvas_freetype.cpp, the
// image decoder canvas_gdkpixbuf.cpp.
//
// What it maps:
// - A canvas is a cairo context on a zeroed CAIRO_FORMAT_ARGB32 surface, whose
//   bytes are premultiplied B, G, R, A in memory on this little-endian machine;
//   the picture is then uploaded into the render-target texture.
// - SVG: the document sized as SVG prescribes and Direct2D's SVG document does: a
//   root width or height in percent (none at all is 100 %) is that share of the
//   viewport, an absolute one is that many pixels from the top left corner; then
//   rsvg_handle_render_document fits the viewBox into that box (uniform, centred).
// - Images: the decoded surface painted at the origin, nearest neighbour.
// - Text: the layout's glyphs are drawn unhinted with cairo_glyph_path +
//   cairo_fill, so their fractional positions along the line are kept, while each
//   baseline is snapped to a whole pixel.
// What it cannot do: glyphs without outlines (bitmap or colour glyphs) are not
// drawn; SVG features that librsvg does not render are left out of the picture.
#include "textures/canvas.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/com_streams.h"
#include "host/errors.h"
#include "render/gpu.h"
#include "textures/canvas_linux_impl.h"

namespace velk::canvas {

// ---------------------------------------------------------------------------
// Canvas and pictures

struct Canvas::Impl {
    cairo_t* Cr = nullptr;
};

Picture PaintPicture(uint32_t width, uint32_t height, const PaintCallback& paint) {
    if (width == 0 || height == 0 || width > 32767 || height > 32767)
        ThrowIfFailed(hr::E_INVALIDARG_, "Creating the picture",
                      std::to_string(width) + " x " + std::to_string(height) + " pixels is not a drawable size");
    Picture picture;
    picture.Width = width;
    picture.Height = height;
    picture.RowPitch = static_cast<uint32_t>(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, int(width)));
    picture.Pixels.assign(size_t(picture.RowPitch) * height, 0);  // transparent black

    cairo_surface_t* surface = cairo_image_surface_create_for_data(picture.Pixels.data(), CAIRO_FORMAT_ARGB32,
                                                                   int(width), int(height), int(picture.RowPitch));
    cairo_t* cr = cairo_create(surface);
    cairo_status_t status = cairo_status(cr);
    if (status == CAIRO_STATUS_SUCCESS) {
        Canvas::Impl impl{cr};
        Canvas canvas(impl);
        try {
            paint(canvas);
        } catch (...) {
            cairo_destroy(cr);
            cairo_surface_destroy(surface);
            throw;
        }
        status = cairo_status(cr);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        ThrowIfFailed(hr::E_FAIL_, "Ending the drawing", cairo_status_to_string(status));
    return picture;
}

void PaintIntoTexture(gpu::Device&, gpu::DeviceContext& context, gpu::Texture2D& target, uint32_t width,
                      uint32_t height, const PaintCallback& paint) {
    Picture picture = PaintPicture(width, height, paint);
    context.UpdateSubresource(target, 0, picture.Pixels.data(), picture.RowPitch);
}

namespace {

// Pixels at 96 DPI for a root width or height that is no percentage: px and plain
// numbers are user units, one pixel each; in, cm, mm, pt and pc are the CSS
// physical units at 96 px per inch; em and ex follow the root's font size.
double AbsolutePixels(const RsvgLength& length, double fontPixels) {
    switch (length.unit) {
        case RSVG_UNIT_IN: return length.length * 96.0;
        case RSVG_UNIT_CM: return length.length * 96.0 / 2.54;
        case RSVG_UNIT_MM: return length.length * 96.0 / 25.4;
        case RSVG_UNIT_PT: return length.length * 96.0 / 72.0;
        case RSVG_UNIT_PC: return length.length * 16.0;
        case RSVG_UNIT_EM: return length.length * fontPixels;
        case RSVG_UNIT_EX: return length.length * fontPixels / 2.0;
        default: return length.length;
    }
}

// The box that the document's root occupies in the viewport (0, 0, width, height).
RsvgRectangle RootBox(RsvgHandle* handle, double viewportWidth, double viewportHeight) {
    gboolean hasWidth = FALSE, hasHeight = FALSE;
    RsvgLength width{1.0, RSVG_UNIT_PERCENT}, height{1.0, RSVG_UNIT_PERCENT};
    rsvg_handle_get_intrinsic_dimensions(handle, &hasWidth, &width, &hasHeight, &height, nullptr, nullptr);
    if (!hasWidth) width = {1.0, RSVG_UNIT_PERCENT};
    if (!hasHeight) height = {1.0, RSVG_UNIT_PERCENT};
    double w = 0, h = 0;
    if (width.unit != RSVG_UNIT_PERCENT && height.unit != RSVG_UNIT_PERCENT &&
        rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h))
        return {0.0, 0.0, w, h};  // both absolute: librsvg resolves em and ex with the root's own font size
    // One of them is a percentage: em and ex of the other are taken at librsvg's
    // default font size (12 pt, 16 px).
    const double fontPixels = 16.0;
    w = width.unit == RSVG_UNIT_PERCENT ? width.length * viewportWidth : AbsolutePixels(width, fontPixels);
    h = height.unit == RSVG_UNIT_PERCENT ? height.length * viewportHeight : AbsolutePixels(height, fontPixels);
    return {0.0, 0.0, w, h};
}

}  // namespace

void Canvas::DrawSvg(const ByteStream& svg, float viewportWidth, float viewportHeight) {
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(svg.Data(), svg.Size(), &error);
    if (!handle) {
        std::string reason = Reason(error, "the document could not be read");
        if (error) g_error_free(error);
        ThrowIfFailed(hr::E_INVALIDARG_, "Creating the SVG document", reason);
    }
    rsvg_handle_set_dpi(handle, 96.0);
    // librsvg alone would fit the whole document into the viewport whatever its
    // root's size; the root's own box is worked out first.
    RsvgRectangle viewport = RootBox(handle, double(viewportWidth), double(viewportHeight));
    cairo_save(impl_.Cr);
    gboolean ok = rsvg_handle_render_document(handle, impl_.Cr, &viewport, &error);
    cairo_restore(impl_.Cr);
    g_object_unref(handle);
    if (!ok) {
        std::string reason = Reason(error, "the document could not be drawn");
        if (error) g_error_free(error);
        ThrowIfFailed(hr::E_FAIL_, "Drawing the SVG document", reason);
    }
}

// ---------------------------------------------------------------------------
// Images

void Canvas::DrawImage(const Image& image) {
    cairo_t* cr = impl_.Cr;
    cairo_save(cr);
    cairo_set_source_surface(cr, image.Get().Surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_paint(cr);
    cairo_restore(cr);
}

// ---------------------------------------------------------------------------
// Drawing text

namespace {

// What a cairo font face keeps alive: cairo may cache the face beyond our use.
struct CairoFaceData {
    std::shared_ptr<const std::vector<uint8_t>> Bytes;
    FT_Face Face = nullptr;
};
const cairo_user_data_key_t kFaceDataKey{};

cairo_font_face_t* CreateCairoFace(const FontFile& file, int index) {
    auto* data = new CairoFaceData{file.Bytes, nullptr};
    if (FT_New_Memory_Face(FreeTypeLibrary(), data->Bytes->data(), FT_Long(data->Bytes->size()), index,
                           &data->Face) != 0) {
        delete data;
        ThrowIfFailed(kFileFormatNotRecognised, "Opening the font for drawing");
    }
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(data->Face, FT_LOAD_NO_HINTING);
    cairo_status_t status = cairo_font_face_set_user_data(face, &kFaceDataKey, data, [](void* p) {
        auto* d = static_cast<CairoFaceData*>(p);
        FT_Done_Face(d->Face);
        delete d;
    });
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        FT_Done_Face(data->Face);
        delete data;
        ThrowIfFailed(hr::E_OUTOFMEMORY_, "Opening the font for drawing", cairo_status_to_string(status));
    }
    return face;
}

}  // namespace

void Canvas::DrawTextLayout(const TextLayout& layout, float x, float y) {
    const TextLayout::Impl& l = layout.Get();
    cairo_t* cr = impl_.Cr;
    std::vector<cairo_glyph_t> glyphs;
    float lineTop = 0;
    for (const Line& line : l.Lines) {
        float shift = l.LineShift(line);
        // Each baseline is snapped to a whole pixel, as the platform's default
        // text drawing does, so the edges that stand on it stay sharp; the
        // glyphs keep their fractional positions along the line.
        float baseline = std::round(y + (lineTop + l.BaselineDistance));
        for (const PlacedGlyph& g : line.Glyphs)
            if (g.HasInk) glyphs.push_back({g.Index, double(x + shift + g.X), double(baseline - g.Y)});
        lineTop += l.LineHeight;
    }
    if (glyphs.empty()) return;

    cairo_font_face_t* face = CreateCairoFace(*l.File, l.Face->Index);
    cairo_save(cr);
    cairo_set_font_face(cr, face);
    cairo_set_font_size(cr, l.FontSize);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    cairo_new_path(cr);
    cairo_glyph_path(cr, glyphs.data(), int(glyphs.size()));
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_fill(cr);
    cairo_restore(cr);
    cairo_font_face_destroy(face);
}

}  // namespace velk::canvas

