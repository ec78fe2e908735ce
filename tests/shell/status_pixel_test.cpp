// What the status window really shows, read back from its device context
// (runs under Xvfb with Wine's X11 driver; see run_pixel_tests.sh).
//
// Each check compares the whole client area with a reference drawn
// independently into a memory bitmap: white, the picture at the origin, and
// white-on-black texts at the positions the window must use.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "shell/flow.h"
#include "shell/status_window.h"
#include "tests/support/file_fixture.h"
#include "tests/shell/dib_section.h"
#include "tests/shell/window_driver.h"

namespace {

constexpr std::uint32_t kWhitePixel = 0xffffff;
constexpr std::uint32_t kBlackPixel = 0x000000;

// A 32-bit top-down DIB section with its own memory context.
class Canvas {
  public:
    Canvas(int width, int height)
        : width_(width), height_(height), dib_(StatusDC, width, height), dc_(dib_.dc()),
          bits_(dib_.bits()) {
        // Texts in the window's own font: the reference checks positions and
        // colours, not the font.
        SelectObject(dc_, GetCurrentObject(StatusDC, OBJ_FONT));
    }

    bool ok() const { return dib_.ok(); }
    int width() const { return width_; }
    int height() const { return height_; }
    std::uint32_t At(int x, int y) const {
        GdiFlush();
        return bits_[y * width_ + x] & 0xffffff;
    }

    void Clear() {
        RECT r = {0, 0, width_, height_};
        HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
        FillRect(dc_, &r, white);
    }
    void Picture() {
        HBITMAP picture = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
        HDC source = CreateCompatibleDC(dc_);
        HGDIOBJ old = SelectObject(source, picture);
        BitBlt(dc_, 0, 0, 320, 240, source, 0, 0, SRCCOPY);
        SelectObject(source, old);
        DeleteDC(source);
        DeleteObject(picture);
    }
    void Text(int x, int y, const std::string& text) {
        SetTextColor(dc_, RGB(255, 255, 255));
        SetBkColor(dc_, RGB(0, 0, 0));
        SetBkMode(dc_, OPAQUE);
        TextOutA(dc_, x, y, text.c_str(), static_cast<int>(text.size()));
    }
    SIZE Extent(const std::string& text) const {
        SIZE size = {};
        GetTextExtentPoint32A(dc_, text.c_str(), static_cast<int>(text.size()), &size);
        return size;
    }
    // Copies what the status window shows now.
    void CaptureWindow() { BitBlt(dc_, 0, 0, width_, height_, StatusDC, 0, 0, SRCCOPY); }
    // Copies what the screen shows where the window's client area lies.
    void CaptureScreen() {
        POINT origin = {0, 0};
        ClientToScreen(MainWindow, &origin);
        HDC screen = GetDC(nullptr);
        BitBlt(dc_, 0, 0, width_, height_, screen, origin.x, origin.y, SRCCOPY);
        ReleaseDC(nullptr, screen);
    }

  private:
    int width_, height_;
    DibSection dib_;
    HDC dc_;
    const std::uint32_t* bits_;
};

int Differences(const Canvas& a, const Canvas& b) {
    int wrong = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) wrong += a.At(x, y) != b.At(x, y);
    }
    return wrong;
}

std::string Hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%06x", v);
    return buf;
}

class StatusWindowPixels : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(test::OpenStatusWindow());
        width_ = StatusClientRect.right;
        height_ = StatusClientRect.bottom;
        ASSERT_GT(width_, 300);
        ASSERT_GT(height_, 200);
        expected_.reset(new Canvas(width_, height_));
        ASSERT_TRUE(expected_->ok());
        // After creation the window shows the picture on its white background.
        expected_->Clear();
        expected_->Picture();
    }
    void TearDown() override {
        expected_.reset();
        test::CloseStatusWindow();
    }

    // The window's client area equals the reference, pixel for pixel.
    void ExpectShows(const char* what) {
        SCOPED_TRACE(what);
        Canvas shown(width_, height_);
        ASSERT_TRUE(shown.ok());
        shown.CaptureWindow();
        int wrong = 0;
        std::string first;
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                if (shown.At(x, y) != expected_->At(x, y)) {
                    if (wrong++ == 0) {
                        first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") shows " +
                                Hex(shown.At(x, y)) + ", expected " + Hex(expected_->At(x, y));
                    }
                }
            }
        }
        EXPECT_EQ(0, wrong) << "first difference at " << first;
    }

    // A text cell at (x, y): white text on black, nothing of the picture.
    // Edges of the glyphs may be smoothed, so greys between the two count too.
    void ExpectWhiteOnBlack(int x, int y, const std::string& text) {
        SCOPED_TRACE(text);
        Canvas shown(width_, height_);
        shown.CaptureWindow();
        SIZE size = expected_->Extent(text);
        ASSERT_GT(size.cx, 0);
        int white = 0, black = 0, coloured = 0;
        for (int yy = y; yy < y + size.cy && yy < height_; ++yy) {
            for (int xx = x; xx < x + size.cx && xx < width_; ++xx) {
                std::uint32_t p = shown.At(xx, yy);
                std::uint32_t r = p >> 16, g = (p >> 8) & 0xff, b = p & 0xff;
                if (p == kWhitePixel) ++white;
                else if (p == kBlackPixel) ++black;
                else if (r != g || g != b) ++coloured;
            }
        }
        EXPECT_GT(white, 0);
        EXPECT_GT(black, white);  // the background covers most of the cell
        EXPECT_EQ(0, coloured);
    }

    int width_ = 0, height_ = 0;
    std::unique_ptr<Canvas> expected_;
};

TEST_F(StatusWindowPixels, PictureAndPhaseTexts) {
    ExpectShows("picture after creation");

    InstallPhase = 1;
    RepaintStatusWindow();
    expected_->Text(20, 20, "Search ORVEX...");
    ExpectShows("search phase");
    ExpectWhiteOnBlack(20, 20, "Search ORVEX...");

    InstallPhase = 2;
    RepaintStatusWindow();
    expected_->Picture();
    expected_->Text(20, 20, "Install Patch ORVEX...");
    ExpectShows("install phase");
    ExpectWhiteOnBlack(20, 20, "Install Patch ORVEX...");

    InstallPhase = 0;
    RepaintStatusWindow();
    expected_->Picture();
    ExpectShows("phase 0: the picture alone");
}

TEST_F(StatusWindowPixels, FirstFiveLinesDrawOverThePictureWithoutClearing) {
    InstallPhase = 1;
    RepaintStatusWindow();
    expected_->Text(20, 20, "Search ORVEX...");

    const std::string long_text(60, 'W');
    struct Row { const char* text; std::string drawn; };
    const Row rows[] = {
        {"Patch archive data.xf", "Patch archive data.xf"},
        {"", ""},  // takes a slot and shows nothing
        {"Update messages", "Update messages"},
        {long_text.c_str(), long_text.substr(0, 49)},
        {"fifth", "fifth"},
    };
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(0, ReportProgress(rows[i].text));
        expected_->Text(20, 40 + 20 * i, rows[i].drawn);
        ExpectShows("line added");
    }
    ExpectWhiteOnBlack(20, 40, "Patch archive data.xf");

    // A paint message restores the picture, the phase text and the lines.
    InvalidateRect(MainWindow, nullptr, TRUE);
    UpdateWindow(MainWindow);
    ExpectShows("after a paint message");
}

TEST_F(StatusWindowPixels, SixthLineClearsToWhiteAndShowsTheLatestFive) {
    InstallPhase = 2;
    RepaintStatusWindow();
    std::vector<std::string> lines;
    for (int n = 1; n <= 5; ++n) {
        lines.push_back("progress line " + std::to_string(n));
        ReportProgress(lines.back().c_str());
    }
    for (int n = 6; n <= 7; ++n) {
        SCOPED_TRACE(n);
        lines.push_back("progress line " + std::to_string(n));
        ReportProgress(lines.back().c_str());
        expected_->Clear();
        for (int i = 0; i < 5; ++i) expected_->Text(20, 40 + 20 * i, lines[n - 5 + i]);
        ExpectShows("after scrolling");
    }

    // A paint message restores what the window showed: the white area and
    // the five lines.
    InvalidateRect(MainWindow, nullptr, TRUE);
    UpdateWindow(MainWindow);
    ExpectShows("after a paint message");

    // After a repaint of the picture, a paint message shows the picture and
    // the phase text: the lines were covered.
    RepaintStatusWindow();
    InvalidateRect(MainWindow, nullptr, TRUE);
    UpdateWindow(MainWindow);
    expected_->Clear();
    expected_->Picture();
    expected_->Text(20, 20, "Install Patch ORVEX...");
    ExpectShows("a paint message after the picture's repaint");

    lines.push_back("progress line 8");
    ReportProgress(lines.back().c_str());
    expected_->Clear();
    for (int i = 0; i < 5; ++i) expected_->Text(20, 40 + 20 * i, lines[3 + i]);
    ExpectShows("the eighth line");
}

TEST_F(StatusWindowPixels, SunkenFrame) {
    const int left = 40, top = 150, right = 200, bottom = 220;
    Canvas before(width_, height_);
    before.CaptureWindow();
    DrawSunkenFrame(left, top, right, bottom);
    Canvas shown(width_, height_);
    shown.CaptureWindow();

    const std::uint32_t grey = 0x787878;
    // Lines are drawn up to, not including, their end points.
    struct Row { int x, y; bool drawn; std::uint32_t colour; };
    const Row rows[] = {
        {left, top, true, grey},           {left + 80, top, true, grey},
        {right - 1, top, true, grey},      {left, top + 30, true, grey},
        {left, bottom - 1, true, grey},    {right, bottom, true, kWhitePixel},
        {right, top + 1, true, kWhitePixel}, {right, top + 30, true, kWhitePixel},
        {left + 1, bottom, true, kWhitePixel}, {left + 80, bottom, true, kWhitePixel},
        {right, top, false, 0},            {left, bottom, false, 0},
        {left + 1, top + 1, false, 0},     {right - 1, bottom - 1, false, 0},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        const Row& r = rows[i];
        if (r.drawn) {
            EXPECT_EQ(Hex(r.colour), Hex(shown.At(r.x, r.y)));
        } else {
            EXPECT_EQ(Hex(before.At(r.x, r.y)), Hex(shown.At(r.x, r.y)));
        }
    }
}

// A long change handles the window's messages between its reports: covered
// and uncovered by another program, the window is on the screen again while
// the change still runs, with the change's share beside its line. When the
// change ends the share goes and the window shows what it showed before.
TEST_F(StatusWindowPixels, RepaintsWhileALongChangeRuns) {
    const std::string line = "Change gfx.xf files ...";
    InstallPhase = kPhaseInstall;
    RepaintStatusWindow();
    ReportProgress(line.c_str());
    Canvas before(width_, height_);
    ASSERT_TRUE(before.ok());
    before.Clear();
    before.Picture();
    before.Text(20, 20, "Install Patch ORVEX...");
    before.Text(20, 40, line);
    expected_->Picture();
    expected_->Text(20, 20, "Install Patch ORVEX...");
    expected_->Text(20, 40, line);
    expected_->Text(20 + expected_->Extent(line).cx + 8, 40, " 50%");

    // The share shows once the change has run a while (the test's timeout
    // bounds a share that never comes).
    Canvas shown(width_, height_);
    do {
        ReportWorkProgress(1, 2);
        shown.CaptureWindow();
    } while (Differences(shown, before) == 0);
    ExpectShows("the change's share");

    char handle[32];
    std::snprintf(handle, sizeof handle, "%p", static_cast<void*>(MainWindow));
    PROCESS_INFORMATION cover;
    ASSERT_TRUE(fixture::StartBeside("window_cover.exe", handle, &cover)) << "window_cover.exe";
    while (WaitForSingleObject(cover.hProcess, 0) == WAIT_TIMEOUT) ReportWorkProgress(1, 2);
    DWORD code = 99;
    GetExitCodeProcess(cover.hProcess, &code);
    CloseHandle(cover.hThread);
    CloseHandle(cover.hProcess);
    ASSERT_EQ(0u, code);

    // Uncovered, the screen shows the window again while the change runs.
    Canvas screen(width_, height_);
    do {
        ReportWorkProgress(1, 2);
        screen.CaptureScreen();
    } while (Differences(screen, *expected_) != 0 && screen.At(width_ / 2, height_ / 2) == 0xff0000);
    EXPECT_EQ(0, Differences(screen, *expected_)) << "the screen after the cover went";

    ReportWorkProgress(0, 0);
    shown.CaptureWindow();
    EXPECT_EQ(0, Differences(shown, before)) << "after the change";
}

}  // namespace
