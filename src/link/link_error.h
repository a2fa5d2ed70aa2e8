// The link's own failure codes, as a std::error_category.
//
// Every function of the link reports through std::error_code: the link's own
// reasons in LinkCategory() (numbers 16002 to 16112, kept as the terminal has
// always counted them), a port's or the system's failure as an errno value in
// std::generic_category() (ECANCELED, std::errc::operation_canceled, after a
// shut-down or for the work a close ended). A refusal by the controller is
// LinkError::REFUSED; the controller's own code travels with it in the data.
//
// Threading: constants and a category without state: safe from any thread.
#pragma once

#include <cstdint>
#include <system_error>

#include "base/report.h"

namespace kx7 {

enum class LinkError : std::int32_t {
  BLOCK_NOT_FOUND = 16002,
  BAD_ITEM = 16003,
  NO_BUFFER = 16004,
  NO_LENGTH = 16005,
  BAD_LENGTH = 16006,
  BAD_MODE = 16007,
  BAD_ADDRESS = 16008,
  NO_INTERFACE = 16009,
  NO_PORT_VARIABLE = 16010,
  NO_MEMORY = 16011,
  NO_CACHE_MEMORY = 16012,
  // A station number above 8 (stations are 0 to 8): refused before any frame.
  BAD_STATION = 16014,
  // The open found a controller of a 4800-baud type (type word 0x30nn)
  // answering at another rate; it cannot be told to change to 4800.
  RATE_CONFLICT = 16015,
  BAD_PARAMETER_BLOCK = 16022,
  LOCK_TIMEOUT = 16030,
  SHORT_WRITE = 16032,
  NO_REPLY = 16110,
  REFUSED = 16111,
  BAD_REPLY = 16112,
};

const std::error_category& LinkCategory();
std::error_code make_error_code(LinkError error);

}  // namespace kx7

template <>
struct std::is_error_code_enum<kx7::LinkError> : std::true_type {};
