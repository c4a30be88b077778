// The user's texts in the user's language. Every text a dialog shows goes through Tr with a
// context (the class whose window shows it) and its English source text. Qt looks the pair up
// in the translators installed on the application and falls back to the source text, so a
// translation is added as a file, without touching code, and with none installed every text is
// exactly its source.
//
// Qt's lupdate collects the calls when told that Tr is spelled like translate:
//     lupdate -tr-function-alias translate+=Tr app platform -ts qvx_de.ts
// so the context and the source text are string literals at every call, and Tr takes nothing
// else (lupdate skips a call with more). Texts kept as data, such as the controls of a dialog
// template, are marked with QT_TRANSLATE_NOOP where they are written and translated where they
// are shown. Numbers and names go into a translated text through its markers:
//     Arg(Tr("CQVXDlg", "Could not save the %1 file %2"), {format, path})
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace qvx {

// The translation of sourceText in context, as UTF-8.
std::string Tr(const char* context, std::string_view sourceText);

// The text with its markers %1 to %9 replaced by arguments 1 to 9, in one pass, so an argument
// that itself holds "%2" (a file name, say) is taken as it is. The markers may come in any
// order, as a translation needs them; one without an argument stays as it is.
std::string Arg(std::string_view text, std::initializer_list<std::string_view> arguments);

// Installs the program's translation for the user's language, when one is there: the file
// name_LANGUAGE.qm (name_de.qm, name_pt_BR.qm, ...) in one of folders, first match winning.
// Qt's own texts (standard buttons, the file dialog) follow in the same language where Qt's
// translations are installed. Returns whether a translation of the program's was found;
// without one, nothing changes.
bool InstallTranslations(std::string_view name, std::initializer_list<std::string> folders);

}  // namespace qvx
