/*
 * Reads the owner record from the registry, decides whether its process still lives, and writes or
 * clears the record. Check, Take and Release each load it into a Recorded. Check and Take let
 * StateFor judge it, while Release compares it with the calling process directly. Take and Release
 * work inside a registry transaction; Check does not, so its answer can be outdated by the time
 * the caller acts, and only Take settles ownership.
 */
#include "telvex/usb/owner_lock.h"

#include "registry/registry.h"

#include <cerrno>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <unistd.h>

namespace telvex_usb {
namespace {

struct Recorded {
    bool have = false; // "PID" and "Handle" could both be read
    std::uint32_t pid = kReleasedPid;
    std::uint32_t handle = 0;
    std::string stamp; // empty when not recorded
};

Recorded Read(const registry::Key& key) {
    Recorded r;
    const bool pid = key.GetDword(kValuePid, r.pid) == registry::ERROR_SUCCESS;
    const bool handle = key.GetDword(kValueHandle, r.handle) == registry::ERROR_SUCCESS;
    r.have = pid && handle;
    // A stamp that cannot be read becomes empty, which OwnerAlive and Release accept as a match on
    // the process ID alone.
    if (key.GetString(kValuePidStart, r.stamp) != registry::ERROR_SUCCESS)
        r.stamp.clear();
    return r;
}

std::uint32_t Self() {
    return static_cast<std::uint32_t>(::getpid());
}

// Whether the recorded owner still runs.
bool OwnerAlive(const Recorded& r) {
    if (!r.have || r.pid == kReleasedPid || r.pid == 0)
        return false;
    if (!OwnerLock::ProcessAlive(r.pid))
        return false;
    return r.stamp.empty() || r.stamp == OwnerLock::ProcessStamp(r.pid);
}

// Liveness comes first, so a dead owner's window is not compared. If process 500 holds the box
// with window 7, its call with window 8 gets InUse, just as another process would.
LockState StateFor(const Recorded& r, std::int32_t window) {
    if (!OwnerAlive(r))
        return LockState::Free;
    if (r.pid == Self() && r.handle == static_cast<std::uint32_t>(window))
        return LockState::OwnedByCaller;
    return LockState::InUse;
}

// Gives an empty string when the file cannot be opened, as for a process that has ended.
std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

bool OwnerLock::ProcessAlive(std::uint32_t pid) {
    // kill() treats 0 and negative IDs as process groups, and -1 as every process it may signal.
    // Values above 0x7FFFFFFF would turn negative in the cast, 0xFFFFFFFF into -1.
    if (pid == 0 || pid > 0x7FFFFFFF)
        return false;
    // Signal 0 only probes. EPERM means that the process exists but belongs to another user, so it
    // counts as running.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    // A process that ended but was not yet reaped still has its ID; it owns nothing.
    const std::string stat = ReadFirstLine("/proc/" + std::to_string(pid) + "/stat");
    // The command name may itself contain spaces or ')', so the last ')' marks its end. In "812
    // (a) b) S 1" the state S stands two characters after it.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return true; // runs, but /proc does not tell more
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X';
}

std::string OwnerLock::ProcessStamp(std::uint32_t pid) {
    const std::string stat = ReadFirstLine("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return {};
    // Fields after the command name: state is field 3; the start time is field 22.
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i) {
        if (!(fields >> field))
            return {};
    }
    // The start time counts from boot, so the boot ID keeps an equal ID and time after a restart
    // from passing as the old process.
    return ReadFirstLine("/proc/sys/kernel/random/boot_id") + "/" + field;
}

LockState OwnerLock::Check(std::int32_t window) {
    registry::Key key;
    bool created = false;
    if (registry::Key::Create(registry::Root::LocalMachine, kUsbKey, key, &created) !=
        registry::ERROR_SUCCESS)
        return LockState::RegistryError;
    // A key made just now holds no values, so there is no owner to read.
    if (created)
        return LockState::Free;
    return StateFor(Read(key), window);
}

LockState OwnerLock::Take(std::int32_t window) {
    registry::Transaction txn;
    if (txn.status() != registry::ERROR_SUCCESS)
        return LockState::RegistryError;
    registry::Key key;
    if (registry::Key::Create(registry::Root::LocalMachine, kUsbKey, key) !=
        registry::ERROR_SUCCESS)
        return LockState::RegistryError;
    const LockState now = StateFor(Read(key), window);
    if (now != LockState::Free)
        return now;
    const std::uint32_t self = Self();
    if (key.SetDword(kValuePid, self) != registry::ERROR_SUCCESS ||
        key.SetDword(kValueHandle, static_cast<std::uint32_t>(window)) != registry::ERROR_SUCCESS ||
        key.SetString(kValuePidStart, ProcessStamp(self)) != registry::ERROR_SUCCESS)
        return LockState::RegistryError;
    return txn.Commit() == registry::ERROR_SUCCESS ? LockState::Free : LockState::RegistryError;
}

LockState OwnerLock::Release(std::int32_t window) {
    registry::Transaction txn;
    if (txn.status() != registry::ERROR_SUCCESS)
        return LockState::RegistryError;
    registry::Key key;
    if (registry::Key::Open(registry::Root::LocalMachine, kUsbKey, key) != registry::ERROR_SUCCESS)
        return LockState::RegistryError;
    const Recorded r = Read(key);
    // The stamp matters after a crash: if an earlier process 812 left window 3 recorded, a new
    // process 812 with window 3 matches both numbers but not the stamp, and the record is left
    // alone.
    const bool ours = r.have && r.pid == Self() && r.handle == static_cast<std::uint32_t>(window) &&
                      (r.stamp.empty() || r.stamp == ProcessStamp(Self()));
    if (!ours)
        return LockState::Free;
    // Clearing the ID alone is enough, because OwnerAlive rejects the released value before it
    // looks at the stamp.
    if (key.SetDword(kValuePid, kReleasedPid) != registry::ERROR_SUCCESS)
        return LockState::RegistryError;
    return txn.Commit() == registry::ERROR_SUCCESS ? LockState::Free : LockState::RegistryError;
}

} // namespace telvex_usb
