// 2D layer on Linux, text: fonts are opened from their bytes with FreeType, lines
// are shaped with HarfBuzz and laid out here so that the metrics are
// DirectWrite's; canvas_cairo.cpp draws the laid-out glyphs.
//
// What it maps:
// - The text factory is the process-wide FreeType library; nothing is installed
//   or registered anywhere.
// - A font collection is every scalable face of one font file, opened with
//   FT_New_Memory_Face on a copy of the bytes, its families in the order of their
//   first face. Line metrics are read as DirectWrite reads them (OS/2 Windows
//   ascent and descent, the typographic ones when the font asks for them).
// - A text format is a family's regular face (else its first) at a size, with
//   the locale, the wrapping and the line spacing (default, uniform or
//   proportional).
// - A text layout breaks lines at line feeds and the other Unicode line
//   separators, shapes each line with HarfBuzz in font units (kerning and
//   ligatures as the font gives them), and reports DirectWrite's metrics: width
//   without and with trailing white space, the sum of the line heights, and ink
//   overhangs measured from the glyphs' outline bounds; alignment places each
//   line within the box's width.
// What it cannot do: word wrapping (a layout over a wrapping format raises
// E_NOTIMPL), bidirectional or vertical text, fallback fonts for characters the
// font lacks, bold, italic or stretched faces chosen by weight or style, and
// justified alignment (it lays out as leading, as an unwrapped text would).
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/errors.h"
#include "textures/canvas.h"
#include "textures/canvas_linux_impl.h"

namespace velk::canvas {

FT_Library FreeTypeLibrary() {
    static FT_Library library = [] {
        FT_Library lib = nullptr;
        FT_Error e = FT_Init_FreeType(&lib);
        if (e) ThrowIfFailed(hr::E_FAIL_, "FT_Init_FreeType", "FreeType error " + std::to_string(e));
        return lib;
    }();
    return library;
}

// ---------------------------------------------------------------------------
// Fonts

namespace {

// Ascent, descent and line gap as DirectWrite reads them: the Windows ascent and
// descent of the OS/2 table with the part of the horizontal header's line height
// that they do not cover as the gap; the typographic values when the font asks
// for them (USE_TYPO_METRICS); the horizontal header alone without an OS/2 table.
void ReadLineMetrics(FaceData& f) {
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(f.Face, FT_SFNT_OS2));
    auto* hhea = static_cast<TT_HoriHeader*>(FT_Get_Sfnt_Table(f.Face, FT_SFNT_HHEA));
    float ascent = 0, descent = 0, gap = 0;
    if (os2 && os2->version != 0xFFFFu) {
        ascent = float(os2->usWinAscent);
        descent = float(std::abs(int(int16_t(os2->usWinDescent))));
        if (hhea) {
            int g = int(hhea->Ascender) + std::abs(int(hhea->Descender)) + int(hhea->Line_Gap) - int(ascent) -
                    int(descent);
            gap = float(std::max(g, 0));
        }
        if (os2->fsSelection & (1u << 7)) {
            ascent = float(os2->sTypoAscender);
            descent = float(std::abs(int(os2->sTypoDescender)));
            gap = float(std::max(int(os2->sTypoLineGap), 0));
        }
    }
    if (ascent == 0 && hhea) {
        ascent = float(hhea->Ascender);
        descent = float(std::abs(int(hhea->Descender)));
        gap = float(std::max(int(hhea->Line_Gap), 0));
    }
    if (ascent == 0 && descent == 0) {  // no tables at all: FreeType's own reading
        ascent = float(f.Face->ascender);
        descent = float(std::abs(int(f.Face->descender)));
    }
    f.Ascent = ascent;
    f.Descent = descent;
    f.LineGap = gap;
}

// Opens every face of the file; faces FreeType cannot use are left out.
std::shared_ptr<FontFile> OpenFontFile(std::span<const uint8_t> bytes) {
    auto file = std::make_shared<FontFile>();
    file->Bytes = std::make_shared<const std::vector<uint8_t>>(bytes.begin(), bytes.end());
    const std::vector<uint8_t>& data = *file->Bytes;
    if (data.empty()) return file;
    FT_Face probe = nullptr;
    if (FT_New_Memory_Face(FreeTypeLibrary(), data.data(), FT_Long(data.size()), -1, &probe) != 0) return file;
    FT_Long count = probe->num_faces;
    FT_Done_Face(probe);
    file->Blob = hb_blob_create(reinterpret_cast<const char*>(data.data()), unsigned(data.size()),
                                HB_MEMORY_MODE_READONLY, nullptr, nullptr);
    for (FT_Long i = 0; i < count; ++i) {
        FT_Face face = nullptr;
        if (FT_New_Memory_Face(FreeTypeLibrary(), data.data(), FT_Long(data.size()), i, &face) != 0) continue;
        if (!FT_IS_SCALABLE(face) || !face->family_name || face->units_per_EM == 0) {
            FT_Done_Face(face);
            continue;
        }
        FaceData f;
        f.Face = face;
        f.Index = int(i);
        f.Family = face->family_name;
        f.Regular = (face->style_flags & (FT_STYLE_FLAG_BOLD | FT_STYLE_FLAG_ITALIC)) == 0;
        f.UnitsPerEm = float(face->units_per_EM);
        ReadLineMetrics(f);
        hb_face_t* hbFace = hb_face_create(file->Blob, unsigned(i));
        f.Shaper = hb_font_create(hbFace);
        hb_face_destroy(hbFace);
        hb_font_set_scale(f.Shaper, int(face->units_per_EM), int(face->units_per_EM));
        file->Faces.push_back(std::move(f));
    }
    return file;
}

}  // namespace

struct TextFactory::Impl {
    FT_Library Library = nullptr;
};

TextFactory::TextFactory() : impl_(std::make_unique<Impl>()) { impl_->Library = FreeTypeLibrary(); }
TextFactory::~TextFactory() = default;

struct FontCollection::Impl {
    std::shared_ptr<FontFile> File;
    std::vector<std::string> Families;  // in the order of their first face
};

FontCollection::FontCollection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontCollection::~FontCollection() = default;

std::unique_ptr<FontCollection> FontCollection::FromFontFile(TextFactory&, std::span<const uint8_t> bytes) {
    auto impl = std::make_unique<Impl>();
    impl->File = OpenFontFile(bytes);
    for (const FaceData& f : impl->File->Faces)
        if (std::find(impl->Families.begin(), impl->Families.end(), f.Family) == impl->Families.end())
            impl->Families.push_back(f.Family);
    return std::unique_ptr<FontCollection>(new FontCollection(std::move(impl)));
}

uint32_t FontCollection::FamilyCount() const { return uint32_t(impl_->Families.size()); }

std::string FontCollection::FamilyName(uint32_t family) const {
    if (family >= impl_->Families.size())
        ThrowIfFailed(hr::E_INVALIDARG_, "Getting the font family", "index " + std::to_string(family));
    return impl_->Families[family];
}

// ---------------------------------------------------------------------------
// Text format

struct TextFormat::Impl {
    std::shared_ptr<FontFile> File;
    const FaceData* Face = nullptr;
    float FontSize = 0;
    std::string Locale;
    WordWrapping Wrapping = WordWrapping::Wrap;
    LineSpacingMethod SpacingMethod = LineSpacingMethod::Default;
    float LineSpacing = 0;
    float Baseline = 0;
};

TextFormat::TextFormat(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextFormat::~TextFormat() = default;

std::unique_ptr<TextFormat> TextFormat::Create(TextFactory&, const std::string& familyName,
                                               const FontCollection& collection, float fontSize,
                                               const std::string& locale) {
    if (!(fontSize > 0) || !std::isfinite(fontSize))
        ThrowIfFailed(hr::E_INVALIDARG_, "Creating the text format", "the font size must be positive");
    auto impl = std::make_unique<Impl>();
    impl->File = collection.Get().File;
    // Normal weight, style and stretch: the family's regular face when it has one.
    for (const FaceData& f : impl->File->Faces) {
        if (f.Family != familyName) continue;
        if (!impl->Face || (f.Regular && !impl->Face->Regular)) impl->Face = &f;
    }
    if (!impl->Face)
        ThrowIfFailed(hr::E_INVALIDARG_, "Creating the text format",
                      "no family \"" + familyName + "\" in the font collection");
    impl->FontSize = fontSize;
    impl->Locale = locale;
    return std::unique_ptr<TextFormat>(new TextFormat(std::move(impl)));
}

void TextFormat::SetWordWrapping(WordWrapping wrapping) {
    if (wrapping != WordWrapping::Wrap && wrapping != WordWrapping::NoWrap)
        ThrowIfFailed(hr::E_INVALIDARG_, "Setting the word wrapping");
    impl_->Wrapping = wrapping;
}

void TextFormat::SetLineSpacing(LineSpacingMethod method, float lineSpacing, float baseline) {
    bool known = method == LineSpacingMethod::Default || method == LineSpacingMethod::Uniform ||
                 method == LineSpacingMethod::Proportional;
    if (!known || (method != LineSpacingMethod::Default && (!(lineSpacing >= 0) || !std::isfinite(baseline))))
        ThrowIfFailed(hr::E_INVALIDARG_, "Setting the line spacing");
    impl_->SpacingMethod = method;
    impl_->LineSpacing = lineSpacing;
    impl_->Baseline = baseline;
}

// ---------------------------------------------------------------------------
// Text layout
//
// DirectWrite's model, reproduced: lines break at line feeds (and the other
// Unicode line separators); every line is the font's line height tall (ascent +
// descent + line gap at the font size), its baseline the ascent below its top;
// proportional spacing scales the height by the spacing factor and puts the
// baseline the baseline factor times the ascent below the top. Width is the
// widest line's advance without its trailing white space; alignment places each
// line's advance without trailing white space within the box's width, the white
// space hanging past it. Overhangs are measured from the glyphs' outline bounds.

namespace {

bool IsLineBreak(char32_t c) {
    return c == 0x0A || c == 0x0B || c == 0x0C || c == 0x0D || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool IsWhiteSpace(char32_t c) {
    return c == 0x09 || c == 0x20 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A && c != 0x2007) || c == 0x205F ||
           c == 0x3000;
}

// Decodes one UTF-8 code point at s[i], advancing i (a malformed byte gives U+FFFD
// and advances by one).
char32_t NextCodePoint(const std::string& s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
    if (n == 0) {
        ++i;
        return c;
    }
    if (n < 0 || i + n >= s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = c & (0x3F >> n);
    for (int k = 1; k <= n; ++k) {
        unsigned char d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (d & 0x3F);
    }
    i += n + 1;
    return cp;
}

}  // namespace

TextLayout::TextLayout(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TextLayout::~TextLayout() = default;

std::unique_ptr<TextLayout> TextLayout::Create(TextFactory&, const std::string& text, const TextFormat& format,
                                               float maxWidth, float maxHeight) {
    const TextFormat::Impl& fmt = format.Get();
    if (fmt.Wrapping == WordWrapping::Wrap)
        ThrowIfFailed(hr::E_NOTIMPL_, "Creating the text layout", "word wrapping is not offered by this layer");
    if (!(maxWidth >= 0) || !(maxHeight >= 0))
        ThrowIfFailed(hr::E_INVALIDARG_, "Creating the text layout", "the layout box must not be negative");

    auto impl = std::make_unique<Impl>();
    impl->File = fmt.File;
    impl->Face = fmt.Face;
    impl->FontSize = fmt.FontSize;
    impl->MaxWidth = maxWidth;
    impl->MaxHeight = maxHeight;
    const FaceData& face = *fmt.Face;
    const float scale = fmt.FontSize / face.UnitsPerEm;
    const float ascent = face.Ascent * scale;
    const float naturalHeight = (face.Ascent + face.Descent + face.LineGap) * scale;
    switch (fmt.SpacingMethod) {
        case LineSpacingMethod::Proportional:
            impl->LineHeight = fmt.LineSpacing * naturalHeight;
            impl->BaselineDistance = fmt.Baseline * ascent;
            break;
        case LineSpacingMethod::Uniform:
            impl->LineHeight = fmt.LineSpacing;
            impl->BaselineDistance = fmt.Baseline;
            break;
        default:
            impl->LineHeight = naturalHeight;
            impl->BaselineDistance = ascent;
            break;
    }

    // Split into lines: [start, end) byte ranges without their break characters.
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t lineStart = 0;
    for (size_t i = 0; i < text.size();) {
        size_t at = i;
        char32_t c = NextCodePoint(text, i);
        if (!IsLineBreak(c)) continue;
        ranges.emplace_back(lineStart, at);
        if (c == 0x0D && i < text.size() && text[i] == '\n') ++i;  // CR LF is one break
        lineStart = i;
    }
    ranges.emplace_back(lineStart, text.size());

    hb_language_t language = hb_language_from_string(fmt.Locale.c_str(), -1);
    hb_buffer_t* buffer = hb_buffer_create();
    for (auto [begin, end] : ranges) {
        Line line;
        // Where the line's trailing white space begins.
        size_t trailingStart = begin;
        for (size_t i = begin; i < end;) {
            char32_t c = NextCodePoint(text, i);
            if (!IsWhiteSpace(c)) trailingStart = i;
        }
        if (end > begin) {
            hb_buffer_reset(buffer);
            hb_buffer_add_utf8(buffer, text.data() + begin, int(end - begin), 0, int(end - begin));
            hb_buffer_set_direction(buffer, HB_DIRECTION_LTR);
            hb_buffer_set_language(buffer, language);
            hb_buffer_guess_segment_properties(buffer);
            hb_shape(face.Shaper, buffer, nullptr, 0);
            unsigned count = 0;
            hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
            hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
            int32_t pen = 0, penWithoutTrailing = 0;
            for (unsigned g = 0; g < count; ++g) {
                PlacedGlyph pg{};
                pg.Index = infos[g].codepoint;
                pg.X = float(pen + positions[g].x_offset) * scale;
                pg.Y = float(positions[g].y_offset) * scale;
                pg.HasInk = false;
                if (FT_Load_Glyph(face.Face, pg.Index, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0 &&
                    face.Face->glyph->format == FT_GLYPH_FORMAT_OUTLINE && face.Face->glyph->outline.n_points > 0) {
                    FT_BBox box;
                    FT_Outline_Get_CBox(&face.Face->glyph->outline, &box);
                    pg.HasInk = box.xMax > box.xMin && box.yMax > box.yMin;
                    pg.InkLeft = float(box.xMin) * scale;
                    pg.InkRight = float(box.xMax) * scale;
                    pg.InkTop = -float(box.yMax) * scale;
                    pg.InkBottom = -float(box.yMin) * scale;
                }
                line.Glyphs.push_back(pg);
                pen += positions[g].x_advance;
                if (begin + infos[g].cluster < trailingStart) penWithoutTrailing = pen;
            }
            line.WidthWithTrailingSpace = float(pen) * scale;
            line.Width = float(penWithoutTrailing) * scale;
        }
        impl->Lines.push_back(std::move(line));
    }
    hb_buffer_destroy(buffer);
    return std::unique_ptr<TextLayout>(new TextLayout(std::move(impl)));
}

void TextLayout::SetMaxWidth(float maxWidth) {
    if (!(maxWidth >= 0)) ThrowIfFailed(hr::E_INVALIDARG_, "Setting the layout width");
    impl_->MaxWidth = maxWidth;
}

void TextLayout::SetMaxHeight(float maxHeight) {
    if (!(maxHeight >= 0)) ThrowIfFailed(hr::E_INVALIDARG_, "Setting the layout height");
    impl_->MaxHeight = maxHeight;
}

void TextLayout::SetTextAlignment(TextAlignment alignment) {
    switch (alignment) {
        case TextAlignment::Leading:
        case TextAlignment::Trailing:
        case TextAlignment::Center: impl_->Alignment = alignment; return;
    }
    if (static_cast<int32_t>(alignment) == 3) {  // justified: no line of an unwrapped text is stretched
        impl_->Alignment = TextAlignment::Leading;
        return;
    }
    ThrowIfFailed(hr::E_INVALIDARG_, "Setting the text alignment",
                  "unknown alignment " + std::to_string(static_cast<int32_t>(alignment)));
}

TextMetrics TextLayout::GetMetrics() const {
    const Impl& l = *impl_;
    TextMetrics m;
    m.Left = std::numeric_limits<float>::max();
    for (const Line& line : l.Lines) {
        m.Left = std::min(m.Left, l.LineShift(line));
        m.Width = std::max(m.Width, line.Width);
        m.WidthIncludingTrailingWhitespace = std::max(m.WidthIncludingTrailingWhitespace, line.WidthWithTrailingSpace);
        m.Height += l.LineHeight;
    }
    m.Top = 0;
    m.LayoutWidth = l.MaxWidth;
    m.LayoutHeight = l.MaxHeight;
    m.LineCount = uint32_t(l.Lines.size());
    return m;
}

OverhangMetrics TextLayout::GetOverhangMetrics() const {
    const Impl& l = *impl_;
    float left = std::numeric_limits<float>::max(), top = left;
    float right = std::numeric_limits<float>::lowest(), bottom = right;
    bool any = false;
    float lineTop = 0;
    for (const Line& line : l.Lines) {
        float shift = l.LineShift(line);
        float baseline = lineTop + l.BaselineDistance;
        for (const PlacedGlyph& g : line.Glyphs) {
            if (!g.HasInk) continue;
            any = true;
            float x = shift + g.X, y = baseline - g.Y;
            left = std::min(left, x + g.InkLeft);
            right = std::max(right, x + g.InkRight);
            top = std::min(top, y + g.InkTop);
            bottom = std::max(bottom, y + g.InkBottom);
        }
        lineTop += l.LineHeight;
    }
    OverhangMetrics o;
    if (!any) {  // no ink: an empty box at the layout's top left corner
        left = right = 0;
        top = bottom = 0;
    }
    o.Left = -left;
    o.Top = -top;
    o.Right = right - l.MaxWidth;
    o.Bottom = bottom - l.MaxHeight;
    return o;
}

}  // namespace velk::canvas
