#include "cli/CommandTable.h"

#include "cli/CodecCommands.h"
#include "cli/PictureCommands.h"

namespace qvx {
namespace {

using Kind = Operand::Kind;

constexpr Operand FileOperand(const char* name, FileUse use, const char* help) {
    return {.kind = Kind::File, .name = name, .help = help, .use = use};
}

constexpr Operand FileOption(const char* name, const char* valueName, FileUse use, const char* help) {
    return {.kind = Kind::File, .name = name, .valueName = valueName, .help = help, .use = use};
}

constexpr Operand Flag(const char* name, bool Options::*flag, const char* help) {
    return {.kind = Kind::Flag, .name = name, .help = help, .flag = flag};
}

constexpr Operand ValueOption(const char* name, const char* valueName, std::optional<std::string> Options::*value,
                              std::string (*check)(const std::string&), const char* help) {
    return {.kind = Kind::Value, .name = name, .valueName = valueName, .help = help, .value = value, .check = check};
}

std::string CheckSize(const std::string& text) {
    return ParseSize(text) ? std::string() : "needs WIDTHxHEIGHT with both sides positive, not " + text;
}

constexpr Operand kInfo[] = {
    FileOperand("PICTURE", FileUse::ReadsPicture, "the picture to describe"),
};

constexpr Operand kEncode[] = {
    FileOperand("PICTURE", FileUse::ReadsPicture,
                "the picture to encode: 8 bits per pixel unless --fit-palette, sides multiples of 4 unless --crop"),
    FileOperand("DATA.qvx", FileUse::WritesData, "the data file to write"),
    FileOption("--bmp", "OUT.bmp", FileUse::WritesPicture, "also save the encoded picture as OUT.bmp"),
    Flag("--fit-palette", &Options::fitPalette,
         "fit the palette to the cells; takes any depth (with -v: PSNR against the source)"),
    Flag("--crop", &Options::crop,
         "drop the columns and rows past the last whole cell instead of refusing the picture"),
    Flag("--force", &Options::force, "replace DATA.qvx even when it holds a picture"),
};

constexpr Operand kDecode[] = {
    FileOperand("DATA.qvx", FileUse::ReadsData, "the data file to read"),
    FileOperand("OUT.bmp", FileUse::WritesPicture, "the picture to write"),
    ValueOption("--size", "WxH", &Options::size, CheckSize, "decode for a picture of WIDTH x HEIGHT pixels"),
    FileOption("--like", "PICTURE", FileUse::ReadsPicture, "decode for a picture of the size of PICTURE"),
    Flag("--strict", &Options::strict, "fail, writing nothing, when the data file's length does not fit the picture"),
};

constexpr Operand kConvert[] = {
    FileOperand("PICTURE", FileUse::ReadsPicture, "the picture to read"),
    FileOperand("OUT.bmp", FileUse::WritesPicture, "the picture to write"),
};

constexpr Operand kCompare[] = {
    FileOperand("PICTURE1", FileUse::ReadsPicture, "the first picture, of any depth"),
    FileOperand("PICTURE2", FileUse::ReadsPicture, "the second picture, of the same size"),
    Flag("--json", &Options::json, "print the figures as one JSON object"),
};

constexpr CommandRow kCommands[] = {
    {"info", "PICTURE", "print the picture's size and bit depth as WIDTHxHEIGHT BPPbpp", kInfo, "", nullptr, RunInfo},
    {"encode", "[--fit-palette] [--crop] [--force] PICTURE DATA.qvx [--bmp OUT.bmp]",
     "encode a picture into a data file (8-bit, or any depth with --fit-palette)", kEncode, "", nullptr, RunEncode},
    {"decode", "DATA.qvx (--size WxH | --like PICTURE) OUT.bmp [--strict]", "decode a data file into a picture",
     kDecode,
     "A data file holds no size: 1,024 bytes of palette, then 4 bytes for each cell of 4x4\n"
     "pixels, row by row. A file of another length is read as far as both it and the picture\n"
     "go, with a warning; --strict refuses it.\n\n",
     DecodeUsageProblem, RunDecode},
    {"convert", "PICTURE OUT.bmp", "load a picture and save it unchanged", kConvert, "", nullptr, RunConvert},
    {"compare", "PICTURE1 PICTURE2 [--json]", "say how far two pictures of one size differ", kCompare,
     "Prints the PSNR over red, green and blue and per channel (\"inf\" for equal pictures;\n"
     "in JSON the string \"inf\", as JSON has no infinite number), the mean and the largest\n"
     "absolute error of a channel sample, and the number of pixels that differ. Pictures are\n"
     "compared by their colours, whatever their depths. When either picture has transparency,\n"
     "alpha is a fourth channel in every figure (a picture without it counts as opaque); the\n"
     "PSNR over all four is \"rgba\" in JSON, in place of \"rgb\".\n\n",
     nullptr, RunCompare},
};

}  // namespace

std::span<const CommandRow> Commands() {
    return kCommands;
}

const CommandRow* FindCommand(const std::string& name) {
    for (const CommandRow& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace qvx
