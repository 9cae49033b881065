#include "model/ManifestWriter.h"

#include <initializer_list>

namespace korvel {

namespace {

// Joins literal template pieces and values; values arrive already escaped where they must be.
std::string Concat(std::initializer_list<std::string_view> parts) {
    std::size_t size = 0;
    for (auto part : parts) {
        size += part.size();
    }
    std::string text;
    text.reserve(size);
    for (auto part : parts) {
        text.append(part);
    }
    return text;
}

// A value as markup: the markup characters as entities (HtmlEncode), and tab, line feed and carriage return
// as character references. A reader turns a literal one into a space or a line feed; a reference it gives
// back as it was.
std::string Escape(std::string_view value) {
    std::string text = HtmlEncode(value);
    if (text.find_first_of("\t\n\r") == std::string::npos) {
        return text;
    }
    std::string escaped;
    escaped.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '\t':
                escaped += "&#9;";
                break;
            case '\n':
                escaped += "&#10;";
                break;
            case '\r':
                escaped += "&#13;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

// The escaped text of an element. A reader drops text that is nothing but blanks between tags, so a value of
// spaces only begins with a reference to its first space.
std::string ElementText(std::string escaped) {
    if (!escaped.empty() && escaped.find_first_not_of(' ') == std::string::npos) {
        escaped.replace(0, 1, "&#32;");
    }
    return escaped;
}

}  // namespace

std::string ManifestDocument(std::string_view itemTexts) {
    return Concat({"<?xml version=\"1.0\" standalone=\"yes\"?>\r<vazedorivevire version=\"1.0\">\r<items>",
                   itemTexts, "\r</items>\r</vazedorivevire>"});
}

std::string InstalledItemXml(std::string_view itemType, std::string_view name, std::string_view version,
                             std::string_view installPath) {
    return Concat({"\r  <item itemtype=\"", Escape(itemType), "\" name=\"", Escape(name), "\" version=\"",
                   Escape(version), "\"><installpath>", ElementText(Escape(installPath)),
                   "</installpath></item>"});
}

std::string ServerItemXml(std::string_view itemType, std::string_view name, std::string_view version,
                          std::string_view installPath, std::string_view baseUrl,
                          std::string_view downloadRelative, std::string_view addFilesXml) {
    return Concat({"\r  <item itemtype=\"", Escape(itemType), "\" name=\"", Escape(name), "\" version=\"",
                   Escape(version), "\"><installpath>", ElementText(Escape(installPath)),
                   "</installpath><downloadpath>", ElementText(Escape(baseUrl) + Escape(downloadRelative)),
                   "</downloadpath>\r", addFilesXml, "</item>"});
}

std::string AddFilesXml(std::string_view fileTexts) {
    return Concat({"    <addfiles>", fileTexts, "\r    </addfiles>"});
}

std::string AddFileXml(std::string_view prompt, std::string_view baseUrl, std::string_view downloadRelative,
                       std::string_view installPath) {
    return Concat({"\r      <file", PromptAttribute(prompt), "><downloadpath>", Escape(baseUrl),
                   Escape(downloadRelative), ".zlib</downloadpath><installpath>",
                   ElementText(Escape(installPath)), "</installpath></file>"});
}

std::string PromptAttribute(std::string_view prompt) {
    if (prompt.empty()) {
        return {};
    }
    return Concat({" prompt=\"", Escape(prompt), "\""});
}

}  // namespace korvel
