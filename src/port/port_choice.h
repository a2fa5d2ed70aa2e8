// The device a user names for one run, on a command line: a device path, a
// COMn name, or a network target (port_target.h).
//
// A COMn name stands for that port's mapping in ports.conf (port_names.h) and
// is looked up again at every open, so an edit of ports.conf counts at the
// next connection attempt as it does for the stored port. A device path is
// taken as it is (a pseudo-terminal works as well as /dev/serial/by-id/...);
// whether it exists is the open's business, so a device that is plugged in
// later is still found. A network target must parse.
//
// It opens nothing. Threading: plain functions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace kx7 {

class PortNames;

// The port number of a COMn name ("COM3", "com12", "COM3:"), or 0 for a text
// that is not one.
long ComNumberOfName(std::string_view text);

// What the run uses ("COM3" for a COMn name, the path or target as given
// otherwise), or EINVAL with the text (one sentence, without the program's
// name) saying what is wrong and what a good one looks like.
Result<std::string> ParsePortChoice(std::string_view text);

// A front end's command line taking this run's device (the DEVICE argument
// or --port): `*port` set from `value`, or EINVAL with the words. `how`
// names the option for the message ("--port"); empty for the argument
// itself. A second device is refused.
Outcome TakeDeviceChoice(std::string* port, std::string_view how, std::string_view value);

// A front end's --rate: `*rate` set to the one of `allowed` that `value`
// names, or EINVAL with the words. The terminal's rates are the rate
// plan's, which this layer does not see: the front end hands them in
// (wire/rates.h: BAUD_TABLE).
Outcome TakeRunRate(std::int32_t* rate, std::string_view how, std::string_view value,
                    std::span<const std::int32_t> allowed);

// The device or target to open for a choice: a COMn name's mapping at this
// moment, anything else as it is.
std::string ResolvePortChoice(const std::string& choice, const PortNames& names);

}  // namespace kx7
