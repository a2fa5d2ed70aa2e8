// The settings file under kill -9: a child saves in a loop and is killed at
// random moments; the file then always holds the record of the last save that
// finished or of the one that was under way, never anything else.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "settings/settings.h"
#include "settings/settings_internal.h"
#include "settings/settings_sandbox.h"

namespace kx7 {
namespace {

using test::Bytes;
using test::DefaultRecord;
using test::Image;
using test::StoredPlaintext;
using test::WithCrc;

// Bounded so that the test takes a few seconds.
constexpr int KILLS = 150;
constexpr int LONGEST_LIFE_US = 20000;

// The record of save number `n`: the number in the build word.
Bytes ImageOfSave(std::uint32_t n) {
  SettingsRecord record = DefaultRecord();
  record.os_build = static_cast<std::uint16_t>(n);
  return Image(WithCrc(record));
}

// Saves records first, first + 1, ... for ever, announcing each number on
// `announce` before its save starts.
[[noreturn]] void SaveForEver(Settings& settings, int announce, std::uint32_t first) {
  for (std::uint32_t n = first;; ++n) {
    if (::write(announce, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) ::_exit(2);
    settings.Modify(
        [n](SettingsRecord& record) { record.os_build = static_cast<std::uint16_t>(n); });
    SettingsRequest(settings, SETTINGS_SAVE);
  }
}

TEST(SettingsDurabilityTest, AKilledSaveLeavesTheOldOrTheNewRecord) {
  test::SettingsSandbox sandbox;
  Settings settings(sandbox.ConfigFolder());
  settings.Modify([](SettingsRecord& record) { record.os_build = 0; });
  ASSERT_EQ(SettingsRequest(settings, SETTINGS_OPEN), 0);
  ASSERT_EQ(SettingsRequest(settings, SETTINGS_SAVE), 0);
  ASSERT_EQ(StoredPlaintext(sandbox.ConfigFile()), ImageOfSave(0));

  std::mt19937 random(20240615);
  std::uniform_int_distribution<int> life_us(0, LONGEST_LIFE_US);
  std::uint32_t finished = 0;  // the last save known to be complete
  int kept_old = 0;
  for (int kill = 0; kill < KILLS; ++kill) {
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      SaveForEver(settings, pipe_ends[1], finished + 1);
    }
    ::close(pipe_ends[1]);
    std::uint32_t announced = finished;
    // Wait for the first announcement, then let the child live a while.
    ASSERT_EQ(::read(pipe_ends[0], &announced, sizeof announced),
              static_cast<ssize_t>(sizeof announced));
    std::this_thread::sleep_for(std::chrono::microseconds(life_us(random)));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child ended on its own: " << status;
    for (std::uint32_t n = 0; ::read(pipe_ends[0], &n, sizeof n) == sizeof n;) announced = n;
    ::close(pipe_ends[0]);

    // Save `announced` was under way; every one before it had finished.
    const Bytes stored = StoredPlaintext(sandbox.ConfigFile());
    if (stored == ImageOfSave(announced)) {
      finished = announced;
    } else {
      ASSERT_EQ(stored, ImageOfSave(announced - 1))
          << "after kill " << kill << " the file holds neither save " << announced - 1
          << " nor save " << announced;
      finished = announced - 1;
      ++kept_old;
    }
  }
  // Some kills did land before a save was through.
  EXPECT_GT(kept_old, 0);
  RecordProperty("kills", KILLS);
  RecordProperty("kept_old", kept_old);
}

}  // namespace
}  // namespace kx7
