/*
 * Works out where the user's files belong, makes and checks the folders, and tests whether a
 * folder can be written. The functions in `detail` only derive paths from an Environment and leave
 * the disk alone; the public ones pass them the process's own environment and then do any file
 * work. The registry store and the runtime folder fall back on the settings folder, so an error
 * there travels on to them unless their own variables decide first. Failures come back as a Result
 * with a problem and a text, and callers test that before using the path.
 */
#include "locations/locations.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "locations/detail.h"

namespace locations {
namespace fs = std::filesystem;

namespace {

// Leaves the path empty, so a failed Result carries no folder that could be used by mistake.
Result Fail(Problem problem, std::string error) {
    Result r;
    r.problem = problem;
    r.error = std::move(error);
    return r;
}

Result At(fs::path path) {
    Result r;
    r.path = std::move(path);
    return r;
}

// Unset, empty and relative values all count as no path, which lets callers go on to the next
// source with one test.
bool Absolute(const std::optional<std::string>& v) {
    return v && !v->empty() && (*v)[0] == '/';
}

// A CORVANE_* setting: unset or empty gives nullopt; a relative one is an error.
std::optional<Result> Setting(const detail::Environment& env, const char* name) {
    const std::optional<std::string> v = env.variable(name);
    if (!v || v->empty())
        return std::nullopt;
    if (!Absolute(v))
        return Fail(Problem::BadSetting,
                    std::string(name) + " is \"" + *v + "\", which is no absolute path");
    // A filled optional means the setting decides, whether as a path or as an error. Callers
    // return it either way, so a relative value such as "cfg" stops the search instead of falling
    // through to the next source.
    return At(*v);
}

std::string ErrnoText(int err) {
    return std::strerror(err);
}

} // namespace

namespace detail {

// Both functions look things up when called, not when the Environment is built.
Environment ProcessEnvironment() {
    Environment env;
    env.variable = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    env.account_home = []() -> std::optional<std::string> {
        // sysconf gives -1 when the system states no size; 16384 bytes are used then.
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
        passwd pw{};
        passwd* found = nullptr;
        // A return of 0 with `found` null means that the user has no entry. The strings of `pw`
        // lie in `buffer`, so the home folder is copied out before the buffer goes.
        if (::getpwuid_r(::geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 ||
            found == nullptr || found->pw_dir == nullptr)
            return std::nullopt;
        return std::string(found->pw_dir);
    };
    return env;
}

Result SettingsFolder(const Environment& env) {
    if (std::optional<Result> set = Setting(env, "CORVANE_CONFIG_DIR"))
        return *set;
    if (const std::optional<std::string> xdg = env.variable("XDG_CONFIG_HOME"); Absolute(xdg))
        return At(fs::path(*xdg) / "corvane");
    // The user database is asked only when HOME is unset, empty or relative.
    std::optional<std::string> home = env.variable("HOME");
    if (!Absolute(home))
        home = env.account_home();
    if (!Absolute(home))
        return Fail(Problem::NotSet,
                    "no settings folder: CORVANE_CONFIG_DIR and XDG_CONFIG_HOME are not set and "
                    "the user has no home folder");
    return At(fs::path(*home) / ".config" / "corvane");
}

// Its own variable is looked at first, so a store can be found even for a user without any home
// folder.
Result RegistryStore(const Environment& env) {
    if (std::optional<Result> set = Setting(env, "CORVANE_REGISTRY"))
        return *set;
    Result folder = SettingsFolder(env);
    if (!folder)
        return folder;
    return At(folder.path / "registry.db");
}

Result RuntimeFolderPath(const Environment& env) {
    if (std::optional<Result> set = Setting(env, "CORVANE_RUNTIME_DIR"))
        return *set;
    if (const std::optional<std::string> xdg = env.variable("XDG_RUNTIME_DIR"); Absolute(xdg))
        return At(fs::path(*xdg) / "corvane");
    Result folder = SettingsFolder(env);
    if (!folder)
        return folder;
    return At(folder.path / "run");
}

} // namespace detail

Result SettingsFolder() {
    return detail::SettingsFolder(detail::ProcessEnvironment());
}

Result SettingsFile(std::string_view name, bool create_folder) {
    Result folder = SettingsFolder();
    if (!folder)
        return folder;
    if (create_folder) {
        std::error_code ec;
        // The error_code form keeps a missing folder from throwing; it simply counts as not a
        // folder.
        if (!fs::is_directory(folder.path, ec)) {
            // Parents are made as the user's umask says; the folder itself is the user's only.
            if (folder.path.has_parent_path())
                fs::create_directories(folder.path.parent_path(), ec);
            // EEXIST is accepted because another process may have made the folder since the check.
            // Errors from making the parents are not looked at above, as this mkdir then fails and
            // reports.
            if (::mkdir(folder.path.c_str(), 0700) != 0 && errno != EEXIST)
                return Fail(Problem::Io, "settings folder " + folder.path.string() +
                                             ": cannot create: " + ErrnoText(errno));
        }
    }
    return At(folder.path / std::string(name));
}

Result RegistryStore() {
    return detail::RegistryStore(detail::ProcessEnvironment());
}

Result RuntimeFolder() {
    Result path = detail::RuntimeFolderPath(detail::ProcessEnvironment());
    if (!path)
        return path;
    return PrivateFolder(path.path, "runtime folder");
}

// The folder is made first and examined afterwards, so one that was already there meets the same
// checks as a new one.
Result PrivateFolder(const fs::path& dir, std::string_view what_view) {
    const std::string what(what_view);
    auto unsafe = [&](const std::string& why) {
        return Fail(Problem::Unsafe, what + " " + dir.string() + ": " + why + " (refused)");
    };
    if (dir.empty() || dir.is_relative())
        return Fail(Problem::BadSetting, what + " \"" + dir.string() + "\" is no absolute path");
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        // Kept because the calls below overwrite errno; the message then gives the first reason.
        const int err = errno;
        // A missing parent (such as the settings folder itself) is made first.
        std::error_code ec;
        if (err != ENOENT || !fs::create_directories(dir.parent_path(), ec) ||
            (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST))
            return Fail(Problem::Io,
                        what + " " + dir.string() + ": cannot create: " + ErrnoText(err));
    }
    struct stat st;
    // lstat, not stat: stat would follow a link and describe its target, and the link test below
    // could never succeed.
    if (::lstat(dir.c_str(), &st) != 0)
        return Fail(Problem::Io, what + " " + dir.string() + ": " + ErrnoText(errno));
    if (S_ISLNK(st.st_mode))
        return unsafe("is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return unsafe("is not a folder");
    if (st.st_uid != ::geteuid())
        return unsafe("is owned by uid " + std::to_string(st.st_uid) + ", not by uid " +
                      std::to_string(::geteuid()));
    // Any bit for group or others is enough: 0755 & 077 leaves 055 and is refused, 0700 & 077
    // leaves 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
        return unsafe(std::string("has mode ") + mode + ", other users could reach it");
    }
    return At(dir);
}

Result WriteProbe(const fs::path& folder) {
    auto failed = [&](int err) {
        return Fail(Problem::Io, "cannot write in " + folder.string() + ": " + ErrnoText(err));
    };
    std::random_device random;
    // Only a name already in use leads to another try; any other error ends the probe at once.
    for (int attempt = 0; attempt < 16; ++attempt) {
        char name[40];
        std::snprintf(name, sizeof name, ".write-probe-%d-%08x", static_cast<int>(::getpid()),
                      static_cast<unsigned>(random()));
        const fs::path file = folder / name;
        // O_EXCL makes the call fail if the name exists, so the probe never writes to or removes a
        // file it did not make.
        const int fd =
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return failed(errno);
        }
        // One byte written, so a file system that takes names but no data is found out too.
        const char byte = 0;
        const bool wrote = ::write(fd, &byte, 1) == 1;
        // Saved at once, since close and unlink may change errno. The results are judged only
        // after unlink, so that a failed write does not leave the file behind.
        const int write_err = errno;
        // Some file systems report a failed write only on close, so its result counts too.
        const bool closed = ::close(fd) == 0;
        const int close_err = errno;
        if (::unlink(file.c_str()) != 0)
            return failed(errno);
        if (!wrote)
            return failed(write_err);
        if (!closed)
            return failed(close_err);
        return At(folder);
    }
    return failed(EEXIST);
}

} // namespace locations
