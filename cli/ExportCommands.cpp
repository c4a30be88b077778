/*
 * Turns a data file into a header or .bin export, and checks such an export against its data file.
 * Both commands start with LoadData, which settles the picture's size, refuses data of the wrong
 * length and lays out the .qvx bytes in memory. RunExport passes those bytes to ExportData and
 * writes the result. RunVerify reads an export back, by parsing a header's text or opening a
 * container, and compares the two sides row by row through the qvx_decode functions. Option texts
 * are checked one at a time before that, and later code dereferences their parsed values on the
 * strength of it.
 */
#include "cli/ExportCommands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "cellfile/CellFile.h"
#include "cellfile/File.h"
#include "cli/Cli.h"
#include "cli/CodecCommands.h"
#include "cli/Messages.h"
#include "cli/Streams.h"
#include "qvx_decode.h"

namespace qvx {
namespace {

// The data file starts with 256 palette entries of 4 bytes, so its cells begin at byte 1024. A
// 16x8 picture has 4x2 cells of 4 bytes, which makes a file of 1024 + 32 = 1056 bytes.
constexpr std::size_t kPaletteBytes = 1024;
constexpr std::size_t kExportLengthLimit = 64u << 20;

// Takes a whole decimal number between low and high, both included. The end test refuses text left
// over, as in "12x"; from_chars itself refuses an empty text, a leading space or '+', and a number
// too large for an int.
std::optional<int> ParseInt(const std::string& text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// Returns the ending with its dot and in lower case, so "OUT.H" counts as ".h"; a name without an
// ending gives an empty string. The lambda takes an unsigned char because tolower is undefined for
// negative values.
std::string EndingOf(const std::string& path) {
    std::string ending = std::filesystem::path(path).extension().string();
    std::transform(ending.begin(), ending.end(), ending.begin(), [](unsigned char c) { return std::tolower(c); });
    return ending;
}

// The store's palette and cells as a .qvx file holds them, for the picture's size.
struct LoadedData {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> qvx;
    std::size_t CellBytes() const { return qvx.size() - kPaletteBytes; }
};

// The steps build on each other: the size is needed to create the picture, and the picture tells
// ReadData what length to expect. False means the reason has been reported, so callers return
// kExitFailure without a message of their own.
bool LoadData(const Options& options, CommandRun& run, LoadedData& data) {
    if (!SizeToDecode(options, run, data.width, data.height)) {
        return false;
    }
    IndexedImage image;
    if (!image.Create(data.width, data.height, 8)) {
        run.Fail(CannotCreatePictureMessage(StreamName(options.RequiredFileOf("DATA.qvx")), data.width, data.height));
        return false;
    }
    CellStore store;
    std::optional<std::string> mismatch;
    if (!ReadData(run, options.RequiredFileOf("DATA.qvx"), image, store, mismatch)) {
        return false;
    }
    // An export carries exactly the picture's cells; a data file of another length is refused
    // rather than padded, as the target would show cells nobody encoded.
    if (mismatch) {
        run.Fail(*mismatch);
        return false;
    }
    // Written out afresh from the store, so that the code after this can index the bytes by the
    // layout of a .qvx file: the palette first, the cells from kPaletteBytes on.
    data.qvx = CellFileContents(image, store);
    return true;
}

// Close has to be reached for the bytes to end up in the file: a CFile dropped unclosed writes
// nothing, which is what CommandRun::CanCreate builds on.
bool WriteBytes(CommandRun& run, const std::string& path, const std::string& bytes) {
    return run.CatchFileError([&] {
        CFile file(path, CFile::modeCreate | CFile::modeWrite);
        file.Write(bytes.data(), bytes.size());
        file.Close();
    });
}

}  // namespace

std::string CheckPaletteForm(const std::string& text) {
    if (FindPaletteForm(text) != nullptr) {
        return {};
    }
    // The list in the message is built from PaletteForms, so a form added there appears here
    // without a change.
    std::string names;
    for (const PaletteForm& form : PaletteForms()) {
        names += (names.empty() ? "" : ", ") + std::string(form.name);
    }
    return "needs one of " + names + ", not " + text;
}

// The test for empty text comes first because it guards text[0]. "level_1" passes; "1level" and
// "my-level" do not.
std::string CheckIdentifier(const std::string& text) {
    const bool good =
        !text.empty() && !std::isdigit(static_cast<unsigned char>(text[0])) &&
        std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
    return good ? std::string()
                : "needs a C identifier (letters, digits and _, not starting with a digit), not " + text;
}

// This is a count, so it runs from 1 to 256, while the index checked by CheckPaletteIndex runs
// from 0 to 255.
std::string CheckColourCount(const std::string& text) {
    return ParseInt(text, 1, 256) ? std::string() : "needs a number of palette entries from 1 to 256, not " + text;
}

std::string CheckPaletteIndex(const std::string& text) {
    return ParseInt(text, 0, 255) ? std::string() : "needs a palette index from 0 to 255, not " + text;
}

std::optional<std::string> ExportUsageProblem(const Options& options) {
    // Only the fact that there is a problem is used; the text is replaced by one that names
    // export.
    if (auto problem = DecodeUsageProblem(options)) {
        return "export needs exactly one of --size WxH and --like PICTURE";
    }
    const std::string ending = EndingOf(options.RequiredFileOf("OUT"));
    if (ending != ".h" && ending != ".bin") {
        return "export writes OUT.h or OUT.bin, not " + options.RequiredFileOf("OUT");
    }
    // Both texts have passed their checks, so both dereferences find a value. With --colours 16
    // the entries kept are 0 to 15: key index 15 is accepted and 16 is refused.
    if (options.colours && options.keyIndex &&
        *ParseInt(*options.keyIndex, 0, 255) >= *ParseInt(*options.colours, 1, 256)) {
        return "--key-index " + *options.keyIndex + " is not among the " + *options.colours +
               " entries --colours keeps";
    }
    return std::nullopt;
}

// The export is completed in memory before OUT is touched, so bad data, or a cell that uses a
// dropped entry, leaves an existing file as it was.
int RunExport(const Options& options, CommandRun& run) {
    const std::string& dataPath = options.RequiredFileOf("DATA.qvx");
    const std::string& outPath = options.RequiredFileOf("OUT");
    LoadedData data;
    if (!LoadData(options, run, data)) {
        return kExitFailure;
    }
    // CheckPaletteForm has refused unknown names, so the lookup of a given form is not null.
    const PaletteForm& form = *FindPaletteForm(options.paletteForm.value_or("rgb888"));
    ExportRequest request;
    request.form = &form;
    request.colours = options.colours ? static_cast<unsigned>(*ParseInt(*options.colours, 1, 256)) : 256u;
    if (options.keyIndex) {
        request.keyIndex = ParseInt(*options.keyIndex, 0, 255);
    }
    request.header = IsHeaderExportPath(outPath);
    request.name = options.name.value_or(ExportIdentifierFor(outPath));
    const ExportResult exported = ExportData(data.qvx, data.width, data.height, request, QVX_VERSION);
    // With --colours 16, a cell that uses entry 20 ends the export here: dropping that entry would
    // leave the cell pointing past the stored palette.
    if (exported.cellPastColours) {
        const unsigned count = request.colours;
        return run.Fail(StreamName(dataPath) + ": cell " + std::to_string(*exported.cellPastColours) +
                        " uses palette entry " + std::to_string(exported.usedIndex) + ", but --colours " +
                        std::to_string(count) + " keeps only entries 0 to " + std::to_string(count - 1));
    }
    const std::string& bytes = exported.bytes;
    const unsigned count = request.colours;
    // The order matters: the first call has to see what OUT holds before the last one replaces it,
    // and each later call runs only when the one before it succeeded.
    if (!run.MayReplaceDataOutputs() || !run.CanCreateOutputs() || !WriteBytes(run, outPath, bytes)) {
        return kExitFailure;
    }
    run.Report("Wrote " + outPath + " (" + std::to_string(bytes.size()) + " bytes, palette form " + form.name + ", " +
               std::to_string(count) + " entries)");
    return kExitOk;
}

namespace {

// The numbers of an exported header, read without compiling it.
struct ParsedHeader {
    // Optional, so that a macro that is missing can be told from one whose value is 0.
    std::optional<long> width, height, form, count;
    std::vector<std::uint8_t> palette, cells;
};

// Reads line by line in two states. While array is null, it looks for the macros and for the line
// that opens an array, and skips whatever else it meets. While array is set, each line is split
// into bytes until one starts with "};". The result is the reason for a refusal, or nothing when
// the macros and both arrays were found.
std::optional<std::string> ParseHeader(const std::string& text, ParsedHeader& parsed) {
    std::istringstream lines(text);
    std::string line;
    std::vector<std::uint8_t>* array = nullptr;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string first, second;
        words >> first >> second;
        if (array != nullptr) {
            if (first.rfind("};", 0) == 0) {
                array = nullptr;
                continue;
            }
            std::string item;
            std::istringstream items(line);
            while (std::getline(items, item, ',')) {
                // For an item of blanks, find_first_not_of gives npos and erase then clears the
                // string, so the test below skips it. A line "  0x1f, 0xa0," adds the bytes 31 and
                // 160.
                item.erase(0, item.find_first_not_of(" \t"));
                if (item.empty()) {
                    continue;
                }
                unsigned long value = 0;
                if (std::sscanf(item.c_str(), "0x%lx", &value) != 1 || value > 255) {
                    return "an array holds \"" + item + "\", not a byte";
                }
                array->push_back(static_cast<std::uint8_t>(value));
            }
            continue;
        }
        if (first == "#define") {
            long value = 0;
            words >> value;
            // Macros are known by their suffix, as the identifier in front varies: LEVEL1_WIDTH
            // sets the width. The name must be longer than the suffix, so a bare _WIDTH is not
            // taken. IDENT_CELL_COUNT matches no suffix and is passed over.
            auto ends = [&](const char* suffix) {
                const std::string s = suffix;
                return second.size() > s.size() && second.compare(second.size() - s.size(), s.size(), s) == 0;
            };
            if (ends("_WIDTH"))
                parsed.width = value;
            else if (ends("_HEIGHT"))
                parsed.height = value;
            else if (ends("_PALETTE_FORM"))
                parsed.form = value;
            else if (ends("_PALETTE_COUNT"))
                parsed.count = value;
        } else if (first == "const" && line.find("_palette[") != std::string::npos &&
                   line.find('{') != std::string::npos) {
            // The brace is required so that a mere declaration of the array does not switch the
            // reader to bytes. Those are read from the next line on.
            array = &parsed.palette;
        } else if (first == "const" && line.find("_cells[") != std::string::npos &&
                   line.find('{') != std::string::npos) {
            array = &parsed.cells;
        }
    }
    if (!parsed.width || !parsed.height || !parsed.form || !parsed.count) {
        return std::string("the _WIDTH, _HEIGHT, _PALETTE_FORM and _PALETTE_COUNT macros are not all there");
    }
    if (parsed.palette.empty() || parsed.cells.empty()) {
        return std::string("the _palette and _cells arrays are not both defined");
    }
    return std::nullopt;
}

std::string BinRefusal(int code) {
    switch (code) {
    case QVX_ERR_SHORT:
        return "it is cut short: it holds fewer bytes than its header and its cells need";
    case QVX_ERR_MAGIC:
        return "it does not start with the magic QVXB, so it is not an exported .bin file";
    case QVX_ERR_VERSION:
        return "its container version is not 1, the only one this program reads";
    default:
        return "its palette form or entry count is not one this program writes";
    }
}

}  // namespace

std::optional<std::string> VerifyUsageProblem(const Options& options) {
    if (DecodeUsageProblem(options)) {
        return "verify needs exactly one of --size WxH and --like PICTURE";
    }
    // RunVerify opens whatever does not end in ".h" as a container, so other endings have to be
    // turned away here.
    const std::string ending = EndingOf(options.RequiredFileOf("EXPORTED"));
    if (ending != ".h" && ending != ".bin") {
        return "verify reads an exported .h or .bin file, not " + options.RequiredFileOf("EXPORTED");
    }
    return std::nullopt;
}

// Brings both sides into a qvx_image, the export as it was stored and the data file with its
// palette converted to the export's form, and stops at the first pixel that differs.
int RunVerify(const Options& options, CommandRun& run) {
    const std::string& exportedPath = options.RequiredFileOf("EXPORTED");
    const std::string shown = StreamName(exportedPath);
    LoadedData data;
    if (!LoadData(options, run, data)) {
        return kExitFailure;
    }
    std::vector<std::uint8_t> bytes;
    if (!run.CatchFileError([&] {
            CFile file(exportedPath, CFile::modeRead, kExportLengthLimit);
            const auto all = file.ReadRemaining();
            // Copied out of the lambda because the CFile is gone when it returns.
            bytes.assign(all.begin(), all.end());
        })) {
        return kExitFailure;
    }
    // Declared ahead of the branch so that the arrays whose pointers go to qvx_open_arrays still
    // exist when the rows are decoded below.
    ParsedHeader header;
    qvx_image exported{};
    if (EndingOf(exportedPath) == ".h") {
        if (auto problem = ParseHeader(std::string(bytes.begin(), bytes.end()), header)) {
            return run.Fail(shown + ": not an exported header: " + *problem);
        }
        const unsigned entryBytes = qvx_form_entry_size(static_cast<unsigned>(*header.form));
        // The order of the tests counts: the range comes before the casts to unsigned, and the
        // cell count is read after qvx_open_arrays has filled it in. An rgb565 header with 16
        // entries for a 16x8 picture needs 2*16 = 32 palette bytes and 4*4*2 = 32 cell bytes.
        if (*header.width < 0 || *header.height < 0 || *header.width > 65535 || *header.height > 65535 ||
            qvx_open_arrays(&exported, static_cast<std::uint32_t>(*header.width),
                            static_cast<std::uint32_t>(*header.height), static_cast<unsigned>(*header.form),
                            static_cast<unsigned>(*header.count), header.palette.data(),
                            header.cells.data()) != QVX_OK ||
            header.palette.size() != entryBytes * static_cast<std::size_t>(*header.count) ||
            header.cells.size() != 4u * exported.cells_wide * exported.cells_high) {
            return run.Fail(shown + ": its macros and arrays do not agree in size");
        }
    } else if (const int code = qvx_open_bin(&exported, bytes.data(), bytes.size()); code != QVX_OK) {
        return run.Fail(shown + ": not a readable export: " + BinRefusal(code));
    }
    // Equal sizes are needed from here on, because the buffers and loops below take the export's
    // width and height for both sides.
    if (exported.width != static_cast<std::uint32_t>(data.width) ||
        exported.height != static_cast<std::uint32_t>(data.height)) {
        return run.Fail(shown + " holds a " + std::to_string(exported.width) + "x" + std::to_string(exported.height) +
                        " picture, not " + std::to_string(data.width) + "x" + std::to_string(data.height));
    }
    // The .qvx decoded with its palette passed through the export's form must give the same
    // indices and colours as the export.
    const PaletteForm* form = nullptr;
    for (const PaletteForm& candidate : PaletteForms()) {
        if (candidate.code == exported.palette_form) {
            form = &candidate;
        }
    }
    if (form == nullptr) {
        return run.Fail(shown + ": its palette form is not one this program writes");
    }
    std::vector<std::uint8_t> reference;
    for (unsigned i = 0; i < 256; ++i) {
        const std::uint8_t* e = data.qvx.data() + 4 * i;
        // A form with fewer bits loses colour: a channel of 200 becomes (200*31+127)/255 = 24 in 5
        // bits, so the unconverted palette would not match. The alpha is a plain 255, since the
        // rows compared hold indices and three colour bytes, and a key entry exported with alpha 0
        // is no difference there.
        const auto entry = EncodePaletteEntry(RgbQuad{e[0], e[1], e[2], e[3]}, *form, 255);
        reference.insert(reference.end(), entry.begin(), entry.end());
    }
    qvx_image original{};
    qvx_open_arrays(&original, exported.width, exported.height, form->code, 256, reference.data(),
                    data.qvx.data() + kPaletteBytes);
    std::vector<std::uint8_t> rowA(3 * exported.width), rowB(3 * exported.width);
    for (std::uint32_t y = 0; y < exported.height; ++y) {
        // Indices are compared before colours, so a wrong cell is reported as such and a colour
        // difference points to the palette. The index pass fills just the first third of each
        // buffer.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0) {
                qvx_row_indices(&exported, y, rowA.data());
                qvx_row_indices(&original, y, rowB.data());
            } else {
                qvx_row_rgb888(&exported, y, rowA.data());
                qvx_row_rgb888(&original, y, rowB.data());
            }
            const std::size_t span = pass == 0 ? exported.width : 3 * exported.width;
            const auto diff = std::mismatch(rowA.begin(), rowA.begin() + span, rowB.begin());
            if (diff.first != rowA.begin() + span) {
                // Turns the offset of the first differing byte into a column. In the colour pass a
                // pixel takes 3 bytes, so byte 7 belongs to pixel 7/3 = 2.
                const std::size_t x = (diff.first - rowA.begin()) / (pass == 0 ? 1 : 3);
                return run.Fail(shown + " does not decode to the pixels of " +
                                StreamName(options.RequiredFileOf("DATA.qvx")) + ": pixel (" + std::to_string(x) +
                                ", " + std::to_string(y) + ") differs in its " +
                                (pass == 0 ? "palette index" : "colour"));
            }
        }
    }
    // Printed through Out and not Report, because this is the command's answer and has to appear
    // without -v.
    run.Out() << shown << ": " << exported.width << "x" << exported.height << ", palette form " << form->name << ", "
              << exported.palette_count << " entries: decodes to the same pixels as "
              << StreamName(options.RequiredFileOf("DATA.qvx")) << "\n";
    return kExitOk;
}

}  // namespace qvx
