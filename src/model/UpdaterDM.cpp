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

// XML allows no NUL character, neither as a byte nor as a character reference. The parser would take either
// and cut the value short there, so that "{app}\\x&#0;.bpl" read as "{app}\\x".
bool HoldsNulCharacter(std::string_view xml) {
    if (xml.find('\0') != std::string_view::npos) {
        return true;
    }
    for (std::size_t at = xml.find("&#"); at != std::string_view::npos; at = xml.find("&#", at + 2)) {
        std::size_t digit = at + 2;
        const bool hex = digit < xml.size() && (xml[digit] == 'x' || xml[digit] == 'X');
        digit += hex ? 1 : 0;
        const std::size_t first = digit;
        while (digit < xml.size() && xml[digit] == '0') {
            ++digit;
        }
        if (digit > first && digit < xml.size() && xml[digit] == ';') {
            return true;
        }
    }
    return false;
}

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
    if (HoldsNulCharacter(xml)) {
        return false;
    }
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
        auto links = Items::BuildLinks(rows.items.size());
        text->joined.swap(rows.joined);
        // Nothing below throws: the store changes all at once or not at all.
        ItemCDS.Replace(rows.items, rows.addFiles, index, links);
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
        while (index[slot].row != kNone) {
            slot = (slot + 1) & mask;
        }
        index[slot] = {hash, row};
    }
    return index;
}

std::vector<TUpdaterDM::Items::Link> TUpdaterDM::Items::BuildLinks(std::size_t rows) {
    std::vector<Link> links(rows);
    for (std::size_t row = 0; row < rows; ++row) {
        links[row].previous = row == 0 ? kNone : row - 1;
        links[row].next = row + 1 == rows ? kNone : row + 1;
    }
    return links;
}

void TUpdaterDM::Items::Replace(std::vector<ItemRow>& rows, std::vector<AddFileRow>& addFiles,
                                std::vector<IndexSlot>& index, std::vector<Link>& links) noexcept {
    // Swapping vectors keeps their elements where they are, so the rows' add-file runs stay valid.
    rows_.swap(rows);
    addFiles_.swap(addFiles);
    nameIndex_.swap(index);
    links_.swap(links);
    count_ = rows_.size();
    first_ = rows_.empty() ? kNone : 0;
    First();
}

void TUpdaterDM::Items::MoveTo(std::size_t row) {
    current_ = row;
    eof_ = false;
    detail_->First();
}

void TUpdaterDM::Items::First() {
    if (count_ == 0) {
        current_ = 0;
        eof_ = true;
        detail_->First();
        return;
    }
    MoveTo(first_);
}

void TUpdaterDM::Items::Next() {
    if (eof_) {
        return;
    }
    if (links_[current_].next != kNone) {
        MoveTo(links_[current_].next);
    } else {
        eof_ = true;  // stays on the last row
    }
}

bool TUpdaterDM::Items::Eof() const {
    return eof_;
}

void TUpdaterDM::Items::Delete() {
    if (count_ == 0) {
        return;
    }
    const std::size_t removed = current_;
    const std::size_t mask = nameIndex_.size() - 1;
    std::size_t slot = NameHash(rows_[removed].name) & mask;
    while (nameIndex_[slot].row != removed) {
        slot = (slot + 1) & mask;
    }
    nameIndex_[slot].row = kDeleted;

    const Link link = links_[removed];
    if (link.previous != kNone) {
        links_[link.previous].next = link.next;
    } else {
        first_ = link.next;
    }
    if (link.next != kNone) {
        links_[link.next].previous = link.previous;
    }
    links_[removed] = {};
    --count_;
    if (count_ == 0) {
        First();
    } else {
        MoveTo(link.next != kNone ? link.next : link.previous);
    }
}

std::size_t TUpdaterDM::Items::RecordCount() const {
    return count_;
}

bool TUpdaterDM::Items::Locate(std::string_view name) {
    if (nameIndex_.empty()) {
        return false;
    }
    const std::size_t hash = NameHash(name);
    const std::size_t mask = nameIndex_.size() - 1;
    for (std::size_t slot = hash & mask; nameIndex_[slot].row != kNone; slot = (slot + 1) & mask) {
        const IndexSlot& entry = nameIndex_[slot];
        if (entry.hash == hash && entry.row != kDeleted && rows_[entry.row].name == name) {
            MoveTo(entry.row);
            return true;
        }
    }
    return false;
}

const ItemRow& TUpdaterDM::Items::Current() const {
    return count_ == 0 ? EmptyItemRow() : rows_[current_];
}

TUpdaterDM::Items::RowRange TUpdaterDM::Items::Rows() const {
    return RowRange(this);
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
