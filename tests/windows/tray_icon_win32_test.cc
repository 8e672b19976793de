// The Windows tray icon against a shell that refuses: an icon the shell would not
// take at logon, or whose change it refused, is added again at the next tooltip;
// one that a busy shell took in spite of a refusal gets its tooltip by a change;
// and a new taskbar ("TaskbarCreated", Explorer restarted) gets the icon again.
// The shell is played by a stand-in that answers as each case says.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <deque>
#include <string>
#include <vector>

#include "desktop/main_window_win32.h"
#include "desktop/tooltip.h"
#include "desktop/tray_icon_win32.h"

namespace {

struct shell_call {
  DWORD message;
  UINT flags;
  std::string tooltip;
  friend bool operator==(const shell_call&, const shell_call&) = default;
};

void PrintTo(const shell_call& call, std::ostream* out) {
  const char* names[] = {"ADD", "MODIFY", "DELETE"};
  *out << (call.message <= NIM_DELETE ? names[call.message] : "?") << " flags " << call.flags << " \""
       << call.tooltip << "\"";
}

// The shell's answers, in order (TRUE once they run out), and what it was sent.
std::deque<BOOL> answers;
std::vector<shell_call> calls;

BOOL WINAPI stand_in_shell(DWORD message, NOTIFYICONDATAA* record) {
  calls.push_back({message, record->uFlags, record->szTip});
  if (answers.empty()) return TRUE;
  BOOL answer = answers.front();
  answers.pop_front();
  return answer;
}

constexpr UINT every_flag = NIF_MESSAGE | NIF_ICON | NIF_TIP;

shell_call add(const char* tooltip) { return {NIM_ADD, every_flag, tooltip}; }
shell_call change(const char* tooltip) { return {NIM_MODIFY, NIF_TIP, tooltip}; }

class TrayIconTest : public testing::Test {
 protected:
  void SetUp() override {
    answers.clear();
    calls.clear();
    desktop::set_notify_icon_call(stand_in_shell);
  }
  void TearDown() override {
    desktop::tray_icon_delete();
    desktop::set_notify_icon_call(nullptr);
  }

  // Adds the icon for alice with the shell's first answer, then shows each count
  // in turn.
  void add_then_count_to(int last_count, std::deque<BOOL> shell_answers) {
    answers = std::move(shell_answers);
    desktop::tray_icon_add(owner, nullptr, desktop::ansi_tooltip_text("alice", 0));
    for (int count = 1; count <= last_count; ++count) {
      desktop::tray_icon_modify(desktop::ansi_tooltip_text("alice", count));
    }
  }

  // Any window will do as the owner when the shell is a stand-in.
  HWND owner = GetDesktopWindow();
};

TEST_F(TrayIconTest, AShellThatTakesEverythingSeesOneAddThenChanges) {
  add_then_count_to(2, {});
  EXPECT_EQ(calls, (std::vector<shell_call>{add("alice : 0"), change("alice : 1"), change("alice : 2")}));
}

TEST_F(TrayIconTest, AnIconRefusedAtTheStartIsAddedAgainWithTheNextTooltip) {
  add_then_count_to(2, {FALSE});
  EXPECT_EQ(calls, (std::vector<shell_call>{add("alice : 0"), add("alice : 1"), change("alice : 2")}));
}

TEST_F(TrayIconTest, AnIconRefusedAgainAndAgainIsTriedAtEachTooltip) {
  add_then_count_to(2, {FALSE, FALSE, FALSE, FALSE, FALSE});
  EXPECT_EQ(calls, (std::vector<shell_call>{add("alice : 0"), add("alice : 1"), change("alice : 1"),
                                            add("alice : 2"), change("alice : 2")}));
}

TEST_F(TrayIconTest, ARefusedChangeMakesTheNextTooltipAddTheIconAgain) {
  add_then_count_to(3, {TRUE, FALSE});
  EXPECT_EQ(calls, (std::vector<shell_call>{add("alice : 0"), change("alice : 1"), add("alice : 2"),
                                            change("alice : 3")}));
}

// A busy shell may time out an add and show the icon all the same; it then
// refuses the next add, and the tooltip comes by a change.
TEST_F(TrayIconTest, AnIconTheShellHasDespiteItsRefusalGetsTheTooltipByAChange) {
  add_then_count_to(2, {FALSE, FALSE, TRUE});
  EXPECT_EQ(calls, (std::vector<shell_call>{add("alice : 0"), add("alice : 1"), change("alice : 1"),
                                            change("alice : 2")}));
}

// Explorer restarted: the message it broadcasts to every top-level window, taken
// off the queue by the pump as the service's wait does, adds the icon again with
// the tooltip it shows now.
TEST_F(TrayIconTest, TaskbarCreatedAddsTheIconAgainWithTheTooltipItShowsNow) {
  HWND window = desktop::create_main_window(nullptr);
  ASSERT_NE(window, nullptr);
  owner = window;
  add_then_count_to(1, {});
  calls.clear();

  ASSERT_TRUE(PostMessageA(window, RegisterWindowMessageA("TaskbarCreated"), 0, 0));
  while (desktop::pump_one_message()) {
  }
  EXPECT_EQ(calls, (std::vector<shell_call>{add("alice : 1")}));
  DestroyWindow(window);
  while (desktop::pump_one_message()) {
  }
}

}  // namespace
