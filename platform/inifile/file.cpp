/*
 * Reads and changes an INI file on disk, with IniDocument doing the work on its content. A read
 * loads the file anew, remembers the status and answers from that document, so between calls an
 * object keeps the path and last status but no content. A write goes through Update: it locks the
 * folder, reads the file, applies the edit and, if the text changed, renames a finished temporary
 * file over the old one. The lock must come before the read, or an edit could undo another
 * writer's change. Readers take no lock, because the rename shows them either the old file or the
 * new one.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <random>

#include "inifile/encoding.h"
#include "inifile/inifile.h"

namespace inifile {
namespace fs = std::filesystem;
namespace {

constexpr size_t kMaxFileSize = 8u << 20;

std::string Errno(int err) {
    return std::strerror(err);
}

// Takes the error number as an argument, because calls made while the message is built may change
// errno.
Status IoError(const fs::path& path, const std::string& what, int err) {
    return Status::Error(ErrorCode::Io, path.string() + ": " + what + ": " + Errno(err));
}

// Owns one descriptor and closes it on destruction; a negative number means it holds none. Copying
// is forbidden, as two owners would close the same descriptor twice.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) {
                ::close(fd_);
            }
            // The descriptor held before is closed above, so the retry loop in Replace can assign
            // to the same object again and again.
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

fs::path Folder(const fs::path& path) {
    // A bare "a.ini" has no parent, and an empty path could not be opened as a folder.
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// The file that `path` stands for: a symbolic link's target (so the link survives a
// write), or, when nothing has that exact name, the one file of the folder whose name
// differs only in case.
fs::path Resolve(const fs::path& path) {
    struct stat st;
    // lstat looks at the link itself, so a link whose target is missing still counts as an exact
    // match and starts no search by case.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            // canonical fails when the target is missing; the link's own path is returned then.
            fs::path target = fs::canonical(path, ec);
            if (!ec) {
                return target;
            }
        }
        return path;
    }
    const std::string name = path.filename().string();
    std::optional<std::string> match;
    // A folder that cannot be opened gives no match, and the caller's path comes back unchanged
    // for later steps to report on.
    if (DIR* dir = ::opendir(Folder(path).c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string candidate = e->d_name;
            // Of several, the first in byte order, so every process picks the same one.
            if (detail::EqualsNoCase(candidate, name) && (!match || candidate < *match)) {
                match = candidate;
            }
        }
        ::closedir(dir);
    }
    // With no match the caller's spelling is kept, and a new file is created under it.
    return match ? Folder(path) / *match : path;
}

// Reads the whole file; a missing file gives `exists` false and no error.
Status ReadBytes(const fs::path& path, std::string& bytes, bool& exists, struct stat& st) {
    bytes.clear();
    exists = false;
    // O_NONBLOCK keeps the open from hanging on a pipe nobody writes to, before the check for a
    // regular file can turn it down. O_NOCTTY keeps a terminal from becoming the controlling one.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        // ENOENT also covers a missing folder, so that too reads as a file that is not there.
        if (errno == ENOENT) {
            return Status::Ok();
        }
        return IoError(path, "cannot open", errno);
    }
    // Asks the open descriptor, not the path, so the checks and `st` describe the very file that
    // is read, even if the name is replaced meanwhile. `st` is meaningful to the caller only when
    // `exists` is true.
    if (::fstat(fd.get(), &st) != 0) {
        return IoError(path, "cannot read", errno);
    }
    if (S_ISDIR(st.st_mode)) {
        return Status::Error(ErrorCode::Io, path.string() + ": is a folder, not an INI file");
    }
    if (!S_ISREG(st.st_mode)) {
        return Status::Error(ErrorCode::Io, path.string() + ": not a regular file");
    }
    exists = true;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return IoError(path, "cannot read", errno);
        }
        if (n == 0) {
            break;
        }
        bytes.append(buf, size_t(n));
        // Checked on what was really read, so a file that grows meanwhile is stopped as well; at
        // most one buffer goes over the limit.
        if (bytes.size() > kMaxFileSize) {
            return Status::Error(ErrorCode::Corrupt,
                                 path.string() + ": larger than 8 MiB, not an INI file");
        }
    }
    return Status::Ok();
}

// The longest name is 1 + 200 + 5 + 8 = 214 bytes, below the usual limit of 255.
std::string TempPrefix(const std::string& name) {
    // Kept short enough that prefix and suffix fit a file name.
    return "." + name.substr(0, 200) + ".tmp-";
}

constexpr size_t kTempSuffixLength = 8;

// Temporary files of writers that died before their rename. Only called under the
// folder lock, when no other writer can be between create and rename.
void RemoveStaleTemps(int dirFd, const std::string& name) {
    const std::string prefix = TempPrefix(name);
    // closedir closes the descriptor it was given, and `dirFd` must stay open for the rename. The
    // copy shares the open file description, so closing it does not drop the lock.
    const int dupFd = ::dup(dirFd);
    if (dupFd < 0) {
        return;
    }
    DIR* dir = ::fdopendir(dupFd);
    if (!dir) {
        ::close(dupFd);
        return;
    }
    // Names are collected first and removed after the listing, so the folder does not change while
    // it is being read.
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(dir)) {
        const std::string candidate = e->d_name;
        // The exact length is part of the test, so a file that merely begins with the prefix is
        // left alone.
        if (candidate.size() == prefix.size() + kTempSuffixLength &&
            candidate.compare(0, prefix.size(), prefix) == 0) {
            stale.push_back(candidate);
        }
    }
    ::closedir(dir);
    for (const auto& s : stale) {
        ::unlinkat(dirFd, s.c_str(), 0);
    }
}

std::string RandomSuffix() {
    static std::atomic<uint64_t> counter{0};
    thread_local std::mt19937_64 rng{std::random_device{}() ^ (uint64_t(::getpid()) << 32)};
    // The result need not be unique: a name already taken makes Replace draw another one. The
    // counter sets calls within one process further apart.
    uint64_t bits = rng() ^ counter.fetch_add(1);
    static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s;
    for (size_t i = 0; i < kTempSuffixLength; ++i) {
        // Each round takes one base-36 digit off `bits`, so there are 36^8, about 2.8 million
        // million, suffixes.
        s += kChars[bits % 36];
        bits /= 36;
    }
    return s;
}

Status WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // write may take only part of the data; the loop then goes on with the rest.
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Carries no path, as only the descriptor is known here; Replace puts the target's
            // name in front.
            return Status::Error(ErrorCode::Io, Errno(errno));
        }
        data.remove_prefix(size_t(n));
    }
    return Status::Ok();
}

// Writes `data` to a new file beside `target` and renames it over `target`.
Status Replace(int dirFd, const fs::path& target, const std::string& data,
               const struct stat* existing) {
    // Only the last part of the path is needed, as every call below works relative to `dirFd`. The
    // folder that was locked is thus the one written to, even if its path is renamed meanwhile.
    const std::string name = target.filename().string();
    std::string temp;
    Fd fd;
    for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
        temp = TempPrefix(name) + RandomSuffix();
        // O_EXCL fails on a name that exists instead of opening it, and the loop tries the next
        // suffix. The umask narrows 0666, which decides the permissions of a file that did not
        // exist before.
        fd = Fd(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (fd.get() < 0 && errno != EEXIST) {
            return IoError(target, "cannot create a temporary file in its folder", errno);
        }
    }
    if (fd.get() < 0) {
        return IoError(target, "cannot create a temporary file in its folder", EEXIST);
    }
    // The error number is passed in, so it is read before unlinkat can overwrite errno.
    auto fail = [&](const std::string& what, int err) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        return IoError(target, what, err);
    };
    if (existing) {
        // Owner first: changing it may clear set-id bits that the mode then restores.
        if (::fchown(fd.get(), existing->st_uid, existing->st_gid) != 0) {
            // Only a privileged writer can give a file away; others keep their own.
        }
        // The mask strips the file type and keeps the permission, set-id and sticky bits. Without
        // this step a rewrite would give the file the default permissions.
        if (::fchmod(fd.get(), existing->st_mode & 07777) != 0) {
            return fail("cannot keep its permissions", errno);
        }
    }
    if (Status s = WriteAll(fd.get(), data); !s) {
        ::unlinkat(dirFd, temp.c_str(), 0);
        return Status::Error(ErrorCode::Io, target.string() + ": cannot write: " + s.message);
    }
    // The data must be on disk before the rename; otherwise a crash could leave the name pointing
    // at an unfinished file.
    if (::fsync(fd.get()) != 0) {
        return fail("cannot write", errno);
    }
    // Released first, so the destructor does not close the number again. close is checked because
    // some file systems report write errors only there.
    if (::close(fd.release()) != 0) {
        return fail("cannot write", errno);
    }
    // The step that makes the change visible: the name switches from the old file to the complete
    // new one at once. Until then a failure leaves the old file as it was.
    if (::renameat(dirFd, temp.c_str(), dirFd, name.c_str()) != 0) {
        return fail("cannot replace", errno);
    }
    // The rename itself must reach the disk before the write counts as done.
    ::fsync(dirFd);
    return Status::Ok();
}

} // namespace

IniFile::IniFile(fs::path path) : path_(std::move(path)) {}
IniFile::~IniFile() = default;

Status IniFile::Load(IniDocument& doc) const {
    if (path_.empty()) {
        // On a failure here or below `doc` is emptied, so the caller never goes on with what it
        // held before.
        doc = IniDocument();
        return Status::Error(ErrorCode::Io, "no INI file named");
    }
    const fs::path target = Resolve(path_);
    std::string bytes;
    bool exists = false;
    struct stat st;
    Status s = ReadBytes(target, bytes, exists, st);
    if (!s) {
        doc = IniDocument();
        return s;
    }
    // A missing file arrives here as empty bytes and parses into an empty document with status Ok.
    return doc.Parse(bytes, target.string());
}

Status IniFile::LastStatus() const {
    // The mutex guards `last_` alone and is not held during file access, so a slow disk does not
    // block this call.
    std::lock_guard lock(mutex_);
    return last_;
}

Status IniFile::Remember(Status s) const {
    std::lock_guard lock(mutex_);
    last_ = s;
    // Hands the status back, so that Update can record and return it in one statement.
    return s;
}

template <typename T, typename F>
T IniFile::Read(F&& read) const {
    IniDocument doc;
    Remember(Load(doc)); // a file that cannot be read reads as empty: defaults
    // Runs whatever Load returned; a caller who must tell a default from a failure has to ask
    // LastStatus.
    return read(doc);
}

std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view def) const {
    return Read<std::string>([&](const IniDocument& d) { return d.ReadString(section, key, def); });
}

int32_t IniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    return Read<int32_t>([&](const IniDocument& d) { return d.ReadInteger(section, key, def); });
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    return Read<bool>([&](const IniDocument& d) { return d.ReadBool(section, key, def); });
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
    return Read<double>([&](const IniDocument& d) { return d.ReadFloat(section, key, def); });
}

std::vector<std::string> IniFile::ReadSection(std::string_view section) const {
    return Read<std::vector<std::string>>(
        [&](const IniDocument& d) { return d.ReadSection(section); });
}

std::vector<std::string> IniFile::ReadSections() const {
    return Read<std::vector<std::string>>([&](const IniDocument& d) { return d.ReadSections(); });
}

KeyValues IniFile::ReadSectionValues(std::string_view section) const {
    return Read<KeyValues>([&](const IniDocument& d) { return d.ReadSectionValues(section); });
}

bool IniFile::SectionExists(std::string_view section) const {
    return Read<bool>([&](const IniDocument& d) { return d.SectionExists(section); });
}

bool IniFile::ValueExists(std::string_view section, std::string_view key) const {
    return Read<bool>([&](const IniDocument& d) { return d.ValueExists(section, key); });
}

Status IniFile::WriteString(std::string_view section, std::string_view key,
                            std::string_view value) {
    return Update([&](IniDocument& d) { return d.WriteString(section, key, value); });
}

Status IniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    return Update([&](IniDocument& d) { return d.WriteInteger(section, key, value); });
}

Status IniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    return Update([&](IniDocument& d) { return d.WriteBool(section, key, value); });
}

Status IniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
    return Update([&](IniDocument& d) { return d.WriteFloat(section, key, value); });
}

Status IniFile::EraseSection(std::string_view section) {
    return Update([&](IniDocument& d) {
        // The result is dropped on purpose: erasing what is not there counts as success, and
        // Update then sees an unchanged text and writes nothing.
        d.EraseSection(section);
        return Status::Ok();
    });
}

Status IniFile::DeleteKey(std::string_view section, std::string_view key) {
    return Update([&](IniDocument& d) {
        d.DeleteKey(section, key);
        return Status::Ok();
    });
}

Status IniFile::Update(const std::function<Status(IniDocument&)>& edit) {
    // An empty path (a settings file without a settings folder) is never taken for a file
    // of the working folder.
    if (path_.empty()) {
        return Remember(Status::Error(ErrorCode::Io, "no INI file named"));
    }
    // Resolved once, so the lock, the read and the replacement all concern the same file even if
    // the path is a link.
    const fs::path target = Resolve(path_);
    const fs::path folder = Folder(target);
    // The folder is locked and not the file: each write puts a new file in place, so a lock on the
    // old one would not hold up writers who open the new one. Closing this descriptor on return,
    // by whatever path, drops the lock.
    Fd dirFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0) {
        return Remember(IoError(target, "cannot open its folder", errno));
    }
    // Serialises writers of every process and thread (each flock here is its own open file
    // description). Where the file system has no flock the write goes ahead unserialised.
    int rc;
    while ((rc = ::flock(dirFd.get(), LOCK_EX)) != 0 && errno == EINTR) {
    }
    const bool locked = rc == 0;
    if (locked) {
        RemoveStaleTemps(dirFd.get(), target.filename().string());
    }

    std::string bytes;
    bool exists = false;
    struct stat st;
    if (Status s = ReadBytes(target, bytes, exists, st); !s) {
        return Remember(s);
    }
    IniDocument doc;
    // A file that does not parse as text ends the update here and is left untouched instead of
    // being overwritten.
    if (Status s = doc.Parse(bytes, target.string()); !s) {
        return Remember(s);
    }
    // Serialised before the edit so that like is compared with like. If the file says "a = 1" and
    // 1 is written to `a`, both texts have "a=1" and the file keeps its own layout.
    const std::string before = doc.Serialize();
    if (Status s = edit(doc); !s) {
        return Remember(s);
    }
    const std::string after = doc.Serialize();
    // The second half covers a missing file: an edit that leaves nothing to write does not create
    // one.
    if (after == before && (exists || after.empty())) {
        return Remember(Status::Ok());
    }
    // A rename needs write permission on the folder only, so without this check a read-only file
    // would be replaced. AT_EACCESS tests the effective user, as a real write would.
    if (exists && ::faccessat(dirFd.get(), target.filename().c_str(), W_OK, AT_EACCESS) != 0) {
        return Remember(IoError(target, "cannot write", errno));
    }
    return Remember(Replace(dirFd.get(), target, after, exists ? &st : nullptr));
}

} // namespace inifile
