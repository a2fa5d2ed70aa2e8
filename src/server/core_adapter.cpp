// The server's one window on the terminal core: a ServerTerminal over the
// core's face, on the platform all the server's terminals share. Every other
// file of the server sees the terminal only through server_terminal.h.
#include <cstring>
#include <filesystem>
#include <memory>

#include "display/renderer.h"
#include "port/network_port.h"
#include "port/system_clock.h"
#include "server/display_png.h"
#include "server/server_terminal.h"
#include "settings/settings.h"
#include "term/term_keys.h"
#include "terminal/core_face.h"
#include "terminal/status_line.h"

namespace kx7 {

// What the terminals have in common. Every CoreTerminal keeps a reference to it, so it must
// outlive them.
struct ServerPlatform::Shared {
  LineOpeners openers;
  SystemClock clock;
  Reporter reporter;
};

ServerPlatform::ServerPlatform() : shared_(std::make_unique<Shared>()) {}
// Defined where Shared is a complete type, which the unique_ptr needs to delete it.
ServerPlatform::~ServerPlatform() = default;

namespace {

LampState LampStateOf(std::uint8_t mode) {
  switch (mode) {
    case LAMP_ON:
      return LampState::ON;
    case LAMP_BLINK:
      return LampState::BLINK;
    default:
      return LampState::OFF;
  }
}

// The status bar's state in one word; the setup menu owning the display
// comes before the link's state.
const char* StateWord(const LinkReport& report) {
  if (!report.terminal_active) return "menu";
  switch (report.state) {
    case LinkState::OPENING:
      return "opening";
    case LinkState::SEARCHING:
      return "searching";
    case LinkState::CONNECTED:
      return "connected";
    case LinkState::PASSWORD:
      return "password";
    case LinkState::OFFLINE:
      break;
  }
  return "offline";
}

const char* ToneWord(StatusTone tone) {
  switch (tone) {
    case StatusTone::GOOD:
      return "good";
    case StatusTone::WORKING:
      return "working";
    case StatusTone::TROUBLE:
      return "trouble";
    case StatusTone::STALE:
      return "stale";
  }
  return "working";
}

// Compares raw bytes, so padding, if there is any, counts too; a difference there costs only a
// needless redraw.
bool SameDisplay(const DisplayBuffer& a, const DisplayBuffer& b) {
  return std::memcmp(&a, &b, sizeof(DisplayBuffer)) == 0;
}

// Runs one configured terminal. core_ is there only from a successful Start until Stop; without it
// the calls do nothing, except that SetImageListener keeps its listener and Fill reports
// "offline". Tick and TakeImage store a frame, and Fill makes the snapshot from that frame and the
// core's present status. The class takes no lock, so calls to one terminal must not overlap.
class CoreTerminal final : public ServerTerminal {
 public:
  CoreTerminal(TerminalConfig declared, ServerPlatform::Shared& platform)
      : declared_(std::move(declared)), platform_(platform) {}
  // The class is final, so this virtual call from the destructor runs the Stop below.
  ~CoreTerminal() override { Stop(); }

  // A second Start on a running core succeeds and changes nothing. Every failure leaves core_
  // empty, so Start can be tried again.
  Outcome Start() override {
    if (core_) return {};
    std::error_code failed;
    // A folder that already exists is no error, and with the error_code overload a file system
    // failure comes back in `failed` instead of as an exception.
    std::filesystem::create_directories(declared_.settings_folder, failed);
    if (failed) {
      return Outcome::Failed(failed, "cannot make the settings folder " +
                                         declared_.settings_folder + " (" + failed.message() +
                                         "); check the state directory's owner and mode.");
    }
    CoreSetup setup;
    setup.name = declared_.name;
    setup.settings_folder = declared_.settings_folder;
    setup.device = declared_.device;
    Result<std::unique_ptr<CoreFace>> built = BuildCore(
        setup, {platform_.openers.any, platform_.clock, platform_.reporter.Named(declared_.name)});
    if (!built.ok()) return Outcome::Failed(built.error, built.text);
    core_ = std::move(built.value);
    // The configuration's station and rate hold for this run; the setup
    // menu's other changes stay in the terminal's folder.
    core_->ModifySettings([this](SettingsRecord& record) {
      if (declared_.station) record.station_id = *declared_.station;
      // The record holds an index, not a rate: SETTINGS_RATES[1] gives 1 and any other declared
      // rate gives 0.
      if (declared_.rate) record.baud_index = *declared_.rate == SETTINGS_RATES[1] ? 1 : 0;
    });
    // A listener set before Start is attached before the worker thread runs, so it does not miss
    // the first images and status changes.
    if (listener_) Listen();
    if ((failed = core_->Start())) {
      Unlisten();
      core_.reset();
      return Outcome::Failed(failed, "cannot start the worker thread of terminal " +
                                         declared_.name + " (" + failed.message() + ").");
    }
    return {};
  }

  // The order matters: the listeners come off before the core is taken down, and the settings are
  // saved after Shutdown but before the core is destroyed, since they are written through it.
  void Stop() override {
    if (!core_) return;
    Unlisten();
    core_->Shutdown();
    core_->SaveSettings();
    core_.reset();
  }

  void Tick(std::uint8_t key) override {
    if (!core_) return;
    frame_ = core_->Tick(key);
    ticked_ = true;
  }

  // Replaces the stored frame without passing a key. Before the first Tick it does nothing, so
  // ticked_ keeps meaning that frame_ came from a Tick.
  void TakeImage() override {
    if (core_ && ticked_) frame_ = core_->ImageFrame();
  }

  void SetKeyHeld(bool held) override {
    if (core_) core_->SetKeyHeld(held);
  }

  // The listener is kept as well as attached, so a core built by a later Start gets it too.
  void SetImageListener(std::function<void()> listener) override {
    listener_ = std::move(listener);
    if (core_) Listen();
  }

  // Fills in what is known at each stage: without a core only the device and "offline", before the
  // first Tick also settings, status and counters, and after it cursor, background, dots and text.
  void Fill(TerminalSnapshot& snapshot) override {
    snapshot.device = declared_.device;
    if (!core_) {
      snapshot.state = "offline";
      return;
    }
    const SettingsRecord record = core_->SettingsNow();
    snapshot.rate = SettingsRate(record);
    snapshot.station = record.station_id;
    // One reading of the clock serves both the status line and the image rate.
    const std::uint64_t now_ms = core_->NowMs();
    const StatusFacts facts = core_->StatusNow();
    const StatusLine line = status_maker_.Make(facts, now_ms);
    snapshot.state = StateWord(facts.link);
    snapshot.connected = facts.link.link_up;
    snapshot.stale = line.tone == StatusTone::STALE;
    snapshot.status_lines = {line.port, line.state, line.traffic};
    snapshot.tone = ToneWord(line.tone);
    const LampModes lamps = core_->LampsNow();
    snapshot.red = LampStateOf(lamps.red);
    snapshot.green = LampStateOf(lamps.green);
    // LampStateOf gives the mode, such as BLINK; this tells whether the lamp was lit in the stored
    // frame, so it can change while the mode stays the same.
    snapshot.red_lit = ticked_ && frame_.red_lamp == LAMP_RED_LIT;
    snapshot.green_lit = ticked_ && frame_.green_lamp == LAMP_GREEN_LIT;

    HubCounters& counters = snapshot.counters;
    counters.images = facts.link.images;
    counters.retransmissions = facts.line.retransmissions;
    counters.time_outs = facts.line.time_outs;
    counters.crc_errors = facts.line.crc_errors;
    counters.connections = facts.link.connections;
    counters.images_per_second = ImagesPerSecond(facts, now_ms);

    if (!ticked_) return;
    const DisplayBuffer& display = frame_.display;
    // A cursor with no glyph or outside the display counts as hidden, but its line and column are
    // passed on unchanged, so check `visible` before using them.
    snapshot.cursor.visible = display.cursor_glyph != 0 && display.cursor_line < DISPLAY_LINES &&
                              display.cursor_col < DISPLAY_COLUMNS;
    snapshot.cursor.line = display.cursor_line;
    snapshot.cursor.column = display.cursor_col;
    snapshot.background = frame_.background;
    // Drawing is done only when the display or its background differs from what was last drawn;
    // otherwise dots_ and text_ from that time are used again. The background belongs to the test
    // because it is an input of the renderer.
    if (!drawn_ || frame_.background != drawn_background_ ||
        !SameDisplay(display, drawn_display_)) {
      drawn_ = true;
      drawn_display_ = display;
      drawn_background_ = frame_.background;
      DrawDots(display, frame_.background);
      text_ = core_->DisplayText();
    }
    snapshot.dots = dots_;
    snapshot.lines = text_;
  }

 private:
  void Listen() {
    core_->NewImages().SetListener(listener_);
    core_->StatusChanges().SetListener(listener_);
  }
  void Unlisten() {
    core_->NewImages().ClearListener();
    core_->StatusChanges().ClearListener();
  }

  // The dots exactly as the window's renderer sets them, blink phase and
  // all.
  void DrawDots(const DisplayBuffer& display, PixelColour background) {
    // Made at the first drawing and then used again, so a terminal that is never drawn has no
    // picture.
    if (!picture_) picture_ = std::make_unique<DisplayImage>();
    DisplayRender(*picture_, display, background);
    dots_ = DotsOfPicture(picture_->pixels);
  }

  // The rate over the last full window, renewed only when Fill calls this at least
  // IMAGE_RATE_WINDOW_MS after the last sample; in between the previous value is returned. It is 0
  // while not connected and until the first window has passed.
  double ImagesPerSecond(const StatusFacts& facts, std::uint64_t now_ms) {
    if (facts.link.state != LinkState::CONNECTED) {
      sampled_ = false;
      images_per_second_ = 0;
      return 0;
    }
    // A changed connection count starts a new sample, so that one rate does not span two
    // connections.
    if (!sampled_ || facts.link.connections != sample_connection_) {
      sampled_ = true;
      sample_connection_ = facts.link.connections;
      sample_ms_ = now_ms;
      sample_images_ = facts.link.images;
      images_per_second_ = 0;
    } else if (now_ms - sample_ms_ >= IMAGE_RATE_WINDOW_MS) {
      // Divides by the time that really passed, not by the nominal window: 20 more images in 2000
      // ms give 20 * 1000 / 2000 = 10 a second.
      images_per_second_ = static_cast<double>(facts.link.images - sample_images_) * 1000.0 /
                           static_cast<double>(now_ms - sample_ms_);
      sample_ms_ = now_ms;
      sample_images_ = facts.link.images;
    }
    return images_per_second_;
  }

  TerminalConfig declared_;
  ServerPlatform::Shared& platform_;
  std::unique_ptr<CoreFace> core_;
  std::function<void()> listener_;
  StatusLineMaker status_maker_;
  TickFrame frame_{};
  // Whether frame_ holds a real frame; until then Fill leaves the display part of the snapshot
  // alone.
  bool ticked_ = false;
  bool drawn_ = false;
  DisplayBuffer drawn_display_{};
  PixelColour drawn_background_ = 0;
  std::unique_ptr<DisplayImage> picture_;
  // One bit for each of 128 x 64 dots: 16 bytes a row, 64 rows.
  std::array<std::uint8_t, 1024> dots_{};
  std::array<std::string, 4> text_;
  bool sampled_ = false;
  std::uint32_t sample_connection_ = 0;
  std::uint64_t sample_ms_ = 0;
  std::uint64_t sample_images_ = 0;
  double images_per_second_ = 0;
};

}  // namespace

// The terminal gets its own copy of `declared` but only a reference into `platform`, which must
// therefore live longer.
std::unique_ptr<ServerTerminal> MakeServerTerminal(const TerminalConfig& declared,
                                                   ServerPlatform& platform) {
  return std::make_unique<CoreTerminal>(declared, platform.shared());
}

std::optional<std::uint8_t> ServerKeyCode(const std::string& name) {
  return PanelKeyByName(name);
}

}  // namespace kx7
