#ifndef KOVA_TOOL_COMMAND_LINE_H
#define KOVA_TOOL_COMMAND_LINE_H

// The command line of kova-social: the global options, the usage errors, and
// the table of commands that each room of the tool fills with its own.

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tool {

// The commands on the command line. A room adds each of its commands with
// the options it reads and what runs when it was named:
//
//     void addThingCommands(Commands& commands) {
//         auto& o = commands.keep<ThingOptions>();
//         CLI::App* thing = commands.add("thing", "what it does", [&o] { return runThing(o); });
//         thing->add_option("--uid", o.uid, "the local user");
//     }
//
// and command_line.cpp calls addThingCommands once. Commands are listed in
// --help in the order they were added.
class Commands {
public:
    explicit Commands(CLI::App& app) : _app(app) {}

    // A subcommand; `run` gives its exit status when it was named.
    CLI::App* add(const std::string& name, const std::string& help, std::function<int()> run);

    // An object of the room's, alive as long as the command line (the
    // options that CLI11 writes into).
    template <class T>
    T& keep() {
        auto kept = std::make_shared<T>();
        _kept.push_back(kept);
        return *kept;
    }

    // The named command's exit status; false when none was named.
    bool runParsed(int& status) const;

private:
    CLI::App& _app;
    std::vector<std::pair<CLI::App*, std::function<int()>>> _commands;
    std::vector<std::shared_ptr<void>> _kept;
};

// --uid (no control characters) and --type, both required.
void addPair(CLI::App* command, std::string& uid, std::string& type);

// The usage checks of values that name things, as CLI11 validators: an empty
// text when the value is good, else what is wrong with it.
std::string nonEmpty(const std::string& value);
std::string aUid(const std::string& value);

// The whole tool: parses the command line and runs the command named.
int runCommandLine(int argc, char** argv);

} // namespace tool

#endif
