#pragma once

#include <QString>
#include <string>

namespace korvel {

// The runs keep text as 8-bit bytes in the system's code page; the window converts only here, at its edge.
inline QString ToQString(const std::string& text) {
    return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToStdString(const QString& text) {
    return text.toLocal8Bit().toStdString();
}

}  // namespace korvel
