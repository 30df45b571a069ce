#include "settings_view.h"

#include "doctor.h"
#include "output.h"
#include "platform/file_descriptor.h"

#include <fcntl.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace tool {
namespace {

std::string fileState(const kova::SettingsFile& f) {
    if (!f.present) return "absent (defaults and environment only)";
    std::string owner = "owner " + userName(f.owner) + ", mode " + modeText(f.mode);
    if (f.used) return "used (" + owner + ")";
    if (f.whyNot == "a symbolic link") return "ignored: a symbolic link";
    return "ignored: " + f.whyNot + " (" + owner + ")";
}

std::string problemFix(const kova::SettingProblem& p) {
    if (p.what == "unknown key") return "correct the key's name or remove the line";
    if (p.what == "unreadable key") return "write key = value; a line holding # starts a comment";
    if (p.what == "no \"=\"") return "write key = value, or start the line with #";
    if (p.what == "unknown value") {
        for (const kova::SettingKey& k : kova::settingKeys()) {
            if (p.key != k.name && p.key != k.env) continue;
            std::string choices;
            for (const char* const* c = k.choices; c != nullptr && *c != nullptr; ++c)
                choices += std::string(choices.empty() ? "" : " or ") + *c;
            return "give " + choices + "; the default counts until then";
        }
    }
    return "give a whole number in the range; the value before counts until then";
}

int runSettings(bool strict) {
    const LoadedSettings l = loadSettings();
    if (!jsonOutput()) printSettings(l);
    Findings f(!jsonOutput());
    settingsFindings(l, f);
    if (jsonOutput()) {
        Json::Value out(Json::objectValue);
        out["ok"] = f.ok(strict);
        out["settings_file"] = settingsFileJson(l.file);
        out["settings"] = settingsJson(l);
        out[kFindingsKey] = findingsJson(f);
        std::cout << jsonText(out) << std::endl;
    }
    return f.exitStatus(strict);
}

} // namespace

LoadedSettings loadSettings() {
    LoadedSettings l;
    l.file = kova::readSettingsFile(kova::settingsPath());
    l.report = kova::readSettings(l.file.used ? l.file.text : std::string(), kova::systemGetEnv);
    return l;
}

Json::Value settingsJson(const LoadedSettings& l) {
    Json::Value out(Json::arrayValue);
    const std::vector<kova::SettingKey>& keys = kova::settingKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        Json::Value entry(Json::objectValue);
        entry["key"] = keys[i].name;
        entry["env"] = keys[i].env;
        entry["value"] = kova::shownValue(l.report.settings, keys[i]);
        entry["source"] = kova::sourceName(l.report.sources[i]);
        entry["secret"] = keys[i].kind == kova::SettingKind::Secret;
        out.append(entry);
    }
    return out;
}

Json::Value settingsFileJson(const kova::SettingsFile& file) {
    Json::Value out(Json::objectValue);
    out["path"] = file.path;
    out["present"] = file.present;
    out["used"] = file.used;
    out["why_not"] = file.whyNot;
    if (file.present) {
        out["owner"] = userName(file.owner);
        out["mode"] = modeText(file.mode);
    }
    return out;
}

void printSettings(const LoadedSettings& l) {
    std::cout << "settings file " << printable(l.file.path) << ": " << printable(fileState(l.file))
              << "\n";
    const std::vector<kova::SettingKey>& keys = kova::settingKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        std::string value = kova::shownValue(l.report.settings, keys[i]);
        if (value.empty()) value = "(empty)";
        std::string source = kova::sourceName(l.report.sources[i]);
        if (l.report.sources[i] == kova::SettingSource::Environment)
            source += std::string(" ") + keys[i].env;
        char line[64];
        std::snprintf(line, sizeof line, "  %-24s ", keys[i].name);
        std::cout << line << printable(value) << "  [" << source << "]\n";
    }
}

void settingsFindings(const LoadedSettings& l, Findings& f) {
    if (l.file.present && !l.file.used)
        f.add("settings file", Level::Problem, printable(l.file.path) + " " + fileState(l.file),
              "make it a regular file owned by root (or the service user), mode 0644 or 0600: "
              "chown root " +
                  l.file.path + "; chmod 644 " + l.file.path);
    else
        f.add("settings file", Level::Ok, printable(l.file.path) + " " + fileState(l.file));
    for (const kova::SettingProblem& p : l.report.problems)
        f.add("settings", Level::Problem, kova::problemText(p), problemFix(p));

    const kova::Settings& s = l.report.settings;
    const std::string fileName = l.file.path;
    std::string road =
        "api_mode " + std::string(s.apiMode == kova::ApiMode::Current ? "current" : "classic");
    for (const kova::SettingKey& k : kova::settingKeys()) {
        if (std::strcmp(k.name, "token_check") == 0)
            road += ", token_check " + kova::shownValue(s, k);
    }
    f.add("road", Level::Info, road);
    if (s.apiMode == kova::ApiMode::Classic)
        f.add("road", Level::Warning,
              "the classic road's friend-list (FQL) and profile (Google+) endpoints have been "
              "shut down by their providers",
              "switch to today's APIs: api_mode = current in " + fileName +
                  " (or KOVA_SOCIAL_API_MODE=current)");
    if (!s.caFile.empty()) {
        // Named by the setting and missing is no certificate error.
        const kova::FileDescriptor ca(open(s.caFile.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
        if (!ca.ok())
            f.add("settings", Level::Problem,
                  "ca_file " + printable(s.caFile) + " cannot be read: " + std::strerror(errno),
                  "give a PEM bundle that exists, or leave ca_file empty for the system's trust "
                  "store");
    }
    if (s.googleClientId.empty() || s.googleClientSecret.empty())
        f.add("settings", Level::Warning,
              "google_client_id or google_client_secret is unset: a refused Google token cannot "
              "be renewed",
              "set both in " + fileName);
}

void addSettingsCommand(Commands& commands) {
    auto& strict = commands.keep<bool>();
    CLI::App* settings = commands.add(
        "settings", "the settings in force, where each came from, and what is wrong with them",
        [&strict] { return runSettings(strict); });
    addStrictFlag(settings, strict);
}

} // namespace tool
