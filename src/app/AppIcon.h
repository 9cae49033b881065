#pragma once

#include <QIcon>

namespace korvel {

// The application icon in its three sizes (48, 32 and 16 pixels), from the program's resources.
QIcon ApplicationIcon();

}  // namespace korvel
