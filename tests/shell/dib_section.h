// A 32-bit top-down DIB section selected into a memory context of its own,
// for the programs that draw into memory or copy pixels there to read them
// back: pixel (x, y) is bits()[y * width + x], 0x00RRGGBB. Call GdiFlush
// before reading what GDI drew.
#pragma once

#include <windows.h>

#include <cstdint>

class DibSection {
  public:
    DibSection(HDC compatible, int width, int height) {
        BITMAPINFO bi = {};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = width;
        bi.bmiHeader.biHeight = -height;  // negative: the first row is the top one
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        dc_ = CreateCompatibleDC(compatible);
        void* bits = nullptr;
        if (dc_) bitmap_ = CreateDIBSection(dc_, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (bitmap_) {
            previous_ = SelectObject(dc_, bitmap_);
            bits_ = static_cast<std::uint32_t*>(bits);
        }
    }
    ~DibSection() {
        if (bitmap_) {
            SelectObject(dc_, previous_);
            DeleteObject(bitmap_);
        }
        if (dc_) DeleteDC(dc_);
    }
    DibSection(const DibSection&) = delete;
    DibSection& operator=(const DibSection&) = delete;

    bool ok() const { return bits_ != nullptr; }
    HDC dc() const { return dc_; }
    const std::uint32_t* bits() const { return bits_; }

  private:
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    std::uint32_t* bits_ = nullptr;
};
