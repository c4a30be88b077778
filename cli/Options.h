// What a qvx-cli command line asked for, once parsed: the command, its flags and values, and
// every file it names with the operand that named it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvx {

struct CommandRow;
struct Operand;

// A file named on the command line ("-" for a standard stream).
struct FileArgument {
    const Operand* operand = nullptr;
    std::string path;
};

struct Options {
    const CommandRow* command = nullptr;
    bool verbose = false;
    bool strict = false;
    bool json = false;
    bool fitPalette = false;
    // encode --fit-palette: error diffusion, and the share of each pixel's error passed on.
    bool dither = false;
    std::optional<std::string> ditherAmount;
    // encode --fit-palette: the effort level, 1 to 9.
    std::optional<std::string> effort;
    // encode --fit-palette: fit in a perceptual colour space instead of sRGB levels.
    bool perceptual = false;
    bool crop = false;
    bool force = false;
    // Pictures as stored: without turning them by their orientation, without converting
    // their colours from their profile.
    bool keepOrientation = false;
    bool keepColours = false;
    std::optional<std::string> size;
    // export: how palette entries are stored, the array name, how many entries are kept and
    // which one is the transparent key; decode: the palette form to preview.
    std::optional<std::string> paletteForm;
    std::optional<std::string> name;
    std::optional<std::string> colours;
    std::optional<std::string> keyIndex;
    std::optional<std::string> previewForm;
    // encode --fit-palette: what becomes of transparent pixels, the key's colour and how many
    // entries of a given palette are kept (--colours and --key-index above serve encode too).
    std::optional<std::string> transparency;
    std::optional<std::string> keyColour;
    std::optional<std::string> keepEntries;
    // The files given, in the order of the command's operands.
    std::vector<FileArgument> files;

    // The file given for the operand of this name ("PICTURE", "--bmp"); nothing when an
    // option was left out.
    std::optional<std::string> FileOf(std::string_view operand) const;
    // The same for an operand the parser requires, which is always there.
    const std::string& RequiredFileOf(std::string_view operand) const;

    // Every file the command reads, and every file it writes, in the order of its operands.
    std::vector<std::string> Inputs() const;
    std::vector<std::string> Outputs() const;
};

// Parses WIDTHxHEIGHT with both sides positive.
std::optional<std::pair<int, int>> ParseSize(const std::string& text);

}  // namespace qvx
