#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// One add-file row: a file that travels with an item and carries no version.
struct AddFileRow {
    std::string prompt;
    std::string downloadpath;
    std::string installpath;
};

// One item row with its add-file rows, in document order.
struct ItemRow {
    std::string prompt;
    std::string itemtype;
    std::string name;
    std::string version;
    std::string downloadpath;
    std::string installpath;
    std::vector<AddFileRow> file;
};

// A manifest store: the manifest row, its item rows and each item's add-file rows, with the cursors the
// update run walks them by. Text is kept whole (no field is cut to a width).
class TUpdaterDM {
public:
    TUpdaterDM() = default;
    TUpdaterDM(const TUpdaterDM&) = delete;
    TUpdaterDM& operator=(const TUpdaterDM&) = delete;

    // Replaces the whole content with the manifest in xml. False (content untouched) when the text is not
    // well-formed or its root is not "vazedorivevire".
    bool LoadXml(std::string_view xml);

    // The root's "version" attribute.
    const std::string& Version() const;

    // The item rows (ItemCDS).
    class Items {
    public:
        void First();
        void Next();
        bool Eof() const;
        // Removes the current row; the following row, or else the new last row, becomes current.
        void Delete();
        std::size_t RecordCount() const;
        // The first row whose name equals name exactly; not found: false and the cursor stays.
        bool Locate(std::string_view name);
        const ItemRow& Current() const;  // only while !Eof() or after a Locate that answered true
        const std::vector<ItemRow>& Rows() const;
        // ... implementation detail members follow
    };

    // The add-file rows of the current item (AddfilesCDS).
    class AddFiles {
    public:
        void First();
        void Next();
        bool Eof() const;
        const AddFileRow& Current() const;
    };

    Items ItemCDS;
    AddFiles AddfilesCDS;
};

}  // namespace korvel
