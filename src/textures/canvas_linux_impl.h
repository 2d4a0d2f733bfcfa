// What the Linux 2D layer's files share: the decoded image that canvas_cairo.cpp
// draws and canvas_gdkpixbuf.cpp makes, and the fonts and laid-out lines that
// canvas_freetype.cpp makes and canvas_cairo.cpp draws. Linux-only; the layer's
// header canvas.h stays free of these types.
#pragma once

#include <cairo.h>
#include <ft2build.h>
#include <glib.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "textures/canvas.h"

namespace velk::canvas {

constexpr int32_t kFileFormatNotRecognised = static_cast<int32_t>(0x88985000u);  // not a font file

struct Image::Impl {
    cairo_surface_t* Surface = nullptr;  // CAIRO_FORMAT_ARGB32
    ~Impl() {
        if (Surface) cairo_surface_destroy(Surface);
    }
};

// Pixels as cairo 1.17.2 and later decode a 16-bit PNG (CAIRO_FORMAT_RGBA128F,
// premultiplied, with alpha; CAIRO_FORMAT_RGB96F without) into ARGB32 rows: the
// bytes that earlier versions give for the same file.
void FloatPixelsToArgb32(const uint8_t* source, int sourceStride, bool alpha, int width, int height,
                         uint8_t* target, int targetStride);

// The process-wide FreeType library (like the shared text factory, it is made
// once and lives as long as the process: cairo may hold faces made on it).
FT_Library FreeTypeLibrary();

// A library's message without trailing line breaks or full stops, to stand in a
// sentence of our own.
inline std::string Reason(const GError* error, const char* fallback) {
    std::string reason = error && error->message && *error->message ? error->message : fallback;
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return reason;
}

// One face of the font file with the metrics the layout uses, in font units.
struct FaceData {
    FT_Face Face = nullptr;  // for glyph outlines' bounds
    hb_font_t* Shaper = nullptr;
    int Index = 0;
    std::string Family;
    bool Regular = true;  // neither bold nor italic
    float UnitsPerEm = 1000;
    float Ascent = 0, Descent = 0, LineGap = 0;
};

// The bytes of one font file and its faces, shared by a collection and every
// format and layout made from it.
struct FontFile {
    std::shared_ptr<const std::vector<uint8_t>> Bytes;
    hb_blob_t* Blob = nullptr;
    std::vector<FaceData> Faces;
    ~FontFile() {
        for (FaceData& f : Faces) {
            if (f.Shaper) hb_font_destroy(f.Shaper);
            if (f.Face) FT_Done_Face(f.Face);
        }
        if (Blob) hb_blob_destroy(Blob);
    }
};

// A glyph of a laid-out line.
struct PlacedGlyph {
    uint32_t Index;
    float X;  // from the line's start, along the baseline
    float Y;  // offset upwards from the baseline
    bool HasInk;
    float InkLeft, InkRight, InkTop, InkBottom;  // relative to (X, baseline), y down
};

struct Line {
    std::vector<PlacedGlyph> Glyphs;
    float Width = 0;                    // without trailing white space
    float WidthWithTrailingSpace = 0;
};

struct TextLayout::Impl {
    std::shared_ptr<FontFile> File;
    const FaceData* Face = nullptr;
    float FontSize = 0;
    float MaxWidth = 0, MaxHeight = 0;
    TextAlignment Alignment = TextAlignment::Leading;
    float LineHeight = 0;    // every line has the same font, so the same height
    float BaselineDistance = 0;
    std::vector<Line> Lines;

    float LineShift(const Line& line) const {
        switch (Alignment) {
            case TextAlignment::Trailing: return MaxWidth - line.Width;
            case TextAlignment::Center: return (MaxWidth - line.Width) / 2.0f;
            default: return 0.0f;
        }
    }
};

}  // namespace velk::canvas
