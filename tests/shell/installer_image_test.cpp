// What the built installer carries: the export table (PatchWndProc and
// DialogWnd under their plain names), bitmap 1 and the dialog IDD_DIALOG1,
// read from build/bin/orvex-patch.exe itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resources/resource.h"

#ifndef ORVEX_INSTALLER_PATH
#error "ORVEX_INSTALLER_PATH must name the built installer"
#endif

namespace {

std::vector<std::uint8_t> ReadFileBytes(const char* path) {
    std::vector<std::uint8_t> data;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return data;
    std::uint8_t buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    std::fclose(f);
    return data;
}

// Export names of a PE image, read from the file by hand: the headers, the
// section table to turn addresses into file offsets, the name pointer table.
class PeFile {
  public:
    explicit PeFile(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

    bool ExportNames(std::vector<std::string>* names) const {
        std::uint32_t pe = U32(0x3c);
        if (U16(0) != 0x5a4d || U32(pe) != 0x4550) return false;  // "MZ", "PE\0\0"
        std::uint16_t sections = U16(pe + 6);
        std::uint16_t optional_size = U16(pe + 20);
        std::uint32_t optional = pe + 24;
        if (U16(optional) != 0x10b) return false;  // PE32
        section_table_ = optional + optional_size;
        section_count_ = sections;
        std::uint32_t export_rva = U32(optional + 96);  // data directory 0
        if (export_rva == 0) return false;
        std::uint32_t dir = Offset(export_rva);
        std::uint32_t count = U32(dir + 24);
        std::uint32_t name_table = Offset(U32(dir + 32));
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t name = Offset(U32(name_table + 4 * i));
            std::string s;
            while (name < data_.size() && data_[name]) s += static_cast<char>(data_[name++]);
            names->push_back(s);
        }
        return !fault_;
    }

  private:
    std::uint16_t U16(std::uint32_t at) const {
        if (at + 2 > data_.size()) return fault_ = true, 0;
        return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
    }
    std::uint32_t U32(std::uint32_t at) const {
        return U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16;
    }
    std::uint32_t Offset(std::uint32_t rva) const {
        for (std::uint32_t i = 0; i < section_count_; ++i) {
            std::uint32_t s = section_table_ + 40 * i;
            std::uint32_t va = U32(s + 12), raw_size = U32(s + 16), raw = U32(s + 20);
            if (rva >= va && rva < va + raw_size) return raw + (rva - va);
        }
        fault_ = true;
        return 0;
    }

    std::vector<std::uint8_t> data_;
    mutable bool fault_ = false;
    mutable std::uint32_t section_table_ = 0;
    mutable std::uint32_t section_count_ = 0;
};

TEST(InstallerImage, ExportsTheTwoProceduresByPlainName) {
    std::vector<std::uint8_t> data = ReadFileBytes(ORVEX_INSTALLER_PATH);
    ASSERT_FALSE(data.empty()) << ORVEX_INSTALLER_PATH;
    std::vector<std::string> names;
    ASSERT_TRUE(PeFile(data).ExportNames(&names));
    EXPECT_EQ((std::vector<std::string>{"DialogWnd", "PatchWndProc"}), names);
}

// A reader over a resource's bytes.
struct Cursor {
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool fault = false;

    std::uint16_t Word() {
        if (end - p < 2) return fault = true, 0;
        std::uint16_t v = static_cast<std::uint16_t>(p[0] | p[1] << 8);
        p += 2;
        return v;
    }
    std::uint32_t Dword() { return Word() | static_cast<std::uint32_t>(Word()) << 16; }
    std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
    // A UTF-16 string of ASCII characters.
    std::string Text() {
        std::string s;
        for (std::uint16_t c; (c = Word()) != 0 && !fault;) s += static_cast<char>(c);
        return s;
    }
    // Name or ordinal: 0xffff and a number, or a string.
    std::string NameOrOrdinal() {
        if (end - p >= 2 && p[0] == 0xff && p[1] == 0xff) {
            Word();
            return "#" + std::to_string(Word());
        }
        return Text();
    }
    void AlignDword(const std::uint8_t* base) {
        while ((p - base) % 4) ++p;
    }
};

struct ControlRow {
    std::uint32_t style;
    int x, y, cx, cy;
    int id;
    const char* cls;  // predefined class atom
    const char* text;
};

HMODULE LoadInstallerImage() {
    return LoadLibraryExA(ORVEX_INSTALLER_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

TEST(InstallerImage, ConfirmationDialogTemplate) {
    HMODULE image = LoadInstallerImage();
    ASSERT_TRUE(image) << GetLastError();
    HRSRC found = FindResourceA(image, IDD_DIALOG1, MAKEINTRESOURCEA(5));  // RT_DIALOG
    ASSERT_TRUE(found);
    const auto* base = static_cast<const std::uint8_t*>(LockResource(LoadResource(image, found)));
    ASSERT_TRUE(base);
    Cursor c{base, base + SizeofResource(image, found)};

    // A plain DLGTEMPLATE, not the extended form.
    const std::uint32_t style = c.Dword();
    EXPECT_EQ(static_cast<std::uint32_t>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                                         DS_MODALFRAME | DS_SETFONT | DS_3DLOOK | DS_CONTEXTHELP),
              style);
    EXPECT_EQ(0u, c.Dword());  // extended style
    const int count = c.Word();
    EXPECT_EQ(22, c.Short());
    EXPECT_EQ(10, c.Short());
    EXPECT_EQ(163, c.Short());
    EXPECT_EQ(59, c.Short());
    EXPECT_EQ("", c.NameOrOrdinal());  // no menu
    EXPECT_EQ("", c.NameOrOrdinal());  // the standard dialog class
    EXPECT_EQ("", c.Text());           // empty caption
    EXPECT_EQ(8, c.Word());
    EXPECT_EQ("MS Sans Serif", c.Text());

    const std::uint32_t kChild = WS_CHILD | WS_VISIBLE;
    const ControlRow expected[] = {
        {kChild | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER, 16, 36, 50, 14, 1, "#128", "OK"},
        {kChild | WS_TABSTOP | BS_PUSHBUTTON | BS_CENTER, 100, 36, 50, 14, 2, "#128", "Cancel"},
        {kChild | WS_GROUP | SS_CENTER, 28, 8, 116, 11, 101, "#130", "I am found game Orvex."},
        {kChild | WS_GROUP | SS_CENTER, 8, 20, 152, 12, 102, "#130",
         " And I am going to install patch."},
    };
    ASSERT_EQ(4, count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const ControlRow& want = expected[i];
        c.AlignDword(base);
        std::uint32_t item_style = c.Dword();
        EXPECT_EQ(want.style, item_style);
        if (want.id <= 2) EXPECT_NE(static_cast<std::uint32_t>(BS_DEFPUSHBUTTON), item_style & 0x0f);
        EXPECT_EQ(0u, c.Dword());
        EXPECT_EQ(want.x, c.Short());
        EXPECT_EQ(want.y, c.Short());
        EXPECT_EQ(want.cx, c.Short());
        EXPECT_EQ(want.cy, c.Short());
        EXPECT_EQ(want.id, c.Word());
        EXPECT_EQ(want.cls, c.NameOrOrdinal());
        EXPECT_EQ(want.text, c.NameOrOrdinal());
        EXPECT_EQ(0, c.Word());  // no creation data
    }
    EXPECT_FALSE(c.fault);
    FreeLibrary(image);
}

TEST(InstallerImage, PictureIs320By240With256Colours) {
    HMODULE image = LoadInstallerImage();
    ASSERT_TRUE(image) << GetLastError();
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(2));  // RT_BITMAP
    ASSERT_TRUE(found);
    DWORD size = SizeofResource(image, found);
    const auto* info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(image, found)));
    ASSERT_TRUE(info);
    ASSERT_GE(size, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), info->biSize);
    EXPECT_EQ(320, info->biWidth);
    EXPECT_EQ(240, info->biHeight);
    EXPECT_EQ(1, info->biPlanes);
    EXPECT_EQ(8, info->biBitCount);
    EXPECT_EQ(static_cast<DWORD>(BI_RGB), info->biCompression);
    DWORD colours = info->biClrUsed ? info->biClrUsed : 256;
    EXPECT_EQ(256u, colours);
    EXPECT_EQ(sizeof(BITMAPINFOHEADER) + 256 * 4 + 320 * 240, size);

    // A picture, not a blank: it uses many of its colours.
    const auto* pixels = reinterpret_cast<const std::uint8_t*>(info) + info->biSize + 256 * 4;
    bool used[256] = {};
    int distinct = 0;
    for (int i = 0; i < 320 * 240; ++i) {
        if (!used[pixels[i]]) used[pixels[i]] = true, ++distinct;
    }
    EXPECT_GT(distinct, 100);
    FreeLibrary(image);
}

}  // namespace
