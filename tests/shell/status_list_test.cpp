// The StatusList and the status window's class and drawing state.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/flow.h"
#include "shell/status_window.h"
#include "tests/shell/window_driver.h"

namespace {

// What the list must hold after the texts were added in order: the five
// latest, oldest first, at x = 20 and y = 40, 60, ..., 120.
void ExpectListHolds(const std::vector<std::string>& added) {
    std::size_t held = added.size() < 5 ? added.size() : 5;
    ASSERT_EQ(static_cast<std::int32_t>(held), StatusList.count);
    for (std::size_t i = 0; i < held; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(added[added.size() - held + i], StatusList.slot[i].text);
        EXPECT_EQ(20, StatusList.slot[i].x);
        EXPECT_EQ(40 + 20 * static_cast<int>(i), StatusList.slot[i].y);
    }
}

TEST(StatusList, FillsFiveSlotsThenScrolls) {
    ResetRunState();
    std::vector<std::string> added;
    for (int n = 1; n <= 12; ++n) {
        SCOPED_TRACE(n);
        std::string text = "line " + std::to_string(n);
        bool scrolled = AddStatusLine(StatusList, text.c_str());
        added.push_back(text);
        EXPECT_EQ(n > 5, scrolled);
        ExpectListHolds(added);
    }
}

TEST(StatusList, CutsLongTextsAndKeepsEmptyOnes) {
    struct Row { std::size_t length; std::size_t stored; };
    const Row rows[] = {{0, 0}, {1, 1}, {48, 48}, {49, 49}, {50, 49}, {51, 49}, {300, 49}};
    for (std::size_t r = 0; r < sizeof rows / sizeof rows[0]; ++r) {
        SCOPED_TRACE(r);
        std::string text(rows[r].length, 'a');
        for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);

        // Into a free slot and, after five lines, through the scroll.
        for (int lines_before : {0, 5}) {
            SCOPED_TRACE(lines_before);
            ResetRunState();
            for (int i = 0; i < lines_before; ++i) AddStatusLine(StatusList, "x");
            std::memset(&StatusList.slot[lines_before == 0 ? 0 : 4].text, '#', kStatusTextSize);
            AddStatusLine(StatusList, text.c_str());
            const StatusLine& line = StatusList.slot[lines_before == 0 ? 0 : 4];
            EXPECT_EQ(text.substr(0, rows[r].stored), line.text);
            EXPECT_EQ(20, line.x);
            EXPECT_EQ(lines_before == 0 ? 40 : 120, line.y);
        }
    }
}

TEST(StatusList, ResetRunStateStartsAgainAtTheFirstSlot) {
    for (int i = 0; i < 7; ++i) AddStatusLine(StatusList, "old");
    InstallPhase = 2;
    GameFound = 1;
    // Positions of a previous run are recomputed, not trusted.
    for (StatusLine& line : StatusList.slot) line.x = line.y = -7;

    ResetRunState();
    EXPECT_EQ(0, InstallPhase);
    EXPECT_EQ(0, GameFound);
    EXPECT_EQ(0, StatusList.count);
    std::vector<std::string> added;
    for (const char* text : {"a", "b", "c"}) {
        AddStatusLine(StatusList, text);
        added.push_back(text);
    }
    ExpectListHolds(added);
}

TEST(StatusWindow, ClassAndDrawingState) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    ASSERT_TRUE(test::OpenStatusWindow());
    // A second registration fails and says so.
    EXPECT_EQ(0, RegisterStatusWindowClass(instance));

    WNDCLASSA wc = {};
    ASSERT_TRUE(GetClassInfoA(instance, "PatchOrvex", &wc));
    EXPECT_EQ(0x23u, wc.style);
    EXPECT_EQ(reinterpret_cast<WNDPROC>(PatchWndProc), wc.lpfnWndProc);
    EXPECT_EQ(0, wc.cbClsExtra);
    EXPECT_EQ(0, wc.cbWndExtra);
    EXPECT_EQ(LoadIconA(nullptr, IDI_APPLICATION), wc.hIcon);
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), wc.hCursor);
    EXPECT_EQ(GetStockObject(WHITE_BRUSH), wc.hbrBackground);
    EXPECT_EQ(nullptr, wc.lpszMenuName);

    // WM_CREATE kept the window's own context, its client rectangle and the
    // three drawing objects.
    EXPECT_TRUE(GetClassLongA(MainWindow, GCL_STYLE) & CS_OWNDC);
    EXPECT_EQ(MainWindow, WindowFromDC(StatusDC));
    RECT client;
    GetClientRect(MainWindow, &client);
    EXPECT_TRUE(EqualRect(&client, &StatusClientRect));
    struct PenRow { HPEN pen; COLORREF colour; };
    const PenRow pens[] = {{FrameLightPen, RGB(255, 255, 255)}, {FrameShadowPen, RGB(120, 120, 120)}};
    for (const PenRow& row : pens) {
        LOGPEN lp = {};
        ASSERT_EQ(static_cast<int>(sizeof lp), GetObjectA(row.pen, sizeof lp, &lp));
        EXPECT_EQ(static_cast<UINT>(PS_SOLID), lp.lopnStyle);
        EXPECT_EQ(1, lp.lopnWidth.x);
        EXPECT_EQ(row.colour, lp.lopnColor);
    }
    LOGBRUSH lb = {};
    ASSERT_EQ(static_cast<int>(sizeof lb), GetObjectA(ClearBrush, sizeof lb, &lb));
    EXPECT_EQ(static_cast<UINT>(BS_SOLID), lb.lbStyle);
    EXPECT_EQ(RGB(255, 255, 255), lb.lbColor);

    // Commands are not acted on; the window stays.
    EXPECT_EQ(0, SendMessageA(MainWindow, WM_COMMAND, IDOK, 0));
    EXPECT_EQ(0, SendMessageA(MainWindow, WM_COMMAND, IDCANCEL, 0));
    EXPECT_TRUE(IsWindow(MainWindow));

    // WM_DESTROY releases the drawing state and posts the quit message 0.
    HWND window = MainWindow;
    ASSERT_TRUE(DestroyWindow(window));
    MainWindow = nullptr;
    EXPECT_EQ(nullptr, StatusDC);
    EXPECT_EQ(nullptr, FrameLightPen);
    EXPECT_EQ(nullptr, FrameShadowPen);
    EXPECT_EQ(nullptr, ClearBrush);
    MSG msg;
    ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(0u, msg.wParam);
}

}  // namespace

namespace {

bool PostedMessagesWaiting() {
    return (HIWORD(GetQueueStatus(QS_ALLPOSTMESSAGE)) & QS_ALLPOSTMESSAGE) != 0;
}

// While a change runs, the window handles its messages between the change's
// reports; the ways a user closes a window do nothing then. Each row is
// posted during a change, which goes on reporting until the queue is empty.
TEST(StatusWindow, ClosingDoesNothingWhileAChangeRuns) {
    struct Posted {
        UINT message;
        WPARAM wparam;
    };
    struct Row {
        const char* label;
        std::vector<Posted> messages;
    };
    const std::vector<Row> rows = {
        {"WM_CLOSE", {{WM_CLOSE, 0}}},
        {"the system menu's Close", {{WM_SYSCOMMAND, SC_CLOSE}}},
        {"a click on the close box", {{WM_NCLBUTTONDOWN, HTCLOSE}, {WM_NCLBUTTONUP, HTCLOSE}}},
        {"Alt+F4", {{WM_SYSKEYDOWN, VK_F4}, {WM_SYSKEYUP, VK_F4}}},
        {"Esc", {{WM_KEYDOWN, VK_ESCAPE}, {WM_KEYUP, VK_ESCAPE}}},
    };
    for (std::size_t row = 0; row < rows.size(); ++row) {
        SCOPED_TRACE(testing::Message() << "row " << row << ": " << rows[row].label);
        ASSERT_TRUE(test::OpenStatusWindow());
        ReportProgress("Change gfx.xf files ...");
        ReportWorkProgress(1, 100);
        for (const Posted& m : rows[row].messages) {
            ASSERT_TRUE(PostMessageA(MainWindow, m.message, m.wparam, 0));
        }
        // Until the queue is empty, or the window is gone: a close that was
        // not ignored destroys it, and the quit message it posts stays
        // waiting for a modal loop, so the queue would never empty.
        while (PostedMessagesWaiting() && IsWindow(MainWindow)) ReportWorkProgress(50, 100);
        ASSERT_TRUE(IsWindow(MainWindow)) << "the window was closed while a change ran";
        EXPECT_NE(nullptr, StatusDC);
        ReportWorkProgress(0, 0);
        EXPECT_TRUE(IsWindow(MainWindow));
        test::CloseStatusWindow();
    }

    // Outside a change, WM_CLOSE ends the window as it always did.
    ASSERT_TRUE(test::OpenStatusWindow());
    HWND window = MainWindow;
    SendMessageA(window, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(window));
    MainWindow = nullptr;
    test::CloseStatusWindow();
}

}  // namespace
