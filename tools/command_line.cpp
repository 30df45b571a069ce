#include "command_line.h"

#include "account_commands.h"
#include "data_commands.h"
#include "doctor.h"
#include "init.h"
#include "link_keeping_commands.h"
#include "output.h"
#include "provider_side_commands.h"
#include "settings_view.h"

#include <syslog.h>

#include <cstring>
#include <sstream>

namespace tool {

CLI::App* Commands::add(const std::string& name, const std::string& help,
                        std::function<int()> run) {
    CLI::App* command = _app.add_subcommand(name, help);
    command->footer("Exit status: as kova-social --help lists.");
    _commands.emplace_back(command, std::move(run));
    return command;
}

bool Commands::runParsed(int& status) const {
    for (const auto& command : _commands) {
        if (!command.first->parsed()) continue;
        status = command.second();
        return true;
    }
    return false;
}

std::string nonEmpty(const std::string& value) {
    return value.empty() ? "must not be empty" : "";
}

std::string aUid(const std::string& value) {
    if (value.empty()) return "must not be empty";
    for (const char c : value) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "must not hold control characters";
    }
    return "";
}

void addPair(CLI::App* command, std::string& uid, std::string& type) {
    command->add_option("--uid", uid, "the local user")
        ->required()
        ->check(CLI::Validator(aUid, "UID"));
    command->add_option("--type", type, "the social type: Facebook or Google (exact)")->required();
}

namespace {

// A usage error, worded as runtime errors are.
int usage(const std::string& message) {
    return fail("", EXIT_USAGE, message + " (kova-social --help lists the commands and options)");
}

// Whether a word of the command line may be shown back: a command's or an
// option's name may, anything else may be a token typed by mistake.
bool showable(const std::string& word) {
    if (word.empty() || word.size() > 32) return false;
    for (const char c : word) {
        if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
    }
    return true;
}

// The first word that is not an option, shown when a command may have its
// name, when no command has it.
bool unknownCommand(const CLI::App& app, int argc, char** argv, std::string& shown) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        const std::string name = argv[i];
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == name) return false;
        }
        shown = showable(name) ? "unknown command \"" + name + "\""
                               : "unknown command (not shown: it is no command's name)";
        return true;
    }
    return false;
}

// Words the command line did not expect, as CLI11 lists them: option names
// are shown (without a value after "="), anything else is only counted, as
// it may be a token that belongs on standard input.
std::string unexpected(const CLI::ExtrasError& e) {
    const std::string text = e.what();
    const std::size_t colon = text.find(": ");
    std::string names;
    int others = 0;
    std::istringstream words(colon == std::string::npos ? "" : text.substr(colon + 2));
    for (std::string word; words >> word;) {
        const std::string name = word.substr(0, word.find('='));
        if (name.size() > 2 && name.compare(0, 2, "--") == 0 && showable(name.substr(2))) {
            names += (names.empty() ? "" : " ") + name;
        } else {
            ++others;
        }
    }
    std::string what = "unexpected on the command line:";
    if (!names.empty()) what += " " + names;
    if (others > 0)
        what += (names.empty() ? " " : " and ") + std::to_string(others) +
                " other word(s), not shown; tokens are read from standard input or "
                "--tokens-from";
    return what;
}

} // namespace

int runCommandLine(int argc, char** argv) {
    bool json = false;
    bool verbose = false;
    CLI::App app{"kova-social: the linked social accounts of local users, for operators.\n"
                 "Tokens are read from standard input or a file, never from the command "
                 "line, and never shown.",
                 "kova-social"};
    app.footer(std::string(kExitStatusHelp) + "\n\nThe README's kova-social section has more.");
    app.require_subcommand(1);
    app.fallthrough();
    app.set_version_flag("--version", "kova-social " KOVA_TOOL_VERSION);
    app.add_flag("--json", json,
                 "machine-readable output: one JSON value on standard output, errors as JSON on "
                 "standard error");
    app.add_flag("--verbose", verbose,
                 "copy the library's log lines to standard error; a failed check says its cause");

    Commands commands(app);
    addAccountCommands(commands);
    addProviderSideCommands(commands);
    addDataCommands(commands);
    addDoctorCommand(commands);
    addLinkKeepingCommands(commands);
    addSettingsCommand(commands);
    addInitCommand(commands);

    // Errors are JSON as soon as --json is asked for, even when the rest of
    // the command line is wrong.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) setJson(true);
    }
    // An unknown command is named as one, not as a stray argument.
    std::string unknown;
    if (unknownCommand(app, argc, argv, unknown)) return usage(unknown);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ExtrasError& e) {
        return usage(unexpected(e));
    } catch (const CLI::ParseError& e) {
        return usage(e.what());
    }
    setJson(json);
    setVerbose(verbose);
    // The library never opens the log; the tool may, to show its lines.
    if (verbose) openlog("kova-social", LOG_PERROR, LOG_USER);

    int status = EXIT_USAGE;
    if (!commands.runParsed(status)) return usage("A subcommand is required");
    return status;
}

} // namespace tool
