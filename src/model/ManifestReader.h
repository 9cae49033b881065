#pragma once

#include <list>
#include <string>
#include <vector>

#include "model/ManifestRows.h"

namespace pugi {
class xml_node;
}

namespace korvel {

// The rows of a parsed manifest. They view the parsed document's text and the strings in joined, which
// must outlive them.
struct ManifestRows {
    std::vector<ItemRow> items;
    std::vector<AddFileRow> addFiles;  // every item's add-files, each item's in one run
    // The text of elements whose text the parser split over several nodes, joined. A list never moves
    // what it holds, nor does moving or splicing it.
    std::list<std::string> joined;
};

// Reads the item and add-file rows under a manifest's root element, in document order. Absent attributes
// and elements read as empty text; of one that occurs twice the first counts.
ManifestRows ReadManifestRows(const pugi::xml_node& root);

}  // namespace korvel
