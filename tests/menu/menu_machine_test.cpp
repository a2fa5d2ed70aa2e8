// The transition table and the dispatch of the menu machine.
#include "menu/menu_machine.h"

#include <string>

#include <gtest/gtest.h>

#include "menu/menu_fixture.h"
#include "menu/menu_screens.h"

namespace kx7 {
namespace {

// One row of the transition table test. A machine put in `state` is given `event`, and the lookup
// must answer with `next_state` and `handler`. The handler is compared as a function pointer and
// is not called, so a row needs no display or settings. `name` becomes part of the generated
// test's name, so it must be unique among the rows and hold just letters, digits and underscores.
struct TransitionCase {
  const char* name;
  std::uint16_t state;
  std::uint16_t event;
  std::uint16_t next_state;
  MenuHandler handler;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of TransitionCase. Without it a failing row would be printed as raw bytes instead of by its
// name.
void PrintTo(const TransitionCase& c, std::ostream* out) {
  *out << c.name;
}

class TransitionTableTest : public ::testing::TestWithParam<TransitionCase> {};

// The row is checked through MenuLookup alone, on a local machine, so what a handler does once it
// is chosen is left to the dispatch tests below. For a state equal to MENU_STATE_COUNT the
// expected step is MS_START with a null handler.
TEST_P(TransitionTableTest, TheFirstMatchingTransitionNamesTheNextStateAndHandler) {
  const TransitionCase& c = GetParam();
  MenuMachine machine;
  machine.current_state = c.state;
  const MenuStep step = MenuLookup(machine, c.event);
  EXPECT_EQ(step.next_state, c.next_state);
  EXPECT_EQ(step.handler, c.handler);
}

// Events: item << 12 | field << 8 | key. UP 2, DOWN 3, ESC 5, OK 6, ALT+DEL 9,
// STAR 10; LEFT 1, RIGHT 4, DEL 7, ALT 8 and ESC+ALT 11 match no key rule.
INSTANTIATE_TEST_SUITE_P(
    Table, TransitionTableTest,
    ::testing::Values(
        TransitionCase{"start_any_key", MS_START, 0x110A, MS_TERMINAL_FIRST, MenuStart},
        TransitionCase{"start_no_key", MS_START, 0x0000, MS_TERMINAL_FIRST, MenuStart},
        TransitionCase{"terminal_star", MS_TERMINAL, 0x110A, MS_SETUP, EnterSetupMenu},
        TransitionCase{"terminal_ok", MS_TERMINAL, 0x1106, MS_TERMINAL, ShowTerminalStatus},
        TransitionCase{"terminal_no_key", MS_TERMINAL, 0x1100, MS_TERMINAL, ShowTerminalStatus},
        TransitionCase{"terminal_first_star", MS_TERMINAL_FIRST, 0x110A, MS_TERMINAL,
                       ShowTerminalStatus},
        TransitionCase{"setup_down", MS_SETUP, 0x2103, MS_SETUP, SetupItemNext},
        TransitionCase{"setup_up", MS_SETUP, 0x4102, MS_SETUP, SetupItemPrev},
        TransitionCase{"setup_star", MS_SETUP, 0x310A, MS_TERMINAL, LeaveSetupMenu},
        TransitionCase{"setup_item1_ok", MS_SETUP, 0x1106, MS_STATION_BAUD, ShowStationBaud},
        TransitionCase{"setup_item2_ok", MS_SETUP, 0x2206, MS_LANGUAGE, LanguageListBegin},
        TransitionCase{"setup_item3_ok", MS_SETUP, 0x3106, MS_LIGHTING, LightingEditBegin},
        TransitionCase{"setup_item4_ok", MS_SETUP, 0x4106, MS_CONTRAST, ContrastEditBegin},
        TransitionCase{"setup_bits_4_to_7_not_tested", MS_SETUP, 0x10F6, MS_STATION_BAUD,
                       ShowStationBaud},
        TransitionCase{"setup_item0_ok", MS_SETUP, 0x0106, MS_SETUP, ShowSetupMenu},
        TransitionCase{"setup_alt_del", MS_SETUP, 0x1109, MS_OS_INFO, ShowOsInfo},
        TransitionCase{"setup_esc", MS_SETUP, 0x1105, MS_SETUP, ShowSetupMenu},
        TransitionCase{"setup_no_key", MS_SETUP, 0x3100, MS_SETUP, ShowSetupMenu},
        TransitionCase{"station_baud_down", MS_STATION_BAUD, 0x1103, MS_STATION_BAUD,
                       StationBaudToggle},
        TransitionCase{"station_baud_up", MS_STATION_BAUD, 0x1202, MS_STATION_BAUD,
                       StationBaudToggle},
        TransitionCase{"station_baud_field1_ok", MS_STATION_BAUD, 0x1106, MS_STATION_EDIT,
                       StationEditBegin},
        TransitionCase{"station_baud_field2_ok", MS_STATION_BAUD, 0x1206, MS_BAUD_EDIT,
                       BaudEditBegin},
        TransitionCase{"station_baud_esc", MS_STATION_BAUD, 0x1205, MS_SETUP, SaveAndShowSetupMenu},
        TransitionCase{"station_baud_left", MS_STATION_BAUD, 0x1101, MS_STATION_BAUD, MenuNothing},
        TransitionCase{"station_baud_right", MS_STATION_BAUD, 0x1104, MS_STATION_BAUD, MenuNothing},
        TransitionCase{"station_baud_del", MS_STATION_BAUD, 0x1107, MS_STATION_BAUD, MenuNothing},
        TransitionCase{"station_baud_star", MS_STATION_BAUD, 0x110A, MS_STATION_BAUD, MenuNothing},
        TransitionCase{"station_edit_down", MS_STATION_EDIT, 0x1103, MS_STATION_EDIT,
                       StationEditDown},
        TransitionCase{"station_edit_up", MS_STATION_EDIT, 0x1102, MS_STATION_EDIT, StationEditUp},
        TransitionCase{"station_edit_esc", MS_STATION_EDIT, 0x1105, MS_STATION_BAUD,
                       ShowStationBaud},
        TransitionCase{"station_edit_ok", MS_STATION_EDIT, 0x1106, MS_STATION_BAUD,
                       StationEditCommit},
        TransitionCase{"station_edit_alt", MS_STATION_EDIT, 0x1108, MS_STATION_EDIT, MenuNothing},
        TransitionCase{"baud_edit_down", MS_BAUD_EDIT, 0x1203, MS_BAUD_EDIT, BaudEditToggle},
        TransitionCase{"baud_edit_up", MS_BAUD_EDIT, 0x1202, MS_BAUD_EDIT, BaudEditToggle},
        TransitionCase{"baud_edit_esc", MS_BAUD_EDIT, 0x1205, MS_STATION_BAUD, ShowStationBaud},
        TransitionCase{"baud_edit_ok", MS_BAUD_EDIT, 0x1206, MS_STATION_BAUD, BaudEditCommit},
        TransitionCase{"baud_edit_no_key", MS_BAUD_EDIT, 0x1200, MS_BAUD_EDIT, MenuNothing},
        TransitionCase{"language_down", MS_LANGUAGE, 0x2103, MS_LANGUAGE, LanguageListDown},
        TransitionCase{"language_up", MS_LANGUAGE, 0x2102, MS_LANGUAGE, LanguageListUp},
        TransitionCase{"language_ok", MS_LANGUAGE, 0x2106, MS_LANGUAGE, LanguageSelect},
        TransitionCase{"language_esc", MS_LANGUAGE, 0x2105, MS_SETUP, SaveAndShowSetupMenu},
        TransitionCase{"language_star", MS_LANGUAGE, 0x210A, MS_LANGUAGE, MenuNothing},
        TransitionCase{"lighting_down", MS_LIGHTING, 0x3103, MS_LIGHTING, LightingDown},
        TransitionCase{"lighting_up", MS_LIGHTING, 0x3102, MS_LIGHTING, LightingUp},
        TransitionCase{"lighting_ok", MS_LIGHTING, 0x3106, MS_SETUP, SaveAndShowSetupMenu},
        TransitionCase{"lighting_esc", MS_LIGHTING, 0x3105, MS_SETUP, SaveAndShowSetupMenu},
        TransitionCase{"lighting_star", MS_LIGHTING, 0x310A, MS_LIGHTING, MenuNothing},
        TransitionCase{"contrast_down", MS_CONTRAST, 0x4103, MS_CONTRAST, ContrastDown},
        TransitionCase{"contrast_up", MS_CONTRAST, 0x4102, MS_CONTRAST, ContrastUp},
        TransitionCase{"contrast_ok", MS_CONTRAST, 0x4106, MS_SETUP, SaveAndShowSetupMenu},
        TransitionCase{"contrast_esc", MS_CONTRAST, 0x4105, MS_SETUP, SaveAndShowSetupMenu},
        TransitionCase{"contrast_esc_alt", MS_CONTRAST, 0x410B, MS_CONTRAST, MenuNothing},
        TransitionCase{"os_info_ok", MS_OS_INFO, 0x1106, MS_SETUP, MenuNothing},
        TransitionCase{"os_info_esc", MS_OS_INFO, 0x1105, MS_SETUP, MenuNothing},
        TransitionCase{"os_info_down", MS_OS_INFO, 0x1103, MS_OS_INFO, MenuNothing},
        TransitionCase{"state_beyond_the_count", MENU_STATE_COUNT, 0x110A, MS_START, nullptr}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

using MenuMachineTest = test::MenuTest;

// Item 3, field 2 and OK (6) give 3 << 12 | 2 << 8 | 6 = 0x3206. With no key the low byte is 0 and
// the selectors stay in the event, so a rule can still depend on the item or field.
TEST_F(MenuMachineTest, TheEventCarriesTheSelectorsAndTheKey) {
  Selection().menu_item = 3;
  Selection().menu_field = 2;
  EXPECT_EQ(MenuEvent(Selection(), KEY_OK), 0x3206);
  EXPECT_EQ(MenuEvent(Selection(), KEY_NONE), 0x3200);
  // A code that is no key of the terminal counts as no key.
  EXPECT_EQ(MenuEvent(Selection(), 26), 0x3200);
}

// The flag is set to true beforehand, so the false read after "*" must come from that one tick.
// The same tick has to do both things: move the machine to MS_SETUP and run the handler that goes
// with the transition.
TEST_F(MenuMachineTest, TheHandlerRunsWithTheMachineInItsNextState) {
  Keys({KEY_NONE, KEY_NONE});
  ASSERT_EQ(State(), MS_TERMINAL);
  status.SetTerminalActive(true);
  Tick(KEY_STAR);
  EXPECT_EQ(State(), MS_SETUP);
  EXPECT_FALSE(status.TerminalActive());
}

TEST_F(MenuMachineTest, AStateBeyondTheCountFallsBackToTheStartRunningNothing) {
  // 42 is taken to lie beyond the state count. The lookup then gives a null handler, which the
  // dispatch must skip rather than call, and the OK key is used up by the return to the start.
  menu.Machine().current_state = 42;
  Tick(KEY_OK);
  EXPECT_EQ(State(), MS_START);
  // A display nobody has drawn on holds code 0 in its cells, while a line drawn as blank holds
  // spaces. Sixteen zeros therefore prove that no screen was written.
  EXPECT_EQ(Line(0), std::string(16, '\0'));
}

// The selectors are first moved away from zero: DOWN selects item 2, OK opens the list and two
// more DOWNs set list_pos to 2. The reset must bring the item and field back to 0, not to the 1
// they get from the first tick after a start.
TEST_F(MenuMachineTest, MenuResetReturnsToTheStartWithEverySelectorZero) {
  OpenSetupMenu();
  Keys({KEY_DOWN, KEY_OK, KEY_DOWN, KEY_DOWN});  // language list, position 2
  ASSERT_EQ(State(), MS_LANGUAGE);
  menu.Reset();
  EXPECT_EQ(State(), MS_START);
  const MenuSelection& s = Selection();
  // One sum stands for the six selectors. Before the reset the item and the list position were
  // both 2, so leaving either of them alone would make it nonzero.
  EXPECT_EQ(s.menu_item + s.menu_field + s.edit_station + s.edit_baud + s.list_pos + s.list_line,
            0);
}

// 0x1A & 0x0F is 0x0A, the code of "*", which in MS_TERMINAL would open the setup menu. The
// machine stays in MS_TERMINAL because the event is built with key 0, and that runs the terminal
// status screen again.
TEST_F(MenuMachineTest, AStrayCodeIsNoKeyAndDoesNotOpenTheSetupMenu) {
  Keys({KEY_NONE, KEY_NONE});
  Tick(0x1A);  // its low four bits are those of "*"
  EXPECT_EQ(State(), MS_TERMINAL);
}

// Two terminals in one process: each menu has its own machine, selectors,
// display and status (the settings are the process's).
TEST_F(MenuMachineTest, TwoMenusKeepTheirOwnStateAndDisplay) {
  // MenuDispatch is given just the menu and a key, so the menu itself must reach its display and
  // status. Both are declared ahead of it here, as in the fixture, so that they outlive it.
  DisplayModel other_display;
  TerminalStatus other_status;
  Menu other{other_display, settings, other_status};
  OpenSetupMenu();
  Tick(KEY_DOWN);
  ASSERT_EQ(State(), MS_SETUP);
  // The second menu has had no tick yet, so its state must still be the start and its item 0,
  // although the first menu has already moved on to item 2.
  EXPECT_EQ(other.Machine().current_state, MS_START);
  EXPECT_EQ(other.Context().selection.menu_item, 0);
  EXPECT_EQ(other_display.Snapshot().cells[0].code, 0) << "the other display was drawn on";

  // Two ticks are needed: the first leads from MS_START to MS_TERMINAL_FIRST without drawing, the
  // second reaches MS_TERMINAL, draws the connection message and marks that terminal active.
  MenuDispatch(other, KEY_NONE);
  MenuDispatch(other, KEY_NONE);
  EXPECT_EQ(other.Machine().current_state, MS_TERMINAL);
  EXPECT_TRUE(other_status.TerminalActive());
  EXPECT_FALSE(status.TerminalActive()) << "the first terminal's display is still the menu's";
  EXPECT_EQ(State(), MS_SETUP);
  EXPECT_EQ(Selection().menu_item, 2);
  EXPECT_EQ(Line(1), "MENU LANGUAGE...");
}

}  // namespace
}  // namespace kx7
