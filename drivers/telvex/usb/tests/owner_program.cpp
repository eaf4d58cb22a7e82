// telvex_usb_owner <window>: a second application for the owner-lock test. It loads the
// real libTelvex.so of the program folder, selects the USB box, opens it with the window and
// writes the result as one line; then it holds the box until its standard input ends, closes
// it and exits.
#include "dynlib/dynlib.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const char* bin = std::getenv("CORVANE_BIN_DIR");
    if (argc != 2 || bin == nullptr) {
        std::fputs("usage: telvex_usb_owner <window> (with CORVANE_BIN_DIR set)\n", stderr);
        return 2;
    }
    dynlib::Library lib;
    std::int32_t (*select)(std::int32_t) = nullptr;
    std::int32_t (*open)(std::int32_t) = nullptr;
    std::int32_t (*close)() = nullptr;
    if (lib.Load(std::string(bin) + "/libTelvex.so") != dynlib::Status::Ok ||
        lib.BindAll({dynlib::Bind("SelectProgrammer", select), dynlib::Bind("Open", open),
                     dynlib::Bind("Close", close)}) != dynlib::Status::Ok) {
        std::fprintf(stderr, "%s\n", lib.error().c_str());
        return 2;
    }
    const std::int32_t selected = select(3);
    const std::int32_t rc = selected != 0 ? selected : open(std::atoi(argv[1]));
    std::printf("%d\n", rc);
    std::fflush(stdout);
    char c = 0;
    while (::read(0, &c, 1) > 0) {
    }
    return rc == 0 ? (close() == 0 ? 0 : 1) : 0;
}
