#pragma once
// The system's own words for what went wrong, for the diagnostic log and the output pane.
#include <string>

namespace kivo::os {

// The system's message for an error code of its own (errno, or an std::error_code's value).
std::string errorText(int code);
// The same for the calling thread's last error.
std::string lastErrorText();

} // namespace kivo::os
