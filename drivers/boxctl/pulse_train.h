// The switch box's selection protocol on RTS.
#pragma once

#include "serial/port.h"

#include <functional>
#include <string>

namespace boxctl {

using LogLine = std::function<void(const std::string&)>;

// Sends the start pulse and `pulses` pulses, up to five times until one train keeps to the
// timing limits; after five failed attempts RTS is toggled quickly (the box's reset) and false
// is returned. Every wait goes through the timing clock.
bool send_pulse_train(serial::Port& port, int pulses, const LogLine& log);

} // namespace boxctl
