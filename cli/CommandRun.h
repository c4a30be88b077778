// One run of a qvx-cli command: the standard streams, and the steps every command takes the
// same way: loading a picture, checking and writing its outputs, and saying what went wrong
// or what was done.
#pragma once

#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <string>

#include "cli/Options.h"
#include "image/IndexedImage.h"

namespace qvx {

class CommandRun {
public:
    CommandRun(const Options& options, std::istream& in, std::ostream& out, std::ostream& err);

    // Standard input and output, for "-" and for what a command prints.
    std::istream& In() { return m_in; }
    std::ostream& Out() { return m_out; }

    // Says why the command fails, after the program's name; returns the failure status.
    int Fail(const std::string& message);
    void Warn(const std::string& warning);
    // A line of -v: on standard output, or on standard error when standard output carries a
    // file or JSON.
    void Report(const std::string& line);

    // Loads a picture from a file or "-"; false after saying why it failed. Warnings about a
    // file that still loaded are said here. paletteAlpha, when given, receives the alpha the
    // file gave a palettised picture's entries.
    bool LoadPicture(const std::string& path, IndexedImage& image, std::optional<PaletteAlpha>* paletteAlpha = nullptr);

    // Without --force, no data output may hold a picture (most likely one named by mistake:
    // the operands swapped, or a second input); false after saying which does.
    bool MayReplaceDataOutputs();

    // Whether every output can be created, asked before any is written so that a failing one
    // leaves nothing behind; false after saying why one cannot. A picture's name must also end
    // in a format this program writes.
    bool CanCreateOutputs();

    // Saves a picture in the format its name asks for (checked by CanCreateOutputs), to a file
    // or "-"; false after saying why it failed. entryAlpha, when given, is the alpha of a
    // palettised picture's entries, kept in a PNG.
    bool SavePicture(const std::string& path, const IndexedImage& image, const PaletteAlpha* entryAlpha = nullptr);

    // Runs a file operation that reports failure with the file exception; false after saying
    // the exception's message.
    bool CatchFileError(const std::function<void()>& operation);

private:
    bool CanCreate(const std::string& path);

    const Options& m_options;
    std::istream& m_in;
    std::ostream& m_out;
    std::ostream& m_err;
    std::ostream* m_report = nullptr;
};

}  // namespace qvx
