/*
 * Reports whether a top-level window exists with exactly this class name and title.
 */
#include "platform/HostWindow.h"

#include <windows.h>

#include "platform/win32/WideText.h"

namespace korvel::platform {

bool FindHostWindow(const std::string& className, const std::string& title) {
    return ::FindWindowW(win32::Widen(className).c_str(), win32::Widen(title).c_str()) != nullptr;
}

}  // namespace korvel::platform
