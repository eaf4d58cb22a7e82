// telvex_demo: one run that reads the same virtual chips through every box of Telvex and
// shows that each box gives the same chip results.
//
//   telvex_demo [--real-clock] [<box type> ...]
//
// Box types: 1 Zapryx (zapdrv and the virtual Zapryx box on a pty), 2 Microcard (MCARD32
// stand-in), 3 USB (virtual USB box), 4 NOAHlink (driver stand-in); by default every one this
// build carries. Per box and side it prints the measured clock, the status, the SDA page, two
// EEPROM pages and memory words (read, and written then read back), then compares all but the
// clock across the boxes. Exit status 0 when every box gave the same results, 1 when not or
// when a call failed, 2 for bad arguments or a rig that cannot be set up. Time runs on a
// virtual clock unless --real-clock is given. Nothing outside a temporary folder is touched.
#include "virtual_rig.h"

#include "pelagon/virtual_chip.h"
#include "telvex_binding.h"
#include "timing/clock.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

const char* BoxName(int type) {
    switch (type) {
    case 1:
        return "Zapryx";
    case 2:
        return "Microcard";
    case 3:
        return "USB";
    case 4:
        return "NOAHlink";
    default:
        return "?";
    }
}

std::string Hex(const std::uint8_t* p, std::size_t n) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

std::string Words(const std::vector<std::int32_t>& w) {
    std::string s;
    char buf[16];
    for (std::size_t i = 0; i < w.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%s%05X", i ? " " : "", static_cast<unsigned>(w[i]));
        s += buf;
    }
    return s;
}

// Content that tells the sides and the pages apart.
void Seed(simpelagon::VirtualChip& chip, int side) {
    for (int page = 0; page < 16; ++page) {
        pelagon::Page data{};
        for (int i = 0; i < 32; ++i)
            data[static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(page * 7 + i * 13 + side * 101);
        chip.set_eeprom(page, data);
    }
    for (int a = 0; a < 16; ++a)
        chip.set_memory(0, 0x100 + a, ((a + 1) * 0x1111 + side * 0x80000) & 0xFFFFF);
    chip.set_status(side == 0 ? 5 : 9, side == 1);
}

class Demo {
public:
    explicit Demo(TelvexApi& api) : api_(api) {}

    // Runs the box on both sides; false when a call failed.
    bool Run(int type) {
        const std::string box = BoxName(type);
        if (!Call(box, "select", api_.SelectProgrammer(type)) ||
            !Call(box, "open", api_.Open(static_cast<std::int32_t>(::getpid()))))
            return false;
        bool ok = true;
        for (int side = 0; side < 2 && ok; ++side)
            ok = Side(type, side);
        Call(box, "close", api_.Close());
        return ok;
    }

    // Compares every result but the clock across the boxes that ran.
    bool Compare(const std::vector<int>& types) const {
        bool same = true;
        for (const auto& [item, by_box] : results_) {
            const std::string* first = nullptr;
            for (int type : types) {
                const auto it = by_box.find(type);
                if (it == by_box.end()) {
                    std::printf("differs: %s missing through %s\n", item.c_str(), BoxName(type));
                    same = false;
                    continue;
                }
                if (first == nullptr)
                    first = &it->second;
                else if (*first != it->second) {
                    std::printf("differs: %s through %s\n", item.c_str(), BoxName(type));
                    same = false;
                }
            }
        }
        return same;
    }

private:
    bool Call(const std::string& box, const std::string& step, std::int32_t rc) {
        if (rc == 0)
            return true;
        char text[256] = {};
        api_.GetErrorString(rc, text);
        std::printf("%-9s %s: %d %s\n", box.c_str(), step.c_str(), rc, text);
        if (rc == 1000) {
            std::int32_t code = 0;
            api_.GetLastProgrammerError(&code);
            char box_text[256] = {};
            api_.GetProgrammerErrorString(code, box_text);
            std::printf("%-9s   box error %d: %s\n", box.c_str(), code, box_text);
        }
        return false;
    }

    void Result(int type, int side, const std::string& item, const std::string& value,
                bool compared = true) {
        std::printf("%-9s side %d  %-13s %s\n", BoxName(type), side, item.c_str(), value.c_str());
        if (compared)
            results_["side " + std::to_string(side) + " " + item][type] = value;
    }

    bool Side(int type, int side) {
        const std::string box = BoxName(type);
        double hz = 0;
        if (!Call(box, "side", api_.SetSideAndCheckConnection(side)) ||
            !Call(box, "timing", api_.TimingSDA(side, &hz)))
            return false;
        char clock[32];
        std::snprintf(clock, sizeof clock, "%.0f Hz", hz);
        Result(type, side, "clock", clock, false);

        std::int32_t m = 0, v = 0, c = 0, f = 0, s = 0;
        if (!Call(box, "status", api_.Pelg_Status(side, &m, &v, &c, &f, &s)))
            return false;
        char status[64];
        std::snprintf(status, sizeof status, "mode %d valid %d crc %d flag4 %d status %d", m, v, c,
                      f, s);
        Result(type, side, "status", status);

        std::uint8_t eeprom[64] = {};
        if (!Call(box, "read-eeprom", api_.Pelg_ReadEEPROM(side, eeprom, 5, 2)))
            return false;
        Result(type, side, "eeprom 5", Hex(eeprom, 32));
        Result(type, side, "eeprom 6", Hex(eeprom + 32, 32));

        // The SDA page holds what the last page read left there: EEPROM page 6.
        std::uint8_t page[32] = {};
        if (!Call(box, "page", api_.Pelg_ReadSDAPage(side, page)))
            return false;
        Result(type, side, "sda page", Hex(page, 32));

        std::vector<std::int32_t> words(13);
        if (!Call(box, "read-mem", api_.Pelg_ReadMem(side, words.data(), 0x100, 13, 0)))
            return false;
        Result(type, side, "mem 0100", Words(words));

        std::vector<std::int32_t> written = {0x12345, 0x0ABCD, 0xFFFFF, side};
        std::vector<std::int32_t> back(written.size());
        if (!Call(box, "write-mem", api_.Pelg_WriteMem(side, written.data(), 0x200, 4, 1)) ||
            !Call(box, "read-mem", api_.Pelg_ReadMem(side, back.data(), 0x200, 4, 1)))
            return false;
        Result(type, side, "mem 0200 back", Words(back));
        return true;
    }

    TelvexApi& api_;
    std::map<std::string, std::map<int, std::string>> results_;
};

} // namespace

int main(int argc, char** argv) {
    bool real_clock = false;
    std::vector<int> asked;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--real-clock") {
            real_clock = true;
        } else if (a.size() == 1 && a[0] >= '1' && a[0] <= '4') {
            asked.push_back(a[0] - '0');
        } else {
            std::fputs("usage: telvex_demo [--real-clock] [<box type 1..4> ...]\n", stderr);
            return 2;
        }
    }

    std::optional<timing::VirtualClock> vclock;
    std::optional<timing::ScopedClock> scoped;
    if (!real_clock) {
        vclock.emplace();
        scoped.emplace(*vclock);
    }

    simpelagon::ChipConfig config;
    config.clock_hz = 160000.0;
    simpelagon::VirtualChip left(config), right(config);
    Seed(left, 0);
    Seed(right, 1);

    const std::string bin = DYNLIB_THIS_MODULE_FOLDER();
    telvex_rig::Rig rig(bin, &left, &right);
    if (!rig.ok()) {
        std::fprintf(stderr, "telvex_demo: %s\n", rig.error().c_str());
        return 2;
    }
    std::vector<int> types = asked.empty() ? rig.boxes() : asked;
    for (int t : types) {
        bool carried = false;
        for (int b : rig.boxes())
            carried = carried || b == t;
        if (!carried) {
            std::fprintf(stderr, "telvex_demo: this build has no virtual %s box\n", BoxName(t));
            return 2;
        }
    }

    int status = 0;
    {
        dynlib::Library lib;
        TelvexApi api{};
        if (!BindTelvex(lib, bin + "/libTelvex.so", api)) {
            std::fprintf(stderr, "telvex_demo: %s\n", lib.error().c_str());
            return 2;
        }
        Demo demo(api);
        bool all_ran = true;
        for (int t : types)
            all_ran = demo.Run(t) && all_ran;
        const bool same = demo.Compare(types);
        std::string names;
        for (int t : types)
            names += std::string(names.empty() ? "" : ", ") + BoxName(t);
        if (all_ran && same)
            std::printf("same chip results through %s\n", names.c_str());
        status = all_ran && same ? 0 : 1;
        // A fresh Zapryx box touches no hardware: the last box lets go of the rig's devices
        // before the rig goes. Telvex itself stays loaded until the process ends.
        api.SelectProgrammer(1);
        lib.Release();
    }
    return status;
}
