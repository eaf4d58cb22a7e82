// A small program for the support tests to start, whose behaviour its arguments choose:
//   window_program listen   opens the window named $TESTSUPPORT_WINDOW and answers every
//                           message with 7 until it is killed
//   window_program exit N   says so on standard error and ends with exit code N
//   window_program idle     runs without a window until it is killed
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "ipc/messages.h"

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "listen") == 0) {
        const char* name = std::getenv("TESTSUPPORT_WINDOW");
        ipc::MessageServer window;
        if (!name || !window.Listen(name).ok()) {
            std::fprintf(stderr, "cannot open the window\n");
            return 2;
        }
        std::printf("listening\n");
        std::fflush(stdout);
        for (;;)
            window.Dispatch(std::nullopt, [](const ipc::Message&) { return int64_t(7); });
    }
    if (argc == 3 && std::strcmp(argv[1], "exit") == 0) {
        std::fprintf(stderr, "ending with %s\n", argv[2]);
        return std::atoi(argv[2]);
    }
    if (argc == 2 && std::strcmp(argv[1], "idle") == 0) {
        for (;;)
            ::pause();
    }
    std::fprintf(stderr, "usage: window_program listen | exit N | idle\n");
    return 1;
}
