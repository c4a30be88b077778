/*
 * Turns palettes into bytes and back, with a reader and a writer for two text forms and for
 * palettised pictures, and a reader for the 1,024-byte table at the head of a data file.
 * ReadPaletteFile and SavePaletteFile choose the form by the lower-cased ending. For text, the
 * whole file is loaded, cut into views of its lines, and parsed line by line into a local palette.
 * The caller's palette is assigned only once the input has passed its checks, so a refusal leaves
 * it as it was. Problems travel up as text: the parsers name the line, and ReadPaletteFile puts
 * the path in front.
 */
#include "fit/PaletteFiles.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <new>
#include <span>
#include <vector>

#include "image/FileError.h"
#include "image/FileIo.h"
#include "image/TransparentKey.h"

namespace qvx {
namespace {

std::string LowerEnding(const std::string& path) {
    std::string ending = std::filesystem::path(path).extension().string();
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char of a non-ASCII ending may have.
    std::transform(ending.begin(), ending.end(), ending.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ending;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// Strips carriage returns as well as blanks, so a stray one left at the end of a line does not
// spoil a header comparison or a number.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The text's lines, without their line ends (LF or CR LF) and without a UTF-8 byte order mark.
std::vector<std::string_view> Lines(std::string_view text) {
    // The mark must go first, or the first line would not equal the header the parsers look for.
    if (text.starts_with("\xEF\xBB\xBF")) {
        text.remove_prefix(3);
    }
    // The views point into the caller's text, which has to outlive them. An empty text gives no
    // lines at all, so the parsers test for that before they look at lines[0]. A final line end
    // adds no empty line: "a\nb\n" gives two lines.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        // A last line without a line end has to leave here: npos + 1 wraps to 0, so the removal
        // below would take nothing off and the loop would never end.
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The next whitespace-separated word of text, taken off its front.
std::string_view NextWord(std::string_view& text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    std::size_t length = 0;
    while (length < text.size() && !IsBlank(text[length])) {
        ++length;
    }
    // With nothing left the word is empty, which WholeNumber refuses, so a line with too few
    // numbers fails without a check of its own.
    const std::string_view word = text.substr(0, length);
    text.remove_prefix(length);
    return word;
}

// A whole number from low to high written in decimal digits only.
std::optional<int> WholeNumber(std::string_view word, int low, int high) {
    // The digit test keeps out signs, and the limit of six digits keeps the value at 999999 or
    // less, so from_chars cannot overflow and its result needs no check. Leading zeros pass: "007"
    // is 7.
    if (word.empty() || word.size() > 6 ||
        !std::all_of(word.begin(), word.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    int value = 0;
    std::from_chars(word.data(), word.data() + word.size(), value);
    if (value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Red, green and blue at the start of a line, 0 to 255 each. rest receives what follows them.
std::optional<RgbQuad> ColourOfLine(std::string_view line, std::string_view& rest) {
    // The line is a copy of the caller's view, so taking words off it leaves the caller's own view
    // whole for messages. The rest is set only on success.
    std::optional<int> channels[3];
    for (auto& channel : channels) {
        channel = WholeNumber(NextWord(line), 0, 255);
        if (!channel) {
            return std::nullopt;
        }
    }
    rest = line;
    // The text gives red first, while RgbQuad starts with blue, hence the reversed indices: "255
    // 128 0 Orange" becomes {0, 128, 255, 0} and leaves " Orange" as the rest.
    return RgbQuad{static_cast<std::uint8_t>(*channels[2]), static_cast<std::uint8_t>(*channels[1]),
                   static_cast<std::uint8_t>(*channels[0]), 0};
}

// The number counts from 1, so callers pass their index plus one. The phrase in what must read on
// into ", not" and the quoted line, which is cut after 40 bytes to keep the message short.
std::string LineProblem(std::size_t number, const std::string& what, std::string_view line) {
    constexpr std::size_t kShown = 40;
    std::string shown(line.substr(0, kShown));
    if (line.size() > kShown) {
        shown += "...";
    }
    return "line " + std::to_string(number) + ": " + what + ", not \"" + shown + "\"";
}

// Does not check for room: each caller must make sure that fewer than 256 entries are held before
// it adds one.
void AddEntry(FilePalette& palette, const RgbQuad& colour) {
    palette.entries[static_cast<std::size_t>(palette.count++)] = colour;
}

// A palettised picture's colour table as a palette: 2^depth entries below 8 bits; at 8 bits as
// far as the last entry a pixel uses or that is not black, whichever is later.
std::optional<std::string> PaletteOfPicture(const std::string& path, FilePalette& palette) {
    IndexedImage image;
    // The entries as stored: a palette is data for a target, not colours to convert.
    const LoadOptions asStored{.keepOrientation = true, .keepColours = true};
    if (const LoadStatus status = image.Load(path, nullptr, asStored); status != LoadStatus::Ok) {
        return path + ": " + LoadFailureReason(status);
    }
    const int depth = image.GetBPP();
    // Refused before any pixel is read, since the scan below takes a pixel for one byte that is an
    // entry's index.
    if (depth > 8) {
        return path + " is not a palette picture (" + std::to_string(depth) +
               " bits per pixel); a palette comes from a picture of 8 bits or fewer, a .qvx, .gpl or .pal file";
    }
    int count = 1 << depth;
    if (depth == 8) {
        // Starting at 0 makes the count at least 1, even for an all-black table whose pixels all
        // use entry 0.
        int last = 0;
        for (int y = 0; y < image.GetHeight(); ++y) {
            const std::uint8_t* row = image.GetPixelAddress(0, y);
            last = std::max<int>(last, *std::max_element(row, row + image.GetWidth()));
        }
        const ColorTable& table = image.ColorTableRef();
        for (int e = 0; e < 256; ++e) {
            // Entries that no pixel uses still count when they have a colour: with pixels up to 12
            // and the last coloured entry at 40, the palette has 41 entries. Black entries below
            // that last one are kept too, so indices do not shift.
            if (PackColor(table[static_cast<std::size_t>(e)]) != 0) {
                last = std::max(last, e);
            }
        }
        count = last + 1;
    }
    palette = FilePalette{};
    for (int e = 0; e < count; ++e) {
        RgbQuad entry = image.ColorTableRef()[static_cast<std::size_t>(e)];
        entry.reserved = 0;
        AddEntry(palette, entry);
    }
    return std::nullopt;
}

std::optional<std::string> ReadText(const std::string& path, std::string& text) {
    // With false a file longer than the limit comes back as TooLarge instead of cut short, so a
    // palette is never parsed from part of its text.
    FileReadResult read = ReadFilePrefix(path, kMaxPaletteTextBytes, false);
    if (read.cause == FileErrorCause::TooLarge) {
        return path + " is longer than a palette file can be (" + std::to_string(kMaxPaletteTextBytes) + " bytes)";
    }
    if (read.cause != FileErrorCause::None) {
        return FileErrorMessage(read.cause, path);
    }
    text.assign(read.bytes.begin(), read.bytes.end());
    return std::nullopt;
}

}  // namespace

std::optional<RgbQuad> ParseHexColour(const std::string& text) {
    const std::string digits = text.starts_with("#") ? text.substr(1) : text;
    if (digits.size() != 6) {
        return std::nullopt;
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    // from_chars stops at the first character that is no hex digit and still reports success, so
    // the end must be compared too: "12345G" would otherwise pass as 12345.
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    // Red is the highest byte of the number and blue the lowest: "#FF8000" gives blue 0, green 128
    // and red 255.
    return RgbQuad{static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>((value >> 8) & 0xFF),
                   static_cast<std::uint8_t>(value >> 16), 0};
}

std::string HexColourText(const RgbQuad& colour) {
    // Exactly the hash, six digits and the terminating zero.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", colour.red, colour.green, colour.blue);
    return text;
}

std::optional<std::string> ParseGimpPalette(std::string_view text, FilePalette& palette) {
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.empty() || Trimmed(lines[0]) != "GIMP Palette") {
        return std::string("not a GIMP palette: its first line must be \"GIMP Palette\"");
    }
    FilePalette read;
    for (std::size_t k = 1; k < lines.size(); ++k) {
        const std::string_view line = Trimmed(lines[k]);
        // Tested on the trimmed line, so indented comments are skipped too. These lines may stand
        // anywhere after the first, also between colours.
        if (line.empty() || line.front() == '#' || line.starts_with("Name:") || line.starts_with("Columns:")) {
            continue;
        }
        // Filled because ColourOfLine hands back the rest of the line; the name is then dropped,
        // as a FilePalette keeps colours only.
        std::string_view name;
        const std::optional<RgbQuad> colour = ColourOfLine(line, name);
        if (!colour) {
            return LineProblem(k + 1, "needs red, green and blue from 0 to 255, then a name if any", lines[k]);
        }
        // Has to come before AddEntry, which would write past the table on a 257th colour.
        if (read.count == kColorTableSize) {
            return LineProblem(k + 1, "holds a colour past the 256 a palette can have", lines[k]);
        }
        AddEntry(read, *colour);
    }
    if (read.count == 0) {
        return std::string("holds no colours");
    }
    palette = read;
    return std::nullopt;
}

std::optional<std::string> ParseJascPalette(std::string_view text, FilePalette& palette) {
    const std::vector<std::string_view> lines = Lines(text);
    if (lines.empty() || Trimmed(lines[0]) != "JASC-PAL") {
        return std::string("not a JASC palette: its first line must be \"JASC-PAL\"");
    }
    if (lines.size() < 2 || Trimmed(lines[1]) != "0100") {
        return lines.size() < 2 ? std::string("ends after its first line")
                                : LineProblem(2, "needs the version 0100", lines[1]);
    }
    if (lines.size() < 3) {
        return std::string("ends before the line that gives its number of colours");
    }
    // The upper limit of 256 also bounds the loop below, so AddEntry cannot run past the table.
    const std::optional<int> count = WholeNumber(Trimmed(lines[2]), 1, 256);
    if (!count) {
        return LineProblem(3, "needs the number of colours, 1 to 256", lines[2]);
    }
    FilePalette read;
    // Shared by both loops: the second goes on at the line where the first stopped, just after the
    // last colour.
    std::size_t k = 3;
    for (; k < lines.size() && read.count < *count; ++k) {
        std::string_view rest;
        const std::optional<RgbQuad> colour = ColourOfLine(Trimmed(lines[k]), rest);
        // Unlike in the GIMP form, a blank line among the colours is refused, as it has no
        // numbers, and so is a name after them.
        if (!colour || !Trimmed(rest).empty()) {
            return LineProblem(k + 1, "needs red, green and blue from 0 to 255 and nothing else", lines[k]);
        }
        AddEntry(read, *colour);
    }
    if (read.count < *count) {
        return "holds " + std::to_string(read.count) + " colours, fewer than the " + std::to_string(*count) +
               " its third line gives";
    }
    // Blank lines at the end are accepted; anything else means that the count and the colours
    // disagree.
    for (; k < lines.size(); ++k) {
        if (!Trimmed(lines[k]).empty()) {
            return LineProblem(k + 1, "is past the " + std::to_string(*count) + " colours its third line gives",
                               lines[k]);
        }
    }
    palette = read;
    return std::nullopt;
}

std::string GimpPaletteText(const ColorTable& entries, int count, const std::string& name) {
    // The reader skips the Name, Columns and "#" lines, so what is written here parses back to the
    // same colours.
    std::string text = "GIMP Palette\nName: " + name + "\nColumns: 16\n#\n";
    for (int e = 0; e < count; ++e) {
        const RgbQuad& entry = entries[static_cast<std::size_t>(e)];
        // The longest line, three 3-digit channels and "Index 255", takes 22 characters and the
        // terminating zero.
        char line[48];
        std::snprintf(line, sizeof line, "%3u %3u %3u\tIndex %d\n", unsigned{entry.red}, unsigned{entry.green},
                      unsigned{entry.blue}, e);
        text += line;
    }
    return text;
}

// Writes count as given and indexes the table up to it, so the caller keeps it from 1 to 256, as
// SavePaletteFile does by clamping.
std::string JascPaletteText(const ColorTable& entries, int count) {
    std::string text = "JASC-PAL\r\n0100\r\n" + std::to_string(count) + "\r\n";
    for (int e = 0; e < count; ++e) {
        const RgbQuad& entry = entries[static_cast<std::size_t>(e)];
        text +=
            std::to_string(entry.red) + " " + std::to_string(entry.green) + " " + std::to_string(entry.blue) + "\r\n";
    }
    return text;
}

IndexedImage SwatchPicture(const ColorTable& entries, int count) {
    IndexedImage swatch;
    constexpr int kSide = 16 * kSwatchSquare;
    if (!swatch.Create(kSide, kSide, 8)) {
        // The picture is the return value, so failure can only be thrown. SavePaletteFile does not
        // catch it, and its callers must expect this exception besides the returned text.
        throw std::bad_alloc();
    }
    ColorTable table{};
    for (int e = 0; e < count && e < 256; ++e) {
        table[static_cast<std::size_t>(e)] = entries[static_cast<std::size_t>(e)];
        table[static_cast<std::size_t>(e)].reserved = 0;
    }
    swatch.SetColorTable(0, 256, table.data());
    for (int y = 0; y < kSide; ++y) {
        std::uint8_t* row = swatch.GetPixelAddress(0, y);
        for (int x = 0; x < kSide; ++x) {
            // Squares past the palette show entry 0, so that the picture uses the palette's
            // entries only and reads back as a palette of the same length.
            const int entry = (y / kSwatchSquare) * 16 + x / kSwatchSquare;
            row[x] = static_cast<std::uint8_t>(entry < count ? entry : 0);
        }
    }
    return swatch;
}

std::optional<std::string> ReadPaletteFile(const std::string& path, FilePalette& palette) {
    const std::string ending = LowerEnding(path);
    if (ending == ".gpl" || ending == ".pal") {
        std::string text;
        if (auto problem = ReadText(path, text)) {
            return problem;
        }
        FilePalette read;
        if (auto problem = ending == ".gpl" ? ParseGimpPalette(text, read) : ParseJascPalette(text, read)) {
            return path + ": " + *problem;
        }
        palette = read;
        return std::nullopt;
    }
    if (ending == ".qvx") {
        // With true a longer file is no error: only the palette at its start is wanted, and the
        // cell data after it stays unread.
        const FileReadResult read = ReadFilePrefix(path, 4 * kColorTableSize, true);
        if (read.cause != FileErrorCause::None) {
            return FileErrorMessage(read.cause, path);
        }
        // The loop below indexes all 1,024 bytes, so a shorter file must be turned away first.
        if (read.bytes.size() < 4 * kColorTableSize) {
            return path + " holds " + std::to_string(read.bytes.size()) +
                   " bytes, less than the 1024 of a data file's palette";
        }
        palette = FilePalette{};
        for (std::size_t e = 0; e < kColorTableSize; ++e) {
            // Each entry takes four bytes, blue, green, red and a reserved one, which is replaced
            // by 0. Entry 2, for example, is read from bytes 8 to 10. The count is 256 here
            // whether or not the cells use every entry.
            AddEntry(palette, RgbQuad{read.bytes[4 * e], read.bytes[4 * e + 1], read.bytes[4 * e + 2], 0});
        }
        return std::nullopt;
    }
    // Every other ending, or none, is tried as a picture, so an unsuitable file is reported by the
    // picture loader or by the depth check.
    return PaletteOfPicture(path, palette);
}

bool IsPaletteOutputName(const std::string& path) {
    const std::string ending = LowerEnding(path);
    // Must list the same endings as the branches of SavePaletteFile, or a name accepted here would
    // be refused there.
    return ending == ".gpl" || ending == ".pal" || ending == ".png";
}

std::optional<std::string> SavePaletteFile(const std::string& path, const ColorTable& entries, int count,
                                           int keyIndex) {
    const std::string ending = LowerEnding(path);
    // Keeps the writers within the 256 entries of the table and gives the JASC reader the one
    // colour it needs at least: 0 is written as 1 entry, 300 as 256.
    count = std::clamp(count, 1, 256);
    FileErrorCause cause = FileErrorCause::None;
    if (ending == ".gpl" || ending == ".pal") {
        const std::string text = ending == ".gpl"
                                     ? GimpPaletteText(entries, count, std::filesystem::path(path).stem().string())
                                     : JascPaletteText(entries, count);
        cause = WriteFileAtomically(
            path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } else if (ending == ".png") {
        const IndexedImage swatch = SwatchPicture(entries, count);
        const PaletteAlpha alpha = KeyAlpha(keyIndex);
        // Only this form carries the key; the text forms hold colours alone, so keyIndex has no
        // effect on them.
        const SaveStatus status = SaveWithEntryAlpha(swatch, path, ImageFormat::Png, keyIndex >= 0 ? &alpha : nullptr);
        if (status == SaveStatus::Ok) {
            return std::nullopt;
        }
        // A failed save may carry no file error as its cause. Passing None on would look like
        // success in the check below, so it is reported as an I/O error.
        cause = status.GetCause() == FileErrorCause::None ? FileErrorCause::IoError : status.GetCause();
    } else {
        return path + ": a palette is written as .gpl, .pal or .png";
    }
    if (cause != FileErrorCause::None) {
        return FileErrorMessage(cause, path);
    }
    return std::nullopt;
}

}  // namespace qvx
