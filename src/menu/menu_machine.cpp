/*
 * Holds the menu's behaviour as constant tables, so changing what a key does mostly means editing
 * a row. On each tick the key and the item and field selectors are packed into one word, the
 * current state's list is searched with it, and the row found gives the state to store and the
 * handler to run. Handlers change the selectors, which steer the search on the next tick. A static
 * check over the tables makes a list without a closing catch-all fail to build.
 */
#include "menu/menu_machine.h"

#include <array>

#include "menu/menu_screens.h"
#include "panel/keys.h"

namespace kx7 {
namespace {

// Which bits of the event word a transition compares.
constexpr std::uint16_t ON_KEY = 0x000F;
// Ignores the field selector, which keeps its last value while the setup screen is shown.
constexpr std::uint16_t ON_ITEM_AND_KEY = 0xF00F;
constexpr std::uint16_t ON_FIELD_AND_KEY = 0x0F0F;
constexpr std::uint16_t ON_ANY = 0x0000;

constexpr std::uint16_t Item(std::uint16_t item, std::uint16_t key) {
  return static_cast<std::uint16_t>(item << 12U | key);
}
constexpr std::uint16_t Field(std::uint16_t field, std::uint16_t key) {
  return static_cast<std::uint16_t>(field << 8U | key);
}

// Each list in its order: the first match wins.
constexpr MenuTransition START_LIST[] = {
    {0, ON_ANY, MS_TERMINAL_FIRST, MenuStart},
};

// With no key pressed the catch-all runs on every tick, so the status text follows the link
// without an event of its own.
constexpr MenuTransition TERMINAL_LIST[] = {
    {KEY_STAR, ON_KEY, MS_SETUP, EnterSetupMenu},
    {0, ON_ANY, MS_TERMINAL, ShowTerminalStatus},
};

constexpr MenuTransition TERMINAL_FIRST_LIST[] = {
    {0, ON_ANY, MS_TERMINAL, ShowTerminalStatus},
};

// OK does something only for items 1 to 4; with any other item it falls through to the catch-all,
// which just redraws the screen.
constexpr MenuTransition SETUP_LIST[] = {
    {KEY_DOWN, ON_KEY, MS_SETUP, SetupItemNext},
    {KEY_UP, ON_KEY, MS_SETUP, SetupItemPrev},
    {KEY_STAR, ON_KEY, MS_TERMINAL, LeaveSetupMenu},
    {Item(1, KEY_OK), ON_ITEM_AND_KEY, MS_STATION_BAUD, ShowStationBaud},
    {Item(2, KEY_OK), ON_ITEM_AND_KEY, MS_LANGUAGE, LanguageListBegin},
    {Item(3, KEY_OK), ON_ITEM_AND_KEY, MS_LIGHTING, LightingEditBegin},
    {Item(4, KEY_OK), ON_ITEM_AND_KEY, MS_CONTRAST, ContrastEditBegin},
    {KEY_ALT_DEL, ON_KEY, MS_OS_INFO, ShowOsInfo},
    {0, ON_ANY, MS_SETUP, ShowSetupMenu},
};

// Committed edits change the settings at once, but they are saved only on leaving this screen with
// ESC.
constexpr MenuTransition STATION_BAUD_LIST[] = {
    {KEY_DOWN, ON_KEY, MS_STATION_BAUD, StationBaudToggle},
    {KEY_UP, ON_KEY, MS_STATION_BAUD, StationBaudToggle},
    {Field(1, KEY_OK), ON_FIELD_AND_KEY, MS_STATION_EDIT, StationEditBegin},
    {Field(2, KEY_OK), ON_FIELD_AND_KEY, MS_BAUD_EDIT, BaudEditBegin},
    {KEY_ESC, ON_KEY, MS_SETUP, SaveAndShowSetupMenu},
    {0, ON_ANY, MS_STATION_BAUD, MenuNothing},
};

// The catch-all draws nothing, so an idle tick leaves the half-edited digit on the display.
constexpr MenuTransition STATION_EDIT_LIST[] = {
    {KEY_DOWN, ON_KEY, MS_STATION_EDIT, StationEditDown},
    {KEY_UP, ON_KEY, MS_STATION_EDIT, StationEditUp},
    {KEY_ESC, ON_KEY, MS_STATION_BAUD, ShowStationBaud},  // the edit is dropped
    {KEY_OK, ON_KEY, MS_STATION_BAUD, StationEditCommit},
    {0, ON_ANY, MS_STATION_EDIT, MenuNothing},
};

constexpr MenuTransition BAUD_EDIT_LIST[] = {
    {KEY_DOWN, ON_KEY, MS_BAUD_EDIT, BaudEditToggle},
    {KEY_UP, ON_KEY, MS_BAUD_EDIT, BaudEditToggle},
    {KEY_ESC, ON_KEY, MS_STATION_BAUD, ShowStationBaud},  // the edit is dropped
    {KEY_OK, ON_KEY, MS_STATION_BAUD, BaudEditCommit},
    {0, ON_ANY, MS_BAUD_EDIT, MenuNothing},
};

// OK selects a language and stays in the list; ESC leaves and saves.
constexpr MenuTransition LANGUAGE_LIST[] = {
    {KEY_DOWN, ON_KEY, MS_LANGUAGE, LanguageListDown},
    {KEY_UP, ON_KEY, MS_LANGUAGE, LanguageListUp},
    {KEY_OK, ON_KEY, MS_LANGUAGE, LanguageSelect},
    {KEY_ESC, ON_KEY, MS_SETUP, SaveAndShowSetupMenu},
    {0, ON_ANY, MS_LANGUAGE, MenuNothing},
};

// Each UP or DOWN has already changed the setting, so ESC cannot drop the edit and does the same
// as OK.
constexpr MenuTransition LIGHTING_LIST[] = {
    {KEY_DOWN, ON_KEY, MS_LIGHTING, LightingDown},
    {KEY_UP, ON_KEY, MS_LIGHTING, LightingUp},
    {KEY_OK, ON_KEY, MS_SETUP, SaveAndShowSetupMenu},
    {KEY_ESC, ON_KEY, MS_SETUP, SaveAndShowSetupMenu},
    {0, ON_ANY, MS_LIGHTING, MenuNothing},
};

constexpr MenuTransition CONTRAST_LIST[] = {
    {KEY_DOWN, ON_KEY, MS_CONTRAST, ContrastDown},
    {KEY_UP, ON_KEY, MS_CONTRAST, ContrastUp},
    {KEY_OK, ON_KEY, MS_SETUP, SaveAndShowSetupMenu},
    {KEY_ESC, ON_KEY, MS_SETUP, SaveAndShowSetupMenu},
    {0, ON_ANY, MS_CONTRAST, MenuNothing},
};

// The setup screen reappears at the next tick, drawn by its catch-all.
constexpr MenuTransition OS_INFO_LIST[] = {
    {KEY_OK, ON_KEY, MS_SETUP, MenuNothing},
    {KEY_ESC, ON_KEY, MS_SETUP, MenuNothing},
    {0, ON_ANY, MS_OS_INFO, MenuNothing},
};

// Indexed by MenuState, so the order must follow the enum; the check below does not notice two
// swapped lists. A forgotten list leaves an empty span at the end, which it does reject.
constexpr std::array<std::span<const MenuTransition>, MENU_STATE_COUNT> STATE_LISTS{{
    START_LIST,
    TERMINAL_LIST,
    TERMINAL_FIRST_LIST,
    SETUP_LIST,
    STATION_BAUD_LIST,
    STATION_EDIT_LIST,
    BAUD_EDIT_LIST,
    LANGUAGE_LIST,
    LIGHTING_LIST,
    CONTRAST_LIST,
    OS_INFO_LIST,
}};

// Every list ends with a catch-all and names only states of the machine.
constexpr bool ListsAreClosed() {
  for (const std::span<const MenuTransition> list : STATE_LISTS) {
    // The empty test must come first, since back() on an empty span is undefined.
    if (list.empty() || list.back().mask != ON_ANY) return false;
    for (const MenuTransition& transition : list) {
      if (transition.next_state >= MENU_STATE_COUNT) return false;
    }
  }
  return true;
}
static_assert(ListsAreClosed());

}  // namespace

MenuMachine::MenuMachine()
    : current_state(MS_START), state_count(MENU_STATE_COUNT), states(STATE_LISTS.data()) {}

std::uint16_t MenuEvent(const MenuSelection& selection, std::uint16_t key) {
  // An unknown code becomes no key, so its higher bits cannot spill into the selector fields.
  const std::uint16_t key_bits = key <= KEY_ESC_ALT ? key : std::uint16_t{KEY_NONE};
  return static_cast<std::uint16_t>((selection.menu_item & 0x0FU) << 12U |
                                    (selection.menu_field & 0x0FU) << 8U | key_bits);
}

MenuStep MenuLookup(const MenuMachine& machine, std::uint16_t event) {
  // Dispatch stores this MS_START, so a corrupt state restarts the menu on the following tick.
  if (machine.current_state >= machine.state_count) return {MS_START, nullptr};
  for (const MenuTransition& transition : machine.states[machine.current_state]) {
    // XOR leaves the differing bits and the mask drops those that don't matter. With item 2, field
    // 1 and OK, the event differs from Item(2, KEY_OK) by 0x0100; masked with 0xF00F that is 0, so
    // the row matches.
    if (((event ^ transition.match) & transition.mask) == 0)
      return {transition.next_state, transition.handler};
  }
  return {MS_START, nullptr};  // not reached: every list ends with a catch-all
}

Menu::Menu(DisplayModel& display, Settings& settings, TerminalStatus& status)
    : context_{display, settings, status} {}

void Menu::Dispatch(std::uint16_t key) {
  // The event uses the selectors as they stood before this key's handler, so a key acts on the
  // item shown when it was pressed.
  const MenuStep step = MenuLookup(machine_, MenuEvent(context_.selection, key));
  machine_.current_state = step.next_state;
  if (step.handler != nullptr) step.handler(context_);
}

// Draws nothing: the next Dispatch sets item and field to 1, and the one after it shows the
// terminal status.
void Menu::Reset() {
  machine_.current_state = MS_START;
  context_.selection = MenuSelection{};
}

}  // namespace kx7
