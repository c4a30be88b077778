// The window menu. The desktop's own window menu belongs to the window manager, so a dialog
// offers these entries in its context menu; choosing one sends Message::SysCommand.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvx {

inline constexpr unsigned MF_STRING = 0x0000;
inline constexpr unsigned MF_SEPARATOR = 0x0800;

class CMenu {
public:
    struct Item {
        unsigned id = 0;
        std::string text;
        bool separator = false;
    };

    bool AppendMenu(unsigned flags, unsigned id = 0, std::string_view text = {});
    const std::vector<Item>& Items() const { return m_items; }

private:
    std::vector<Item> m_items;
};

}  // namespace qvx
