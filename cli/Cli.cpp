#include "cli/Cli.h"

#include <charconv>
#include <optional>
#include <tuple>
#include <vector>

#include "cellfile/CellFile.h"
#include "cellfile/File.h"
#include "codec/Codec.h"
#include "image/ImageFiles.h"
#include "image/IndexedImage.h"

namespace qvx {
namespace {

constexpr const char* kUsage =
    "Usage:\n"
    "  qvx-cli info PICTURE\n"
    "  qvx-cli encode PICTURE DATA.qvx [--bmp OUT.bmp]\n"
    "  qvx-cli decode DATA.qvx (--size WxH | --like PICTURE) OUT.bmp\n"
    "  qvx-cli convert PICTURE OUT.bmp\n"
    "\n"
    "  info     print the picture's size and bit depth as WIDTHxHEIGHT BPPbpp\n"
    "  encode   encode an 8-bit picture whose sides are multiples of 4 into Color Cell data\n"
    "           and write the data file; --bmp also saves the encoded picture as BMP\n"
    "  decode   decode a data file for a picture of the given size, or of the size of\n"
    "           PICTURE, and save the result as BMP\n"
    "  convert  load a picture and save it unchanged as BMP\n"
    "\n"
    "Options:\n"
    "  -v, --verbose  report what was done\n"
    "  -h, --help     show this help and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when the command fails, 2 for a usage error.\n";

constexpr const char* kLoadFailed = "File not found or invalid format";

struct Options {
    bool verbose = false;
    bool help = false;
    std::optional<std::string> bmp;
    std::optional<std::string> size;
    std::optional<std::string> like;
    std::vector<std::string> positional;
};

struct UsageError {
    std::string reason;
};

// Splits the arguments into options and positional arguments. Options may come anywhere;
// "--" makes every later argument positional.
std::optional<Options> ParseArguments(std::span<const std::string> args, UsageError& error) {
    Options options;
    bool optionsEnded = false;
    for (std::size_t k = 0; k < args.size(); ++k) {
        const std::string& arg = args[k];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            options.positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
        } else if (arg == "-v" || arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "-h" || arg == "--help") {
            options.help = true;
        } else {
            std::string name = arg;
            std::optional<std::string> value;
            if (auto equals = arg.find('='); equals != std::string::npos && arg.starts_with("--")) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
            }
            std::optional<std::string>* slot = nullptr;
            if (name == "--bmp") {
                slot = &options.bmp;
            } else if (name == "--size") {
                slot = &options.size;
            } else if (name == "--like") {
                slot = &options.like;
            } else {
                error.reason = "unknown option " + arg;
                return std::nullopt;
            }
            if (!value) {
                if (k + 1 >= args.size()) {
                    error.reason = name + " needs a value";
                    return std::nullopt;
                }
                value = args[++k];
            }
            if (slot->has_value()) {
                error.reason = name + " given twice";
                return std::nullopt;
            }
            *slot = std::move(value);
        }
    }
    return options;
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

class Command {
public:
    Command(const Options& options, std::ostream& out, std::ostream& err)
        : m_options(options), m_out(out), m_err(err) {}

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
        CellStore store;
        if (const EncodeOutcome outcome = EncodeCells(image, store); outcome != EncodeOutcome::Done) {
            return Fail(EncodeOutcomeText(outcome));
        }
        Report("Encoded " + std::to_string(CellGrid::ForImage(image).CellCount()) + " cells");
        // Both destinations are checked before either is written, so that a bad --bmp path does
        // not leave a data file behind.
        if (!CanCreate(dataPath) || (m_options.bmp && !CanCreate(*m_options.bmp))) {
            return kExitFailure;
        }
        if (!WriteData(dataPath, image, store)) {
            return kExitFailure;
        }
        if (m_options.bmp && !SaveBmp(*m_options.bmp, image)) {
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
            // Checked when the arguments were validated.
            std::tie(width, height) = *ParseSize(*m_options.size);
        }
        IndexedImage image;
        if (!image.Create(width, height, 8)) {
            return Fail("Sorry, a picture of " + std::to_string(width) + "x" + std::to_string(height) +
                        " pixels is too large");
        }
        CellStore store;
        try {
            ReadCellFile(dataPath, image, store);
        } catch (const CFileException& error) {
            return Fail(error.GetErrorMessage());
        }
        Report("Read " + dataPath + " for a " + std::to_string(width) + "x" + std::to_string(height) +
               " picture (" + std::to_string(CellGrid::ForImage(image).CellCount()) + " cells)");
        if (!CanCreate(outPath)) {
            return kExitFailure;
        }
        DecodeCells(image, store);
        return SaveBmp(outPath, image) ? kExitOk : kExitFailure;
    }

    int Convert(const std::string& picturePath, const std::string& outPath) {
        IndexedImage image;
        if (!LoadPicture(picturePath, image)) {
            return kExitFailure;
        }
        return CanCreate(outPath) && SaveBmp(outPath, image) ? kExitOk : kExitFailure;
    }

private:
    int Fail(const std::string& message) {
        m_err << message << '\n';
        return kExitFailure;
    }

    void Report(const std::string& line) {
        if (m_options.verbose) {
            m_out << line << '\n';
        }
    }

    bool LoadPicture(const std::string& path, IndexedImage& image) {
        int status = image.Load(path);
        if (status != 0) {
            Fail(kLoadFailed);
            if (m_options.verbose) {
                m_err << path << ": " << LoadStatusText(static_cast<LoadStatus>(status)) << '\n';
            }
            return false;
        }
        Report("Loaded " + path + ": " + std::to_string(image.GetWidth()) + "x" +
               std::to_string(image.GetHeight()) + " " + std::to_string(image.GetBPP()) + "bpp");
        return true;
    }

    // Reports why a file could not be created, when that can be known before writing it.
    bool CanCreate(const std::string& path) {
        try {
            CFile probe(path, CFile::modeCreate | CFile::modeWrite);  // dropped unclosed: writes nothing
        } catch (const CFileException& error) {
            Fail(error.GetErrorMessage());
            return false;
        }
        return true;
    }

    bool WriteData(const std::string& path, const IndexedImage& image, const CellStore& store) {
        try {
            WriteCellFile(path, image, store);
        } catch (const CFileException& error) {
            Fail(error.GetErrorMessage());
            return false;
        }
        Report("Wrote " + path + " (" + std::to_string(CellFileBytes(image)) + " bytes)");
        return true;
    }

    bool SaveBmp(const std::string& path, const IndexedImage& image) {
        if (image.Save(path, ImageFormatBMP) != 0) {
            Fail("Could not save the BMP file " + path);
            return false;
        }
        Report("Wrote " + path);
        return true;
    }

    const Options& m_options;
    std::ostream& m_out;
    std::ostream& m_err;
};

int UsageFailure(std::ostream& err, const std::string& reason) {
    err << "qvx-cli: " << reason << "\n\n" << kUsage;
    return kExitUsage;
}

}  // namespace

int RunCli(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    UsageError error;
    std::optional<Options> options = ParseArguments(args, error);
    if (!options) {
        return UsageFailure(err, error.reason);
    }
    if (options->help) {
        out << kUsage;
        return kExitOk;
    }
    const std::vector<std::string>& positional = options->positional;
    if (positional.empty()) {
        return UsageFailure(err, "no command given");
    }
    const std::string& name = positional[0];
    const std::size_t operands = positional.size() - 1;
    auto expectOperands = [&](std::size_t wanted) -> std::optional<int> {
        if (operands != wanted) {
            return UsageFailure(err, name + " takes " + std::to_string(wanted) +
                                         (wanted == 1 ? " file name" : " file names"));
        }
        return std::nullopt;
    };
    auto refuseOption = [&](const std::optional<std::string>& option, const char* optionName) -> std::optional<int> {
        if (option) {
            return UsageFailure(err, std::string(optionName) + " does not apply to " + name);
        }
        return std::nullopt;
    };

    Command command(*options, out, err);
    if (name == "info" || name == "encode" || name == "convert") {
        if (auto refused = refuseOption(options->size, "--size")) return *refused;
        if (auto refused = refuseOption(options->like, "--like")) return *refused;
    }
    if (name != "encode") {
        if (auto refused = refuseOption(options->bmp, "--bmp")) return *refused;
    }

    if (name == "info") {
        if (auto refused = expectOperands(1)) return *refused;
        return command.Info(positional[1]);
    }
    if (name == "encode") {
        if (auto refused = expectOperands(2)) return *refused;
        return command.Encode(positional[1], positional[2]);
    }
    if (name == "decode") {
        if (auto refused = expectOperands(2)) return *refused;
        if (options->size.has_value() == options->like.has_value()) {
            return UsageFailure(err, "decode needs exactly one of --size WxH and --like PICTURE");
        }
        if (options->size && !ParseSize(*options->size)) {
            return UsageFailure(err, "--size needs WIDTHxHEIGHT with both sides positive, not " + *options->size);
        }
        return command.Decode(positional[1], positional[2]);
    }
    if (name == "convert") {
        if (auto refused = expectOperands(2)) return *refused;
        return command.Convert(positional[1], positional[2]);
    }
    return UsageFailure(err, "unknown command " + name);
}

}  // namespace qvx
