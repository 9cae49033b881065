#pragma once

#include <span>
#include <string_view>

namespace korvel {

// The rows of a manifest store. They view the text that the store loaded: a field stays valid until the
// store's next LoadXml or its end, and whoever needs it longer copies it. A load thus costs no allocation
// per field.

// One add-file row: a file that travels with an item and carries no version.
struct AddFileRow {
    std::string_view prompt;
    std::string_view downloadpath;
    std::string_view installpath;
};

// One item row with its add-file rows, in document order.
struct ItemRow {
    std::string_view prompt;
    std::string_view itemtype;
    std::string_view name;
    std::string_view version;
    std::string_view downloadpath;
    std::string_view installpath;
    std::span<const AddFileRow> file;
};

}  // namespace korvel
