#include "model/ManifestReader.h"

#include <pugixml.hpp>

#include <bit>
#include <span>

namespace korvel {

namespace {

// Whether a handle names a node or attribute. A pugixml handle is one pointer to what it names, null for
// none; testing it here spares a call into the library per step of every walk below, which is a large share
// of a load.
template <typename Handle>
bool Exists(Handle handle) {
    static_assert(sizeof(Handle) == sizeof(void*));
    return std::bit_cast<const void*>(handle) != nullptr;
}

std::string_view Attribute(pugi::xml_node element, const char* name) {
    return element.attribute(name).value();
}

bool IsText(pugi::xml_node node) {
    return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
}

// Reads the item elements into rows. Each part of an element is looked up by name, one call into the library
// that returns the first occurrence, which is the one that counts.
class RowReader {
  public:
    void ReadItems(pugi::xml_node root) {
        std::vector<std::size_t> firstFile;  // where each row's add-files begin in addFiles
        for (pugi::xml_node items = root.child("items"); Exists(items); items = items.next_sibling("items")) {
            for (pugi::xml_node item = items.child("item"); Exists(item); item = item.next_sibling("item")) {
                firstFile.push_back(addFiles.size());
                ReadItem(item, rows.emplace_back());
            }
        }
        // The add-files moved while they grew; now each row can point at its run.
        firstFile.push_back(addFiles.size());
        const std::span<const AddFileRow> all(addFiles);
        for (std::size_t row = 0; row < rows.size(); ++row) {
            rows[row].file = all.subspan(firstFile[row], firstFile[row + 1] - firstFile[row]);
        }
    }

    std::vector<ItemRow> rows;
    std::vector<AddFileRow> addFiles;
    std::list<std::string> joined;

  private:
    // The character data of an element; whitespace-only runs between child elements are not kept by the
    // parser, so an element holding only markup reads as empty text.
    std::string_view ReadText(pugi::xml_node element) {
        if (!Exists(element)) {
            return {};
        }
        std::string_view text = element.value();  // text that opens the element is kept in the element
        std::string* whole = nullptr;
        for (pugi::xml_node child = element.first_child(); Exists(child); child = child.next_sibling()) {
            if (!IsText(child)) {
                continue;
            }
            const std::string_view more = child.value();
            if (whole != nullptr) {
                whole->append(more);
            } else if (text.empty()) {
                text = more;
            } else if (!more.empty()) {
                whole = &joined.emplace_back(text);
                whole->append(more);
            }
        }
        return whole != nullptr ? std::string_view(*whole) : text;
    }

    void ReadAddFile(pugi::xml_node file, AddFileRow& row) {
        row.prompt = Attribute(file, "prompt");
        row.downloadpath = ReadText(file.child("downloadpath"));
        row.installpath = ReadText(file.child("installpath"));
    }

    void ReadItem(pugi::xml_node item, ItemRow& row) {
        row.prompt = Attribute(item, "prompt");
        row.itemtype = Attribute(item, "itemtype");
        row.name = Attribute(item, "name");
        row.version = Attribute(item, "version");
        row.installpath = ReadText(item.child("installpath"));
        row.downloadpath = ReadText(item.child("downloadpath"));
        for (pugi::xml_node files = item.child("addfiles"); Exists(files);
             files = files.next_sibling("addfiles")) {
            for (pugi::xml_node file = files.child("file"); Exists(file); file = file.next_sibling("file")) {
                ReadAddFile(file, addFiles.emplace_back());
            }
        }
    }
};

}  // namespace

ManifestRows ReadManifestRows(const pugi::xml_node& root) {
    RowReader reader;
    reader.ReadItems(root);
    return {std::move(reader.rows), std::move(reader.addFiles), std::move(reader.joined)};
}

}  // namespace korvel
