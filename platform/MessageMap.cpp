/*
 * Supplies the empty table whose null base ends the search, and runs at most one handler per
 * message.
 */
#include "platform/MessageMap.h"

namespace qvx {

const MessageMap CCmdTarget::messageMap{nullptr, {}};

bool CCmdTarget::OnCmdMsg(Message message, MessageParams& params) {
    for (const MessageMap* map = GetMessageMap(); map != nullptr; map = map->base) {
        for (const MessageMapEntry& entry : map->entries) {
            // Id 5 with code 1 arrives as 0x10005, so an entry for plain 5 does not match.
            if (entry.message == message && (message != Message::Command || entry.id == params.wParam)) {
                entry.call(*this, params);
                return true;
            }
        }
    }
    return false;
}

}  // namespace qvx
