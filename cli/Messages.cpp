/*
 * Builds the wording of failures and usage errors as strings; nothing here prints, so the caller
 * decides where a text goes. Most functions join a name, a size and a reason worded elsewhere. An
 * encoder's refusal takes a longer path: EncoderRefusalMessage asks RefusalDetail for an
 * explanation, which leaves the two side outcomes to SideDetail and its advice on --crop.
 */
#include "cli/Messages.h"

#include "cellfile/CellFile.h"
#include "cli/PictureFiles.h"
#include "image/PictureCompare.h"

namespace qvx {
namespace {

constexpr const char* kLoadFailed = "File not found or invalid format";

// "the last column", "the last 3 rows".
std::string LastOf(int count, const char* one, const char* many) {
    // The first literal is made a std::string because two C strings cannot be joined with +.
    return count == 1 ? std::string("the last ") + one : "the last " + std::to_string(count) + " " + many;
}

// What follows a refusal for a side that is not a multiple of 4: the side, and what would get
// the picture through. --crop fails only when a side is shorter than a cell.
std::string SideDetail(bool width, const IndexedImage& image, bool cropGiven) {
    constexpr int kCell = 4;
    // The side the encoder refused is the one reported; the other one matters when --crop was
    // given and did not help. A width of 1923 without --crop gives "it is 1923; --crop drops the
    // last 3 columns", as 1923 % 4 is 3.
    const int side = width ? image.GetWidth() : image.GetHeight();
    const int otherSide = width ? image.GetHeight() : image.GetWidth();
    std::string detail = "it is " + std::to_string(side);
    // Comes before any advice on --crop, since cropping a side of 3 to whole cells would leave
    // nothing.
    if (side < kCell) {
        return detail + ", less than one cell of " + std::to_string(kCell) + " pixels";
    }
    // For 1921x3 with --crop, the refused side is the width but the text points at the height,
    // which is 3 and cannot hold a cell.
    if (cropGiven) {
        return detail + "; --crop needs a " + (width ? "height" : "width") + " of at least " + std::to_string(kCell) +
               ", and it is " + std::to_string(otherSide);
    }
    return detail + "; --crop drops " +
           (width ? LastOf(side % kCell, "column", "columns") : LastOf(side % kCell, "row", "rows"));
}

// What follows an encoder's refusal: what the picture is, and what would get it through.
// Nothing for the outcomes no option changes.
std::string RefusalDetail(EncodeOutcome outcome, const IndexedImage& image, bool cropGiven) {
    switch (outcome) {
    case EncodeOutcome::NotEightBit:
        return "it is " + std::to_string(image.GetBPP()) + "bpp; --fit-palette takes any depth";
    case EncodeOutcome::WidthNotMultipleOf4:
    case EncodeOutcome::HeightNotMultipleOf4:
        return SideDetail(outcome == EncodeOutcome::WidthNotMultipleOf4, image, cropGiven);
    case EncodeOutcome::Done:
    case EncodeOutcome::NoPicture:
    case EncodeOutcome::OutOfMemory:
        break;
    }
    // An empty detail makes EncoderRefusalMessage leave out the brackets altogether.
    return {};
}

}  // namespace

std::string SizeText(const IndexedImage& image) {
    return std::to_string(image.GetWidth()) + "x" + std::to_string(image.GetHeight());
}

// Unlike the other messages, this one carries the program's name itself, so nothing goes in front
// of it. With an empty command the hint reads 'qvx-cli --help', without a doubled space.
std::string UsageErrorText(const std::string& reason, const std::string& command) {
    return std::string(kProgram) + ": error: " + reason + "\nTry '" + kProgram +
           (command.empty() ? "" : " " + command) + " --help' for more information.\n";
}

std::string LoadFailureMessage(const std::string& name, LoadStatus status) {
    return name + ": " + kLoadFailed + " (" + LoadFailureReason(status) + ")";
}

std::string EncoderRefusalMessage(const std::string& name, EncodeOutcome outcome, const IndexedImage& image,
                                  bool cropGiven) {
    const std::string detail = RefusalDetail(outcome, image, cropGiven);
    return name + ": " + EncodeOutcomeText(outcome) + (detail.empty() ? "" : " (" + detail + ")");
}

// The text promises that nothing was written, so it must be given before any output is opened.
std::string PictureInDataOutputMessage(const std::string& path, ImageFormat format) {
    // "a BMP", "a PNG", "a GIF", "a JPEG", "a TIFF", "a WebP".
    return path + " is a " + ImageFormatName(format) +
           " picture, not Color Cell data; nothing was written (--force replaces it)";
}

std::string CannotCreatePictureMessage(const std::string& name, int width, int height) {
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    // The cause is worked out again from the size alone; whatever is not a lack of memory is told
    // as too large.
    if (CreateFailureStatus(width, height, 8) == LoadStatus::OutOfMemory) {
        return name + ": Sorry, there is not enough memory for a picture of " + size + " pixels";
    }
    return name + ": Sorry, a picture of " + size + " pixels is too large (the most is " + GroupThousands(kMaxPixels) +
           " pixels)";
}

std::string SizesDifferMessage(const std::string& firstName, const IndexedImage& first, const std::string& secondName,
                               const IndexedImage& second) {
    return firstName + " is " + SizeText(first) + " and " + secondName + " is " + SizeText(second) +
           "; only pictures of the same size can be compared";
}

std::string UnwritableEndingMessage(const std::string& path) {
    return path + ": the name of a picture to write must end in " + OutputEndings();
}

std::string SaveFailedMessage(const std::string& path, ImageFormat format, SaveStatus status) {
    return std::string("Could not save the ") + ImageFormatName(format) + " file " + path + " (" +
           SaveStatusText(status) + ")";
}

// As with the picture in a data output, the wording holds only while no output has been touched.
std::string OutputIsInputMessage(const std::string& output, const std::string& input) {
    return "the output " + output + " is the input " + input + " (the same file); nothing was written";
}

std::string OutputsAreOneFileMessage(const std::string& first, const std::string& second) {
    return "the outputs " + first + " and " + second + " are the same file; nothing was written";
}

}  // namespace qvx
