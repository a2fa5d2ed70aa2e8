// The link's own failure codes, as a std::error_category.
//
// Every function of the link reports through std::error_code: the link's own
// reasons in LinkCategory() (numbers 16002 to 16112, kept as the terminal has
// always counted them), a port's or the system's failure as an errno value in
// std::generic_category() (ECANCELED, std::errc::operation_canceled, after a
// shut-down or for the work a close ended). A refusal by the controller is
// LinkError::refused; the controller's own code travels with it in the data.
//
// Threading: constants and a category without state: safe from any thread.
#pragma once

#include <cstdint>
#include <system_error>

namespace kx7 {

enum class LinkError : std::int32_t {
  block_not_found = 16002,
  bad_item = 16003,
  no_buffer = 16004,
  no_length = 16005,
  bad_length = 16006,
  bad_mode = 16007,
  bad_address = 16008,
  no_interface = 16009,
  no_port_variable = 16010,
  no_memory = 16011,
  no_cache_memory = 16012,
  bad_magic = 16013,
  // A station number above 8 (stations are 0 to 8): refused before any frame.
  bad_station = 16014,
  // The open found a controller of a 4800-baud type (type word 0x30nn)
  // answering at another rate; it cannot be told to change to 4800.
  rate_conflict = 16015,
  bad_parameter_block = 16022,
  lock_timeout = 16030,
  no_lock = 16031,
  short_write = 16032,
  no_reply = 16110,
  refused = 16111,
  bad_reply = 16112,
};

const std::error_category& LinkCategory();
std::error_code make_error_code(LinkError error);

// A port's or the system's errno value (0: no error).
std::error_code ErrnoCode(int error);

// The number a code carried before the link spoke std::error_code: 0, the
// link's 16xxx value, or the errno value. For the thin boundary (vora_com.h).
std::int32_t LegacyResult(std::error_code error);

}  // namespace kx7

template <>
struct std::is_error_code_enum<kx7::LinkError> : std::true_type {};
