// Faults the virtual controller can put on the line for testing: corrupted
// replies, lost bytes, and (counted by the server) silence and a closed line.
//
// Every decision comes from a small generator (splitmix64) seeded by the
// user, one stream per direction, so a run with the same seed and the same
// traffic makes the same faults. Shares are in parts per million, so a share
// such as 0.5 % is exact.
//
// Threading: plain records and free functions; one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kx7 {

inline constexpr std::uint32_t FAULT_PPM_ALL = 1000000;

struct FaultConfig {
  std::uint32_t corrupt_ppm = 0;    // share of replies with one byte corrupted
  std::uint32_t drop_ppm = 0;       // share of bytes lost, both ways
  std::uint32_t silent_after = 0;   // > 0: go silent after this many replies
  std::uint32_t silent_for_ms = 0;  // how long; 0 with silent_after: for good
  std::uint32_t close_after = 0;    // > 0: close the line after this many replies
  std::uint64_t seed = 0;
};

struct FaultRng {
  std::uint64_t state = 0;
};

std::uint64_t FaultRngNext(FaultRng& rng);
// True with a chance of ppm in a million.
bool FaultRngChance(FaultRng& rng, std::uint32_t ppm);

struct FaultInjector {
  FaultConfig config;
  FaultRng to_terminal;    // decisions on replies
  FaultRng to_controller;  // decisions on the bytes the terminal sends
};

void FaultInit(FaultInjector& faults, const FaultConfig& config);

// What was done to one reply.
struct ReplyFaults {
  bool corrupted = false;
  std::size_t corrupted_at = 0;  // index of the byte, before any byte was lost
  std::uint8_t corrupted_mask = 0;
  std::size_t lost = 0;
};

// Corrupts one byte of the reply (a flipped bit) and loses bytes, in place.
ReplyFaults FaultReply(FaultInjector& faults, std::vector<std::uint8_t>* wire);
// Loses bytes the terminal sent, in place; returns how many.
std::size_t FaultIncoming(FaultInjector& faults, std::vector<std::uint8_t>* bytes);

}  // namespace kx7
