#include "platform/Translate.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

namespace qvx {

namespace {

QString ToQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

std::string Tr(const char* context, std::string_view sourceText) {
    if (sourceText.empty()) {
        return {};
    }
    // translate() needs the source text ended by a zero; a view need not be.
    const std::string source(sourceText);
    return QCoreApplication::translate(context, source.c_str()).toStdString();
}

std::string Arg(std::string_view text, std::initializer_list<std::string_view> arguments) {
    std::string filled;
    filled.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] >= '1' && text[i + 1] <= '9') {
            const auto number = static_cast<std::size_t>(text[i + 1] - '0');
            if (number <= arguments.size()) {
                filled += arguments.begin()[number - 1];
                ++i;
                continue;
            }
        }
        filled += text[i];
    }
    return filled;
}

bool InstallTranslations(std::string_view name, std::initializer_list<std::string> folders) {
    auto* own = new QTranslator(QCoreApplication::instance());
    bool found = false;
    for (const std::string& folder : folders) {
        if (own->load(QLocale(), ToQString(name), QStringLiteral("_"), ToQString(folder))) {
            found = true;
            break;
        }
    }
    if (!found) {
        delete own;
        return false;
    }
    QCoreApplication::installTranslator(own);
    // Qt's own dialogs and buttons speak the program's language only once it has one of its
    // own, so an untranslated program never mixes languages.
    auto* qt = new QTranslator(QCoreApplication::instance());
    if (qt->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt);
    } else {
        delete qt;
    }
    return true;
}

}  // namespace qvx
