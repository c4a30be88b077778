/*
 * Builds a menu entry by entry in call order, with a pop-up held as shared, read-only data.
 */
#include "platform/Menu.h"

#include <utility>

namespace qvx {

bool CMenu::AppendMenu(unsigned flags, unsigned id, std::string_view text) {
    Item item;
    item.separator = (flags & MF_SEPARATOR) != 0;
    // A separator keeps the defaults: MF_SEPARATOR | MF_GRAYED yields id 0, no text and grayed
    // false.
    if (!item.separator) {
        item.id = id;
        item.text = std::string(text);
        item.checked = (flags & MF_CHECKED) != 0;
        item.grayed = (flags & MF_GRAYED) != 0;
    }
    m_items.push_back(std::move(item));
    return true;
}

bool CMenu::AppendPopup(unsigned flags, CMenu popup, std::string_view text) {
    Item item;
    item.text = std::string(text);
    item.grayed = (flags & MF_GRAYED) != 0;
    item.popup = std::make_shared<const CMenu>(std::move(popup));
    m_items.push_back(std::move(item));
    return true;
}

}  // namespace qvx
