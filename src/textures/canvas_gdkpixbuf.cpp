// 2D layer on Linux, images: the format is recognised from the bytes' own
// signature; PNG is decoded by cairo's PNG reader, the other formats by the
// GdkPixbuf loader of that format, chosen by its name. canvas_cairo.cpp draws the
// result.
//
// What it maps (the formats that the platform's imaging component decodes):
// - PNG (cairo_image_surface_create_from_png_stream): grey, RGB, palette, with or
//   without alpha or transparency, 1 to 16 bits (16-bit samples keep their high
//   byte, whether cairo delivers them as bytes or, from 1.17.2 on, as floats),
//   premultiplied with rounding; gamma and resolution chunks change no pixel; an
//   image without alpha is opaque. A file cut short fails.
// - JPEG, GIF, BMP, TIFF and ICO (gdk_pixbuf_loader_new_with_type): the loader's
//   straight 8-bit samples premultiplied with rounding; an animation or a
//   multi-page file gives its first frame or page.
// - Neither the shared MIME database nor a file descriptor is needed to find the
//   format, so a trimmed XDG_DATA_DIRS or a process short of descriptors still
//   decodes the shipped pictures.
// What it cannot do: the imaging component's rarer formats (JPEG XR, DDS, HEIF,
// WebP) are not recognised; a format whose GdkPixbuf loader is not installed is
// reported as unknown; a JPEG, GIF, BMP or TIFF cut short may come back partly
// drawn instead of failing (GdkPixbuf's loaders take what they were given); of an
// ICO file the loader picks the largest image, not the first.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "host/com_streams.h"
#include "host/errors.h"
#include "textures/canvas.h"
#include "textures/canvas_linux_impl.h"

namespace velk::canvas {

namespace {

constexpr int32_t kImageFormatNotRecognised = static_cast<int32_t>(0x88982F50u);  // no decoder for the bytes
constexpr int32_t kImageDamaged = static_cast<int32_t>(0x88982F60u);              // a known format, unreadable

// A format by the first bytes of its files: the name of its GdkPixbuf loader and
// the name that messages use.
struct Signature {
    const char* Loader;
    const char* Name;
    std::string_view Bytes;
};

const Signature kSignatures[] = {
    {"png", "PNG", std::string_view("\x89PNG\r\n\x1a\n", 8)},
    {"jpeg", "JPEG", std::string_view("\xFF\xD8\xFF", 3)},
    {"gif", "GIF", "GIF87a"},
    {"gif", "GIF", "GIF89a"},
    {"bmp", "BMP", "BM"},
    {"tiff", "TIFF", std::string_view("II*\0", 4)},
    {"tiff", "TIFF", std::string_view("MM\0*", 4)},
    {"ico", "ICO", std::string_view("\0\0\1\0", 4)},
};

const Signature* Recognise(const ByteStream& stream) {
    for (const Signature& s : kSignatures)
        if (stream.Size() >= s.Bytes.size() && std::memcmp(stream.Data(), s.Bytes.data(), s.Bytes.size()) == 0)
            return &s;
    return nullptr;
}

// The float formats of cairo 1.17.2 and later, which its older headers lack.
constexpr cairo_format_t kCairoRgb96F = cairo_format_t(6), kCairoRgba128F = cairo_format_t(7);

// Premultiplies one 8-bit channel by alpha, rounded to the nearest value.
inline uint8_t Premultiply(unsigned c, unsigned a) {
    unsigned t = c * a + 0x80;
    return uint8_t((t + (t >> 8)) >> 8);
}

[[noreturn]] void Fail(int32_t code, const std::string& what, const std::string& reason) {
    ThrowIfFailed(code, what, reason);
    throw ComException(what + " failed", code);  // not reached: the code is negative
}

// The bytes as cairo's PNG reader asks for them; notes when it asks for more than
// there are.
struct PngReader {
    const uint8_t* Data;
    size_t Left;
    bool RanOut = false;
};

cairo_status_t ReadPng(void* closure, unsigned char* data, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    if (length > reader->Left) {
        reader->RanOut = true;
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(data, reader->Data, length);
    reader->Data += length;
    reader->Left -= length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_surface_t* DecodePng(const ByteStream& stream, const std::string& what) {
    PngReader reader{stream.Data(), size_t(stream.Size())};
    cairo_surface_t* png = cairo_image_surface_create_from_png_stream(ReadPng, &reader);
    cairo_status_t status = cairo_surface_status(png);
    if (status != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(png);
        if (status == CAIRO_STATUS_NO_MEMORY) Fail(hr::E_OUTOFMEMORY_, what, cairo_status_to_string(status));
        Fail(kImageDamaged, what,
             std::string("the PNG image cannot be read (") +
                 (reader.RanOut ? "its data ends before the image does" : cairo_status_to_string(status)) + ")");
    }
    const cairo_format_t format = cairo_image_surface_get_format(png);
    if (format == CAIRO_FORMAT_ARGB32) return png;

    // Without alpha cairo gives CAIRO_FORMAT_RGB24, whose fourth byte means
    // nothing: the same pixels, opaque, in an ARGB32 surface. A 16-bit image comes
    // as floats from cairo 1.17.2 on: brought to the bytes that older versions give.
    const int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    status = cairo_surface_status(surface);
    const bool known = format == CAIRO_FORMAT_RGB24 || format == kCairoRgb96F || format == kCairoRgba128F;
    if (status != CAIRO_STATUS_SUCCESS || !known) {
        cairo_surface_destroy(surface);
        cairo_surface_destroy(png);
        if (status == CAIRO_STATUS_NO_MEMORY) Fail(hr::E_OUTOFMEMORY_, what, cairo_status_to_string(status));
        Fail(kImageDamaged, what,
             status != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(status)
                                            : "the decoder delivered an unexpected pixel layout");
    }
    cairo_surface_flush(png);
    cairo_surface_flush(surface);
    const uint8_t* source = cairo_image_surface_get_data(png);
    uint8_t* target = cairo_image_surface_get_data(surface);
    const int sourceStride = cairo_image_surface_get_stride(png), stride = cairo_image_surface_get_stride(surface);
    if (format == CAIRO_FORMAT_RGB24) {
        for (int y = 0; y < h; ++y) {
            const uint8_t* in = source + size_t(y) * sourceStride;
            uint8_t* out = target + size_t(y) * stride;
            std::memcpy(out, in, size_t(w) * 4);
            for (int x = 0; x < w; ++x) out[x * 4 + 3] = 255;
        }
    } else {
        FloatPixelsToArgb32(source, sourceStride, format == kCairoRgba128F, w, h, target, stride);
    }
    cairo_surface_mark_dirty(surface);
    cairo_surface_destroy(png);
    return surface;
}

cairo_surface_t* DecodeWithPixbuf(const ByteStream& stream, const Signature& format, const std::string& what) {
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(format.Loader, &error);
    if (!loader) {
        std::string reason = std::string("the bytes are a ") + format.Name +
                             " image, for which no decoder is installed (" +
                             Reason(error, "no loader for the format") + ")";
        if (error) g_error_free(error);
        Fail(kImageFormatNotRecognised, what, reason);
    }
    bool ok = gdk_pixbuf_loader_write(loader, stream.Data(), gsize(stream.Size()), &error);
    // The loader is closed in any case; its error counts only when the bytes went in.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;  // an animation's first frame
    if (pixbuf) g_object_ref(pixbuf);
    g_object_unref(loader);
    if (!pixbuf) {
        std::string reason = std::string("the ") + format.Name + " image cannot be read (" +
                             Reason(error, "its data is incomplete") + ")";
        if (error) g_error_free(error);
        Fail(kImageDamaged, what, reason);
    }
    if (error) g_error_free(error);

    // Straight RGB(A) bytes to premultiplied B, G, R, A; without alpha every pixel
    // is opaque. Resolution and gamma metadata play no part.
    const int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf), rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const guint8* source = gdk_pixbuf_read_pixels(pixbuf);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        channels < (alpha ? 4 : 3)) {
        cairo_status_t status = cairo_surface_status(surface);
        cairo_surface_destroy(surface);
        g_object_unref(pixbuf);
        Fail(status == CAIRO_STATUS_NO_MEMORY ? hr::E_OUTOFMEMORY_ : kImageDamaged, what,
             status != CAIRO_STATUS_SUCCESS ? cairo_status_to_string(status)
                                            : "the decoder delivered an unexpected pixel layout");
    }
    cairo_surface_flush(surface);
    uint8_t* target = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < h; ++y) {
        const guint8* in = source + size_t(y) * rowstride;
        uint8_t* out = target + size_t(y) * stride;
        for (int x = 0; x < w; ++x, in += channels, out += 4) {
            unsigned a = alpha ? in[3] : 255;
            out[0] = Premultiply(in[2], a);
            out[1] = Premultiply(in[1], a);
            out[2] = Premultiply(in[0], a);
            out[3] = uint8_t(a);
        }
    }
    cairo_surface_mark_dirty(surface);
    g_object_unref(pixbuf);
    return surface;
}

}  // namespace

void FloatPixelsToArgb32(const uint8_t* source, int sourceStride, bool alpha, int width, int height,
                         uint8_t* target, int targetStride) {
    // Each float is a 16-bit sample divided by 65535 (times alpha, when there is
    // one), so the sample comes back exactly by rounding; its high byte is what
    // older versions keep, premultiplied as they do it.
    auto sample = [](double v) { return unsigned(std::clamp(std::lround(v * 65535.0), 0L, 65535L)); };
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < height; ++y) {
        const auto* in = reinterpret_cast<const float*>(source + size_t(y) * sourceStride);
        uint8_t* out = target + size_t(y) * targetStride;
        for (int x = 0; x < width; ++x, in += channels, out += 4) {
            const unsigned a16 = alpha ? sample(in[3]) : 65535;
            const unsigned a = a16 >> 8;
            for (int c = 0; c < 3; ++c) {
                // Without alpha left, the colour is gone: premultiplied it is 0 anyway.
                const unsigned v = a16 == 0 ? 0 : (alpha ? sample(double(in[c]) / in[3]) : sample(in[c])) >> 8;
                out[2 - c] = Premultiply(v, a);
            }
            out[3] = uint8_t(a);
        }
    }
}

Image::Image(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Image::~Image() = default;
uint32_t Image::Width() const { return uint32_t(cairo_image_surface_get_width(impl_->Surface)); }
uint32_t Image::Height() const { return uint32_t(cairo_image_surface_get_height(impl_->Surface)); }

std::unique_ptr<Image> Image::Decode(const ByteStream& stream, const std::string& name) {
    const std::string what = name.empty() ? "Decoding the image" : "Decoding the image " + name;
    if (stream.Size() == 0) Fail(kImageFormatNotRecognised, what, "there are no bytes, so they are not an image");
    const Signature* format = Recognise(stream);
    if (!format) Fail(kImageFormatNotRecognised, what, "the bytes are not an image in any format the decoder knows");
    auto impl = std::make_unique<Impl>();
    impl->Surface = std::strcmp(format->Loader, "png") == 0 ? DecodePng(stream, what)
                                                            : DecodeWithPixbuf(stream, *format, what);
    return std::unique_ptr<Image>(new Image(std::move(impl)));
}

}  // namespace velk::canvas
