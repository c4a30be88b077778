/*
 * Holds the constant table that describes the commands, and the two ways to reach its rows. Small
 * constexpr builders fill in the fields an operand of their kind needs and leave the others at
 * their defaults; each row then points at an operand array and at the function that runs the
 * command. Flags and values are tied to members of Options by pointer, so the table says where a
 * setting is kept without needing an Options object. Handlers look up a positional file by its
 * name text, as RunExport does with "DATA.qvx", so renaming an operand here means renaming it
 * there.
 */
#include "cli/CommandTable.h"

#include "cli/CodecCommands.h"
#include "cli/ExportCommands.h"
#include "cli/PaletteOptions.h"
#include "cli/PictureCommands.h"

namespace qvx {
namespace {

using Kind = Operand::Kind;

// Makes a positional operand. The name must not start with '-', because IsPositional decides by
// that first character alone and would turn the file into an optional one.
constexpr Operand FileOperand(const char* name, FileUse use, const char* help) {
    // Designated initialisers have to follow the order in which Operand declares its fields, so
    // reordering the struct stops these builders from compiling.
    return {.kind = Kind::File, .name = name, .help = help, .use = use};
}

// Makes the optional form of a file: the same Kind::File, told apart by a name that starts with
// '-'. In "--bmp OUT.bmp" the first word is the name, and the second is what the help shows for
// the value.
constexpr Operand FileOption(const char* name, const char* valueName, FileUse use, const char* help) {
    return {.kind = Kind::File, .name = name, .valueName = valueName, .help = help, .use = use};
}

// The flag is a pointer to a member and not an address, which lets a constant row refer to a field
// of whichever Options object a run fills in.
constexpr Operand Flag(const char* name, bool Options::*flag, const char* help) {
    return {.kind = Kind::Flag, .name = name, .help = help, .flag = flag};
}

// The check answers with an empty string for a good value and otherwise with the rest of a
// sentence: CheckPaletteIndex gives "needs a palette index from 0 to 255, not 300" for 300. The
// member holds text, not a number, so a handler parses it again and may rely on the check having
// passed.
constexpr Operand ValueOption(const char* name, const char* valueName, std::optional<std::string> Options::*value,
                              std::string (*check)(const std::string&), const char* help) {
    return {.kind = Kind::Value, .name = name, .valueName = valueName, .help = help, .value = value, .check = check};
}

// Asks ParseSize itself and adds no rule of its own, so the texts accepted here are the ones a
// later ParseSize call can turn into a size.
std::string CheckSize(const std::string& text) {
    return ParseSize(text) ? std::string() : "needs WIDTHxHEIGHT with both sides positive, not " + text;
}

// No operand here is written, so the two output checks of CommandRun find nothing to object to for
// this command.
constexpr Operand kInfo[] = {
    FileOperand("PICTURE", FileUse::ReadsPicture, "the picture to describe"),
};

// Each check sees one value by itself; a combination such as --dither without --fit-palette is
// left to the row's usage check. DATA.qvx is WritesData and so guarded against replacing a picture
// unless --force is given, while --bmp is WritesPicture and has no such guard. Ranges and defaults
// in the help are plain text, so a change to a check or a default has to be repeated here.
constexpr Operand kEncode[] = {
    FileOperand("PICTURE", FileUse::ReadsPicture,
                "the picture to encode: 8 bits per pixel unless --fit-palette, sides multiples of 4 unless --crop"),
    FileOperand("DATA.qvx", FileUse::WritesData, "the data file to write"),
    FileOption("--bmp", "OUT.bmp", FileUse::WritesPicture, "also save the encoded picture as OUT.bmp"),
    Flag("--fit-palette", &Options::fitPalette,
         "fit the palette to the cells; takes any depth (with -v: PSNR against the source)"),
    Flag("--dither", &Options::dither,
         "with --fit-palette: spread each pixel's colour error to its neighbours (error diffusion)"),
    ValueOption("--dither-amount", "A", &Options::ditherAmount, CheckDitherAmount,
                "with --dither: the share of each pixel's error passed on, 0 to 1 (default 1)"),
    ValueOption("--effort", "N", &Options::effort, CheckEffort,
                "with --fit-palette: 1 (fastest) to 9 (best, slowest) (default 5)"),
    Flag("--perceptual", &Options::perceptual,
         "with --fit-palette: fit in a perceptual colour space (Oklab); looks closer, PSNR often a little lower; "
         "not with --dither"),
    Flag("--crop", &Options::crop,
         "drop the columns and rows past the last whole cell instead of refusing the picture"),
    Flag("--force", &Options::force, "replace DATA.qvx even when it holds a picture"),
    ValueOption("--transparency", "MODE", &Options::transparency, CheckTransparency,
                "with --fit-palette: key (default: alpha below 128 takes the key entry), flatten[=#RRGGBB] "
                "(composite over white or the colour) or ignore"),
    ValueOption("--key-index", "N", &Options::keyIndex, CheckPaletteIndex,
                "the key's entry (default 0); OUT.png shows it transparent"),
    ValueOption("--key-colour", "#RRGGBB", &Options::keyColour, CheckKeyColour, "the key's colour (default #FF00FF)"),
    ValueOption("--colours", "N", &Options::colours, CheckFitColourCount,
                "use entries 0 to N-1 only (2 to 256); the others are black"),
    FileOption("--palette", "FILE", FileUse::ReadsPalette,
               "encode against the palette of FILE: .qvx, .gpl, .pal or a palettised PNG, GIF or BMP"),
    ValueOption("--keep-entries", "N", &Options::keepEntries, CheckKeepEntries,
                "keep the first N entries of --palette and fit the others"),
    FileOption("--palette-out", "FILE", FileUse::WritesPalette,
               "write the palette used to FILE: .gpl, .pal or a 16x16 swatch .png"),
};

// To the table --size and --like are both optional; that exactly one must be given is the rule of
// DecodeUsageProblem. There is no --force because the one output is WritesPicture, which
// MayReplaceDataOutputs passes over.
constexpr Operand kDecode[] = {
    FileOperand("DATA.qvx", FileUse::ReadsData, "the data file to read"),
    FileOperand("OUT.bmp", FileUse::WritesPicture, "the picture to write"),
    ValueOption("--size", "WxH", &Options::size, CheckSize, "decode for a picture of WIDTH x HEIGHT pixels"),
    FileOption("--like", "PICTURE", FileUse::ReadsPicture, "decode for a picture of the size of PICTURE"),
    Flag("--strict", &Options::strict, "fail, writing nothing, when the data file's length does not fit the picture"),
    ValueOption("--preview-form", "FORM", &Options::previewForm, CheckPaletteForm,
                "show the colours a target shows with its palette stored in FORM (see export)"),
    ValueOption("--key-index", "N", &Options::keyIndex, CheckPaletteIndex,
                "entry N is the transparent key: a .png output shows it transparent"),
};

// OUT counts as WritesData even when it is a C header, which puts it under the guard that --force
// lifts. The member behind --colours is shared with encode but checked differently:
// CheckColourCount takes 1 to 256 here, where the help of encode asks for at least 2.
constexpr Operand kExport[] = {
    FileOperand("DATA.qvx", FileUse::ReadsData, "the data file to export"),
    FileOperand("OUT", FileUse::WritesData, "OUT.h, a C header, or OUT.bin, the documented container"),
    ValueOption("--size", "WxH", &Options::size, CheckSize, "the data is for a picture of WIDTH x HEIGHT pixels"),
    FileOption("--like", "PICTURE", FileUse::ReadsPicture, "the data is for a picture of the size of PICTURE"),
    ValueOption("--palette-form", "FORM", &Options::paletteForm, CheckPaletteForm,
                "store palette entries as rgb888 (default), rgba8888, bgra8888, rgb565, rgb565be, bgr555 or argb1555"),
    ValueOption("--name", "IDENT", &Options::name, CheckIdentifier,
                "name the header's arrays IDENT_palette and IDENT_cells (default: from OUT's name)"),
    ValueOption("--colours", "N", &Options::colours, CheckColourCount,
                "store only palette entries 0 to N-1; refused when a cell uses another"),
    ValueOption("--key-index", "N", &Options::keyIndex, CheckPaletteIndex,
                "give entry N alpha 0 (the transparent key); every other entry has alpha 255"),
    Flag("--force", &Options::force, "replace OUT even when it holds a picture"),
};

// EXPORTED is marked ReadsData like the data file, although its format is another one. The mark
// says nothing about the ending, which VerifyUsageProblem checks.
constexpr Operand kVerify[] = {
    FileOperand("DATA.qvx", FileUse::ReadsData, "the data file that was exported"),
    FileOperand("EXPORTED", FileUse::ReadsData, "the exported .h or .bin file"),
    ValueOption("--size", "WxH", &Options::size, CheckSize, "the data is for a picture of WIDTH x HEIGHT pixels"),
    FileOption("--like", "PICTURE", FileUse::ReadsPicture, "the data is for a picture of the size of PICTURE"),
};

// OUT.bmp is a label for the help and not a rule about the ending: a WritesPicture name may have
// whichever ending OutputFormatFor knows.
constexpr Operand kConvert[] = {
    FileOperand("PICTURE", FileUse::ReadsPicture, "the picture to read"),
    FileOperand("OUT.bmp", FileUse::WritesPicture, "the picture to write"),
};

// Besides choosing the form of the answer, Options::json makes the CommandRun constructor send
// verbose lines to the error stream, so that standard output stays one JSON object.
constexpr Operand kCompare[] = {
    FileOperand("PICTURE1", FileUse::ReadsPicture, "the first picture, of any depth"),
    FileOperand("PICTURE2", FileUse::ReadsPicture, "the second picture, of the same size"),
    Flag("--json", &Options::json, "print the figures as one JSON object"),
};

// Shown as the footer of encode's help. The literals join into one string, so each line has to
// bring its own "\n", and the empty line at the end sets the text apart from what follows. The
// options listed here, such as -o and --min-psnr, have no entry in kEncode, so this text has to be
// kept in step with them by hand.
constexpr const char* kEncodeBatchHelp =
    "Many pictures: with -o DIR each PICTURE becomes DIR/NAME.qvx, NAME being its name without\n"
    "the ending, and the pictures run several at once. A FOLDER gives the pictures it holds.\n"
    "A failing picture is reported and the others go on; a summary line ends the run.\n"
    "  -o, --output-dir DIR  the folder to write into, created when missing\n"
    "  -r, --recursive       also read sub-folders, re-creating the tree under DIR\n"
    "  --picture bmp|png     also write each encoded picture as DIR/NAME.bmp or .png\n"
    "  --suffix S            name the outputs NAME.S.qvx (and NAME.S.bmp)\n"
    "  --skip-existing       leave pictures whose output already exists alone\n"
    "  -j, --jobs N          pictures at once (default: the number of cores)\n"
    "  -q, --quiet           draw no progress bar (drawn only on a terminal)\n"
    "  --report FILE         write a record per picture to FILE.json or FILE.csv\n"
    "  --min-psnr DB         write nothing for a picture whose PSNR over red, green and blue\n"
    "                        falls below DB; it counts as below-quality\n"
    "                        (both measure a picture with a transparent key over its pixels\n"
    "                        with alpha 128 or more)\n"
    "  --shared-palette      with --fit-palette: fit one palette to all the pictures together\n"
    "                        and encode each with it (the same palette whatever their order);\n"
    "                        --palette-out FILE then writes that palette\n"
    "Exit status of many pictures: 0 when all went through, 1 when any failed, 99 when none\n"
    "failed but some fell below --min-psnr.\n\n"
    "Examples:\n"
    "  qvx-cli encode -r sprites -o out --picture png\n"
    "  qvx-cli encode --fit-palette --min-psnr 32 --report report.csv photos/*.png -o out\n"
    "  qvx-cli encode --fit-palette --shared-palette --palette-out level1.gpl sprites -o out\n\n";

// The values stand in the order of CommandRow's fields, without names, so a field added in the
// middle of the struct shifts what follows it in each row. An empty batch usage marks a command
// without a folder form, as for info and verify. A null usage check means there is no combination
// to refuse, as for convert and compare, so it has to be tested before it is called. The rounding
// given for export works out like this: v = 128 becomes (128*31+127)/255 = 16 in 5 bits and
// (128*63+127)/255 = 32 in 6.
constexpr CommandRow kCommands[] = {
    {"info", "PICTURE", "", "print the picture's size and bit depth as WIDTHxHEIGHT BPPbpp", kInfo, "", nullptr,
     RunInfo},
    {"encode", "[--fit-palette] [--crop] [--force] PICTURE DATA.qvx [--bmp OUT.bmp]",
     "[options] PICTURE|FOLDER... -o DIR", "encode a picture into a data file (8-bit, or any depth with --fit-palette)",
     kEncode, kEncodeBatchHelp, EncodeUsageProblem, RunEncode},
    {"decode", "DATA.qvx (--size WxH | --like PICTURE) OUT.bmp [--strict]",
     "[options] DATA|FOLDER... -o DIR (--size WxH | --like-dir DIR)", "decode a data file into a picture", kDecode,
     "A data file holds no size: 1,024 bytes of palette, then 4 bytes for each cell of 4x4\n"
     "pixels, row by row. A file of another length is read as far as both it and the picture\n"
     "go, with a warning; --strict refuses it.\n\n"
     "Many data files: with -o DIR each DATA becomes DIR/NAME.bmp (or .png with --picture png),\n"
     "NAME being its name without the ending; a FOLDER gives its *.qvx files. --like-dir DIR\n"
     "takes each size from the picture NAME.* in DIR (in the same sub-folder with -r). The\n"
     "options -r, --suffix, --skip-existing, -j, -q and --report are those of encode;\n"
     "--strict and --preview-form apply to every file.\n\n",
     DecodeUsageProblem, RunDecode},
    {"export",
     "DATA.qvx (--size WxH | --like PICTURE) OUT.h|OUT.bin [--palette-form FORM] [--name IDENT] [--colours N] "
     "[--key-index N]",
     "[options] DATA|FOLDER... -o DIR (--size WxH | --like-dir DIR) [--to h|bin]",
     "export a data file as a C header or a .bin container for a target", kExport,
     "OUT.h declares IDENT_palette and IDENT_cells (uint8_t arrays) and the macros IDENT_WIDTH,\n"
     "IDENT_HEIGHT, IDENT_CELL_COUNT, IDENT_PALETTE_FORM and IDENT_PALETTE_COUNT; the arrays are\n"
     "defined where IDENT_IMPLEMENTATION is defined. OUT.bin is a 20-byte header (\"QVXB\",\n"
     "version 1, form, width, height, entry count; little-endian), the palette, then the cells\n"
     "as in the data file. 5-bit channels hold (v*31+127)/255, 6-bit ones (v*63+127)/255.\n"
     "qvx_decode.h (installed in include/qvx) decodes every form.\n\n"
     "Many data files: with -o DIR each DATA becomes DIR/NAME.h (or DIR/NAME.bin with --to bin),\n"
     "NAME being its name without the ending and naming the header's arrays; a FOLDER gives its\n"
     "*.qvx files. --like-dir DIR takes each size from the picture NAME.* in DIR. --palette-form,\n"
     "--colours, --key-index and --force apply to every file; -r, --suffix, --skip-existing, -j,\n"
     "-q and --report are those of encode.\n\n",
     ExportUsageProblem, RunExport},
    {"verify", "DATA.qvx (--size WxH | --like PICTURE) EXPORTED.h|EXPORTED.bin", "",
     "check that an exported file decodes to the same pixels as the data file", kVerify,
     "A header is read, not compiled: its macros and arrays are parsed.\n\n", VerifyUsageProblem, RunVerify},
    {"convert", "PICTURE OUT.bmp", "", "load a picture and save it unchanged", kConvert, "", nullptr, RunConvert},
    {"compare", "PICTURE1 PICTURE2 [--json]", "", "say how far two pictures of one size differ", kCompare,
     "Prints the PSNR over red, green and blue and per channel (\"inf\" for equal pictures;\n"
     "in JSON the string \"inf\", as JSON has no infinite number), the mean and the largest\n"
     "absolute error of a channel sample, and the number of pixels that differ. Pictures are\n"
     "compared by their colours, whatever their depths. When either picture has transparency,\n"
     "alpha is a fourth channel in every figure (a picture without it counts as opaque); the\n"
     "PSNR over all four is \"rgba\" in JSON, in place of \"rgb\".\n\n",
     nullptr, RunCompare},
};

}  // namespace

// The span looks into a static array, so it and pointers to its rows stay valid for the whole run.
std::span<const CommandRow> Commands() {
    return kCommands;
}

// Walks the rows in order and returns a pointer into the static table, which the caller must not
// free. Null means that no command has this name, and the caller has to allow for it.
const CommandRow* FindCommand(const std::string& name) {
    for (const CommandRow& command : kCommands) {
        // The std::string on the left makes this a comparison of the characters and not of two
        // addresses. It takes the whole name with its case: "encode" is found, "enc" and "Encode"
        // are not.
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

}  // namespace qvx
