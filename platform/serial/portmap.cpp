/*
 * Turns COM names into port numbers and device paths, and keeps two process-wide tables keyed by
 * port number, one of paths and one of openers. Path resolution parses the name first, then tries
 * the path table, the environment and a computed default; it does not look at the openers. One
 * mutex covers both tables, and lookups hand back copies, so no lock is held while a caller uses a
 * result.
 */
#include "serial/portmap.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <mutex>

namespace serial {

namespace {

std::mutex g_mutex;
std::map<int, std::string>& overrides() {
    static std::map<int, std::string> m;
    return m;
}

std::map<int, LineOpener>& openers() {
    static std::map<int, LineOpener> m;
    return m;
}

std::optional<std::string> override_of(int port) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = overrides().find(port);
    if (it == overrides().end())
        return std::nullopt;
    return it->second;
}

} // namespace

std::optional<int> parse_port_name(std::string_view name) {
    if (name.substr(0, 4) == "\\\\.\\")
        name.remove_prefix(4);
    if (!name.empty() && name.back() == ':')
        name.remove_suffix(1);
    // COM and one to three digits. The bound also keeps n at 999 or less below, so the sum cannot
    // overflow.
    if (name.size() < 4 || name.size() > 6)
        return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (std::toupper(static_cast<unsigned char>(name[i])) != "COM"[i])
            return std::nullopt;
    int n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i])))
            return std::nullopt;
        n = n * 10 + (name[i] - '0');
    }
    // A leading zero is refused, so COM01 is not a second name for COM1; 256 and above fail the
    // range.
    if (name[3] == '0' || n < 1 || n > 255)
        return std::nullopt;
    return n;
}

Result resolve_port(std::string_view name, std::string& path) {
    std::optional<int> n = parse_port_name(name);
    if (!n)
        return Result::fail(kFileNotFound,
                            "\"" + std::string(name) + "\" is not a port name COM1 to COM255");
    if (std::optional<std::string> p = override_of(*n)) {
        path = *p;
        return Result::ok();
    }
    std::string var = "CORVANE_COM" + std::to_string(*n);
    // A variable set to nothing counts as unset and falls through to the default, where COM1 gives
    // /dev/ttyS0.
    if (const char* env = std::getenv(var.c_str()); env && *env) {
        path = env;
        return Result::ok();
    }
    path = "/dev/ttyS" + std::to_string(*n - 1);
    return Result::ok();
}

void set_port_opener(int port, LineOpener opener) {
    std::lock_guard<std::mutex> g(g_mutex);
    openers()[port] = std::move(opener);
}

void clear_port_opener(int port) {
    std::lock_guard<std::mutex> g(g_mutex);
    openers().erase(port);
}

LineOpener port_opener(int port) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = openers().find(port);
    return it == openers().end() ? LineOpener() : it->second;
}

void set_port_path(int port, std::string path) {
    std::lock_guard<std::mutex> g(g_mutex);
    overrides()[port] = std::move(path);
}

void clear_port_path(int port) {
    std::lock_guard<std::mutex> g(g_mutex);
    overrides().erase(port);
}

ScopedPortOpener::ScopedPortOpener(int port, LineOpener opener) : port_(port) {
    set_port_opener(port, std::move(opener));
}

ScopedPortOpener::~ScopedPortOpener() {
    clear_port_opener(port_);
}

// The old mapping is saved before the body replaces it, so scopes nested on one port unwind to the
// right path, innermost first.
ScopedPortPath::ScopedPortPath(int port, std::string path)
    : port_(port), previous_(override_of(port)) {
    set_port_path(port, std::move(path));
}

ScopedPortPath::~ScopedPortPath() {
    if (previous_)
        set_port_path(port_, *previous_);
    else
        clear_port_path(port_);
}

} // namespace serial
