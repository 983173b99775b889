#include "modern/menu.h"

#include "barmenu/barmenu.h"

namespace pcr::modern {

std::optional<std::size_t> barMenu(std::span<const std::string> items, const MenuOptions& options) {
    int16_t choice = options.row;
    BarMenu(ItemList{1, items}, choice, options.column, options.lastColumn, options.normalAttr,
            options.highlightAttr, options.prompt);
    if (choice <= 0) return std::nullopt;
    return std::size_t(choice - 1);
}

}  // namespace pcr::modern
