#include "cli/Cli.h"

#include <sys/stat.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <tuple>
#include <vector>

#include "cellfile/CellFile.h"
#include "cellfile/File.h"
#include "cli/PictureFiles.h"
#include "cli/Streams.h"
#include "codec/Codec.h"
#include "fit/FittedPalette.h"
#include "image/CropToWholeCells.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"
#include "image/PictureCompare.h"

#ifndef QVX_VERSION
#error "QVX_VERSION must be defined by the build"
#endif

namespace qvx {
namespace {

constexpr const char* kProgram = "qvx-cli";
constexpr const char* kLoadFailed = "File not found or invalid format";

// The commands as the help shows them: the operands of each usage line and what the command
// does. Together with the options declared in Parser and the footers this is the whole usage
// text.
struct CommandText {
    const char* name;
    const char* operands;
    const char* summary;
};

constexpr CommandText kCommands[] = {
    {"info", "PICTURE", "print the picture's size and bit depth as WIDTHxHEIGHT BPPbpp"},
    {"encode", "[--fit-palette] [--crop] PICTURE DATA.qvx [--bmp OUT.bmp]",
     "encode a picture into a data file (8-bit, or any depth with --fit-palette)"},
    {"decode", "DATA.qvx (--size WxH | --like PICTURE) OUT.bmp [--strict]", "decode a data file into a picture"},
    {"convert", "PICTURE OUT.bmp", "load a picture and save it unchanged"},
    {"compare", "PICTURE1 PICTURE2 [--json]", "say how far two pictures of one size differ"},
};

constexpr const char* kDescription = "Encodes pictures into Color Cell data files and decodes them back.";

// The end of every help text.
std::string Footer() {
    return "Pictures are read from BMP, PNG, GIF, JPEG and TIFF files, and written in the format\n"
           "their name ends in: " +
           OutputEndings() +
           ". A file name \"-\" reads the picture or data from standard\n"
           "input, or writes it to standard output (a picture there as BMP).\n"
           "\n"
           "Exit status: 0 on success, 1 when the command fails, 2 for a usage error.";
}

const CommandText* FindCommand(const std::string& name) {
    for (const CommandText& command : kCommands) {
        if (name == command.name) {
            return &command;
        }
    }
    return nullptr;
}

// Help in the order people read it: how to call, what it does, then the options.
class HelpFormatter : public CLI::Formatter {
public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        std::string text = make_usage(app, name);
        text += '\n';
        text += app->get_description();
        text += '\n';
        text += make_positionals(app);
        text += make_groups(app, mode);
        text += make_subcommands(app, mode);
        text += '\n';
        text += make_footer(app);
        return text;
    }

    std::string make_usage(const CLI::App* app, std::string) const override {
        if (const CommandText* command = FindCommand(app->get_name())) {
            return std::string("Usage: ") + kProgram + ' ' + command->name + ' ' + command->operands + " [-v]\n";
        }
        std::string text = "Usage:\n";
        for (const CommandText& command : kCommands) {
            text += std::string("  ") + kProgram + ' ' + command.name + ' ' + command.operands + '\n';
        }
        text += std::string("  ") + kProgram + " COMMAND --help\n";
        text += std::string("  ") + kProgram + " --version\n";
        return text;
    }
};

// "a" or "an" before a number as it is read aloud: an 8, an 11, an 18,000, a 1920.
std::string ArticleFor(const std::string& digits) {
    const bool eight = digits.starts_with('8');
    // Eleven and eighteen, alone or before "thousand" or "million".
    const bool elevenOrEighteen = (digits.starts_with("11") || digits.starts_with("18")) && digits.size() % 3 == 2;
    return eight || elevenOrEighteen ? "an" : "a";
}

// Parses WIDTHxHEIGHT with both sides positive.
std::optional<std::pair<int, int>> ParseSize(const std::string& text) {
    auto cross = text.find('x');
    if (cross == std::string::npos) {
        return std::nullopt;
    }
    auto parseSide = [](const char* first, const char* last) -> std::optional<int> {
        int value = 0;
        auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last || first == last || value <= 0 || *first == '+') {
            return std::nullopt;
        }
        return value;
    };
    const char* begin = text.data();
    auto width = parseSide(begin, begin + cross);
    auto height = parseSide(begin + cross + 1, begin + text.size());
    if (!width || !height) {
        return std::nullopt;
    }
    return std::pair{*width, *height};
}

// What the command line asked for, once parsed.
struct Options {
    std::string command;
    bool verbose = false;
    bool strict = false;
    bool json = false;
    // The command's file operands in the order its usage line names them (info has one).
    std::vector<std::string> files;
    std::optional<std::string> bmp;
    std::optional<std::string> size;
    std::optional<std::string> like;
    bool fitPalette = false;
    bool crop = false;

    // Files the command reads and writes, "-" included.
    std::vector<std::string> Inputs() const {
        std::vector<std::string> inputs;
        inputs.push_back(files.at(0));
        if (command == "compare") {
            inputs.push_back(files.at(1));
        }
        if (like) {
            inputs.push_back(*like);
        }
        return inputs;
    }
    std::vector<std::string> Outputs() const {
        std::vector<std::string> outputs;
        if (command == "encode" || command == "decode" || command == "convert") {
            outputs.push_back(files.at(1));
        }
        if (bmp) {
            outputs.push_back(*bmp);
        }
        return outputs;
    }
};

// The parser and the places it stores what it finds.
class Parser {
public:
    Parser() : m_app(kDescription, kProgram) {
        m_app.formatter(std::make_shared<HelpFormatter>());
        m_app.get_formatter()->label("REQUIRED", "");
        m_app.get_formatter()->label("Positionals", "Files");
        m_app.footer(Footer());
        m_app.set_help_flag("-h,--help", "show this help and exit");
        m_app.set_version_flag("--version", std::string(kProgram) + ' ' + QVX_VERSION, "print the version and exit");
        m_app.require_subcommand(1);
        AddVerbose(m_app);

        CLI::App* info = AddCommand("info");
        AddFile(info, "PICTURE", 0, "the picture to describe");

        CLI::App* encode = AddCommand("encode");
        AddFile(encode, "PICTURE", 0,
                "the picture to encode: 8 bits per pixel unless --fit-palette, sides multiples of 4 unless --crop");
        AddFile(encode, "DATA.qvx", 1, "the data file to write");
        m_bmp =
            encode->add_option("--bmp", m_bmpValue, "also save the encoded picture as OUT.bmp")->option_text("OUT.bmp");
        encode->add_flag("--fit-palette", m_fitPalette,
                         "fit the palette to the cells; takes any depth (with -v: PSNR against the source)");
        encode->add_flag("--crop", m_crop,
                         "drop the columns and rows past the last whole cell instead of refusing the picture");

        CLI::App* decode = AddCommand("decode");
        AddFile(decode, "DATA.qvx", 0, "the data file to read");
        AddFile(decode, "OUT.bmp", 1, "the picture to write");
        m_size = decode->add_option("--size", m_sizeValue, "decode for a picture of WIDTH x HEIGHT pixels")
                     ->option_text("WxH")
                     ->check(CLI::Validator(
                         [](std::string& text) -> std::string {
                             return ParseSize(text) ? std::string()
                                                    : "needs WIDTHxHEIGHT with both sides positive, not " + text;
                         },
                         "", "WxH"));
        m_like = decode->add_option("--like", m_likeValue, "decode for a picture of the size of PICTURE")
                     ->option_text("PICTURE");
        decode->add_flag("--strict", m_strict,
                         "fail, writing nothing, when the data file's length does not fit the picture");
        decode->footer(
            "A data file holds no size: 1,024 bytes of palette, then 4 bytes for each cell of 4x4\n"
            "pixels, row by row. A file of another length is read as far as both it and the picture\n"
            "go, with a warning; --strict refuses it.\n\n" +
            Footer());

        CLI::App* convert = AddCommand("convert");
        AddFile(convert, "PICTURE", 0, "the picture to read");
        AddFile(convert, "OUT.bmp", 1, "the picture to write");

        CLI::App* compare = AddCommand("compare");
        AddFile(compare, "PICTURE1", 0, "the first picture, of any depth");
        AddFile(compare, "PICTURE2", 1, "the second picture, of the same size");
        compare->add_flag("--json", m_json, "print the figures as one JSON object");
        compare->footer(
            std::string("Prints the PSNR over red, green and blue and per channel (\"inf\" for equal pictures;\n"
                        "in JSON the string \"inf\", as JSON has no infinite number), the mean and the largest\n"
                        "absolute error of a channel sample, and the number of pixels that differ. Pictures are\n"
                        "compared by their colours, whatever their depths.\n\n") +
            Footer());
    }

    // Parses args; throws CLI::ParseError for a usage error, or for --help and --version.
    void Parse(std::span<const std::string> args) {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        m_app.parse(reversed);
    }

    std::string Help() const { return m_app.help(); }

    Options Result() const {
        Options options;
        options.verbose = m_verbose;
        options.strict = m_strict;
        options.json = m_json;
        for (const CLI::App* command : m_app.get_subcommands()) {
            options.command = command->get_name();
        }
        options.files.assign(m_files.begin(), m_files.end());
        if (m_bmp->count() > 0)
            options.bmp = m_bmpValue;
        if (m_size->count() > 0)
            options.size = m_sizeValue;
        if (m_like->count() > 0)
            options.like = m_likeValue;
        options.fitPalette = m_fitPalette;
        options.crop = m_crop;
        return options;
    }

private:
    CLI::App* AddCommand(const char* name) {
        CLI::App* command = m_app.add_subcommand(name, FindCommand(name)->summary);
        command->group("Commands");
        AddVerbose(*command);
        return command;
    }

    void AddVerbose(CLI::App& app) { app.add_flag("-v,--verbose", m_verbose, "report what was done"); }

    void AddFile(CLI::App* command, const char* name, std::size_t slot, const char* description) {
        command->add_option(name, m_files[slot], description)->required()->type_name("");
    }

    CLI::App m_app;
    bool m_verbose = false;
    bool m_strict = false;
    bool m_json = false;
    std::array<std::string, 2> m_files;
    std::string m_bmpValue;
    std::string m_sizeValue;
    std::string m_likeValue;
    bool m_fitPalette = false;
    bool m_crop = false;
    CLI::Option* m_bmp = nullptr;
    CLI::Option* m_size = nullptr;
    CLI::Option* m_like = nullptr;
};

class Command {
public:
    Command(const Options& options, std::istream& in, std::ostream& out, std::ostream& err)
        : m_options(options), m_in(in), m_out(out), m_err(err) {
        // Reports must not mix with a file or JSON written to standard output.
        const auto outputs = options.Outputs();
        const bool outputTaken =
            options.json || std::find(outputs.begin(), outputs.end(), kStandardStream) != outputs.end();
        m_report = outputTaken ? &err : &out;
    }

    int Info(const std::string& picturePath) {
        IndexedImage image;
        if (!LoadPicture(picturePath, image)) {
            return kExitFailure;
        }
        m_out << image.GetWidth() << 'x' << image.GetHeight() << ' ' << image.GetBPP() << "bpp\n";
        return kExitOk;
    }

    int Encode(const std::string& picturePath, const std::string& dataPath) {
        IndexedImage image;
        if (!LoadPicture(picturePath, image)) {
            return kExitFailure;
        }
        if (m_options.crop) {
            CropPicture(image);
        }
        CellStore store;
        if (m_options.fitPalette) {
            if (!EncodeFitted(image, store)) {
                return kExitFailure;
            }
        } else if (const EncodeOutcome outcome = EncodeCells(image, store); outcome != EncodeOutcome::Done) {
            return Fail(EncodeOutcomeText(outcome));
        } else {
            Report("Encoded " + std::to_string(CellGrid::ForImage(image).CellCount()) + " cells");
        }
        // Both destinations are checked before either is written, so that a bad --bmp path does
        // not leave a data file behind.
        if (!CanCreate(dataPath) || (m_options.bmp && !CanCreatePicture(*m_options.bmp))) {
            return kExitFailure;
        }
        if (!WriteData(dataPath, image, store)) {
            return kExitFailure;
        }
        if (m_options.bmp && !SavePicture(*m_options.bmp, image)) {
            return kExitFailure;
        }
        return kExitOk;
    }

    int Decode(const std::string& dataPath, const std::string& outPath) {
        int width = 0;
        int height = 0;
        if (m_options.like) {
            IndexedImage model;
            if (!LoadPicture(*m_options.like, model)) {
                return kExitFailure;
            }
            width = model.GetWidth();
            height = model.GetHeight();
        } else {
            // Checked when the arguments were parsed.
            std::tie(width, height) = *ParseSize(*m_options.size);
        }
        IndexedImage image;
        if (!image.Create(width, height, 8)) {
            return Fail("Sorry, a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                        " pixels is too large");
        }
        CellStore store;
        if (!ReadData(dataPath, image, store)) {
            return kExitFailure;
        }
        if (m_dataMismatch && m_options.strict) {
            return Fail(std::string(kProgram) + ": " + *m_dataMismatch);
        }
        Report("Read " + dataPath + " for a " + std::to_string(width) + "x" + std::to_string(height) + " picture (" +
               std::to_string(CellGrid::ForImage(image).CellCount()) + " cells)");
        if (!CanCreatePicture(outPath)) {
            return kExitFailure;
        }
        // Warned only once the output is known to be writable, so that a failure is the one
        // thing said about a command that fails.
        if (m_dataMismatch) {
            Warn(*m_dataMismatch);
        }
        DecodeCells(image, store);
        return SavePicture(outPath, image) ? kExitOk : kExitFailure;
    }

    int Convert(const std::string& picturePath, const std::string& outPath) {
        IndexedImage image;
        if (!LoadPicture(picturePath, image)) {
            return kExitFailure;
        }
        return CanCreatePicture(outPath) && SavePicture(outPath, image) ? kExitOk : kExitFailure;
    }

    int Compare(const std::string& firstPath, const std::string& secondPath) {
        IndexedImage first;
        IndexedImage second;
        if (!LoadPicture(firstPath, first) || !LoadPicture(secondPath, second)) {
            return kExitFailure;
        }
        const std::optional<PictureDifference> difference = ComparePictures(first, second);
        if (!difference) {
            return Fail(std::string(kProgram) + ": " + StreamName(firstPath) + " is " + SizeText(first) + " and " +
                        StreamName(secondPath) + " is " + SizeText(second) +
                        "; only pictures of the same size can be compared");
        }
        const std::string mean = FormatFixed(difference->meanAbsoluteError, 4);
        if (m_options.json) {
            // PSNR of equal pictures is infinite, which JSON numbers cannot hold: it is the
            // string "inf" there, as in the text.
            auto psnr = [](double value) {
                const std::string text = FormatPsnr(value);
                return text == "inf" ? "\"inf\"" : text;
            };
            m_out << "{\"width\": " << first.GetWidth() << ", \"height\": " << first.GetHeight()
                  << ", \"psnr\": {\"rgb\": " << psnr(difference->Psnr())
                  << ", \"red\": " << psnr(difference->ChannelPsnr(0))
                  << ", \"green\": " << psnr(difference->ChannelPsnr(1))
                  << ", \"blue\": " << psnr(difference->ChannelPsnr(2)) << "}, \"mean_absolute_error\": " << mean
                  << ", \"largest_absolute_error\": " << difference->largestAbsoluteError
                  << ", \"differing_pixels\": " << difference->differingPixels
                  << ", \"pixels\": " << difference->pixelCount << "}\n";
        } else {
            m_out << "PSNR: " << FormatPsnr(difference->Psnr()) << " dB (red " << FormatPsnr(difference->ChannelPsnr(0))
                  << ", green " << FormatPsnr(difference->ChannelPsnr(1)) << ", blue "
                  << FormatPsnr(difference->ChannelPsnr(2)) << ")\n"
                  << "Mean absolute error: " << mean << "\n"
                  << "Largest absolute error: " << difference->largestAbsoluteError << "\n"
                  << "Differing pixels: " << difference->differingPixels << " of " << difference->pixelCount << "\n";
        }
        return kExitOk;
    }

private:
    static std::string SizeText(const IndexedImage& image) {
        return std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight());
    }

    static std::string FormatFixed(double value, int decimals) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*f", decimals, value);
        return text;
    }

    // Drops the columns and rows past the last whole cell. A picture narrower or lower than one
    // cell stays as it is, for the encoder to refuse.
    void CropPicture(IndexedImage& image) {
        const int width = image.GetWidth();
        const int height = image.GetHeight();
        if (CropToWholeCells(image) && (image.GetWidth() != width || image.GetHeight() != height)) {
            Report("Cropped to " + SizeText(image));
        }
    }

    // The fitted-palette encoder; with -v it also reports how close the result is to the picture
    // it came from, which is kept for that only.
    bool EncodeFitted(IndexedImage& image, CellStore& store) {
        std::optional<IndexedImage> source;
        if (m_options.verbose) {
            source = image;
        }
        const FitOutcome fit = EncodeCellsWithFittedPalette(image, store);
        if (!fit.Succeeded()) {
            Fail(EncodeOutcomeText(fit.outcome));
            return false;
        }
        Report("Encoded " + std::to_string(CellGrid::ForImage(image).CellCount()) + " cells with a fitted palette");
        if (source) {
            if (const auto difference = ComparePictures(*source, image)) {
                Report("PSNR against the source: " + FormatPsnr(difference->Psnr()) + " dB");
            }
        }
        return true;
    }

    int Fail(const std::string& message) {
        m_err << message << '\n';
        return kExitFailure;
    }

    void Warn(const std::string& warning) { m_err << kProgram << ": warning: " << warning << '\n'; }

    void Report(const std::string& line) {
        if (m_options.verbose) {
            *m_report << line << '\n';
        }
    }

    bool LoadPicture(const std::string& path, IndexedImage& image) {
        PictureLoad load;
        if (path == kStandardStream) {
            std::vector<std::uint8_t> bytes;
            if (ReadStream(m_in, kMaxPictureStreamBytes, bytes).complete) {
                load = LoadPictureBytes(bytes, image);
            } else {
                load.status = LoadStatus::TooLarge;
            }
        } else {
            load = LoadPictureFile(path, image);
        }
        const std::string name = StreamName(path);
        if (load.status != LoadStatus::Ok) {
            Fail(std::string(kProgram) + ": " + name + ": " + kLoadFailed + " (" + LoadFailureReason(load.status) +
                 ")");
            return false;
        }
        for (const std::string& warning : load.warnings) {
            Warn(name + ": " + warning);
        }
        Report("Loaded " + name + ": " + std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight()) +
               " " + std::to_string(image.GetBPP()) + "bpp " + load.formatName);
        return true;
    }

    // Reports why a file could not be created, when that can be known before writing it.
    bool CanCreate(const std::string& path) {
        if (path == kStandardStream) {
            return true;
        }
        try {
            CFile probe(path, CFile::modeCreate | CFile::modeWrite);  // dropped unclosed: writes nothing
        } catch (const CFileException& error) {
            Fail(error.GetErrorMessage());
            return false;
        }
        return true;
    }

    // The picture's name must ask for a format this program writes; checked with the other
    // reasons a file cannot be created, before anything is written.
    bool CanCreatePicture(const std::string& path) {
        if (!CanCreate(path)) {
            return false;
        }
        if (!OutputFormatFor(path)) {
            Fail(std::string(kProgram) + ": " + path + ": the name of a picture to write must end in " +
                 OutputEndings());
            return false;
        }
        return true;
    }

    // Reads the data file into the store and notes in m_dataMismatch when its length is not
    // that of a complete file for the picture.
    bool ReadData(const std::string& path, const IndexedImage& image, CellStore& store) {
        const std::size_t wanted = CellFileBytes(image);
        // The most bytes a data file for any picture holds, and one more.
        constexpr std::uint64_t kCountLimit = kPaletteFileBytes + kCellFileRecordBytes * (kMaxPixels / 16) + 1;
        std::optional<std::uint64_t> length;
        if (path == kStandardStream) {
            // Only as much as the grid needs is kept, as from a file; the rest is counted.
            std::vector<std::uint8_t> bytes;
            length = ReadStream(m_in, wanted, bytes, kCountLimit).length;
            ReadCellBytes(bytes, image, store);
        } else {
            try {
                ReadCellFile(path, image, store);
            } catch (const CFileException& error) {
                Fail(error.GetErrorMessage());
                return false;
            }
            // The length of anything but a regular file (a pipe, a device) is not known.
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                length = static_cast<std::uint64_t>(info.st_size);
            }
        }
        if (length && *length != wanted) {
            m_dataMismatch = DescribeDataMismatch(StreamName(path), *length, *length >= kCountLimit, image);
        }
        return true;
    }

    // "x.qvx holds 14,400 cells; a 1920x1080 picture has 129,600".
    static std::string DescribeDataMismatch(const std::string& name, std::uint64_t length, bool beyondLimit,
                                            const IndexedImage& image) {
        const std::string width = std::to_string(image.GetWidth());
        const std::string picture = ArticleFor(width) + " " + width + "x" + std::to_string(image.GetHeight()) +
                                    " picture has " + GroupThousands(CellGrid::ForImage(image).CellCount());
        if (length < kPaletteFileBytes) {
            return name + " holds " + GroupThousands(length) + (length == 1 ? " byte" : " bytes") +
                   ", less than its palette of " + GroupThousands(kPaletteFileBytes) + "; " + picture + " cells";
        }
        const std::uint64_t cells = (length - kPaletteFileBytes) / kCellFileRecordBytes;
        const std::uint64_t rest = (length - kPaletteFileBytes) % kCellFileRecordBytes;
        std::string held = name + " holds " + (beyondLimit ? "more than " : "") + GroupThousands(cells) +
                           (cells == 1 ? " cell" : " cells");
        if (rest != 0 && !beyondLimit) {
            held += " and " + std::to_string(rest) + (rest == 1 ? " byte" : " bytes");
        }
        return held + "; " + picture;
    }

    bool WriteData(const std::string& path, const IndexedImage& image, const CellStore& store) {
        if (path == kStandardStream) {
            if (!WriteStream(m_out, CellFileContents(image, store))) {
                return Fail(kStandardOutputFailed), false;
            }
        } else {
            try {
                WriteCellFile(path, image, store);
            } catch (const CFileException& error) {
                Fail(error.GetErrorMessage());
                return false;
            }
        }
        Report("Wrote " + StreamName(path, true) + " (" + std::to_string(CellFileBytes(image)) + " bytes)");
        return true;
    }

    bool SavePicture(const std::string& path, const IndexedImage& image) {
        // The name was checked before anything was written.
        const ImageFormat format = *OutputFormatFor(path);
        if (path == kStandardStream) {
            if (!WriteStream(m_out, EncodePicture(image, format))) {
                return Fail(kStandardOutputFailed), false;
            }
        } else if (image.Save(path, format) != SaveStatus::Ok) {
            Fail(std::string("Could not save the ") + ImageFormatName(format) + " file " + path);
            return false;
        }
        Report("Wrote " + StreamName(path, true));
        return true;
    }

    const Options& m_options;
    std::istream& m_in;
    std::ostream& m_out;
    std::ostream& m_err;
    std::ostream* m_report = nullptr;
    std::optional<std::string> m_dataMismatch;
};

// Two names of a file that does not exist yet, such as "out.bmp" and "./out.bmp".
bool SamePathText(const std::string& first, const std::string& second) {
    if (first == kStandardStream || second == kStandardStream) {
        return false;
    }
    std::error_code ignored;
    return std::filesystem::absolute(first, ignored).lexically_normal() ==
           std::filesystem::absolute(second, ignored).lexically_normal();
}

// An output that is one of the inputs (the same file, through any name or link) would be
// destroyed before it is read, or half read; outputs that are one file would overwrite each
// other. Returns the message for the first such pair.
std::optional<std::string> FindSharedFile(const std::vector<std::string>& inputs,
                                          const std::vector<std::string>& outputs) {
    auto identity = [](const std::string& path) -> std::optional<std::pair<dev_t, ino_t>> {
        struct stat info {};
        if (path == kStandardStream || ::stat(path.c_str(), &info) != 0) {
            return std::nullopt;
        }
        return std::pair{info.st_dev, info.st_ino};
    };
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const auto output = identity(outputs[k]);
        for (const std::string& input : inputs) {
            if (output && identity(input) == output) {
                return "the output " + outputs[k] + " is the input " + input + " (the same file); nothing was written";
            }
        }
        for (std::size_t j = 0; j < k; ++j) {
            if ((output && identity(outputs[j]) == output) || SamePathText(outputs[j], outputs[k])) {
                return "the outputs " + outputs[j] + " and " + outputs[k] + " are the same file; nothing was written";
            }
        }
    }
    return std::nullopt;
}

// The usage error form: what is wrong, then where the help for it is.
int UsageFailure(std::ostream& err, const std::string& reason, const std::string& command) {
    err << kProgram << ": error: " << reason << "\nTry '" << kProgram << (command.empty() ? "" : " " + command)
        << " --help' for more information.\n";
    return kExitUsage;
}

// The command a list of arguments names: the first argument that is not an option. Only the
// global options (which take no value) may come before it.
std::string CommandNamed(std::span<const std::string> args) {
    for (const std::string& arg : args) {
        if (arg == "--") {
            return std::string();
        }
        if (arg.size() < 2 || arg[0] != '-') {
            return arg;
        }
    }
    return std::string();
}

}  // namespace

int RunCli(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err) {
    const std::string named = CommandNamed(args);
    const bool known = FindCommand(named) != nullptr;
    Parser parser;
    try {
        parser.Parse(args);
    } catch (const CLI::CallForHelp&) {
        out << parser.Help();
        return kExitOk;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n';
        return kExitOk;
    } catch (const CLI::ParseError& error) {
        if (named.empty()) {
            return UsageFailure(err, "no command given", "");
        }
        if (!known) {
            return UsageFailure(err, "unknown command " + named, "");
        }
        return UsageFailure(err, error.what(), named);
    }

    const Options options = parser.Result();
    if (options.command == "decode" && options.size.has_value() == options.like.has_value()) {
        return UsageFailure(err, "decode needs exactly one of --size WxH and --like PICTURE", options.command);
    }
    const auto inputs = options.Inputs();
    const auto outputs = options.Outputs();
    if (std::count(inputs.begin(), inputs.end(), kStandardStream) > 1) {
        return UsageFailure(err, "standard input (-) can be read only once", options.command);
    }
    if (std::count(outputs.begin(), outputs.end(), kStandardStream) > 1) {
        return UsageFailure(err, "only one output can go to standard output (-)", options.command);
    }

    if (auto shared = FindSharedFile(inputs, outputs)) {
        err << kProgram << ": " << *shared << '\n';
        return kExitFailure;
    }

    Command command(options, in, out, err);
    const std::vector<std::string>& files = options.files;
    if (options.command == "info") {
        return command.Info(files[0]);
    }
    if (options.command == "encode") {
        return command.Encode(files[0], files[1]);
    }
    if (options.command == "decode") {
        return command.Decode(files[0], files[1]);
    }
    if (options.command == "compare") {
        return command.Compare(files[0], files[1]);
    }
    return command.Convert(files[0], files[1]);
}

}  // namespace qvx
