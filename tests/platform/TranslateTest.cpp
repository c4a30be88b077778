// The translation of texts: Tr asks the installed translators in the text's context, and Arg
// fills the arguments into the translated text in one pass.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MarkingTranslator.h"
#include "platform/Translate.h"

namespace {

using qvx::Arg;
using qvx::Tr;

std::string Mark(const std::string& context, const std::string& text) {
    return MarkingTranslator::Mark(context, text);
}

TEST(Translate, ArgumentsGoIntoTheTranslatedTextInOnePass) {
    struct Case {
        const char* source;
        std::vector<std::string> arguments;
        std::string untranslated;
    };
    const Case cases[] = {
        {"Save to file complete.", {}, "Save to file complete."},
        {"Could not save the %1 file %2", {"BMP", "/tmp/a.bmp"}, "Could not save the BMP file /tmp/a.bmp"},
        // An argument is never searched for markers itself.
        {"%1 was not found.", {"/tmp/100%2 %1.qvx"}, "/tmp/100%2 %1.qvx was not found."},
        // Markers may come in any order and more than once; one without an argument stays.
        {"%2 before %1, %1 again, %3 stays", {"one", "two"}, "two before one, one again, %3 stays"},
        // A per cent sign that is no marker stays as it is.
        {"Differing pixels: %1 of %2 (%3%)", {"5", "16", "31.25"}, "Differing pixels: 5 of 16 (31.25%)"},
        {"", {"ignored"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const auto fill = [&c] {
            switch (c.arguments.size()) {
            case 0:
                return Tr("Test", c.source);
            case 1:
                return Arg(Tr("Test", c.source), {c.arguments[0]});
            case 2:
                return Arg(Tr("Test", c.source), {c.arguments[0], c.arguments[1]});
            default:
                return Arg(Tr("Test", c.source), {c.arguments[0], c.arguments[1], c.arguments[2]});
            }
        };
        EXPECT_EQ(fill(), c.untranslated);
        MarkingTranslator translator;
        EXPECT_EQ(fill(), c.untranslated.empty() ? "" : Mark("Test", c.untranslated));
    }
}

}  // namespace
