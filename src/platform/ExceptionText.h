#pragma once

#include <exception>
#include <string>

namespace korvel::platform {

// The text of an error for a person. The errors of POCO (the Linux network library) carry their message, the
// server's reply for one, in displayText(), while their what() is only the name of their class.
std::string ExceptionText(const std::exception& error);

}  // namespace korvel::platform
