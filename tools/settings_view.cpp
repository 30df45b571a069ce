#include "settings_view.h"

#include "doctor.h"
#include "output.h"
#include "platform/file_descriptor.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace tool {
namespace {

std::string groupName(gid_t gid) {
    const group* gr = getgrgid(gid);
    return gr != nullptr ? std::string(gr->gr_name) : "gid " + std::to_string(gid);
}

std::string fileState(const kova::SettingsFile& f) {
    if (!f.present) return "absent (defaults and environment only)";
    if (f.whyNot == "a symbolic link") return "ignored: a symbolic link";
    if (!f.examined)
        return "cannot be looked at by " + userName(geteuid()) + ", who runs this: " + f.whyNot +
               " (whether it exists is unknown)";
    const std::string owner = "owner " + userName(f.owner) + ", group " + groupName(f.group) +
                              ", mode " + modeText(f.mode);
    if (f.used) return "used (" + owner + ")";
    return "ignored by " + userName(geteuid()) + ", who runs this: " + f.whyNot + " (" + owner +
           ")";
}

// The form both the service and root's tool use: neither ignores it, nobody
// else may change it, and only the service's group besides root reads it.
std::string bothCanRead(const std::string& path, const ServiceUser& service) {
    // The service reads it through its own group.
    const std::string group = service.known ? printable(groupName(service.gid)) : "SERVICE";
    return "chown root:" + group + " " + path + "; chmod 640 " + path +
           " (root and the service user both read it, nobody else)";
}

// Whether the file itself sets a secret, whatever the environment overrides.
bool holdsSecrets(const kova::SettingsFile& file) {
    const kova::SettingsReport alone =
        kova::readSettings(file.text, [](const char*) -> const char* { return nullptr; });
    const std::vector<kova::SettingKey>& keys = kova::settingKeys();
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (keys[i].kind == kova::SettingKind::Secret &&
            alone.sources[i] == kova::SettingSource::File)
            return true;
    }
    return false;
}

// The settings file as this tool and as the service each read it.
void settingsFileFindings(const LoadedSettings& l, const ServiceUser& service, Findings& f) {
    const kova::SettingsFile& file = l.file;
    const std::string name = printable(file.path);
    const std::string fix = bothCanRead(file.path, service);
    if (!file.present) {
        f.add("settings file", Level::Ok, name + " " + fileState(file));
        return;
    }
    if (!file.used) {
        if (file.examined && service.known && file.owner == service.uid && geteuid() == 0)
            f.add("settings file", Level::Problem,
                  name + " " + fileState(file) +
                      ": the service reads it, this tool does not, so "
                      "the two run on different settings",
                  fix);
        else
            f.add("settings file", Level::Problem, name + " " + fileState(file), fix);
        return;
    }
    struct stat st {};
    st.st_uid = file.owner;
    st.st_gid = file.group;
    st.st_mode = file.mode;
    const bool serviceReads =
        !service.known || service.uid == geteuid() ||
        ((file.owner == 0 || file.owner == service.uid) && service.may(st, 04));
    if (!serviceReads)
        f.add("settings file", Level::Problem,
              name + " " + fileState(file) + ": the service user " + printable(service.name) +
                  " cannot read it, so the web services run on the defaults and the environment "
                  "alone",
              fix);
    else if ((file.mode & S_IROTH) != 0 && holdsSecrets(file))
        f.add("settings file", Level::Warning,
              name + " " + fileState(file) + ": every local user can read the secrets it holds",
              fix);
    else
        f.add("settings file", Level::Ok,
              name + " " + fileState(file) +
                  (service.known && service.uid != geteuid()
                       ? "; the service user " + printable(service.name) + " reads it too"
                       : ""));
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
    Findings unused;
    settingsFindings(l, findServiceUser("", unused), f);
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
    if (file.examined) {
        out["owner"] = userName(file.owner);
        out["group"] = groupName(file.group);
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

void settingsFindings(const LoadedSettings& l, const ServiceUser& service, Findings& f) {
    settingsFileFindings(l, service, f);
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
