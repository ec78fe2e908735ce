// What the built installer carries: the export table (PatchWndProc and
// DialogWnd under their plain names), bitmap 1, the dialog IDD_DIALOG1 and
// the application manifest, read from build/bin/orvex-patch.exe itself.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "resources/resource.h"
#include "tests/support/file_fixture.h"

#ifndef ORVEX_INSTALLER_PATH
#error "ORVEX_INSTALLER_PATH must name the built installer"
#endif

namespace {

// Export names of a PE image, read from the file by hand: the headers, the
// section table to turn addresses into file offsets, the name pointer table.
class PeFile {
  public:
    explicit PeFile(std::vector<std::uint8_t> data) : data_(std::move(data)) {}

    // Reads outside the data yield 0 and set fault_, so the steps below need no bounds checks of
    // their own and the last line reports any such read. On false, names may already hold some
    // entries.
    bool ExportNames(std::vector<std::string>* names) const {
        std::uint32_t pe = U32(0x3c);
        if (U16(0) != 0x5a4d || U32(pe) != 0x4550) return false;  // "MZ", "PE\0\0"
        // The 4-byte signature is followed by a 20-byte file header: the section count is 2 bytes
        // into it, the optional header's size 16 bytes in, and the optional header starts right
        // after it, at pe + 24.
        std::uint16_t sections = U16(pe + 6);
        std::uint16_t optional_size = U16(pe + 20);
        std::uint32_t optional = pe + 24;
        if (U16(optional) != 0x10b) return false;  // PE32
        // The section table follows the optional header. Both fields must be set before the first
        // Offset call, which searches that table.
        section_table_ = optional + optional_size;
        section_count_ = sections;
        // The offset 96 holds for PE32 only; the 64-bit form has its directories further on, which
        // is why the magic number is checked first.
        std::uint32_t export_rva = U32(optional + 96);  // data directory 0
        if (export_rva == 0) return false;
        std::uint32_t dir = Offset(export_rva);
        // In the export directory, offset 24 holds the number of names and offset 32 the address
        // of a table of 4-byte addresses, one per name. Each of these is relative to the loaded
        // image, so each goes through Offset.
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
    // Little-endian read. The comma expression records the fault and returns 0, so a caller can go
    // on and check once at the end.
    std::uint16_t U16(std::uint32_t at) const {
        if (at + 2 > data_.size()) return fault_ = true, 0;
        return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
    }
    // Low half first: the bytes 50 45 00 00 give 0x4550 and 0, together 0x4550, the value
    // ExportNames compares with.
    std::uint32_t U32(std::uint32_t at) const {
        return U16(at) | static_cast<std::uint32_t>(U16(at + 2)) << 16;
    }
    // Finds the section whose file data covers the address and shifts by the difference: with va
    // 0x1000, raw_size 0x200 and raw 0x400, rva 0x1010 becomes 0x410. Section headers are 40 bytes
    // each. An address in no section sets fault_ and gives 0.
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
    // Set by the readers and not cleared again, so one bad read fails the whole parse. It is
    // mutable because the readers are const.
    mutable bool fault_ = false;
    mutable std::uint32_t section_table_ = 0;
    mutable std::uint32_t section_count_ = 0;
};

TEST(InstallerImage, ExportsTheTwoProceduresByPlainName) {
    const std::string file = fixture::ReadWholeFile(ORVEX_INSTALLER_PATH);
    std::vector<std::uint8_t> data(file.begin(), file.end());
    ASSERT_FALSE(data.empty()) << ORVEX_INSTALLER_PATH;
    std::vector<std::string> names;
    ASSERT_TRUE(PeFile(data).ExportNames(&names));
    // The name table of an image is sorted, so the order here is fixed. Comparing whole vectors
    // also rejects an additional export or a decorated name such as _DialogWnd@16.
    EXPECT_EQ((std::vector<std::string>{"DialogWnd", "PatchWndProc"}), names);
}

// A reader over a resource's bytes.
struct Cursor {
    // Points into the mapped resource without owning it, so the module must stay loaded while the
    // cursor is in use.
    const std::uint8_t* p;
    const std::uint8_t* end;
    bool fault = false;

    // With fewer than two bytes left it returns 0 and leaves p where it is. The other readers are
    // built on this one, so fault covers them too.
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
        // Checking fault as well as the terminator keeps a truncated string from being taken for a
        // complete one without notice.
        for (std::uint16_t c; (c = Word()) != 0 && !fault;) s += static_cast<char>(c);
        return s;
    }
    // Name or ordinal: 0xffff and a number, or a string.
    std::string NameOrOrdinal() {
        // Looks at the two bytes before consuming them, since a string must be read from its first
        // character. The bytes ff ff 80 00 give "#128"; a single zero word gives the empty string.
        if (end - p >= 2 && p[0] == 0xff && p[1] == 0xff) {
            Word();
            return "#" + std::to_string(Word());
        }
        return Text();
    }
    // Alignment counts from the start of the template, not from the memory address: offset 50
    // moves to 52, and 52 stays.
    void AlignDword(const std::uint8_t* base) {
        while ((p - base) % 4) ++p;
    }
};

// One expected control. The fields from style to text stand in the order the template stores them,
// and cls is written as NameOrOrdinal returns it.
struct ControlRow {
    std::uint32_t style;
    int x, y, cx, cy;
    int id;
    const char* cls;  // predefined class atom
    const char* text;
};

// Mapped as data: no code of the installer runs, and the handle serves for resource lookups. The
// caller releases it with FreeLibrary.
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
    // The cursor is bounded by the resource's size. From here each read advances it, so the checks
    // must keep the order of the template's fields; dropping one would shift all that follow.
    Cursor c{base, base + SizeofResource(image, found)};

    // A plain DLGTEMPLATE, not the extended form.
    const std::uint32_t style = c.Dword();
    EXPECT_EQ(static_cast<std::uint32_t>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU |
                                         DS_MODALFRAME | DS_SETFONT | DS_3DLOOK | DS_CONTEXTHELP),
              style);
    EXPECT_EQ(0u, c.Dword());  // extended style
    const int count = c.Word();
    // Position and size, x, y, cx, cy, in dialog units rather than pixels.
    EXPECT_EQ(22, c.Short());
    EXPECT_EQ(10, c.Short());
    EXPECT_EQ(163, c.Short());
    EXPECT_EQ(59, c.Short());
    EXPECT_EQ("", c.NameOrOrdinal());  // no menu
    EXPECT_EQ("", c.NameOrOrdinal());  // the standard dialog class
    EXPECT_EQ("", c.Text());           // empty caption
    // The point size and the typeface are present only because the style has DS_SETFONT.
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
    // Must be fatal: the loop runs to count and indexes expected, which has four rows.
    ASSERT_EQ(4, count);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        const ControlRow& want = expected[i];
        // Each item starts on a 4-byte boundary, while the strings and words before it can end on
        // any even offset.
        c.AlignDword(base);
        std::uint32_t item_style = c.Dword();
        EXPECT_EQ(want.style, item_style);
        // The low four bits hold the button type. Ids 1 and 2 are the buttons, and neither may be
        // the default one.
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
    // Checked apart from the values, because a read past the end gives 0 and several fields above
    // are expected to be 0.
    EXPECT_FALSE(c.fault);
    FreeLibrary(image);
}

TEST(InstallerImage, PictureIs320By240With256Colours) {
    HMODULE image = LoadInstallerImage();
    ASSERT_TRUE(image) << GetLastError();
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(2));  // RT_BITMAP
    ASSERT_TRUE(found);
    DWORD size = SizeofResource(image, found);
    // A bitmap resource has no file header; it begins directly with the info header, followed by
    // the colour table and the pixels.
    const auto* info = static_cast<const BITMAPINFOHEADER*>(LockResource(LoadResource(image, found)));
    ASSERT_TRUE(info);
    ASSERT_GE(size, sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(sizeof(BITMAPINFOHEADER), info->biSize);
    EXPECT_EQ(320, info->biWidth);
    EXPECT_EQ(240, info->biHeight);
    EXPECT_EQ(1, info->biPlanes);
    EXPECT_EQ(8, info->biBitCount);
    EXPECT_EQ(static_cast<DWORD>(BI_RGB), info->biCompression);
    // For 8-bit pixels a zero biClrUsed means the full table of 256 colours.
    DWORD colours = info->biClrUsed ? info->biClrUsed : 256;
    EXPECT_EQ(256u, colours);
    // 40 + 1024 + 76800 = 77864 bytes. Rows are padded to 4 bytes, but 320 is already a multiple
    // of 4, so no padding enters the sum.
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

// The manifest as the system reads it: an activation context made from the
// program's manifest resource, asked for the run level, the supported
// systems, the dependent assemblies and the DPI settings.
class InstallerManifest : public ::testing::Test {
  protected:
    void SetUp() override {
        ACTCTXA request = {};
        request.cbSize = sizeof request;
        request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
        request.lpSource = ORVEX_INSTALLER_PATH;
        request.lpResourceName = MAKEINTRESOURCEA(1);  // CREATEPROCESS_MANIFEST_RESOURCE_ID
        context_ = CreateActCtxA(&request);
        // Failure is reported as INVALID_HANDLE_VALUE, not null. A fatal failure here keeps the
        // test body from running, though TearDown still runs and therefore tests the handle.
        ASSERT_NE(context_, INVALID_HANDLE_VALUE) << "the manifest does not parse: " << GetLastError();
    }
    void TearDown() override {
        if (context_ != INVALID_HANDLE_VALUE) ReleaseActCtx(context_);
    }
    // Queries the context by its handle, so it need not be activated. False means the query
    // failed, for instance on too small a buffer, and GetLastError tells why.
    bool Query(ULONG what, ULONG index, void* out, SIZE_T size) {
        SIZE_T got = 0;
        return QueryActCtxW(0, context_, &index, what, out, size, &got) != 0;
    }
    HANDLE context_ = INVALID_HANDLE_VALUE;
};

TEST_F(InstallerManifest, AsksForTheHighestRightsTheUserHas) {
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level = {};
    ASSERT_TRUE(Query(RunlevelInformationInActivationContext, 0, &level, sizeof level)) << GetLastError();
    EXPECT_EQ(ACTCTX_RUN_LEVEL_HIGHEST_AVAILABLE, level.RunLevel);
    EXPECT_EQ(0u, level.UiAccess);
}

TEST_F(InstallerManifest, SupportsVistaTo11) {
    // The element layout differs between system versions: the identifiers
    // are looked for in the bytes.
    std::uint8_t info[1024] = {};
    ASSERT_TRUE(Query(CompatibilityInformationInActivationContext, 0, info, sizeof info)) << GetLastError();
    DWORD count = 0;
    // The count leads the data; it is copied out because a byte array promises no alignment for a
    // DWORD.
    std::memcpy(&count, info, sizeof count);
    EXPECT_EQ(5u, count);
    const GUID systems[] = {
        {0xe2011457, 0x1546, 0x43c5, {0xa5, 0xfe, 0x00, 0x8d, 0xee, 0xe3, 0xd3, 0xf0}},  // Vista
        {0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}},  // 7
        {0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}},  // 8
        {0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}},  // 8.1
        {0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}},  // 10, 11
    };
    for (std::size_t i = 0; i < sizeof systems / sizeof systems[0]; ++i) {
        SCOPED_TRACE(i);
        bool found = false;
        // Starts behind the count and moves one byte at a time, so an identifier is found at any
        // offset; the bound keeps the 16-byte comparison inside info.
        for (std::size_t at = sizeof count; at + sizeof(GUID) <= sizeof info && !found; ++at) {
            found = std::memcmp(info + at, &systems[i], sizeof(GUID)) == 0;
        }
        EXPECT_TRUE(found);
    }
}

TEST_F(InstallerManifest, UsesTheThemedCommonControls) {
    // Assembly 1 is the program's own; its dependencies follow.
    std::vector<std::uint8_t> buffer(4096);
    ASSERT_TRUE(Query(AssemblyDetailedInformationInActivationContext, 2, buffer.data(), buffer.size()))
        << GetLastError();
    // The strings this structure points to lie in the same buffer, so buffer must outlive
    // assembly.
    const auto* assembly =
        reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
    ASSERT_TRUE(assembly->lpAssemblyEncodedAssemblyIdentity);
    std::wstring identity = assembly->lpAssemblyEncodedAssemblyIdentity;
    // Position 0 means the identity begins with the assembly's name, not merely that it contains
    // it.
    EXPECT_EQ(0u, identity.find(L"Microsoft.Windows.Common-Controls,"))
        << std::string(identity.begin(), identity.end());
    // Asked for as 6.0.0.0; the system binds the version 6 it has.
    EXPECT_NE(std::wstring::npos, identity.find(L"version=\"6."))
        << std::string(identity.begin(), identity.end());
    EXPECT_NE(std::wstring::npos, identity.find(L"publicKeyToken=\"6595b64144ccf1df\""));
}

TEST_F(InstallerManifest, DeclaresNoDpiAwareness) {
    for (const wchar_t* setting : {L"dpiAware", L"dpiAwareness"}) {
        SCOPED_TRACE(std::string(setting, setting + wcslen(setting)));
        WCHAR value[64] = L"";
        SIZE_T written = 0;
        // The query is expected to fail, as it does when the manifest lacks the setting. If it
        // succeeds, the message shows the value found.
        EXPECT_FALSE(QueryActCtxSettingsW(0, context_, nullptr, setting, value, 64, &written))
            << std::string(value, value + wcslen(value));
    }
}

}  // namespace
