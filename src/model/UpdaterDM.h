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
    TUpdaterDM();
    TUpdaterDM(const TUpdaterDM&) = delete;
    TUpdaterDM& operator=(const TUpdaterDM&) = delete;

    // Replaces the whole content with the manifest in xml. False (content untouched) when the text is not
    // well-formed or its root is not "vazedorivevire".
    bool LoadXml(std::string_view xml);

    // The root's "version" attribute.
    const std::string& Version() const;

    class AddFiles;

    // The item rows (ItemCDS).
    class Items {
      public:
        Items(const Items&) = delete;
        Items& operator=(const Items&) = delete;

        void First();
        void Next();
        bool Eof() const;
        // Removes the current row; the following row, or else the new last row, becomes current. Nothing
        // happens on an empty table.
        void Delete();
        std::size_t RecordCount() const;
        // The first row whose name equals name exactly; not found: false and the cursor stays.
        bool Locate(std::string_view name);
        // The row the cursor stands on (also the last row once Next has passed it); on an empty table a row
        // of empty fields.
        const ItemRow& Current() const;
        const std::vector<ItemRow>& Rows() const;

      private:
        friend class TUpdaterDM;
        friend class AddFiles;
        Items() = default;

        void Replace(std::vector<ItemRow> rows);
        void MoveTo(std::size_t row);

        AddFiles* detail_ = nullptr;  // the add-file cursor that follows this one
        std::vector<ItemRow> rows_;
        // (hash of the name, row) of every row, sorted: Locate runs once per installed item over the whole
        // server store, and a flat index costs a load no allocation per row.
        struct IndexEntry {
            std::size_t hash;
            std::size_t row;
            auto operator<=>(const IndexEntry&) const = default;
        };
        std::vector<IndexEntry> nameIndex_;
        std::size_t current_ = 0;
        bool eof_ = true;
    };

    // The add-file rows of the current item (AddfilesCDS); moving the item cursor puts this cursor on the
    // first add-file of the new current item.
    class AddFiles {
      public:
        AddFiles(const AddFiles&) = delete;
        AddFiles& operator=(const AddFiles&) = delete;

        void First();
        void Next();
        bool Eof() const;
        std::size_t RecordCount() const;
        // The row the cursor stands on; with no add-files a row of empty fields.
        const AddFileRow& Current() const;

      private:
        friend class TUpdaterDM;
        friend class Items;
        explicit AddFiles(const Items& master) : master_(master) {}

        const std::vector<AddFileRow>& Rows() const;

        const Items& master_;
        std::size_t current_ = 0;
        bool eof_ = true;
    };

    Items ItemCDS;
    AddFiles AddfilesCDS;

  private:
    std::string version_;
};

}  // namespace korvel
