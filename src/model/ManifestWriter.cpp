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

}  // namespace

std::string ManifestDocument(std::string_view itemTexts) {
    return Concat({"<?xml version=\"1.0\" standalone=\"yes\"?>\r<vazedorivevire version=\"1.0\">\r<items>",
                   itemTexts, "\r</items>\r</vazedorivevire>"});
}

std::string InstalledItemXml(std::string_view itemType, std::string_view name, std::string_view version,
                             std::string_view installPath) {
    return Concat({"\r  <item itemtype=\"", HtmlEncode(itemType), "\" name=\"", HtmlEncode(name),
                   "\" version=\"", HtmlEncode(version), "\"><installpath>", HtmlEncode(installPath),
                   "</installpath></item>"});
}

std::string ServerItemXml(std::string_view itemType, std::string_view name, std::string_view version,
                          std::string_view installPath, std::string_view baseUrl,
                          std::string_view downloadRelative, std::string_view addFilesXml) {
    return Concat({"\r  <item itemtype=\"", HtmlEncode(itemType), "\" name=\"", HtmlEncode(name),
                   "\" version=\"", HtmlEncode(version), "\"><installpath>", HtmlEncode(installPath),
                   "</installpath><downloadpath>", HtmlEncode(baseUrl), HtmlEncode(downloadRelative),
                   "</downloadpath>\r", addFilesXml, "</item>"});
}

std::string AddFilesXml(std::string_view fileTexts) {
    return Concat({"    <addfiles>", fileTexts, "\r    </addfiles>"});
}

std::string AddFileXml(std::string_view prompt, std::string_view baseUrl, std::string_view downloadRelative,
                       std::string_view installPath) {
    return Concat({"\r      <file", PromptAttribute(prompt), "><downloadpath>", HtmlEncode(baseUrl),
                   HtmlEncode(downloadRelative), ".zlib</downloadpath><installpath>", HtmlEncode(installPath),
                   "</installpath></file>"});
}

std::string PromptAttribute(std::string_view prompt) {
    if (prompt.empty()) {
        return {};
    }
    return Concat({" prompt=\"", HtmlEncode(prompt), "\""});
}

}  // namespace korvel
