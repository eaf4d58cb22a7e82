// telvex_tool: runs Telvex calls from the command line, for testing a box by hand.
//
//   telvex_tool <step> [<step> ...]
//
// Steps run in order; the first that fails ends the run (exit status 1). Each prints its
// result code and text; reads print what they got in hexadecimal.
#include "telvex_binding.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// The text goes to stderr, so step results on stdout stay free of it. The names are repeated in
// the comparisons in main, so a new step needs an entry in both places.
void Usage() {
    std::fputs("usage: telvex_tool <step> [<step> ...]\n"
               "steps:\n"
               "  version                     library version\n"
               "  error <code>                text of a result code\n"
               "  select <type>               1 Zapryx, 2 Microcard, 3 USB, 4 NOAHlink\n"
               "  open | close                Open passes this process's id as the window token\n"
               "  side <side>                 SetSideAndCheckConnection (side 0 left, 1 right)\n"
               "  timing <side>               TimingSDA\n"
               "  whichchip <side>\n"
               "  status <side>               Pelg_Status\n"
               "  page <side>                 Pelg_ReadSDAPage\n"
               "  read-eeprom <side> <first> <count>\n"
               "  write-eeprom <side> <first> <hex of 32 x count bytes>\n"
               "  read-mem <side> <address> <count> <selector>\n"
               "  write-mem <side> <address> <selector> <word>[,<word>...]\n"
               "  short <side> <command> <argument>\n"
               "  long <side> <command> <hex of 32 bytes>\n"
               "  unlock <side> <hex of 5 bytes>\n"
               "  download <side> <image file>\n"
               "Numbers are decimal or 0x-hexadecimal.\n",
               stderr);
}

// Takes the whole string or nothing: 12x fails because the parse stops at x. On failure out keeps
// its old value. Base 0 lets the prefix choose the base, so 0x20 gives 32.
bool Number(const char* s, std::int32_t& out) {
    if (s == nullptr || *s == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(s, &end, 0);
    // The parse is wider than the result: 2147483648 raises no error in strtoll and is stopped by
    // the INT32_MAX test. errno is cleared beforehand because strtoll sets it only on failure.
    if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX)
        return false;
    out = static_cast<std::int32_t>(v);
    return true;
}

// Two digits make one byte, without separators: 0AFF gives 10 and 255. An empty string succeeds
// with an empty list, so callers check the length they need.
bool HexBytes(const char* s, std::vector<std::uint8_t>& out) {
    out.clear();
    const std::size_t n = std::strlen(s);
    if (n % 2 != 0)
        return false;
    for (std::size_t i = 0; i < n; i += 2) {
        const char pair[3] = {s[i], s[i + 1], '\0'};
        char* end = nullptr;
        const unsigned long v = std::strtoul(pair, &end, 16);
        // strtoul accepts a leading sign or space, so +5 would pass if the first character were
        // not tested. A bad second character, as in 5g, leaves *end short of the terminator.
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])))
            return false;
        out.push_back(static_cast<std::uint8_t>(v));
    }
    return true;
}

// Breaks the line after 32 bytes, one page, and after the last byte: 40 bytes print as 32 and 8.
void PrintHex(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        std::printf("%02X%s", p[i], (i % 32 == 31 || i + 1 == n) ? "\n" : "");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage();
        return 2;
    }
    // api holds the calls bound from lib, so lib must stay alive until the last step is done.
    dynlib::Library lib;
    const std::string path = DYNLIB_THIS_MODULE_FOLDER() + "/libTelvex.so";
    TelvexApi api{};
    if (!BindTelvex(lib, path, api)) {
        std::fprintf(stderr, "telvex_tool: %s\n", lib.error().c_str());
        return 2;
    }

    // Reports a call's result; false when it failed.
    auto report = [&](const std::string& step, std::int32_t rc) {
        char text[256] = {};
        api.GetErrorString(rc, text);
        if (rc == 0) {
            std::printf("%s: 0\n", step.c_str());
            return true;
        }
        std::printf("%s: %d %s\n", step.c_str(), rc, text);
        // 1000 means the box itself failed; its own code and text have to be asked for separately.
        if (rc == 1000) {
            std::int32_t box = 0;
            api.GetLastProgrammerError(&box);
            char box_text[256] = {};
            api.GetProgrammerErrorString(box, box_text);
            std::printf("  box error %d: %s\n", box, box_text);
        }
        return false;
    };

    std::vector<const char*> args(argv + 1, argv + argc);
    std::size_t i = 0;
    // The bound is tested first, so a missing argument gives false instead of a read past the
    // list. An argument that is not a number is still consumed.
    auto next = [&](std::int32_t& v) { return i < args.size() && Number(args[i++], v); };
    // Arguments are checked only when their step is reached: in "open side", the open is carried
    // out before the missing side number ends the run with status 2.
    while (i < args.size()) {
        const std::string step = args[i++];
        std::int32_t a = 0, b = 0, c = 0, d = 0;
        bool ok = true;
        std::int32_t rc = 0;
        // A step matches only together with its arguments. If they are bad, ok turns false, no
        // later name matches, and the last else handles it like an unknown step.
        if (step == "version") {
            char text[256] = {};
            rc = api.GetDLLVersionString(text);
            std::printf("%s\n", text);
        } else if (step == "error" && (ok = next(a))) {
            // rc stays 0, as the code looked up is not this step's result: "error 1001" prints
            // that code's text, then "error: 0".
            char text[256] = {};
            api.GetErrorString(a, text);
            std::printf("%d: %s\n", a, text);
        } else if (step == "select" && (ok = next(a))) {
            rc = api.SelectProgrammer(a);
        } else if (step == "open") {
            // Drivers take the window handle as their client's ID, which must not be 0.
            rc = api.Open(static_cast<std::int32_t>(::getpid()));
        } else if (step == "close") {
            rc = api.Close();
        } else if (step == "side" && (ok = next(a))) {
            rc = api.SetSideAndCheckConnection(a);
        } else if (step == "timing" && (ok = next(a))) {
            double hz = 0;
            rc = api.TimingSDA(a, &hz);
            if (rc == 0)
                std::printf("clock %.0f Hz\n", hz);
        } else if (step == "whichchip" && (ok = next(a))) {
            std::int32_t kind = 0;
            rc = api.WhichChip(a, &kind);
            if (rc == 0)
                std::printf("chip kind %d\n", kind);
        } else if (step == "status" && (ok = next(a))) {
            std::int32_t m, v, crc, f, s;
            rc = api.Pelg_Status(a, &m, &v, &crc, &f, &s);
            if (rc == 0)
                std::printf("mode %d valid %d crc %d flag4 %d status %d\n", m, v, crc, f, s);
        } else if (step == "page" && (ok = next(a))) {
            std::uint8_t page[32];
            rc = api.Pelg_ReadSDAPage(a, page);
            if (rc == 0)
                PrintHex(page, 32);
        } else if (step == "read-eeprom" && (ok = next(a) && next(b) && next(c))) {
            // The limit comes before the allocation, where -1 would turn into a huge unsigned
            // size. 1001 goes through report like a library code, so the run ends with status 1,
            // not 2.
            if (c < 1 || c > 2048) {
                rc = 1001;
            } else {
                std::vector<std::uint8_t> buf(32 * static_cast<std::size_t>(c));
                rc = api.Pelg_ReadEEPROM(a, buf.data(), b, c);
                if (rc == 0)
                    PrintHex(buf.data(), buf.size());
            }
        } else if (step == "write-eeprom" && (ok = next(a) && next(b) && i < args.size())) {
            std::vector<std::uint8_t> buf;
            // The page count follows from the data: 128 digits are 64 bytes, so 2 pages. Empty
            // data needs its own test because 0 % 32 is also 0.
            ok = HexBytes(args[i++], buf) && !buf.empty() && buf.size() % 32 == 0;
            if (ok)
                rc = api.Pelg_WriteEEPROM(a, buf.data(), b,
                                          static_cast<std::int32_t>(buf.size() / 32));
        } else if (step == "read-mem" && (ok = next(a) && next(b) && next(c) && next(d))) {
            if (c < 1 || c > 0x10000) {
                rc = 1001;
            } else {
                std::vector<std::int32_t> words(static_cast<std::size_t>(c));
                rc = api.Pelg_ReadMem(a, words.data(), b, c, d);
                // rc is part of the loop condition, so a failed read prints no words.
                for (std::size_t k = 0; rc == 0 && k < words.size(); ++k)
                    std::printf("%05X%s", words[k],
                                (k % 8 == 7 || k + 1 == words.size()) ? "\n" : " ");
            }
        } else if (step == "write-mem" && (ok = next(a) && next(b) && next(c) && i < args.size())) {
            std::vector<std::int32_t> words;
            std::string list = args[i++];
            std::size_t pos = 0;
            // pos may equal the length: after the comma in "1," it is 2, the item is empty and
            // Number refuses it, so a trailing comma is an error.
            while (ok && pos <= list.size()) {
                const std::size_t comma = list.find(',', pos);
                const std::string item =
                    list.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
                std::int32_t w = 0;
                ok = Number(item.c_str(), w);
                words.push_back(w);
                if (comma == std::string::npos)
                    break;
                pos = comma + 1;
            }
            // One bad word stops the whole write, including the good words before it.
            if (ok)
                rc = api.Pelg_WriteMem(a, words.data(), b, static_cast<std::int32_t>(words.size()),
                                       c);
        } else if (step == "short" && (ok = next(a) && next(b) && next(c))) {
            rc = api.Pelg_ShortUserCommand(a, b, c);
        } else if (step == "long" && (ok = next(a) && next(b) && i < args.size())) {
            std::vector<std::uint8_t> data;
            ok = HexBytes(args[i++], data) && data.size() == 32;
            if (ok)
                rc = api.Pelg_LongUserCommand(a, b, data.data());
        } else if (step == "unlock" && (ok = next(a) && i < args.size())) {
            std::vector<std::uint8_t> key;
            ok = HexBytes(args[i++], key) && key.size() == 5;
            if (ok)
                rc = api.Pelg_OpenMasterLock(a, key.data());
        } else if (step == "download" && (ok = next(a) && i < args.size())) {
            rc = api.Pelg_DownloadFirmware(a, args[i++]);
        } else {
            ok = false;
        }
        // This has to come before report: rc is still 0 when no call was made and would be shown
        // as a success.
        if (!ok) {
            std::fprintf(stderr, "telvex_tool: bad step or arguments: %s\n", step.c_str());
            Usage();
            return 2;
        }
        if (!report(step, rc))
            return 1;
    }
    return 0;
}
