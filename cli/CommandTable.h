// The commands of qvx-cli, one row each: its name, its usage line and summary for the help,
// its operands and options with what each is for, and the function that runs it. The parser,
// the help and the checks made before a command runs (which files it reads and writes, whether
// two of them are one file, whether a data output holds a picture) all take their facts from
// here, so a new command is one row and its handler.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cli/Options.h"

namespace qvx {

class CommandRun;

// What a command does with a file named on its command line.
enum class FileUse {
    ReadsPicture,
    ReadsData,
    // Replaced as it is; its name must end in an ending OutputFormatFor knows.
    WritesPicture,
    // Not replaced while it holds a picture, unless --force is given.
    WritesData,
    // A palette file (.gpl, .pal, or a palettised picture, a .qvx): read or written.
    ReadsPalette,
    WritesPalette,
};

inline bool IsRead(FileUse use) {
    return use == FileUse::ReadsPicture || use == FileUse::ReadsData || use == FileUse::ReadsPalette;
}

// One thing a command line may hold for a command. A file operand whose name starts with '-'
// is an option taking a file name, which may be left out; any other is a positional operand,
// which must be there. A command may have any number of either.
struct Operand {
    enum class Kind { File, Flag, Value };

    Kind kind = Kind::File;
    // "PICTURE", or an option as the parser spells it ("--bmp").
    const char* name = "";
    // What the help calls an option's value ("OUT.bmp", "WxH"); empty otherwise.
    const char* valueName = "";
    const char* help = "";
    // File: what the command does with it.
    FileUse use = FileUse::ReadsPicture;
    // Flag: where it is kept.
    bool Options::*flag = nullptr;
    // Value: where it is kept, and why a value is refused (empty when it is good).
    std::optional<std::string> Options::*value = nullptr;
    std::string (*check)(const std::string& value) = nullptr;

    bool IsPositional() const { return name[0] != '-'; }
};

struct CommandRow {
    const char* name;
    // The operands of the usage line, options included, as the help shows them.
    const char* usage;
    // The usage line of the form that takes many files into a folder; empty for none.
    const char* batchUsage;
    const char* summary;
    std::span<const Operand> operands;
    // Said in the command's help before the footer every help ends with; empty for nothing.
    const char* footer;
    // A usage error the parser cannot see, such as two options that exclude each other.
    std::optional<std::string> (*usageProblem)(const Options& options);
    // Runs the command once its files have passed the checks; returns the exit status.
    int (*run)(const Options& options, CommandRun& run);
};

// The rows in the order the help lists them.
std::span<const CommandRow> Commands();

// The row of the command with this name, or null.
const CommandRow* FindCommand(const std::string& name);

}  // namespace qvx
