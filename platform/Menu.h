// A menu: the window menu, a dialog's own context menu, or a dialog's menu bar and its pop-ups.
// The desktop's own window menu belongs to the window manager, so a dialog offers the window
// menu's entries in its context menu; choosing one sends Message::SysCommand. A text may end in
// a tab and the name of the entry's key, which the menu shows in a column of its own (the key
// itself is bound by an accelerator, not by the menu).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvx {

inline constexpr unsigned MF_STRING = 0x0000;
inline constexpr unsigned MF_GRAYED = 0x0001;
inline constexpr unsigned MF_CHECKED = 0x0008;
inline constexpr unsigned MF_SEPARATOR = 0x0800;

class CMenu {
public:
    struct Item {
        unsigned id = 0;
        std::string text;
        bool separator = false;
        bool checked = false;  // MF_CHECKED
        bool grayed = false;   // MF_GRAYED: shown but cannot be chosen
        // A pop-up entry opens this menu instead of sending a command.
        std::shared_ptr<const CMenu> popup;
    };

    bool AppendMenu(unsigned flags, unsigned id = 0, std::string_view text = {});
    // An entry that opens popup; flags may gray it.
    bool AppendPopup(unsigned flags, CMenu popup, std::string_view text);
    const std::vector<Item>& Items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

}  // namespace qvx
