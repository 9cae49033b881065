#include "model/UpdaterDM.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <exception>

namespace korvel {

namespace {

constexpr const char* kRootName = "vazedorivevire";

const ItemRow& EmptyItemRow() {
    static const ItemRow row;
    return row;
}

const AddFileRow& EmptyAddFileRow() {
    static const AddFileRow row;
    return row;
}

const std::vector<AddFileRow>& NoAddFiles() {
    static const std::vector<AddFileRow> rows;
    return rows;
}

// The character data of an element (empty for an absent one); whitespace-only runs between child elements
// are not kept by the parser, so an element holding only markup reads as empty text.
std::string ElementText(pugi::xml_node element) {
    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            text += child.value();
        }
    }
    return text;
}

std::string AttributeText(pugi::xml_node element, const char* name) {
    return element.attribute(name).value();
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

AddFileRow ReadAddFile(pugi::xml_node file) {
    AddFileRow row;
    row.prompt = AttributeText(file, "prompt");
    row.downloadpath = ElementText(file.child("downloadpath"));
    row.installpath = ElementText(file.child("installpath"));
    return row;
}

ItemRow ReadItem(pugi::xml_node item) {
    ItemRow row;
    row.prompt = AttributeText(item, "prompt");
    row.itemtype = AttributeText(item, "itemtype");
    row.name = AttributeText(item, "name");
    row.version = AttributeText(item, "version");
    row.downloadpath = ElementText(item.child("downloadpath"));
    row.installpath = ElementText(item.child("installpath"));
    for (pugi::xml_node addfiles = item.child("addfiles"); addfiles;
         addfiles = addfiles.next_sibling("addfiles")) {
        for (pugi::xml_node file = addfiles.child("file"); file; file = file.next_sibling("file")) {
            row.file.push_back(ReadAddFile(file));
        }
    }
    return row;
}

std::vector<ItemRow> ReadItems(pugi::xml_node root) {
    std::vector<ItemRow> rows;
    for (pugi::xml_node items = root.child("items"); items; items = items.next_sibling("items")) {
        for (pugi::xml_node item = items.child("item"); item; item = item.next_sibling("item")) {
            rows.push_back(ReadItem(item));
        }
    }
    return rows;
}

}  // namespace

TUpdaterDM::TUpdaterDM() : AddfilesCDS(ItemCDS) {
    ItemCDS.detail_ = &AddfilesCDS;
}

bool TUpdaterDM::LoadXml(std::string_view xml) {
    try {
        pugi::xml_document document;
        if (!document.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8)) {
            return false;
        }
        const pugi::xml_node root = DocumentElement(document);
        if (!root || std::strcmp(root.name(), kRootName) != 0) {
            return false;
        }
        std::string version = AttributeText(root, "version");
        ItemCDS.Replace(ReadItems(root));
        version_ = std::move(version);
        return true;
    } catch (const std::exception&) {
        // Out of memory on a huge text: the store keeps what it held.
        return false;
    }
}

const std::string& TUpdaterDM::Version() const {
    return version_;
}

// --- item rows -------------------------------------------------------------------------------------------

void TUpdaterDM::Items::Replace(std::vector<ItemRow> rows) {
    NameIndex index;
    index.reserve(rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        index.try_emplace(rows[row].name, row);
    }
    // Nothing below throws: the store changes all at once or not at all.
    rows_.swap(rows);
    firstRowByName_.swap(index);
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
    const auto entry = firstRowByName_.find(rows_[removed].name);
    if (entry->second == removed) {
        const auto next = std::find_if(rows_.begin() + static_cast<std::ptrdiff_t>(removed) + 1, rows_.end(),
                                       [&](const ItemRow& row) { return row.name == rows_[removed].name; });
        if (next == rows_.end()) {
            firstRowByName_.erase(entry);
        } else {
            entry->second = static_cast<std::size_t>(next - rows_.begin());
        }
    }
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(removed));
    for (auto& [name, row] : firstRowByName_) {
        if (row > removed) {
            --row;
        }
    }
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
    const auto entry = firstRowByName_.find(name);
    if (entry == firstRowByName_.end()) {
        return false;
    }
    MoveTo(entry->second);
    return true;
}

const ItemRow& TUpdaterDM::Items::Current() const {
    return rows_.empty() ? EmptyItemRow() : rows_[current_];
}

const std::vector<ItemRow>& TUpdaterDM::Items::Rows() const {
    return rows_;
}

// --- add-file rows of the current item -------------------------------------------------------------------

const std::vector<AddFileRow>& TUpdaterDM::AddFiles::Rows() const {
    return master_.rows_.empty() ? NoAddFiles() : master_.rows_[master_.current_].file;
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
    const auto& rows = Rows();
    return rows.empty() ? EmptyAddFileRow() : rows[current_];
}

}  // namespace korvel
