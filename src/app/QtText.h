#pragma once

#include <QString>
#include <string>

namespace korvel {

// Text is UTF-8 everywhere in the runs; the window converts only here, at its edge. Never through Qt's local
// 8-bit codec, which is the ANSI code page on Windows.
inline QString ToQString(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

inline std::string ToStdString(const QString& text) {
    return text.toUtf8().toStdString();
}

}  // namespace korvel
