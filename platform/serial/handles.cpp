#include "serial/handles.h"

#include <map>
#include <mutex>
#include <string>

namespace serial {

namespace {

struct Table {
    std::mutex m;
    std::map<Handle, std::shared_ptr<Port>> ports;
    // Spaced like kernel handles, and far from 0 and -1.
    Handle next = 0x100;
};

Table& table() {
    static Table* t = new Table; // outlives every static destructor that may still close ports
    return *t;
}

} // namespace

Handle adopt_port(std::unique_ptr<Port> port) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    const Handle h = t.next;
    t.next += 4;
    t.ports.emplace(h, std::shared_ptr<Port>(std::move(port)));
    return h;
}

Result open_handle(std::string_view name, Handle& handle) {
    std::unique_ptr<Port> port;
    if (Result r = Port::open(name, port); !r)
        return r;
    handle = adopt_port(std::move(port));
    return Result::ok();
}

std::shared_ptr<Port> port_of(Handle handle) {
    Table& t = table();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.ports.find(handle);
    return it == t.ports.end() ? nullptr : it->second;
}

Result close_handle(Handle handle) {
    std::shared_ptr<Port> port;
    {
        Table& t = table();
        std::lock_guard<std::mutex> g(t.m);
        auto it = t.ports.find(handle);
        if (it == t.ports.end())
            return Result::fail(kInvalidHandle,
                                "handle " + std::to_string(handle) + " is not open");
        port = std::move(it->second);
        t.ports.erase(it);
    }
    port.reset(); // outside the table's lock: closing a device may take a moment
    return Result::ok();
}

} // namespace serial
