#include "init.h"

#include "kovasocialaccount.h"
#include "output.h"
#include "paths.h"
#include "platform/file_descriptor.h"
#include "settings.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <string>

namespace tool {
namespace {

using Fd = kova::FileDescriptor;

std::string failure(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// The folders above the database's, as root would make them (0755).
bool makeParents(const std::string& folder, std::string& why) {
    for (std::size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (mkdir(part.c_str(), 0755) == -1 && errno != EEXIST) {
            why = failure("cannot make " + part);
            return false;
        }
    }
    return true;
}

// The library makes the database, in a child that is the service user.
bool createAs(const passwd& user, std::string& why) {
    const pid_t child = fork();
    if (child == -1) {
        why = failure("cannot fork");
        return false;
    }
    if (child == 0) {
        if (initgroups(user.pw_name, user.pw_gid) != 0 || setgid(user.pw_gid) != 0 ||
            setuid(user.pw_uid) != 0)
            _exit(2);
        KOVA::SocialAccountHelper store;
        DBConnect_tag* connection = nullptr;
        _exit(store.getDBConnection(connection) ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) == -1) {
        if (errno != EINTR) {
            why = failure("cannot wait for the child");
            return false;
        }
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = WIFEXITED(status) && WEXITSTATUS(status) == 2
              ? "cannot become " + std::string(user.pw_name)
              : "the library could not make the database as " + std::string(user.pw_name) +
                    " (its log says why; --verbose shows it)";
    return false;
}

// A settings file that sets nothing: every key commented out at its
// default, from the library's own table of keys.
std::string sampleSettings(const std::string& group) {
    std::string text =
        "# Settings of libkovasocialaccount, read by the web services and by kova-social.\n"
        "# Keep it owner root, group " +
        group +
        ", mode 0640: both read it and nobody else\n"
        "# writes it (a file the service owns, or that others can write, is ignored).\n"
        "# Each line is \"key = value\"; the environment (KOVA_SOCIAL_*) overrides it.\n"
        "# Every key below is at its default; kova-social settings shows what is in force.\n\n";
    const kova::Settings defaults;
    for (const kova::SettingKey& key : kova::settingKeys()) {
        std::string value =
            key.kind == kova::SettingKind::Secret ? std::string() : kova::shownValue(defaults, key);
        // A default that depends on the road reads as a note, not a value.
        const std::size_t note = value.find(" (");
        if (note != std::string::npos)
            value = "  # " + value.substr(note + 2, value.size() - note - 3);
        text += std::string("# ") + key.name + " =" + (value.empty() ? "" : " " + value) + "\n";
    }
    return text;
}

// The sample settings file, root's and readable by the service's group,
// unless a settings file is there already; `made` says which.
bool writeSampleSettings(int dir, gid_t group, const std::string& groupName, bool& made,
                         std::string& why) {
    made = false;
    const Fd file(openat(dir, "socialaccount.conf",
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0640));
    if (!file.ok()) {
        if (errno == EEXIST) return true;
        why = failure("cannot make the settings file");
        return false;
    }
    const std::string text = sampleSettings(groupName);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = failure("cannot write the settings file");
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fchown(file.get(), 0, group) == -1 || fchmod(file.get(), 0640) == -1) {
        why = failure("cannot give the settings file to root:" + groupName);
        return false;
    }
    made = true;
    return true;
}

int runInit(const std::string& name) {
    const char* const command = "init";
    if (geteuid() != 0) return fail(command, EXIT_USAGE, "must run as root");
    const passwd* found = getpwnam(name.c_str());
    if (found == nullptr) return fail(command, EXIT_USAGE, "no user " + name);
    const passwd user = *found;
    const std::string folder = kova::kDatabaseFolder;
    const std::string path = kova::kDatabasePath;

    std::string why;
    if (!makeParents(folder, why)) return fail(command, EXIT_STORE_FAILED, why);
    if (mkdir(folder.c_str(), 0700) == -1 && errno != EEXIST)
        return fail(command, EXIT_STORE_FAILED, failure("cannot make " + folder));
    const Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (dir.get() == -1 || fstat(dir.get(), &st) == -1)
        return fail(command, EXIT_STORE_FAILED,
                    failure("cannot open " + folder + " (a symbolic link is refused)"));
    // What others could write, or a third user owns, may hold a planted file.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return fail(command, EXIT_STORE_FAILED,
                    folder + " can be written by others; chmod go-w it, and look at what it "
                             "holds, first");
    if (st.st_uid != 0 && st.st_uid != user.pw_uid)
        return fail(command, EXIT_STORE_FAILED,
                    folder + " belongs to " + userName(st.st_uid) + "; give it to root or " + name +
                        " first");
    if (fchown(dir.get(), user.pw_uid, user.pw_gid) == -1 || fchmod(dir.get(), 0700) == -1)
        return fail(command, EXIT_STORE_FAILED, failure("cannot give " + folder + " to " + name));

    bool made = false;
    const Fd existing(openat(dir.get(), "socialaccountinfo.db",
                             O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (existing.get() == -1 && errno != ENOENT)
        return fail(command, EXIT_STORE_FAILED,
                    failure("cannot open " + path + " (a symbolic link is refused)"));
    if (existing.get() != -1) {
        if (fstat(existing.get(), &st) == -1 || !S_ISREG(st.st_mode))
            return fail(command, EXIT_STORE_FAILED, path + " is not a regular file");
        // Another name of the same file may be anyone's (a root file linked
        // in): giving it to the service would give them all.
        if (st.st_nlink != 1)
            return fail(command, EXIT_STORE_FAILED,
                        path + " has " + std::to_string(st.st_nlink) +
                            " hard links; find the other names (find / -samefile " + path +
                            ") and remove this one first");
        if (fchown(existing.get(), user.pw_uid, user.pw_gid) == -1 ||
            fchmod(existing.get(), 0600) == -1)
            return fail(command, EXIT_STORE_FAILED, failure("cannot give " + path + " to " + name));
    } else {
        if (!createAs(user, why)) return fail(command, EXIT_STORE_FAILED, why);
        made = true;
    }
    if (lstat(path.c_str(), &st) == -1 || !S_ISREG(st.st_mode) || st.st_uid != user.pw_uid)
        return fail(command, EXIT_STORE_FAILED, path + " is not " + name + "'s after all");
    const bool databaseMode = (st.st_mode & 077) == 0;

    const group* gr = getgrgid(user.pw_gid);
    const std::string groupName = gr != nullptr ? gr->gr_name : std::to_string(user.pw_gid);
    bool settingsMade = false;
    if (!writeSampleSettings(dir.get(), user.pw_gid, groupName, settingsMade, why))
        return fail(command, EXIT_STORE_FAILED, why);

    if (jsonOutput()) {
        Json::Value out(Json::objectValue);
        out["folder"] = folder;
        out["database"] = path;
        out["user"] = name;
        out["made"] = made;
        out["settings_file"] = kova::kSettingsPath;
        out["settings_made"] = settingsMade;
        std::cout << jsonText(out) << std::endl;
    } else {
        std::cout << folder << ": owner " << name << ", mode 0700\n"
                  << path << ": owner " << name << ", mode " << (databaseMode ? "0600" : "not 0600")
                  << (made ? " (made)" : "") << "\n"
                  << kova::kSettingsPath
                  << (settingsMade ? ": owner root, group " + groupName +
                                         ", mode 0640 (a commented sample, made)"
                                   : ": there already, kept as it is (kova-social doctor --user " +
                                         name + " says whether both sides read it)")
                  << std::endl;
    }
    return EXIT_DONE;
}

} // namespace

void addInitCommand(Commands& commands) {
    auto& user = commands.keep<std::string>();
    CLI::App* init =
        commands.add("init",
                     "as root: make the database folder (0700) and the account database (0600) for "
                     "the user the web services run as",
                     [&user] { return runInit(user); });
    init->add_option("--user", user, "the user the web services run as")
        ->required()
        ->check(CLI::Validator(aUid, "UID"));
}

} // namespace tool
