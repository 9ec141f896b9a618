/*
 * Draws shapes, text, icons and pixel pictures on a caller's GDI device context, and converts
 * icons to and from straight RGBA pixels. Pens, brushes and bitmaps live for one call, while fonts
 * are cached in the canvas until its destructor. Text calls use whatever font is selected in the
 * context, so select_font comes before measure_text and text_out. Pictures and new icons both pass
 * through make_dib, whose top-down BGRA rows match the order in which the pixels are copied in.
 */
#include "platform/win32/win32_canvas.h"

#include <cstring>
#include <vector>

#include "platform/win32/win32_text.h"

namespace yat::platform::win32 {
namespace {

// A 32-bit top-down DIB section with its bits.
HBITMAP make_dib(HDC dc, std::int32_t width, std::int32_t height, void** bits) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    // The negative height makes row 0 the top row. With a positive one the rows would run
    // bottom-up and copied pictures would appear upside down.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

}  // namespace

GdiCanvas::GdiCanvas(HDC dc, HICON icon) : dc_(dc), icon_(icon), original_font_(GetCurrentObject(dc, OBJ_FONT)) {
    SetBkMode(dc_, TRANSPARENT);
}

GdiCanvas::~GdiCanvas() {
    // GDI does not delete a font that is still selected into a device context, so the original
    // font goes back in before the cached ones are deleted.
    SelectObject(dc_, original_font_);
    for (auto& [key, faces] : fonts_)
        for (auto& [face, font] : faces) DeleteObject(font);
}

void GdiCanvas::fill_rect(const Rect& rect, Colorref color) {
    // FillRect leaves out the right and bottom edges: left 10 and right 15 paint columns 10 to 14.
    RECT r{rect.left, rect.top, rect.right, rect.bottom};
    HBRUSH brush = CreateSolidBrush(color);
    FillRect(dc_, &r, brush);
    DeleteObject(brush);
}

void GdiCanvas::polyline(std::span<const Point> points, Colorref color, std::int32_t width) {
    if (points.empty()) return;
    HPEN pen = CreatePen(PS_SOLID, width, color);
    HGDIOBJ old = SelectObject(dc_, pen);
    MoveToEx(dc_, points[0].x, points[0].y, nullptr);
    for (std::size_t i = 1; i < points.size(); ++i) LineTo(dc_, points[i].x, points[i].y);
    // The pen must leave the context before it is deleted, so the old one is selected first. A
    // single point reaches here with nothing drawn, because the loop starts at the second point.
    SelectObject(dc_, old);
    DeleteObject(pen);
}

void GdiCanvas::outline_rect(const Rect& rect, Colorref color, std::int32_t width) {
    // An inside-frame pen keeps a thick line within the rectangle, where a plain solid pen would
    // straddle its edge. The null brush below leaves the interior unpainted.
    HPEN pen = CreatePen(PS_INSIDEFRAME, width, color);
    HGDIOBJ old_pen = SelectObject(dc_, pen);
    HGDIOBJ old_brush = SelectObject(dc_, GetStockObject(NULL_BRUSH));
    Rectangle(dc_, rect.left, rect.top, rect.right, rect.bottom);
    SelectObject(dc_, old_brush);
    SelectObject(dc_, old_pen);
    DeleteObject(pen);
}

void GdiCanvas::select_font(const Font& font) {
    // The lookup inserts a null handle for a new height, weight and face. The reference lets the
    // created font land straight in the cache, and if creation fails the slot stays null, so the
    // next call tries again.
    HFONT& slot = fonts_[{font.height, font.weight}][font.face];
    if (!slot) {
        slot = CreateFontW(font.height, 0, 0, 0, font.weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                           CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_DONTCARE, widen(font.face).c_str());
    }
    SelectObject(dc_, slot);
}

TextExtent GdiCanvas::measure_text(std::string_view utf8) {
    const std::wstring text = widen(utf8);
    SIZE size{};
    GetTextExtentPoint32W(dc_, text.c_str(), static_cast<int>(text.size()), &size);
    return {size.cx, size.cy};
}

void GdiCanvas::text_out(std::int32_t x, std::int32_t y, std::string_view utf8, Colorref color) {
    const std::wstring text = widen(utf8);
    SetTextColor(dc_, color);
    TextOutW(dc_, x, y, text.c_str(), static_cast<int>(text.size()));
}

bool GdiCanvas::draw_icon(std::int32_t x, std::int32_t y, std::int32_t side) {
    if (!icon_) return false;
    return DrawIconEx(dc_, x, y, icon_, side, side, 0, nullptr, DI_NORMAL) != 0;
}

Status GdiCanvas::alpha_blend(const Rect& dest, const PremultipliedPixels& picture) {
    // The copy below takes its length from bgra, while the bitmap's room comes from width and
    // height, so the two must agree: 16 by 16 pixels need exactly 1024 bytes. The sign checks come
    // first because a negative size would turn huge in the cast.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.bgra.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4)
        return make_error("picture pixels do not match its size");
    void* bits = nullptr;
    HBITMAP bitmap = make_dib(dc_, picture.width, picture.height, &bits);
    if (!bitmap) return os_error(GetLastError());
    // One copy is enough because rows of 32-bit pixels have no padding between them.
    std::memcpy(bits, picture.bgra.data(), picture.bgra.size());
    HDC memory = CreateCompatibleDC(dc_);
    HGDIOBJ old = SelectObject(memory, bitmap);
    // The constant alpha of 255 leaves the strength to each pixel's own alpha. AC_SRC_ALPHA
    // expects colours already multiplied by that alpha.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    const BOOL done = AlphaBlend(dc_, dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top, memory, 0, 0,
                                 picture.width, picture.height, blend);
    SelectObject(memory, old);
    DeleteDC(memory);
    DeleteObject(bitmap);
    if (!done) return make_error("AlphaBlend failed");
    return ok_status();
}

void GdiCanvas::zoomed_screen(Point screen_origin, std::int32_t source, std::int32_t zoom) {
    HDC screen = GetDC(nullptr);
    // This mode drops or repeats pixels without mixing them, so each screen pixel becomes a plain
    // block: source 20 with zoom 8 fills 160 by 160.
    SetStretchBltMode(dc_, COLORONCOLOR);
    StretchBlt(dc_, 0, 0, source * zoom, source * zoom, screen, screen_origin.x, screen_origin.y, source, source, SRCCOPY);
    ReleaseDC(nullptr, screen);
}

HICON icon_from_rgba(const RgbaImage& image) {
    if (image.width == 0 || image.rgba.size() != std::size_t{image.width} * image.height * 4) return nullptr;
    HDC screen = GetDC(nullptr);
    void* bits = nullptr;
    HBITMAP color = make_dib(screen, static_cast<std::int32_t>(image.width), static_cast<std::int32_t>(image.height), &bits);
    ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        // Swaps red and blue, since the bitmap stores BGRA: the bytes 1, 2, 3, 4 become 3, 2, 1,
        // 4. Alpha is copied unchanged.
        out[i] = image.rgba[i + 2];
        out[i + 1] = image.rgba[i + 1];
        out[i + 2] = image.rgba[i];
        out[i + 3] = image.rgba[i + 3];
    }
    HBITMAP mask = CreateBitmap(static_cast<int>(image.width), static_cast<int>(image.height), 1, 1, nullptr);
    ICONINFO info{TRUE, 0, 0, mask, color};
    HICON icon = CreateIconIndirect(&info);
    // CreateIconIndirect copies both bitmaps, so they are freed here whether or not it succeeded.
    // The caller owns the returned icon.
    DeleteObject(mask);
    DeleteObject(color);
    return icon;
}

std::optional<RgbaImage> rgba_from_icon(HICON icon) {
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return std::nullopt;
    std::optional<RgbaImage> out;
    BITMAP bm{};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bm, &bm) && bm.bmWidth > 0 && bm.bmHeight > 0) {
        const auto width = static_cast<std::uint32_t>(bm.bmWidth), height = static_cast<std::uint32_t>(bm.bmHeight);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        bi.bmiHeader.biWidth = bm.bmWidth;
        bi.bmiHeader.biHeight = -bm.bmHeight;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4), mask(bgra.size());
        HDC screen = GetDC(nullptr);
        // Asking for 32 bits also expands the one-bit mask to four bytes per pixel, so the same
        // index addresses a pixel in both buffers.
        const bool read = GetDIBits(screen, info.hbmColor, 0, height, bgra.data(), &bi, DIB_RGB_COLORS) &&
                          GetDIBits(screen, info.hbmMask, 0, height, mask.data(), &bi, DIB_RGB_COLORS);
        ReleaseDC(nullptr, screen);
        if (read) {
            bool has_alpha = false;
            // Icons without an alpha channel read back with every alpha byte 0. One nonzero byte
            // is enough to trust the channel for the whole image.
            for (std::size_t i = 3; i < bgra.size(); i += 4) has_alpha = has_alpha || bgra[i] != 0;
            RgbaImage image{std::vector<std::uint8_t>(bgra.size()), width, height};
            for (std::size_t i = 0; i < bgra.size(); i += 4) {
                image.rgba[i] = bgra[i + 2];
                image.rgba[i + 1] = bgra[i + 1];
                image.rgba[i + 2] = bgra[i];
                // Without alpha, a white mask pixel (255) means transparent and gives 0, and a
                // black one (0) gives 255.
                image.rgba[i + 3] = has_alpha ? bgra[i + 3] : (mask[i] ? 0 : 255);
            }
            out = std::move(image);
        }
    }
    // GetIconInfo hands over copies of both bitmaps, so they are deleted whether or not the pixels
    // could be read.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return out;
}

}  // namespace yat::platform::win32
