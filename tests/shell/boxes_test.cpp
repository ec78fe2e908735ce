// Message boxes, the confirmation dialog and the fatal exit, answered by a
// driver. The process-ending paths run in a child (status_child.exe); boxes
// that return run here, answered by a thread of this process.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "shell/flow.h"
#include "shell/status_window.h"
#include "tests/support/file_fixture.h"
#include "tests/shell/status_child.h"
#include "tests/shell/window_driver.h"

namespace {

// A child run of status_child.exe with one argument.
class Child {
  public:
    explicit Child(const char* mode) { started_ = fixture::StartBeside("status_child.exe", mode, &pi_); }
    ~Child() {
        if (!started_) return;
        if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
        CloseHandle(pi_.hThread);
        CloseHandle(pi_.hProcess);
    }
    bool started() const { return started_; }
    DWORD pid() const { return pi_.dwProcessId; }
    HANDLE process() const { return pi_.hProcess; }

    bool NextBox(test::SeenBox* box, HWND previous = nullptr) {
        return test::WaitForBox(pid(), process(), box, previous);
    }

    // Waits for the end (the test's timeout bounds a child that hangs).
    bool ExitCode(DWORD* code) {
        if (WaitForSingleObject(pi_.hProcess, INFINITE) != WAIT_OBJECT_0) return false;
        return GetExitCodeProcess(pi_.hProcess, code) != 0;
    }

  private:
    PROCESS_INFORMATION pi_ = {};
    bool started_ = false;
};

std::string OwnerClass(const test::SeenBox& box) {
    char cls[64] = "";
    GetClassNameA(box.owner, cls, sizeof cls);
    return cls;
}

void ExpectConfirmationDialog(const test::SeenBox& box) {
    EXPECT_TRUE(box.confirmation);
    EXPECT_EQ("", box.caption);
    EXPECT_EQ("OK", test::ItemText(box.window, IDOK));
    EXPECT_EQ("Cancel", test::ItemText(box.window, IDCANCEL));
    EXPECT_EQ("I am found game Orvex.", test::ItemText(box.window, 101));
    EXPECT_EQ(" And I am going to install patch.", test::ItemText(box.window, 102));
    EXPECT_EQ("PatchOrvex", OwnerClass(box));
}

TEST(ConfirmationDialog, OkReturnsToTheCallerWithResultZero) {
    Child child("dialog");
    ASSERT_TRUE(child.started());
    test::SeenBox box;
    ASSERT_TRUE(child.NextBox(&box));
    ExpectConfirmationDialog(box);
    test::AnswerBox(box.window, test::Answer::Ok);

    // The caller goes on: its next box tells the dialog's result.
    test::SeenBox next;
    ASSERT_TRUE(child.NextBox(&next, box.window));
    EXPECT_FALSE(next.confirmation);
    EXPECT_EQ(kChildCaption, next.caption);
    EXPECT_EQ("Dialog returned 0.", next.text);
    test::AnswerBox(next.window, test::Answer::Ok);
    DWORD code = 0;
    ASSERT_TRUE(child.ExitCode(&code));
    EXPECT_EQ(static_cast<DWORD>(kReturnedExit), code);
}

TEST(ConfirmationDialog, CancelEscAndCloseBoxEndTheProcessWithNoFurtherBox) {
    const test::Answer answers[] = {test::Answer::Cancel, test::Answer::Escape,
                                    test::Answer::CloseBox};
    for (std::size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i) {
        SCOPED_TRACE(i);
        Child child("dialog");
        ASSERT_TRUE(child.started());
        test::SeenBox box;
        ASSERT_TRUE(child.NextBox(&box));
        ASSERT_TRUE(box.confirmation);
        test::AnswerBox(box.window, answers[i]);

        // Watch until the process ends: nothing else may appear.
        std::vector<std::string> later;
        while (WaitForSingleObject(child.process(), 20) == WAIT_TIMEOUT) {
            for (HWND w : test::VisibleDialogsOf(child.pid())) {
                if (w != box.window) {
                    later.push_back(test::WindowText(w));
                    test::AnswerBox(w, test::Answer::Ok);
                }
            }
        }
        EXPECT_TRUE(later.empty()) << later.front();
        DWORD code = 99;
        ASSERT_TRUE(child.ExitCode(&code));
        EXPECT_EQ(1u, code);  // cancelled
    }
}

// Before the changes (the child's phase), a fatal error ends the run as the
// game not found.
TEST(StatusBoxes, FatalErrorShowsItsBoxAndEndsWithTheRunsExitCode) {
    Child child("fatal");
    ASSERT_TRUE(child.started());
    test::SeenBox box;
    ASSERT_TRUE(child.NextBox(&box));
    EXPECT_EQ("Error execution program.", box.caption);
    EXPECT_EQ(kFatalText, box.text);
    EXPECT_TRUE(box.icon);
    EXPECT_EQ("PatchOrvex", OwnerClass(box));
    test::AnswerBox(box.window, test::Answer::Ok);
    DWORD code = 99;
    ASSERT_TRUE(child.ExitCode(&code));
    EXPECT_EQ(2u, code);
}

// Answers the boxes of this process from a second thread.
class BoxAnswerer {
  public:
    explicit BoxAnswerer(test::Answer answer)
        : thread_([this, answer] {
              test::SeenBox box;
              if (test::WaitForBox(GetCurrentProcessId(), nullptr, &box, nullptr, &stop_)) {
                  seen_ = box;
                  answered_ = true;
                  test::AnswerBox(box.window, answer);
              }
          }) {}
    ~BoxAnswerer() { Join(); }
    // Called once the call that shows the box has returned: a box it showed
    // was answered by then, so the thread ends either way.
    void Join() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    bool answered() const { return answered_; }
    const test::SeenBox& seen() const { return seen_; }

  private:
    test::SeenBox seen_{};
    std::atomic<bool> answered_{false};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(StatusBoxes, ErrorAndInfoBoxesReturnZeroHoweverTheyAreClosed) {
    ASSERT_TRUE(test::OpenStatusWindow());
    struct Row { bool error; test::Answer answer; };
    const Row rows[] = {
        {true, test::Answer::Ok}, {true, test::Answer::Escape}, {true, test::Answer::CloseBox},
        {false, test::Answer::Ok}, {false, test::Answer::CloseBox},
    };
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        SCOPED_TRACE(i);
        BoxAnswerer answerer(rows[i].answer);
        int result = rows[i].error ? ShowErrorBox("archive.xf", "Read error.")
                                   : ShowInfoBox("Orvex patch completed.", "My congratulations!");
        answerer.Join();
        EXPECT_EQ(0, result);
        ASSERT_TRUE(answerer.answered());
        const test::SeenBox& box = answerer.seen();
        // Text first, caption second; owned by the status window; the error
        // icon only on the error box.
        EXPECT_EQ(rows[i].error ? "archive.xf" : "Orvex patch completed.", box.text);
        EXPECT_EQ(rows[i].error ? "Read error." : "My congratulations!", box.caption);
        EXPECT_EQ(rows[i].error, box.icon);
        EXPECT_EQ(MainWindow, box.owner);
    }
    test::CloseStatusWindow();
}

}  // namespace
