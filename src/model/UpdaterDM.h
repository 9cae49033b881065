#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "model/ManifestRows.h"

namespace korvel {

// A manifest store: the manifest row, its item rows and each item's add-file rows, with the cursors the
// update run walks them by. Text is kept whole (no field is cut to a width).
class TUpdaterDM {
  public:
    TUpdaterDM();
    ~TUpdaterDM();
    TUpdaterDM(const TUpdaterDM&) = delete;
    TUpdaterDM& operator=(const TUpdaterDM&) = delete;

    // Replaces the whole content with the manifest in xml. False (content untouched) when the text is not
    // well-formed or its root is not "vazedorivevire".
    bool LoadXml(std::string_view xml);

    // The root's "version" attribute.
    std::string_view Version() const;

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
        // happens on an empty table. Constant time: the version check deletes every row of a large store.
        void Delete();
        std::size_t RecordCount() const;
        // The first row whose name equals name exactly; not found: false and the cursor stays.
        bool Locate(std::string_view name);
        // The row the cursor stands on (also the last row once Next has passed it); on an empty table a row
        // of empty fields.
        const ItemRow& Current() const;

        // The rows that are left, in order, for looking at all of them without moving the cursor; a range and
        // its iterators hold until the next Delete or load.
        class RowRange {
          public:
            class Iterator {
              public:
                using iterator_category = std::forward_iterator_tag;
                using value_type = ItemRow;
                using difference_type = std::ptrdiff_t;
                using pointer = const ItemRow*;
                using reference = const ItemRow&;

                Iterator() = default;
                reference operator*() const { return items_->rows_[row_]; }
                pointer operator->() const { return &items_->rows_[row_]; }
                Iterator& operator++() {
                    row_ = items_->links_[row_].next;
                    return *this;
                }
                Iterator operator++(int) {
                    Iterator before = *this;
                    ++*this;
                    return before;
                }
                bool operator==(const Iterator& other) const { return row_ == other.row_; }

              private:
                friend class RowRange;
                Iterator(const Items* items, std::size_t row) : items_(items), row_(row) {}
                const Items* items_ = nullptr;
                std::size_t row_ = kNone;
            };

            Iterator begin() const { return {items_, items_->first_}; }
            Iterator end() const { return {items_, kNone}; }
            std::size_t size() const { return items_->count_; }
            bool empty() const { return items_->count_ == 0; }

          private:
            friend class Items;
            explicit RowRange(const Items* items) : items_(items) {}
            const Items* items_;
        };
        RowRange Rows() const;

      private:
        friend class TUpdaterDM;
        friend class AddFiles;
        Items() = default;

        // Locate runs once per installed item over the whole server store: an open-addressing table of
        // (name hash, row), filled in row order and probed linearly, so that the first match along a probe
        // is the first such row. A deleted row leaves its slot taken so that later probes still pass it.
        struct IndexSlot {
            std::size_t hash = 0;
            std::size_t row = kNone;
        };
        // A deleted row stays where it is until the next load and is only unlinked from its neighbours, so
        // that no row and no index slot ever moves.
        struct Link {
            std::size_t previous = kNone;
            std::size_t next = kNone;
        };
        static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
        static constexpr std::size_t kDeleted = kNone - 1;

        void Replace(std::vector<ItemRow>& rows, std::vector<AddFileRow>& addFiles,
                     std::vector<IndexSlot>& index, std::vector<Link>& links) noexcept;
        static std::vector<IndexSlot> BuildIndex(const std::vector<ItemRow>& rows);
        static std::vector<Link> BuildLinks(std::size_t rows);
        void MoveTo(std::size_t row);

        AddFiles* detail_ = nullptr;        // the add-file cursor that follows this one
        std::vector<ItemRow> rows_;         // every row loaded, deleted ones included
        std::vector<AddFileRow> addFiles_;  // every item's add-files, each item's in one run
        std::vector<IndexSlot> nameIndex_;  // a power of two in size, at least twice the rows, or empty
        std::vector<Link> links_;           // the rows that are left, in document order
        std::size_t first_ = kNone;         // the first row left
        std::size_t count_ = 0;             // the rows left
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

        std::span<const AddFileRow> Rows() const;

        const Items& master_;
        std::size_t current_ = 0;
        bool eof_ = true;
    };

    Items ItemCDS;
    AddFiles AddfilesCDS;

  private:
    struct Text;
    std::unique_ptr<Text> text_;  // the parsed document and the text joined from several of its nodes
    std::string_view version_;
};

}  // namespace korvel
