/*
 * Runs one encode, decode or export command over many inputs as if each had been named alone.
 * RunBatch parses the arguments into BatchOptions, plans a BatchJob for each picture and works
 * through the jobs on several threads. RunJob turns a job back into the Options of a single run,
 * calls the command's own code and catches its messages as text. With a shared palette the whole
 * set is encoded first, and the runs receive that result. The records are counted only after the
 * threads have joined; the counts give the summary line and the exit status.
 */
#include "cli/Batch.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "cli/BatchReport.h"
#include "cli/Cli.h"
#include "cli/CliParser.h"
#include "cli/CodecCommands.h"
#include "cli/CommandRun.h"
#include "cli/CommandTable.h"
#include "cli/ExportCommands.h"
#include "cli/FileChecks.h"
#include "cli/Messages.h"
#include "cli/PaletteOptions.h"
#include "cli/PictureFiles.h"
#include "cli/ProgressBar.h"
#include "cli/Streams.h"
#include "fit/PaletteFiles.h"
#include "image/CropToWholeCells.h"

namespace qvx {
namespace {

namespace fs = std::filesystem;

// ParseBatch fills this and nothing changes it afterwards, so the worker threads read it without a
// lock. An option that was not given is an empty optional or an empty string, which is what the
// usage checks test.
struct BatchOptions {
    // decode and export both read data files; export writes them for a target.
    bool decode = false;
    bool exportData = false;
    std::vector<std::string> inputs;
    std::string folder;
    // bmp or png. Left empty, decode writes a .bmp and encode writes no picture beside the data
    // file.
    std::string picture;
    bool recursive = false;
    // Goes between the name and the ending with a dot of its own: small turns cat.png into
    // cat.small.qvx.
    std::string suffix;
    bool force = false;
    bool skipExisting = false;
    bool quiet = false;
    bool verbose = false;
    // 0 means not given, and RunBatch then goes by the number of cores; the parser accepts only
    // positive numbers.
    int jobs = 0;
    std::string report;
    // Setting it makes RunJob ask for the comparison with the source even when no report is
    // wanted.
    std::optional<double> minPsnr;
    bool fitPalette = false;
    bool dither = false;
    std::optional<std::string> ditherAmount;
    std::optional<std::string> effort;
    bool perceptual = false;
    bool crop = false;
    bool strict = false;
    bool keepOrientation = false;
    bool keepColours = false;
    std::string size;
    // Laid out like the input folder: the size for a/cat.qvx under an input folder is looked for
    // in a/ under this one.
    std::string likeFolder;
    std::optional<std::string> previewForm;
    // export: the form of each output, h or bin, and the palette options of a single export.
    std::string exportTo = "h";
    std::optional<std::string> paletteForm;
    std::optional<std::string> colours;
    std::optional<std::string> keyIndex;
    // encode --fit-palette: the palette options of a single encode, and one palette for the set.
    std::optional<std::string> transparency;
    std::optional<std::string> keyColour;
    std::optional<std::string> keepEntries;
    std::string palette;
    std::string paletteOut;
    bool sharedPalette = false;

    bool ReadsData() const { return decode || exportData; }
    const char* Command() const { return exportData ? "export" : decode ? "decode" : "encode"; }
};

// One picture of the batch and where its results go.
struct BatchJob {
    std::string input;
    // The folder under the output folder (and under --like-dir) that mirrors the input's.
    fs::path relative;
    // The input's file name without its folder and last extension, so cat.v2.png gives cat.v2. The
    // outputs are named after it, and FindLikePicture searches for it.
    std::string name;
    // The data file for encode, the picture for decode, first.
    std::vector<std::string> outputs;
    // decode --like-dir: the picture whose size to take.
    std::string like;
    // Why the picture cannot run, found before it would.
    std::string problem;
};

// The command line of a batch. Returns the usage error, if any.
std::optional<std::string> ParseBatch(std::span<const std::string> args, BatchOptions& options) {
    CLI::App app;
    app.allow_extras(false);
    std::string command;
    // CLI11 fills positionals in the order they are added: the first word goes to command, and
    // inputs, being a vector, takes the others. Swapping these two calls would change what the
    // command line means.
    app.add_option("command", command)->required();
    app.add_option("inputs", options.inputs)->required();
    app.add_option("-o,--output-dir", options.folder)->required();
    app.add_option("--picture", options.picture)->check(CLI::IsMember({"bmp", "png"}));
    app.add_flag("-r,--recursive", options.recursive);
    app.add_option("--suffix", options.suffix);
    app.add_flag("--force", options.force);
    app.add_flag("--skip-existing", options.skipExisting);
    app.add_flag("-q,--quiet", options.quiet);
    app.add_flag("-v,--verbose", options.verbose);
    app.add_option("-j,--jobs", options.jobs)->check(CLI::PositiveNumber);
    app.add_option("--report", options.report);
    app.add_option("--min-psnr", options.minPsnr);
    app.add_flag("--fit-palette", options.fitPalette);
    app.add_flag("--dither", options.dither);
    app.add_flag("--perceptual", options.perceptual);
    app.add_flag("--crop", options.crop);
    app.add_flag("--strict", options.strict);
    app.add_flag("--keep-orientation", options.keepOrientation);
    app.add_flag("--keep-colours", options.keepColours);
    app.add_option("--size", options.size)
        ->check(CLI::Validator(
            [](std::string& text) {
                return ParseSize(text) ? std::string() : "needs WIDTHxHEIGHT with both sides positive, not " + text;
            },
            "", "WxH"));
    app.add_option("--like-dir", options.likeFolder);
    // A CLI11 validator returns an empty string to accept a value and the complaint to refuse it.
    // The Check functions passed below have the same form, so this only wraps one and adds the
    // value's name.
    auto checked = [](std::string (*check)(const std::string&), const char* valueName) {
        return CLI::Validator([check](std::string& text) { return check(text); }, "", valueName);
    };
    app.add_option("--preview-form", options.previewForm)->check(checked(CheckPaletteForm, "FORM"));
    app.add_option("--to", options.exportTo)->check(CLI::IsMember({"h", "bin"}));
    app.add_option("--palette-form", options.paletteForm)->check(checked(CheckPaletteForm, "FORM"));
    app.add_option("--colours", options.colours)->check(checked(CheckColourCount, "N"));
    app.add_option("--key-index", options.keyIndex)->check(checked(CheckPaletteIndex, "N"));
    app.add_option("--transparency", options.transparency)->check(checked(CheckTransparency, "MODE"));
    app.add_option("--key-colour", options.keyColour)->check(checked(CheckKeyColour, "#RRGGBB"));
    app.add_option("--keep-entries", options.keepEntries)->check(checked(CheckKeepEntries, "N"));
    app.add_option("--palette", options.palette);
    app.add_option("--palette-out", options.paletteOut);
    app.add_flag("--shared-palette", options.sharedPalette);
    app.add_option("--dither-amount", options.ditherAmount)->check(checked(CheckDitherAmount, "A"));
    app.add_option("--effort", options.effort)->check(checked(CheckEffort, "N"));
    try {
        // This overload of CLI11's parse expects the arguments last first and consumes them from
        // the back, so it gets a reversed copy and args stays as it was.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& error) {
        return std::string(error.what());
    }
    // Encode has no flag of its own: it is what both flags being false means to Command() and
    // ReadsData().
    options.decode = command == "decode";
    options.exportData = command == "export";
    if (options.force && options.skipExisting) {
        return "--force and --skip-existing exclude each other";
    }
    // The options each command takes in its batch form, and no other.
    struct Belonging {
        const char* option;
        std::initializer_list<const char*> commands;
    };
    // A command added to a row here is both accepted by the loop below and named in its message.
    static const Belonging kBelongings[] = {
        {"--fit-palette", {"encode"}},
        {"--crop", {"encode"}},
        {"--dither", {"encode"}},
        {"--dither-amount", {"encode"}},
        {"--effort", {"encode"}},
        {"--perceptual", {"encode"}},
        {"--min-psnr", {"encode"}},
        {"--picture", {"encode", "decode"}},
        {"--strict", {"decode"}},
        {"--preview-form", {"decode"}},
        {"--size", {"decode", "export"}},
        {"--like-dir", {"decode", "export"}},
        {"--to", {"export"}},
        {"--palette-form", {"export"}},
        {"--colours", {"export", "encode"}},
        {"--key-index", {"export", "encode", "decode"}},
        {"--transparency", {"encode"}},
        {"--key-colour", {"encode"}},
        {"--keep-entries", {"encode"}},
        {"--palette", {"encode"}},
        {"--palette-out", {"encode"}},
        {"--shared-palette", {"encode"}},
    };
    // Goes by what was typed, not by the values, because --to has a default that would look like a
    // given option. For --size in an encode batch, names becomes "decode and export" and the
    // message reads "--size is for decode and export only".
    for (const Belonging& belonging : kBelongings) {
        if (app.count(belonging.option) > 0 && std::none_of(belonging.commands.begin(), belonging.commands.end(),
                                                            [&](const char* name) { return command == name; })) {
            std::string names;
            for (const char* name : belonging.commands) {
                names += (names.empty() ? "" : " and ") + std::string(name);
            }
            return std::string(belonging.option) + " is for " + names + " only";
        }
    }
    if (auto problem = DitherUsageProblem(options.fitPalette, options.dither, options.ditherAmount.has_value())) {
        return *problem;
    }
    if (auto problem = EffortUsageProblem(options.fitPalette, options.effort.has_value())) {
        return *problem;
    }
    if (auto problem = PerceptualUsageProblem(options.fitPalette, options.perceptual, options.dither)) {
        return *problem;
    }
    // Equal emptiness means that both were given or neither. A data file holds no dimensions, so
    // one source for them is required, and two could disagree.
    if (options.ReadsData() && options.size.empty() == options.likeFolder.empty()) {
        return command + " needs exactly one of --size WxH and --like-dir DIR";
    }
    // The entries kept are numbered from 0: with --colours 16 they are 0 to 15, so --key-index 15
    // passes and 16 is refused.
    if (options.colours && options.keyIndex && std::stoi(*options.keyIndex) >= std::stoi(*options.colours)) {
        return "--key-index " + *options.keyIndex + " is not among the " + *options.colours +
               " entries --colours keeps";
    }
    if (command == "encode") {
        // The single encode's checks, on the options every picture shares.
        Options single;
        single.fitPalette = options.fitPalette;
        single.transparency = options.transparency;
        single.keyIndex = options.keyIndex;
        single.keyColour = options.keyColour;
        single.colours = options.colours;
        // --keep-entries is checked against the batch's own --palette below: the single
        // encode's check looks for a --palette file argument this copy does not carry.
        const bool anyPaletteFile = !options.palette.empty() || !options.paletteOut.empty();
        // A problem from PaletteUsageProblem takes precedence; the fixed text is returned only
        // when there is none and a palette file was named without --fit-palette.
        if (auto problem = PaletteUsageProblem(single); problem || (anyPaletteFile && !options.fitPalette)) {
            return problem ? *problem : "--palette and --palette-out are for --fit-palette";
        }
        // Refused before any picture is loaded, since SavePaletteFile is reached only after the
        // whole set has been encoded.
        if (!options.paletteOut.empty() &&
            (options.paletteOut == kStandardStream || !IsPaletteOutputName(options.paletteOut))) {
            return "--palette-out needs a name ending in .gpl, .pal or .png";
        }
        // The same --palette path is handed to each picture's run, and those runs get an empty
        // input stream, so a palette on standard input could not reach them.
        if (options.palette == kStandardStream) {
            return "--palette cannot be standard input (-)";
        }
        if (options.keepEntries && options.palette.empty()) {
            return "--keep-entries needs --palette FILE";
        }
        if (options.sharedPalette && !options.fitPalette) {
            return "--shared-palette is for --fit-palette";
        }
        if (options.sharedPalette && options.dither) {
            return "--dither does not go with --shared-palette: dithering spreads errors within one picture's own "
                   "palette";
        }
        if (!options.paletteOut.empty() && !options.sharedPalette) {
            return "--palette-out in a batch needs --shared-palette: otherwise each picture has its own palette";
        }
    }
    for (const std::string& input : options.inputs) {
        if (input == kStandardStream) {
            return "standard input (-) cannot be one of many inputs";
        }
    }
    if (options.folder == kStandardStream || options.report == kStandardStream) {
        return "an output folder or a report cannot be standard output (-)";
    }
    // RunBatch chooses JSON by the same ending test and takes whatever else passed here for CSV,
    // so a third kind of report needs a change in both places. The test is case-sensitive.
    if (!options.report.empty() && !options.report.ends_with(".json") && !options.report.ends_with(".csv")) {
        return "the report's name must end in .json or .csv";
    }
    // The suffix becomes part of a file name; a slash in it would move the output out of the
    // folder that mirrors the input's.
    if (options.suffix.find('/') != std::string::npos) {
        return "--suffix cannot hold a /";
    }
    return std::nullopt;
}

bool HasEnding(const fs::path& path, const char* ending) {
    std::string extension = path.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ending;
}

// Whether a file found in a folder is one for this batch: a picture by its content, or for
// decode and export a data file by its name (data files carry no signature).
bool Belongs(const fs::path& path, bool readsData) {
    // A picture with a misleading ending is therefore still found in a folder, while a data file
    // under another ending is passed over there and has to be named on its own.
    return readsData ? HasEnding(path, ".qvx") : PictureFormatHeld(path.string()).has_value();
}

// The files of a folder in name order, and those of its sub-folders when recursive, each with
// the folder under the top one that holds it. Links to folders are not followed, which keeps
// a loop of links from running forever.
void AddFolder(const fs::path& folder, const fs::path& relative, const BatchOptions& options,
               std::vector<BatchJob>& jobs) {
    // directory_iterator promises no order, so the entries are gathered and sorted before use. The
    // order of the jobs, and with it the order of the records and the clash PlanJobs meets first,
    // then stays the same from run to run.
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    for (const fs::directory_entry& entry : entries) {
        std::error_code ignored;
        // Both kinds of test follow links. A link to a folder fails here because of is_symlink and
        // then fails the regular file test too, so it is left out; a link to a file is still
        // taken.
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) {
            if (options.recursive) {
                // The relative path grows by one name per level: top/a/b/x.png, reached from the
                // input top, gets a/b, and its result lands in a/b under the output folder. Files
                // directly in top have an empty relative path.
                AddFolder(entry.path(), relative / entry.path().filename(), options, jobs);
            }
        } else if (entry.is_regular_file(ignored) && Belongs(entry.path(), options.ReadsData())) {
            BatchJob job;
            job.input = entry.path().string();
            job.relative = relative;
            jobs.push_back(std::move(job));
        }
    }
}

// decode --like-dir: the picture NAME.* in the folder, by content.
std::string FindLikePicture(const fs::path& folder, const std::string& name) {
    // More than one picture can share the stem, such as cat.bmp and cat.png; sorting settles it,
    // and cat.bmp is taken. An empty string tells the caller that there was none.
    std::vector<fs::path> candidates;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().stem() == name && PictureFormatHeld(entry.path().string())) {
            candidates.push_back(entry.path());
        }
    }
    std::sort(candidates.begin(), candidates.end());
    return candidates.empty() ? std::string() : candidates.front().string();
}

// Every picture the inputs name, with its outputs; a usage error when two would write one file.
std::optional<std::string> PlanJobs(const BatchOptions& options, std::vector<BatchJob>& jobs) {
    for (const std::string& input : options.inputs) {
        std::error_code ignored;
        if (fs::is_directory(input, ignored)) {
            AddFolder(input, fs::path(), options, jobs);
        } else {
            // Named on its own: tried whatever it is, so that a wrong name is reported.
            BatchJob job;
            job.input = input;
            jobs.push_back(std::move(job));
        }
    }
    const std::string suffix = options.suffix.empty() ? std::string() : "." + options.suffix;
    const std::string pictureEnding = "." + (options.picture.empty() ? std::string("bmp") : options.picture);
    // Maps each output, as an absolute path, to the input that writes it.
    std::map<std::string, std::string> writers;
    for (BatchJob& job : jobs) {
        job.name = fs::path(job.input).stem().string();
        const fs::path base = fs::path(options.folder) / job.relative / (job.name + suffix);
        if (options.ReadsData()) {
            job.outputs.push_back(base.string() + (options.exportData ? "." + options.exportTo : pictureEnding));
            if (!options.likeFolder.empty()) {
                const fs::path likeFolder = fs::path(options.likeFolder) / job.relative;
                job.like = FindLikePicture(likeFolder, job.name);
                // Kept with the job instead of returned, so one missing picture fails its own run
                // and the other jobs go on.
                if (job.like.empty()) {
                    job.problem = job.input + ": no picture " + job.name + ".* in " + likeFolder.string() +
                                  " to take the size from";
                }
            }
        } else {
            // The data file has to come first: JobOptions takes the outputs by position, and
            // --skip-existing looks only at the first.
            job.outputs.push_back(base.string() + ".qvx");
            if (!options.picture.empty()) {
                job.outputs.push_back(base.string() + pictureEnding);
            }
        }
        for (const std::string& output : job.outputs) {
            std::error_code ignored;
            // Making the path absolute and normal as text gives out/x.qvx and out/a/../x.qvx the
            // same key, and the file need not exist yet.
            const std::string key = fs::absolute(output, ignored).lexically_normal().string();
            // emplace leaves an existing entry alone, so on a clash writer still points at the
            // earlier input. With x.png and x.bmp in one folder, both lead to x.qvx and the batch
            // is refused before anything is written; otherwise two threads could write that file
            // at once.
            const auto [writer, added] = writers.emplace(key, job.input);
            if (!added) {
                return writer->second + " and " + job.input + " would both write " + output;
            }
        }
    }
    return std::nullopt;
}

// The options of a single run of the picture, as if it had been named alone.
Options JobOptions(const BatchOptions& batch, const BatchJob& job) {
    Options options;
    options.command = FindCommand(batch.Command());
    options.verbose = batch.verbose;
    options.force = batch.force;
    options.fitPalette = batch.fitPalette;
    options.dither = batch.dither;
    options.ditherAmount = batch.ditherAmount;
    options.effort = batch.effort;
    options.perceptual = batch.perceptual;
    options.crop = batch.crop;
    options.strict = batch.strict;
    options.keepOrientation = batch.keepOrientation;
    options.keepColours = batch.keepColours;
    options.previewForm = batch.previewForm;
    options.paletteForm = batch.paletteForm;
    options.colours = batch.colours;
    options.keyIndex = batch.keyIndex;
    options.transparency = batch.transparency;
    options.keyColour = batch.keyColour;
    options.keepEntries = batch.keepEntries;
    // Set only when given, so that the run sees no size at all rather than an empty one.
    if (!batch.size.empty()) {
        options.size = batch.size;
    }
    // Finds the operand by name in the command's table and stores a pointer to that entry, not a
    // copy. The names used below must match the table's exactly, because a name that is not found
    // adds nothing. options.command must be set before the first call.
    auto add = [&options](std::string_view operand, const std::string& path) {
        for (const Operand& candidate : options.command->operands) {
            if (candidate.name == operand) {
                options.files.push_back({&candidate, path});
            }
        }
    };
    if (batch.ReadsData()) {
        add("DATA.qvx", job.input);
        // The operand keeps its name whatever the ending: with --picture png, OUT.bmp is given a
        // path that ends in .png. The same holds for --bmp below.
        add(batch.exportData ? "OUT" : "OUT.bmp", job.outputs[0]);
        if (!job.like.empty()) {
            add("--like", job.like);
        }
    } else {
        add("PICTURE", job.input);
        add("DATA.qvx", job.outputs[0]);
        if (job.outputs.size() > 1) {
            add("--bmp", job.outputs[1]);
        }
        if (!batch.palette.empty()) {
            add("--palette", batch.palette);
        }
    }
    return options;
}

// Sorts what a single run said on standard error into its warnings and its failure.
void ReadMessages(const std::string& said, PictureRecord& record) {
    // The prefix of a warning begins with the prefix of a failure, so the loop has to test for the
    // warning first or each warning would be taken for the reason. Only the first failure line is
    // kept as the reason. Lines with neither prefix are not recorded, but the text itself stays
    // with the caller, who prints it.
    const std::string failure = std::string(kProgram) + ": ";
    const std::string warning = failure + "warning: ";
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(warning)) {
            record.warnings.push_back(line.substr(warning.size()));
        } else if (line.starts_with(failure) && record.reason.empty()) {
            record.reason = line.substr(failure.size());
        }
    }
}

// Runs one picture as a single run would, with what it says caught in out and err.
PictureRecord RunJob(const BatchOptions& batch, const BatchJob& job, int fitThreads, const SharedEncode* shared,
                     std::string& out, std::string& err) {
    const auto start = std::chrono::steady_clock::now();
    PictureRecord record;
    record.input = job.input;
    if (!batch.ReadsData()) {
        record.encoder = batch.fitPalette ? "fitted" : "standard";
    }
    // Takes the warnings and the reason out of err, so err must already hold all that the run said
    // when this is called.
    auto finish = [&](PictureStatus status) {
        record.status = status;
        record.milliseconds =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        ReadMessages(err, record);
        return record;
    };
    // For the refusals before the command starts. The message gets the same prefix as a run's own,
    // which lets ReadMessages recognise it as the reason.
    auto fail = [&](const std::string& message) {
        err += std::string(kProgram) + ": " + message + "\n";
        return finish(PictureStatus::Failed);
    };
    // Comes before the --skip-existing test, so a job with a problem is a failure even when its
    // output is already there.
    if (!job.problem.empty()) {
        return fail(job.problem);
    }
    std::error_code error;
    // The first output alone decides: an encode whose data file exists is skipped without looking
    // for its picture.
    if (batch.skipExisting && fs::exists(job.outputs[0], error)) {
        record.outputs = job.outputs;
        return finish(PictureStatus::Skipped);
    }
    const fs::path folder = fs::path(job.outputs[0]).parent_path();
    // create_directories returns false without an error when the folder already exists, as happens
    // when another worker makes it between these two calls. Only a set error code counts as a
    // failure.
    if (!folder.empty() && !fs::is_directory(folder, error) && !fs::create_directories(folder, error) && error) {
        return fail("could not create the folder " + folder.string() + " (" + error.message() + ")");
    }
    const Options options = JobOptions(batch, job);
    // Inside this if, shared is the message found and hides the SharedEncode parameter of that
    // name.
    if (auto shared = FindSharedFile(options.Inputs(), options.Outputs())) {
        return fail(*shared);
    }
    // Each run has streams of its own, so runs on different threads do not mix their text, and the
    // input is empty because none of them may wait for the terminal.
    std::istringstream noInput;
    std::ostringstream said;
    std::ostringstream reported;
    CommandRun run(options, noInput, reported, said);
    int status = kExitFailure;
    // Export does not receive this, so an export's record carries the initial values.
    CodecFigures figures;
    try {
        if (batch.exportData) {
            status = RunExport(options, run);
        } else if (batch.decode) {
            status = DecodeOne(options, run, &figures);
        } else {
            EncodeSettings settings;
            settings.fitThreads = fitThreads;
            // Comparing with the source costs about as much as the standard encoder itself,
            // so it is done only when the report or the gate needs it.
            settings.measure = !batch.report.empty() || batch.minPsnr.has_value();
            settings.minPsnr = batch.minPsnr;
            // Null unless the batch has --shared-palette.
            settings.shared = shared;
            status = EncodeOne(options, run, settings, &figures);
        }
    } catch (const std::bad_alloc&) {
        run.Fail(job.input + ": there is not enough memory for it");
        status = kExitFailure;
    }
    // The text must be moved over before finish is called below, which reads it from err.
    out = reported.str();
    err = said.str();
    record.width = figures.width;
    record.height = figures.height;
    record.depth = figures.depth;
    record.difference = figures.difference;
    record.dataBytes = figures.dataBytes;
    if (status == kExitOk) {
        record.outputs = job.outputs;
        return finish(PictureStatus::Ok);
    }
    // Falling short of --min-psnr is kept apart from failing, because RunBatch gives it an exit
    // status of its own. In both cases record.outputs stays empty.
    return finish(status == kExitBelowQuality ? PictureStatus::BelowQuality : PictureStatus::Failed);
}

// --shared-palette: loads every picture of the batch as its own run will, fits one palette to
// them all and encodes each with it. results receives each job's encode (null for a job that
// did not get into the set, whose problem then says why). False after saying on err why the
// set as a whole could not be encoded.
bool EncodeSharedSet(const BatchOptions& batch, std::vector<BatchJob>& jobs,
                     std::vector<std::unique_ptr<SharedEncode>>& results, std::ostream& err) {
    results.clear();
    // One slot for each job, null at first, so that results[k] belongs to jobs[k] and RunBatch can
    // pass it on by the same index.
    results.resize(jobs.size());
    if (jobs.empty()) {
        return true;
    }
    // The rules (and the --palette file) once for the set.
    const Options options = JobOptions(batch, jobs.front());
    std::istringstream noInput;
    std::ostringstream reported;
    CommandRun run(options, noInput, reported, err);
    PaletteRules rules;
    if (!PaletteRulesOf(options, run, rules)) {
        return false;
    }
    // Sized once and never grown, because the pictures below keep pointers to its elements. The
    // results are safe to point into as well, each being a separate allocation.
    std::vector<std::optional<PaletteAlpha>> alphas(jobs.size());
    std::vector<FitPicture> pictures;
    // The positions in jobs of the pictures that made it into the set. If the second of three
    // cannot be loaded, members holds 0 and 2, and pictures[1] belongs to jobs[2].
    std::vector<std::size_t> members;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        BatchJob& job = jobs[k];
        if (!job.problem.empty()) {
            continue;
        }
        auto result = std::make_unique<SharedEncode>();
        // Loaded as the picture's own run loads it, which compares with this result.
        const PictureLoad load =
            LoadPictureFile(job.input, result->encoded,
                            LoadOptions{.keepOrientation = batch.keepOrientation, .keepColours = batch.keepColours});
        if (load.status != LoadStatus::Ok) {
            // Only noted here. RunJob reports it when the job's turn comes, and the remaining
            // pictures still form the set.
            job.problem = LoadFailureMessage(job.input, load.status);
            continue;
        }
        // Has to come before the test of the sides, which is made on the cropped picture.
        if (batch.crop) {
            CropToWholeCells(result->encoded);
        }
        const IndexedImage& image = result->encoded;
        // A picture 10 pixels wide leaves 2 over after whole cells of 4 and is left out with its
        // own message before the palette is fitted. When both sides are uneven, the width is the
        // one reported.
        if (image.GetWidth() % kCellSide != 0 || image.GetHeight() % kCellSide != 0) {
            const EncodeOutcome outcome = image.GetWidth() % kCellSide != 0 ? EncodeOutcome::WidthNotMultipleOf4
                                                                            : EncodeOutcome::HeightNotMultipleOf4;
            job.problem = EncoderRefusalMessage(job.input, outcome, image, batch.crop);
            continue;
        }
        alphas[k] = load.paletteAlpha;
        results[k] = std::move(result);
        members.push_back(k);
    }
    // Each picture's own count of keyed and soft pixels, taken before the encode replaces it.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts(members.size());
    for (std::size_t m = 0; m < members.size(); ++m) {
        const std::size_t k = members[m];
        // Null for a picture that brought no palette alpha; otherwise it points into alphas, which
        // must outlive the fit.
        const PaletteAlpha* alpha = alphas[k] ? &*alphas[k] : nullptr;
        pictures.push_back(FitPicture{&results[k]->encoded, &results[k]->store, alpha});
        CountKeyAlpha(results[k]->encoded, alpha, counts[m].first, counts[m].second);
    }
    if (pictures.empty()) {
        return true;
    }
    FitOptions fitOptions;
    fitOptions.rules = rules;
    fitOptions.effort = EffortOf(batch.effort);
    fitOptions.perceptual = batch.perceptual;
    const FitOutcome fit = EncodeSetWithFittedPalette(pictures, fitOptions);
    // Failing here concerns the whole set: RunBatch returns before a worker has started, so no
    // data file has been written.
    if (!fit.Succeeded()) {
        err << kProgram << ": "
            << (fit.rulesProblem.empty()
                    ? std::string("the shared palette could not be fitted: ") + EncodeOutcomeText(fit.outcome)
                    : fit.rulesProblem)
            << '\n';
        return false;
    }
    for (std::size_t m = 0; m < members.size(); ++m) {
        // The set's figures, but each picture's own pixel counts.
        FitOutcome& own = results[members[m]]->fit;
        // The whole outcome is copied first and the two counts are put in afterwards; the other
        // way round the copy would overwrite them.
        own = fit;
        own.keyedPixels = counts[m].first;
        own.softPixels = counts[m].second;
    }
    if (!batch.paletteOut.empty()) {
        // The palette is common to the set, so the first member's store serves for all. There is a
        // first member, because an empty set has returned above.
        const CellStore& store = results[members.front()]->store;
        const int count = batch.colours ? std::stoi(*batch.colours) : 256;
        if (auto problem = SavePaletteFile(batch.paletteOut, store.m_palette, count, fit.keyIndex)) {
            err << kProgram << ": " << *problem << '\n';
            return false;
        }
    }
    return true;
}

// Writes the report whole or not at all: to a new file beside it, then renamed over it.
std::optional<std::string> WriteReport(const std::string& path, const std::string& text) {
    const fs::path target(path);
    // In the same folder as the report, so that the rename stays within one file system:
    // out/r.json is first written as out/.r.json.part.
    const fs::path temporary = target.parent_path() / ("." + target.filename().string() + ".part");
    {
        // The inner block closes the file before it is renamed. The flush makes an error that was
        // still waiting in the buffer, such as a full disk, show in the test that follows.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
        file.flush();
        if (!file) {
            std::error_code ignored;
            fs::remove(temporary, ignored);
            return "could not write the report " + path;
        }
    }
    std::error_code error;
    // Replaces an earlier report of that name; until this point that report is untouched.
    fs::rename(temporary, target, error);
    if (error) {
        fs::remove(temporary, error);
        return "could not write the report " + path;
    }
    return std::nullopt;
}

// The command a batch's arguments name: the first that is not an option.
std::string CommandOf(std::span<const std::string> args) {
    for (const std::string& arg : args) {
        if (!arg.starts_with("-")) {
            return arg;
        }
    }
    return std::string();
}

}  // namespace

bool IsBatchCommandLine(std::span<const std::string> args) {
    const std::string command = CommandOf(args);
    if (command != "encode" && command != "decode" && command != "export") {
        return false;
    }
    // An output folder is what makes a batch, not the number of inputs: encode with a single
    // picture and -o is one too.
    bool output = false;
    for (const std::string& arg : args) {
        // What follows a bare -- is a file name, so a file called -o does not count as the option.
        if (arg == "--") {
            break;
        }
        // Help is the command's own, batch or not.
        if (arg == "-h" || arg == "--help") {
            return false;
        }
        // Accepts the folder as a separate word or attached, as in -oDIR and --output-dir=DIR.
        output = output || arg == "-o" || arg == "--output-dir" || arg.starts_with("--output-dir=") ||
                 (arg.starts_with("-o") && !arg.starts_with("--"));
    }
    return output;
}

int RunBatch(std::span<const std::string> args, std::istream&, std::ostream& out, std::ostream& err,
             bool errIsTerminal) {
    BatchOptions options;
    if (auto problem = ParseBatch(args, options)) {
        // The command is taken from the raw arguments, because a parse that failed may have left
        // the flags behind Command() unset.
        err << UsageErrorText(*problem, CommandOf(args));
        return kExitUsage;
    }
    std::vector<BatchJob> jobs;
    // Done before any folder is made, so a usage error leaves nothing behind on disk.
    if (auto clash = PlanJobs(options, jobs)) {
        err << UsageErrorText(*clash, options.Command());
        return kExitUsage;
    }
    std::error_code error;
    if (!fs::is_directory(options.folder, error) && !fs::create_directories(options.folder, error) && error) {
        err << kProgram << ": could not create the folder " << options.folder << " (" << error.message() << ")\n";
        return kExitFailure;
    }

    // Taken before the shared encode, so the reported total includes the time spent on the set.
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<SharedEncode>> shared;
    if (options.sharedPalette && !EncodeSharedSet(options, jobs, shared, err)) {
        return kExitFailure;
    }
    // hardware_concurrency may return 0 when the number is not known; that counts as one core.
    const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
    // No more workers than pictures, and one even when there are none. With 8 cores, 3 pictures
    // and no --jobs this gives 3 workers and 8 / 3 = 2 fitting threads each. With --jobs 16 and 20
    // pictures it gives 16 workers, and 8 / 16 = 0 is raised to 1.
    const int workers = std::max(1, std::min(options.jobs > 0 ? options.jobs : cores, static_cast<int>(jobs.size())));
    // The fitted encoder's threads are shared out among the pictures that run at once.
    const int fitThreads = std::max(1, cores / workers);
    CProgressBar bar(err, errIsTerminal && !options.quiet, static_cast<int>(jobs.size()));
    // Given its full size before the threads start, so each worker writes to elements of its own
    // and the vector never moves under them. The records stay in job order whatever order the runs
    // end in.
    std::vector<PictureRecord> records(jobs.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        // The atomic increment gives each index to one worker only. A worker stops when its index
        // is past the end, which is at once when there are no jobs.
        for (std::size_t k = next++; k < jobs.size(); k = next++) {
            bar.Started(jobs[k].input);
            // A run's text is held back until it ends and then passed on whole, so it appears in
            // the order the pictures finish.
            std::string jobOut;
            std::string jobErr;
            records[k] =
                RunJob(options, jobs[k], fitThreads, k < shared.size() ? shared[k].get() : nullptr, jobOut, jobErr);
            bar.Say(out, jobOut);
            bar.Say(err, jobErr);
            bar.Finished();
        }
    };
    std::vector<std::thread> threads;
    // Counts from 1 because this thread is a worker too: it calls work itself below, and with one
    // worker no thread is started.
    for (int k = 1; k < workers; ++k) {
        threads.emplace_back(work);
    }
    work();
    for (std::thread& thread : threads) {
        // The records may be read only after this loop, when no worker can still be writing one.
        thread.join();
    }
    bar.Clear();

    BatchCounts counts;
    for (const PictureRecord& record : records) {
        switch (record.status) {
        case PictureStatus::Ok:
            ++counts.done;
            break;
        case PictureStatus::Failed:
            ++counts.failed;
            break;
        case PictureStatus::Skipped:
            ++counts.skipped;
            break;
        case PictureStatus::BelowQuality:
            ++counts.belowQuality;
            break;
        }
    }
    const char* doneWord = options.exportData ? "exported" : options.decode ? "decoded" : "encoded";
    const double total = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // A failure outranks a picture below the wanted quality: with one of each the status is
    // kExitFailure. Skipped pictures do not affect it.
    int status = counts.failed > 0 ? kExitFailure : counts.belowQuality > 0 ? kExitBelowQuality : kExitOk;
    if (!options.report.empty()) {
        const std::string text =
            options.report.ends_with(".json") ? ReportJson(records, counts, doneWord, total) : ReportCsv(records);
        if (auto failure = WriteReport(options.report, text)) {
            err << kProgram << ": " << *failure << '\n';
            // A report that could not be written makes the batch a failure even when each picture
            // succeeded.
            status = kExitFailure;
        }
    }
    // Goes to err, which leaves out to what the runs themselves report.
    err << SummaryLine(counts, doneWord) << '\n';
    return status;
}

}  // namespace qvx
