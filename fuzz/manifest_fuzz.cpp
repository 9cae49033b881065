// Manifest text from anywhere: the store either loads it whole, with cursors that agree with its rows, or
// refuses it and keeps what it held. The prompt decoding and the version comparison take the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/HtmlEntities.h"
#include "model/ManifestWriter.h"
#include "model/UpdaterDM.h"
#include "model/VersionCompare.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Locate finds the first row of every name.
void CheckIndex(korvel::TUpdaterDM::Items& items) {
    const auto rows = items.Rows();
    for (const auto& row : rows) {
        Check(items.Locate(row.name));
        const auto first = std::find_if(rows.begin(), rows.end(),
                                        [&](const korvel::ItemRow& r) { return r.name == row.name; });
        Check(&items.Current() == &*first);
    }
}

void CheckLoadedStore(korvel::TUpdaterDM& store) {
    auto& items = store.ItemCDS;
    std::size_t walked = 0;
    for (items.First(); !items.Eof(); items.Next()) {
        const korvel::ItemRow& row = items.Current();
        std::size_t files = 0;
        for (store.AddfilesCDS.First(); !store.AddfilesCDS.Eof(); store.AddfilesCDS.Next()) {
            Check(&store.AddfilesCDS.Current() == &row.file[files]);
            ++files;
        }
        Check(files == row.file.size());
        ++walked;
    }
    Check(walked == items.RecordCount());
    CheckIndex(items);
    // The version check's walk: keep one, drop the next.
    bool keep = false;
    for (items.First(); !items.Eof(); keep = !keep) {
        if (keep) {
            items.Next();
        } else {
            items.Delete();
        }
    }
    CheckIndex(items);
    while (items.RecordCount() > 0) {
        items.Delete();
        if (items.RecordCount() < 32) {
            CheckIndex(items);
        }
    }
    Check(items.Eof());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    korvel::TUpdaterDM store;
    const std::string known = korvel::ManifestDocument(
        korvel::InstalledItemXml("common", "corelib.bpl", "1.0.0.0", "/opt/korvel/corelib.bpl"));
    Check(store.LoadXml(known));
    if (store.LoadXml(text)) {
        CheckLoadedStore(store);
    } else {
        Check(store.ItemCDS.RecordCount() == 1 && store.ItemCDS.Current().name == "corelib.bpl");
    }

    Check(korvel::HtmlDecode(korvel::HtmlEncode(text)) == text);
    (void)korvel::HtmlDecode(text);

    const auto split = text.find('\n');
    const std::string_view a = text.substr(0, split);
    const std::string_view b = split == std::string_view::npos ? std::string_view() : text.substr(split + 1);
    Check(korvel::CompareVersions(a, b) == -korvel::CompareVersions(b, a));
    return 0;
}
