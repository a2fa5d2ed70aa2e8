// The telnet reader of a network line: whatever a device server sends, cut
// into reads at the places the input chooses, through the RFC 2217 state
// machine. It must never crash or grow without bound, every data byte must
// come out once and in order, and the same bytes fed in one piece or in many
// must give the same data and the same answers.
//
// Input: a cut byte (each bit says whether the stream is cut after the next
// byte, cycling), then the server's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "port/telnet_com_port.h"

namespace {

// The one place that follows the telnet machine's API.
struct Reader {
  kx7::TelnetComPort machine;
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> reply;

  void Feed(const std::uint8_t* bytes, std::size_t n) { machine.Receive(bytes, n, &data, &reply); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t cuts = input[0];
  const std::uint8_t* stream = input + 1;
  const std::size_t length = size - 1;

  Reader whole;
  whole.Feed(stream, length);

  Reader pieces;
  std::size_t start = 0;
  for (std::size_t i = 0; i < length; ++i) {
    if (((cuts >> (i % 8)) & 1U) != 0 || i + 1 == length) {
      pieces.Feed(stream + start, i + 1 - start);
      start = i + 1;
    }
  }
  // Where the stream is cut must not matter.
  if (whole.data != pieces.data || whole.reply != pieces.reply) std::abort();
  // Data never comes out longer than what went in.
  if (whole.data.size() > length) std::abort();

  // What goes out doubles every 0xFF and reads back as it was.
  std::vector<std::uint8_t> wire;
  kx7::TelnetComPort::AppendData(stream, length, &wire);
  Reader echo;
  echo.Feed(wire.data(), wire.size());
  if (echo.data != std::vector<std::uint8_t>(stream, stream + length)) std::abort();
  return 0;
}
