#pragma once

#include <string>

namespace korvel::platform {

// True when a top-level window of the desktop has the window class className and the title title (both
// compared exactly). On X11 the class is either part of WM_CLASS and the title is _NET_WM_NAME, else WM_NAME.
// No display, or none that answers, means no such window.
bool FindHostWindow(const std::string& className, const std::string& title);

}  // namespace korvel::platform
