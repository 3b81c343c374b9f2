#pragma once

#include <string>
#include <string_view>

namespace harvel::sim {

// What a port set to `portBaud` reads of `bytes` sent at `deviceBaud` (8N1, the line idle
// before and after): the sender's bits sampled at the receiver's bit time, a byte begun
// at each falling edge the receiver sees while it waits for a start bit.
[[nodiscard]] std::string ReadAtRate(std::string_view bytes, int deviceBaud, int portBaud);

}  // namespace harvel::sim
