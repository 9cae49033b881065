#include "model/UpdaterDM.h"

#include <pugixml.hpp>

#include <algorithm>
#include <bit>
#include <exception>
#include <functional>

#include "model/ManifestReader.h"

namespace korvel {

// What the rows view: the parsed document, whose strings stay where the parser put them, and the text that
// the reader joined.
struct TUpdaterDM::Text {
    pugi::xml_document document;
    std::list<std::string> joined;
};

namespace {

constexpr std::string_view kRootName = "vazedorivevire";
// Text that opens an element is kept in the element itself: the common element holds one run of text and
// is then a single node, which halves the nodes the parser makes and the reader walks.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_embed_pcdata;

const ItemRow& EmptyItemRow() {
    static const ItemRow row;
    return row;
}

const AddFileRow& EmptyAddFileRow() {
    static const AddFileRow row;
    return row;
}

std::size_t NameHash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

// The document's single element, or a null node when there is none or more than one.
pugi::xml_node DocumentElement(const pugi::xml_document& document) {
    pugi::xml_node root;
    for (pugi::xml_node node = document.first_child(); node; node = node.next_sibling()) {
        if (node.type() == pugi::node_element) {
            if (root) {
                return {};
            }
            root = node;
        }
    }
    return root;
}

}  // namespace

TUpdaterDM::TUpdaterDM() : AddfilesCDS(ItemCDS) {
    ItemCDS.detail_ = &AddfilesCDS;
}

TUpdaterDM::~TUpdaterDM() = default;

bool TUpdaterDM::LoadXml(std::string_view xml) {
    try {
        auto text = std::make_unique<Text>();
        if (!text->document.load_buffer(xml.data(), xml.size(), kParseOptions, pugi::encoding_utf8)) {
            return false;
        }
        const pugi::xml_node root = DocumentElement(text->document);
        if (!root || root.name() != kRootName) {
            return false;
        }
        ManifestRows rows = ReadManifestRows(root);
        auto index = Items::BuildIndex(rows.items);
        text->joined.swap(rows.joined);
        // Nothing below throws: the store changes all at once or not at all.
        ItemCDS.Replace(rows.items, rows.addFiles, index);
        version_ = root.attribute("version").value();
        text_.swap(text);
        return true;
    } catch (const std::exception&) {
        // Out of memory on a huge text: the store keeps what it held.
        return false;
    }
}

std::string_view TUpdaterDM::Version() const {
    return version_;
}

// --- item rows -------------------------------------------------------------------------------------------

std::vector<TUpdaterDM::Items::IndexSlot> TUpdaterDM::Items::BuildIndex(const std::vector<ItemRow>& rows) {
    std::vector<IndexSlot> index;
    if (rows.empty()) {
        return index;
    }
    index.resize(std::bit_ceil(rows.size() * 2));
    const std::size_t mask = index.size() - 1;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        const std::size_t hash = NameHash(rows[row].name);
        std::size_t slot = hash & mask;
        while (index[slot].row != kFree) {
            slot = (slot + 1) & mask;
        }
        index[slot] = {hash, row};
    }
    return index;
}

void TUpdaterDM::Items::Replace(std::vector<ItemRow>& rows, std::vector<AddFileRow>& addFiles,
                                std::vector<IndexSlot>& index) noexcept {
    // Swapping vectors keeps their elements where they are, so the rows' add-file runs stay valid.
    rows_.swap(rows);
    addFiles_.swap(addFiles);
    nameIndex_.swap(index);
    First();
}

void TUpdaterDM::Items::MoveTo(std::size_t row) {
    current_ = row;
    eof_ = false;
    detail_->First();
}

void TUpdaterDM::Items::First() {
    if (rows_.empty()) {
        current_ = 0;
        eof_ = true;
        detail_->First();
        return;
    }
    MoveTo(0);
}

void TUpdaterDM::Items::Next() {
    if (eof_) {
        return;
    }
    if (current_ + 1 < rows_.size()) {
        MoveTo(current_ + 1);
    } else {
        eof_ = true;  // stays on the last row
    }
}

bool TUpdaterDM::Items::Eof() const {
    return eof_;
}

void TUpdaterDM::Items::Delete() {
    if (rows_.empty()) {
        return;
    }
    const auto removed = current_;
    const std::size_t mask = nameIndex_.size() - 1;
    std::size_t slot = NameHash(rows_[removed].name) & mask;
    while (nameIndex_[slot].row != removed) {
        slot = (slot + 1) & mask;
    }
    nameIndex_[slot].row = kDeleted;
    // Rows after the removed one move up by one.
    for (auto& other : nameIndex_) {
        if (other.row > removed && other.row < kDeleted) {
            --other.row;
        }
    }
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(removed));
    if (rows_.empty()) {
        First();
    } else {
        MoveTo(std::min(removed, rows_.size() - 1));
    }
}

std::size_t TUpdaterDM::Items::RecordCount() const {
    return rows_.size();
}

bool TUpdaterDM::Items::Locate(std::string_view name) {
    if (nameIndex_.empty()) {
        return false;
    }
    const std::size_t hash = NameHash(name);
    const std::size_t mask = nameIndex_.size() - 1;
    for (std::size_t slot = hash & mask; nameIndex_[slot].row != kFree; slot = (slot + 1) & mask) {
        const IndexSlot& entry = nameIndex_[slot];
        if (entry.hash == hash && entry.row != kDeleted && rows_[entry.row].name == name) {
            MoveTo(entry.row);
            return true;
        }
    }
    return false;
}

const ItemRow& TUpdaterDM::Items::Current() const {
    return rows_.empty() ? EmptyItemRow() : rows_[current_];
}

const std::vector<ItemRow>& TUpdaterDM::Items::Rows() const {
    return rows_;
}

// --- add-file rows of the current item -------------------------------------------------------------------

std::span<const AddFileRow> TUpdaterDM::AddFiles::Rows() const {
    return master_.Current().file;
}

void TUpdaterDM::AddFiles::First() {
    current_ = 0;
    eof_ = Rows().empty();
}

void TUpdaterDM::AddFiles::Next() {
    if (eof_) {
        return;
    }
    if (current_ + 1 < Rows().size()) {
        ++current_;
    } else {
        eof_ = true;
    }
}

bool TUpdaterDM::AddFiles::Eof() const {
    return eof_;
}

std::size_t TUpdaterDM::AddFiles::RecordCount() const {
    return Rows().size();
}

const AddFileRow& TUpdaterDM::AddFiles::Current() const {
    const auto rows = Rows();
    return rows.empty() ? EmptyAddFileRow() : rows[current_];
}

}  // namespace korvel
