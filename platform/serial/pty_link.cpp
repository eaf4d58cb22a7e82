/*
 * Keeps a process-wide table of links by resolved slave path and measures how many bytes the
 * kernel has ready on a descriptor. A link registered under its slave path can be found by anyone
 * who opens the same path; the table holds weak pointers, so it keeps no link alive, and one mutex
 * guards it.
 */
#include "serial/pty_link.h"

#include <sys/ioctl.h>

#include <cstdlib>
#include <ctime>
#include <map>

namespace serial::detail {

namespace {

std::mutex g_mutex;
std::map<std::string, std::weak_ptr<PtyLink>>& links() {
    static std::map<std::string, std::weak_ptr<PtyLink>> m;
    return m;
}

// A symbolic link and its target give one key; a path that cannot be resolved is used as written.
std::string canonical(const std::string& path) {
    char buf[4096];
    if (::realpath(path.c_str(), buf))
        return buf;
    return path;
}

} // namespace

std::shared_ptr<PtyLink> find_link(const std::string& path) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = links().find(canonical(path));
    if (it == links().end())
        return nullptr;
    return it->second.lock();
}

void register_link(const std::shared_ptr<PtyLink>& link) {
    std::lock_guard<std::mutex> g(g_mutex);
    links()[canonical(link->slave_path)] = link;
}

void unregister_link(const std::shared_ptr<PtyLink>& link) {
    std::lock_guard<std::mutex> g(g_mutex);
    auto it = links().find(canonical(link->slave_path));
    // Another link may have been registered for the same path since, so only this link's own entry
    // is erased.
    if (it != links().end() && it->second.lock() == link)
        links().erase(it);
}

std::size_t readable(int fd) {
    int n = 0;
    if (::ioctl(fd, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<std::size_t>(n);
}

bool settle(int fd, std::size_t want) {
    if (want == 0)
        return true;
    // The kernel moves pty bytes within microseconds; five seconds means they are lost.
    const timespec step{0, 20000};
    for (int i = 0; i < 250000; ++i) {
        if (readable(fd) >= want)
            return true;
        ::nanosleep(&step, nullptr);
    }
    return readable(fd) >= want;
}

} // namespace serial::detail
