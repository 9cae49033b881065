#include "model/UpdaterDM.h"

#include <pugixml.hpp>

#include <algorithm>
#include <exception>
#include <functional>

namespace korvel {

namespace {

constexpr std::string_view kRootName = "vazedorivevire";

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

std::size_t NameHash(std::string_view name) {
    return std::hash<std::string_view>{}(name);
}

// Names are compared in line: the loader compares a few per element, which is much of a load's work.
bool NameIs(const char* name, std::string_view wanted) {
    for (char c : wanted) {
        if (*name++ != c) {
            return false;
        }
    }
    return *name == '\0';
}

bool IsText(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// The character data of an element; whitespace-only runs between child elements are not kept by the
// parser, so an element holding only markup reads as empty text.
void ReadText(pugi::xml_node element, std::string& text) {
    const pugi::xml_node first = element.first_child();
    if (first == element.last_child()) {  // the usual case: one text node, or none
        text = first.value();
        return;
    }
    text.clear();
    for (pugi::xml_node child = first; child; child = child.next_sibling()) {
        if (IsText(child)) {
            text += child.value();
        }
    }
}

std::size_t CountElements(pugi::xml_node parent) {
    std::size_t count = 0;
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling()) {
        count += child.type() == pugi::node_element ? 1 : 0;
    }
    return count;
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

// Each element is read in one pass over its attributes and one over its children. Of an attribute or
// element that occurs twice the first counts; absent ones leave their field empty.
void ReadAddFile(pugi::xml_node file, AddFileRow& row) {
    if (const pugi::xml_attribute prompt = file.attribute("prompt")) {
        row.prompt = prompt.value();
    }
    bool download = false;
    bool install = false;
    for (pugi::xml_node child = file.first_child(); child; child = child.next_sibling()) {
        const char* name = child.name();
        if (!download && NameIs(name, "downloadpath")) {
            ReadText(child, row.downloadpath);
            download = true;
        } else if (!install && NameIs(name, "installpath")) {
            ReadText(child, row.installpath);
            install = true;
        }
    }
}

void ReadAddFiles(pugi::xml_node addfiles, std::vector<AddFileRow>& rows) {
    rows.reserve(rows.size() + CountElements(addfiles));
    for (pugi::xml_node file = addfiles.first_child(); file; file = file.next_sibling()) {
        if (NameIs(file.name(), "file")) {
            ReadAddFile(file, rows.emplace_back());
        }
    }
}

void ReadItem(pugi::xml_node item, ItemRow& row) {
    std::string* const fields[] = {&row.prompt, &row.itemtype, &row.name, &row.version};
    constexpr std::string_view kNames[] = {"prompt", "itemtype", "name", "version"};
    unsigned seen = 0;
    for (pugi::xml_attribute attribute = item.first_attribute(); attribute;
         attribute = attribute.next_attribute()) {
        const char* name = attribute.name();
        for (unsigned field = 0; field < 4; ++field) {
            if (name[0] == kNames[field][0] && NameIs(name, kNames[field])) {
                if ((seen & (1u << field)) == 0) {
                    *fields[field] = attribute.value();
                    seen |= 1u << field;
                }
                break;
            }
        }
    }
    bool download = false;
    bool install = false;
    for (pugi::xml_node child = item.first_child(); child; child = child.next_sibling()) {
        const char* name = child.name();
        if (!install && NameIs(name, "installpath")) {
            ReadText(child, row.installpath);
            install = true;
        } else if (!download && NameIs(name, "downloadpath")) {
            ReadText(child, row.downloadpath);
            download = true;
        } else if (NameIs(name, "addfiles")) {
            ReadAddFiles(child, row.file);
        }
    }
}

std::vector<ItemRow> ReadItems(pugi::xml_node root) {
    std::size_t count = 0;
    for (pugi::xml_node items = root.first_child(); items; items = items.next_sibling()) {
        if (NameIs(items.name(), "items")) {
            count += CountElements(items);
        }
    }
    std::vector<ItemRow> rows;
    rows.reserve(count);
    for (pugi::xml_node items = root.first_child(); items; items = items.next_sibling()) {
        if (!NameIs(items.name(), "items")) {
            continue;
        }
        for (pugi::xml_node item = items.first_child(); item; item = item.next_sibling()) {
            if (NameIs(item.name(), "item")) {
                ReadItem(item, rows.emplace_back());
            }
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
        if (!root || !NameIs(root.name(), kRootName)) {
            return false;
        }
        std::string version = root.attribute("version").value();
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
    std::vector<IndexEntry> index;
    index.reserve(rows.size());
    for (std::size_t row = 0; row < rows.size(); ++row) {
        index.push_back({NameHash(rows[row].name), row});
    }
    std::sort(index.begin(), index.end());
    // Nothing below throws: the store changes all at once or not at all.
    rows_.swap(rows);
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
    const auto entry = std::lower_bound(nameIndex_.begin(), nameIndex_.end(),
                                        IndexEntry{NameHash(rows_[removed].name), removed});
    nameIndex_.erase(entry);
    // Rows after the removed one move up by one; the order of the index stays as it is.
    for (auto& other : nameIndex_) {
        if (other.row > removed) {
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
    const std::size_t hash = NameHash(name);
    // Entries of one hash are in row order, so the first whose name matches is the first such row.
    for (auto entry = std::lower_bound(nameIndex_.begin(), nameIndex_.end(), IndexEntry{hash, 0});
         entry != nameIndex_.end() && entry->hash == hash; ++entry) {
        if (rows_[entry->row].name == name) {
            MoveTo(entry->row);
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
