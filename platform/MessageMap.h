// Message maps: a static table per class that binds a message, or a command/control id, to a
// member function. A class publishes its table through GetMessageMap(); each table points at
// its base class's table, and dispatch walks from the most derived table down to the first
// entry that matches.
//
// An entry is made with OnCommand<&CMyDlg::OnThing>(id), OnControl<&CMyDlg::OnZoom>(code, id)
// or OnMessage<&CMyDlg::OnPaint>(Message::Paint) inside the class's own table definition. The
// handler's signature decides how it is called: void(), void(unsigned id, std::intptr_t
// param), QIcon(), or void(const std::vector<std::string>& files).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include <QIcon>

namespace qvx {

enum class Message {
    Command,        // a button was clicked or a command chosen; wParam is its id
    SysCommand,     // a window-menu command; wParam is its id, lParam its parameter
    Paint,          // the window needs painting
    QueryDragIcon,  // the icon to show while the minimised window is dragged
    DropFiles,      // files were dropped on the window; MessageParams::files names them in order
};

// Standard command ids.
inline constexpr unsigned IDOK = 1;
inline constexpr unsigned IDCANCEL = 2;
inline constexpr unsigned ID_HELP = 0xE146;  // 57670

// A control's notification travels as Message::Command, its wParam holding the control's id in
// the low 16 bits and the notification code in the high 16. A button's click has code 0, so
// its wParam is the button's id alone.
constexpr unsigned MAKEWPARAM(unsigned low, unsigned high) {
    return (low & 0xFFFF) | ((high & 0xFFFF) << 16);
}

// Notification codes; a control of a dialog's own may define more.
inline constexpr unsigned BN_CLICKED = 0;

// Window-menu command ids.
inline constexpr unsigned SC_CLOSE = 0xF060;

struct MessageParams {
    unsigned wParam = 0;
    std::intptr_t lParam = 0;
    QIcon icon;                      // filled by a QIcon() handler
    std::vector<std::string> files;  // the paths of Message::DropFiles
};

class CCmdTarget;
using MessageCall = void (*)(CCmdTarget&, MessageParams&);

struct MessageMapEntry {
    Message message;
    unsigned id;  // the command or control id for Message::Command; 0 otherwise
    MessageCall call;
};

struct MessageMap {
    const MessageMap* base;
    std::span<const MessageMapEntry> entries;
};

// Anything that can receive messages through a message map.
class CCmdTarget {
public:
    CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;
    virtual ~CCmdTarget() = default;

    virtual const MessageMap* GetMessageMap() const { return &messageMap; }

    // Calls the first handler for the message in this object's map chain. Returns false when
    // no entry matches.
    bool OnCmdMsg(Message message, MessageParams& params);

protected:
    static const MessageMap messageMap;
};

namespace detail {

template <class>
struct MemberClass;
template <class Class, class Member>
struct MemberClass<Member Class::*> {
    using type = Class;
};

template <auto Handler>
void CallHandler(CCmdTarget& target, MessageParams& params) {
    using Class = typename MemberClass<decltype(Handler)>::type;
    using HandlerType = decltype(Handler);
    static_assert(std::is_base_of_v<CCmdTarget, Class>);
    // The map chain an entry sits in belongs to Class or a class derived from it.
    Class& self = static_cast<Class&>(target);
    if constexpr (std::is_invocable_v<HandlerType, Class&, unsigned, std::intptr_t>) {
        (self.*Handler)(params.wParam, params.lParam);
    } else if constexpr (std::is_invocable_v<HandlerType, Class&, const std::vector<std::string>&>) {
        (self.*Handler)(params.files);
    } else if constexpr (std::is_same_v<std::invoke_result_t<HandlerType, Class&>, QIcon>) {
        params.icon = (self.*Handler)();
    } else {
        static_assert(std::is_same_v<std::invoke_result_t<HandlerType, Class&>, void>,
                      "handlers are void(), void(unsigned, std::intptr_t), QIcon() or "
                      "void(const std::vector<std::string>&)");
        (self.*Handler)();
    }
}

}  // namespace detail

// A button click or command with this id.
template <auto Handler>
constexpr MessageMapEntry OnCommand(unsigned id) {
    return MessageMapEntry{Message::Command, id, &detail::CallHandler<Handler>};
}

// A notification with this code from the control with this id.
template <auto Handler>
constexpr MessageMapEntry OnControl(unsigned code, unsigned id) {
    return MessageMapEntry{Message::Command, MAKEWPARAM(id, code), &detail::CallHandler<Handler>};
}

// A window message (every id).
template <auto Handler>
constexpr MessageMapEntry OnMessage(Message message) {
    return MessageMapEntry{message, 0, &detail::CallHandler<Handler>};
}

}  // namespace qvx
