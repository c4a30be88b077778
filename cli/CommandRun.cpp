/*
 * Gives a command its picture input and output, its messages and the checks on its output files.
 * Failures and warnings go to the error stream, while verbose lines go to a stream chosen once, at
 * construction. A step that fails has written its reason before it returns false, so the caller
 * has just the exit status to pass on. CanCreateOutputs has to come before SavePicture, which
 * takes the format of the name for granted.
 */
#include "cli/CommandRun.h"

#include <algorithm>
#include <vector>

#include "cellfile/File.h"
#include "cli/Cli.h"
#include "cli/CommandTable.h"
#include "cli/FileChecks.h"
#include "cli/Messages.h"
#include "cli/PictureFiles.h"
#include "cli/Streams.h"
#include "image/TransparentKey.h"

namespace qvx {

CommandRun::CommandRun(const Options& options, std::istream& in, std::ostream& out, std::ostream& err)
    : m_options(options), m_in(in), m_out(out), m_err(err) {
    // Reports must not mix with a file or JSON written to standard output.
    const auto outputs = options.Outputs();
    const bool outputTaken =
        options.json || std::find(outputs.begin(), outputs.end(), kStandardStream) != outputs.end();
    m_report = outputTaken ? &err : &out;
}

int CommandRun::Fail(const std::string& message) {
    m_err << kProgram << ": " << message << '\n';
    return kExitFailure;
}

void CommandRun::Warn(const std::string& warning) {
    m_err << kProgram << ": warning: " << warning << '\n';
}

void CommandRun::Report(const std::string& line) {
    if (m_options.verbose) {
        *m_report << line << '\n';
    }
}

bool CommandRun::LoadPicture(const std::string& path, IndexedImage& image, std::optional<PaletteAlpha>* paletteAlpha) {
    PictureLoad load;
    const LoadOptions options{.keepOrientation = m_options.keepOrientation, .keepColours = m_options.keepColours};
    if (path == kStandardStream) {
        std::vector<std::uint8_t> bytes;
        if (ReadStream(m_in, kMaxPictureStreamBytes, bytes).complete) {
            load = LoadPictureBytes(bytes, image, options);
        } else {
            // A stream that did not come back complete takes the same failure path below as a file
            // that would not load.
            load.status = LoadStatus::TooLarge;
        }
    } else {
        load = LoadPictureFile(path, image, options);
    }
    const std::string name = StreamName(path);
    if (load.status != LoadStatus::Ok) {
        Fail(LoadFailureMessage(name, load.status));
        return false;
    }
    for (const std::string& warning : load.warnings) {
        Warn(name + ": " + warning);
    }
    // Assigned on each successful load, so the alpha of an earlier picture does not linger in the
    // caller's variable; a failed load leaves it as it was.
    if (paletteAlpha != nullptr) {
        *paletteAlpha = load.paletteAlpha;
    }
    Report("Loaded " + name + ": " + SizeText(image) + " " + std::to_string(image.GetBPP()) + "bpp " + load.formatName);
    for (const std::string& change : load.changes) {
        Report(name + ": " + change);
    }
    return true;
}

bool CommandRun::MayReplaceDataOutputs() {
    if (m_options.force) {
        return true;
    }
    // Only WritesData operands are looked at, so a picture standing at a WritesPicture path, such
    // as that of --bmp, does not stop the command.
    for (const FileArgument& file : m_options.files) {
        if (file.operand->use != FileUse::WritesData) {
            continue;
        }
        if (const auto format = PictureFormatHeld(file.path)) {
            Fail(PictureInDataOutputMessage(file.path, *format));
            return false;
        }
    }
    return true;
}

bool CommandRun::CanCreateOutputs() {
    for (const FileArgument& file : m_options.files) {
        if (IsRead(file.operand->use)) {
            continue;
        }
        if (!CanCreate(file.path)) {
            return false;
        }
        if (file.operand->use == FileUse::WritesPicture && !OutputFormatFor(file.path)) {
            Fail(UnwritableEndingMessage(file.path));
            return false;
        }
    }
    return true;
}

bool CommandRun::SavePicture(const std::string& path, const IndexedImage& image, const PaletteAlpha* entryAlpha) {
    // The lookup is dereferenced without a test: CanCreateOutputs must have accepted this path, or
    // the optional may be empty.
    const ImageFormat format = *OutputFormatFor(path);
    if (path == kStandardStream) {
        // Both branches, stream and file, hand over entryAlpha, so a picture written to "-" keeps
        // its entry alpha on the same terms as one saved under a name.
        if (!WriteStream(m_out, entryAlpha != nullptr ? EncodeWithEntryAlpha(image, format, entryAlpha)
                                                      : EncodePicture(image, format))) {
            Fail(kStandardOutputFailed);
            return false;
        }
    } else if (const SaveStatus status = SaveWithEntryAlpha(image, path, format, entryAlpha);
               status != SaveStatus::Ok) {
        Fail(SaveFailedMessage(path, format, status));
        return false;
    }
    Report("Wrote " + StreamName(path, true));
    return true;
}

// Reports why a file could not be created, when that can be known before writing it.
bool CommandRun::CanCreate(const std::string& path) {
    if (path == kStandardStream) {
        return true;
    }
    // The probe is dropped unclosed, which writes nothing.
    return CatchFileError([&path] { CFile probe(path, CFile::modeCreate | CFile::modeWrite); });
}

// Catches CFileException and nothing else; an exception of another type passes through to the
// caller unreported.
bool CommandRun::CatchFileError(const std::function<void()>& operation) {
    try {
        operation();
    } catch (const CFileException& error) {
        Fail(error.GetErrorMessage());
        return false;
    }
    return true;
}

}  // namespace qvx
