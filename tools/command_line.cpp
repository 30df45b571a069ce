#include "command_line.h"

#include "account_commands.h"
#include "data_commands.h"
#include "doctor.h"
#include "init.h"
#include "output.h"
#include "settings_view.h"

#include <syslog.h>

#include <cstring>

namespace tool {

CLI::App* Commands::add(const std::string& name, const std::string& help,
                        std::function<int()> run) {
    CLI::App* command = _app.add_subcommand(name, help);
    command->footer(kExitStatusHelp);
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

// The name of the first word that is not an option, when no command has it.
bool unknownCommand(const CLI::App& app, int argc, char** argv, std::string& name) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') continue;
        name = argv[i];
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() == name) return false;
        }
        return true;
    }
    return false;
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
    addDataCommands(commands);
    addDoctorCommand(commands);
    addSettingsCommand(commands);
    addInitCommand(commands);

    // Errors are JSON as soon as --json is asked for, even when the rest of
    // the command line is wrong.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--json") == 0) setJson(true);
    }
    // An unknown command is named as one, not as a stray argument.
    std::string name;
    if (unknownCommand(app, argc, argv, name)) return usage("unknown command \"" + name + "\"");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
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
