/*
 * Turns an argument list into a ParsedCommandLine with a CLI11 parser built from the command
 * table. Building it binds flags straight to fields of an Options and gives operands with a value
 * their own slots, keyed by the operand's address in the table. After a successful parse the slots
 * are copied into a finished Options, on which the rules that span several options are then
 * checked. CLI11 reports help, version and errors as exceptions, which ParseCommandLine turns into
 * outcomes.
 */
#include "cli/CliParser.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <vector>

#include "cli/CommandTable.h"
#include "cli/Messages.h"
#include "cli/PictureFiles.h"
#include "cli/Streams.h"

#ifndef QVX_VERSION
#error "QVX_VERSION must be defined by the build"
#endif

namespace qvx {
namespace {

constexpr const char* kDescription = "Encodes pictures into Color Cell data files and decodes them back.";

// The end of every help text.
std::string Footer() {
    return "Pictures are read from BMP, PNG, GIF, JPEG, TIFF, WebP, AVIF and HEIC (HEIF) files, and written in the format\n"
           "their name ends in: " +
           OutputEndings() +
           ". A file name \"-\" reads the picture or data from standard\n"
           "input, or writes it to standard output (a picture there as BMP).\n"
           "\n"
           "Exit status: 0 on success, 1 when the command fails, 2 for a usage error.";
}

// Help in the order people read it: how to call, what it does, then the options.
class HelpFormatter : public CLI::Formatter {
public:
    // Replaces CLI11's own page layout. The command list comes last before the footer, and for a
    // single command that part is empty because commands have no subcommands.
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

    // One formatter serves both the program and its commands, so the app's name decides: a name
    // found in the table gives that command's usage, any other the list of all commands. A command
    // without a batch form has an empty batchUsage, not a null one, since its first character is
    // read unchecked.
    std::string make_usage(const CLI::App* app, std::string) const override {
        if (const CommandRow* command = FindCommand(app->get_name())) {
            std::string text =
                std::string("Usage: ") + kProgram + ' ' + command->name + ' ' + command->usage + " [-v]\n";
            if (*command->batchUsage != '\0') {
                text += std::string("       ") + kProgram + ' ' + command->name + ' ' + command->batchUsage + " [-v]\n";
            }
            return text;
        }
        std::string text = "Usage:\n";
        for (const CommandRow& command : Commands()) {
            text += std::string("  ") + kProgram + ' ' + command.name + ' ' + command.usage + '\n';
            if (*command.batchUsage != '\0') {
                text += std::string("  ") + kProgram + ' ' + command.name + ' ' + command.batchUsage + '\n';
            }
        }
        text += std::string("  ") + kProgram + " COMMAND --help\n";
        text += std::string("  ") + kProgram + " --version\n";
        return text;
    }
};

// The parser, built from the command table, and the places it stores what it finds.
class Parser {
public:
    // The order matters: a CLI11 subcommand copies the formatter, help flag and footer from its
    // parent when it is added, so these must be set before the loop adds the commands.
    Parser() : m_app(kDescription, kProgram) {
        m_app.formatter(std::make_shared<HelpFormatter>());
        m_app.get_formatter()->label("REQUIRED", "");
        m_app.get_formatter()->label("Positionals", "Files");
        m_app.footer(Footer());
        m_app.set_help_flag("-h,--help", "show this help and exit");
        m_app.set_version_flag("--version", std::string(kProgram) + ' ' + QVX_VERSION, "print the version and exit");
        // Exactly one command must be given. Result relies on this when it follows
        // options.command.
        m_app.require_subcommand(1);
        AddVerbose(m_app);
        for (const CommandRow& row : Commands()) {
            AddCommand(row);
        }
    }

    // Parses args; throws CLI::ParseError for a usage error, or for --help and --version.
    void Parse(std::span<const std::string> args) {
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        m_app.parse(reversed);
    }

    // CLI11 passes the request on to the subcommand that was parsed, so "COMMAND --help" gives
    // that command's page and a plain "--help" the program's.
    std::string Help() const { return m_app.help(); }

    // Call this only after Parse has returned without throwing; before that no command is selected
    // and options.command would be followed without being set.
    Options Result() const {
        Options options = m_flags;
        for (const CLI::App* command : m_app.get_subcommands()) {
            options.command = FindCommand(command->get_name());
        }
        for (const Operand& operand : options.command->operands) {
            // Flags were stored in m_flags as they were parsed.
            const auto given = m_given.find(&operand);
            // An option that was not given is passed over, so its field keeps its default instead
            // of becoming an empty string. Flag operands have no entry in the map.
            if (given == m_given.end() || given->second.option->count() == 0) {
                continue;
            }
            if (operand.kind == Operand::Kind::File) {
                // Files are listed in the table's operand order, whatever their order on the
                // command line.
                options.files.push_back({&operand, given->second.text});
            } else if (operand.kind == Operand::Kind::Value) {
                options.*operand.value = given->second.text;
            }
        }
        return options;
    }

private:
    // What the command line gave for an operand with a value.
    struct Given {
        std::string text;
        // Owned by the CLI11 app; kept to ask afterwards whether the option was given.
        CLI::Option* option = nullptr;
    };

    void AddCommand(const CommandRow& row) {
        CLI::App* command = m_app.add_subcommand(row.name, row.summary);
        command->group("Commands");
        AddVerbose(*command);
        for (const Operand& operand : row.operands) {
            AddOperand(*command, operand);
        }
        if (ReadsPictures(row)) {
            AddPictureLoading(*command);
        }
        // Setting a footer replaces the one inherited from the program, so the common text is
        // appended again. With an empty row.footer the inherited one stays.
        if (*row.footer != '\0') {
            command->footer(row.footer + Footer());
        }
    }

    // CLI11 keeps references to the variables bound here and writes to them during the parse, so
    // m_flags and the map entries must stay in place until then.
    void AddOperand(CLI::App& command, const Operand& operand) {
        if (operand.kind == Operand::Kind::Flag) {
            command.add_flag(operand.name, m_flags.*operand.flag, operand.help);
            return;
        }
        Given& given = m_given[&operand];
        given.option = command.add_option(operand.name, given.text, operand.help);
        if (operand.IsPositional()) {
            // Positional operands are always required, and the function returns before any check
            // is attached to them.
            given.option->required()->type_name("");
            return;
        }
        given.option->option_text(operand.valueName);
        if (operand.check != nullptr) {
            // The check returns an empty string to accept a value; any other text is the reason
            // CLI11 puts in the error it throws.
            given.option->check(CLI::Validator([check = operand.check](std::string& text) { return check(text); }, "",
                                               operand.valueName));
        }
    }

    static bool ReadsPictures(const CommandRow& row) {
        return std::any_of(row.operands.begin(), row.operands.end(),
                           [](const Operand& operand) { return operand.use == FileUse::ReadsPicture; });
    }

    // How pictures are loaded, for every command that reads one.
    void AddPictureLoading(CLI::App& app) {
        app.add_flag("--keep-orientation", m_flags.keepOrientation,
                     "load pictures as stored, not turned the way their EXIF orientation says");
        app.add_flag("--keep-colours", m_flags.keepColours,
                     "load colours as stored, not converted from the picture's colour profile to sRGB");
    }

    // Added to the program and to each command with the same target, so -v works before or after
    // the command's name.
    void AddVerbose(CLI::App& app) { app.add_flag("-v,--verbose", m_flags.verbose, "report what was done"); }

    // Where the parser stores what it finds, declared first to outlive it. The flags go where
    // the table says; values and files go to m_given, a map, whose entries stay where they are.
    Options m_flags;
    std::map<const Operand*, Given> m_given;
    CLI::App m_app;
};

// The command a list of arguments names: the first argument that is not an option. Only the
// global options (which take no value) may come before it.
std::string CommandNamed(std::span<const std::string> args) {
    // For "-v encode" this gives "encode". A lone "-" counts as a name, being too short for an
    // option, and an empty argument is returned as it is, which the caller takes as no command.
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

// What ParseCommandLine gives when nothing is to run.
ParsedCommandLine NothingToRun(ParsedCommandLine::Outcome outcome, const std::string& text,
                               const std::string& command = std::string()) {
    ParsedCommandLine parsed;
    parsed.outcome = outcome;
    parsed.text = text;
    parsed.command = command;
    return parsed;
}

ParsedCommandLine UsageError(const std::string& reason, const std::string& command) {
    return NothingToRun(ParsedCommandLine::Outcome::UsageError, reason, command);
}

// The command's own rule is asked first, so its message wins when several problems apply.
std::optional<std::string> UsageProblem(const Options& options) {
    if (options.command->usageProblem != nullptr) {
        if (auto problem = options.command->usageProblem(options)) {
            return problem;
        }
    }
    const auto inputs = options.Inputs();
    const auto outputs = options.Outputs();
    // One "-" among the inputs and one among the outputs is fine; two on the same side, as with
    // inputs "-" and "-", is a problem.
    if (std::count(inputs.begin(), inputs.end(), kStandardStream) > 1) {
        return "standard input (-) can be read only once";
    }
    if (std::count(outputs.begin(), outputs.end(), kStandardStream) > 1) {
        return "only one output can go to standard output (-)";
    }
    return std::nullopt;
}

}  // namespace

// CLI11's help and version exceptions derive from ParseError, so their handlers must come before
// the general one, or both requests would end as usage errors.
ParsedCommandLine ParseCommandLine(std::span<const std::string> args) {
    const std::string named = CommandNamed(args);
    Parser parser;
    try {
        parser.Parse(args);
    } catch (const CLI::CallForHelp&) {
        return NothingToRun(ParsedCommandLine::Outcome::Help, parser.Help());
    } catch (const CLI::CallForVersion& version) {
        return NothingToRun(ParsedCommandLine::Outcome::Version, version.what());
    } catch (const CLI::ParseError& error) {
        // The name found beforehand picks a plainer message than CLI11's: an empty argument list
        // gives "no command given", and a misspelt command is named. Both leave the command empty,
        // which points to the program's help.
        if (named.empty()) {
            return UsageError("no command given", "");
        }
        if (FindCommand(named) == nullptr) {
            return UsageError("unknown command " + named, "");
        }
        return UsageError(error.what(), named);
    }
    ParsedCommandLine parsed;
    parsed.options = parser.Result();
    // Checked after the parse, when options.command is set and all files are known. The outcome
    // otherwise keeps its default, Run.
    if (auto problem = UsageProblem(parsed.options)) {
        return UsageError(*problem, parsed.options.command->name);
    }
    return parsed;
}

}  // namespace qvx
