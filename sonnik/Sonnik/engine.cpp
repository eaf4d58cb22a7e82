/*
 * Each command becomes a list of argument values; one frame is built and exchanged per value, and
 * its reply must pass a check before it is decoded into the current ear's state. run_command
 * drives that loop, and its first non-zero result ends the sequence. read_instrument and
 * read_manufacturer_data call it and then compare checksums, while the older-platform, table and
 * tone functions build their own frames and share only transfer with it. Interface type and ear
 * come from library(), data words from current_ear(), so both have to be set before a call.
 */
#include "Sonnik/engine.h"

#include "Sonnik/image.h"
#include "Sonnik/state.h"
#include "Sonnik/validation.h"
#include "backends/backends.h"

#include <vector>

namespace sonnik {

namespace {

// Holds no state, so one shared instance serves all interface types; the type passed to each call
// picks the real back-end.
class DispatchBackend final : public Backend {
public:
    int16_t open(int16_t type) override { return backends::Open(type); }
    int16_t close(int16_t type) override { return backends::Close(type); }
    int16_t last_error(int16_t type) override { return backends::LastError(type); }
    int16_t select_side(int16_t type, int16_t ear, bool& sets_current_ear) override {
        const backends::SideResult side = backends::SelectSide(type, ear);
        sets_current_ear = side.sets_current_ear;
        return side.result;
    }
    int16_t exchange(int16_t type, int16_t ear, const Frame& frame,
                     std::span<uint8_t> reply) override {
        // The bit count is rounded up to whole bytes: 16 bits give 2 bytes, 80 give 10. The span
        // points into the frame, so it is valid only as long as the frame is.
        const std::span<const uint8_t> bytes(frame.bytes.data(), (frame.count + 7) / 8);
        return backends::Exchange(type, ear, frame.command, bytes, frame.count, reply);
    }
    int16_t timing_check(int16_t ear) override { return backends::QellibTiming(ear); }
};

// Not owned. Null means backend() falls back to the built-in dispatch.
Backend* g_replacement = nullptr;

bool valid_type(int16_t type) {
    return type >= typeZapryx && type <= typeYandor;
}

// One frame out and its reply back, unpacked; 0 or the back-end's code (1 without a type).
int16_t transfer(const Frame& frame, Bits& reply) {
    // Simulation is refused here as well as unknown types, because there is no link to exchange
    // on. Callers that should succeed in simulation return 0 before they get this far.
    const Library& lib = library();
    if (!valid_type(lib.interface_type) || lib.interface_type == typeSimulation) {
        return jvNoProgrammer;
    }
    Bytes bytes{};
    // The reply span is cut to the size of the outgoing frame, so a short command offers room for
    // 2 bytes and a full one for 10.
    const int16_t result = backend().exchange(
        lib.interface_type, lib.ear, frame,
        std::span<uint8_t>(bytes.data(), static_cast<size_t>((frame.count + 7) / 8)));
    // On failure `reply` keeps what the caller put in it; nothing is unpacked.
    if (result != 0) {
        return result;
    }
    // The bit order has to be the one make_frame packed with, which holds because both take it
    // from the same interface type.
    reply = unpack_bits(bytes, frame.count, bit_order(lib.interface_type));
    return 0;
}

// The data words a command carries (the page is 0 where the argument is not a page).
Words command_data(int command, int argument) {
    const EarState& ear = current_ear();
    Words data{};
    switch (command) {
    case cmdLOCK:
        data[0] = 6;
        break;
    case cmdAUDIO_ON:
        // Programs count from 0 in the record but from 1 on the link: active program 2 is sent as
        // 3.
        data[0] = static_cast<uint16_t>((ear.active_program + 1) & 0xF);
        break;
    case cmdTestTone:
        data[0] = static_cast<uint16_t>(argument & 0xFF);
        break;
    case cmdCal:
    case cmdConnected:
    case cmdGetEEPROMData:
    case cmdSetValidationMode:
    case cmdMute:
        break;
    default: {
        // The fallback to page 0 keeps page_words inside the image for arguments that are not
        // pages. Read and detect frames come through here too, so they carry the image's present
        // words as data.
        const int page = argument >= 0 && argument < kPages ? argument : 0;
        data = page_words(ear.image, page);
        break;
    }
    }
    return data;
}

Frame build_frame(int command, int argument) {
    const int16_t type = library().interface_type;
    const Words data = command_data(command, argument);
    // The probe passes 0 for argument and tag, which together with make_frame's zero command code
    // leaves its whole header zero.
    if (command == cmdConnected) {
        return make_frame(cmdConnected, 0, 0, data, type);
    }
    // The argument field stays 0 for these two; a test tone's argument travels in data word 0
    // instead, put there by command_data.
    if (command == cmdMute || command == cmdTestTone) {
        return make_frame(command, 0, kTagCurrent, data, type);
    }
    return make_frame(command, argument, kTagCurrent, data, type);
}

// Both ends are included: range(0, 3) gives 0, 1, 2, 3. A last below first gives an empty list.
std::vector<int> range(int first, int last) {
    std::vector<int> pages;
    for (int page = first; page <= last; ++page) {
        pages.push_back(page);
    }
    return pages;
}

// What each reply of a command means once it passed its check.
int16_t after_reply(int command, int page, const Bits& reply) {
    EarState& ear = current_ear();
    switch (command) {
    case cmdLOCK:
    case cmdAUDIO_ON:
        return check_burn_reply(reply);
    case cmdREAD:
        return unpack_page(ear, page, data_words(reply));
    case cmdMute:
        return check_mute_reply(reply);
    case cmdDetect:
        decode_manufacturer_page(ear.detect, page, data_words(reply));
        return 0;
    case cmdGetStatus:
        return check_status_reply(reply);
    default:
        return 0;
    }
}

} // namespace

Backend& backend() {
    // Created on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static DispatchBackend dispatch;
    return g_replacement != nullptr ? *g_replacement : dispatch;
}

void set_backend(Backend* replacement) {
    g_replacement = replacement;
}

int16_t run_command(int command, int argument, int16_t /*platform_id*/) {
    const Library& lib = library();
    // Simulation succeeds before the command or argument is looked at, so even an unknown command
    // gives 0 here.
    if (lib.interface_type == typeSimulation) {
        return 0;
    }
    if (lib.interface_type == typeYandor) {
        // One check covers the whole command, however many frames follow; a non-zero result means
        // no frame is sent.
        if (const int16_t timing = backend().timing_check(lib.ear); timing != 0) {
            return timing;
        }
    }

    // The frames: (argument field, page) per frame.
    std::vector<int> pages;
    switch (command) {
    case cmdREAD:
        if (argument == readManf) {
            // Rewriting the command switches both later steps: the frames go out as cmdDetect, and
            // after_reply fills the detect record instead of the image.
            command = cmdDetect;
            pages = range(0, 3);
        } else {
            pages = range(0, kPages - 1);
        }
        break;
    case cmdLOAD:
        if (argument >= 0 && argument < SONNIK_PROGRAMS) {
            pages = program_pages(argument);
        } else if (argument == loadAll) {
            pages = range(0, kLoadPages - 1);
        } else if (argument == loadUpdates) {
            // Only pages that differ from the shadow are sent; with none, the command succeeds
            // without using the link. The shadow is not updated here, so the same pages count as
            // changed until copy_to_shadow is called.
            pages = changed_pages(current_ear());
            if (pages.empty()) {
                return 0;
            }
        } else {
            return jvBadArgument;
        }
        break;
    case cmdDetect:
        pages = range(0, 3);
        break;
    // The table and the tone need data words that this function has no parameters for;
    // send_vc_table and send_tone build those frames.
    case cmdLoadVCTable:
    case cmdDoTone:
    case 14:
        return jvBadArgument;
    default:
        if (command < 0 || command > cmdMute) {
            return jvBadArgument;
        }
        // One frame: the beep count and the validation mode travel in place of the page.
        pages = {command == cmdTestTone || command == cmdSetValidationMode ? argument : 0};
        break;
    }

    int16_t result = 0;
    // The order is exchange, check, decode. A failure leaves the pages before it sent or decoded,
    // so a failed read can leave the image partly new.
    for (const int page : pages) {
        const Frame frame = build_frame(command, page);
        Bits reply{};
        result = transfer(frame, reply);
        if (result != 0) {
            return result;
        }
        // check_signature never gives 0, so a probe always returns from the test below: 400 for
        // the current platform is an answer, not an error.
        result = command == cmdConnected ? check_signature(reply) : check_reply(reply);
        if (result != 0) {
            return result;
        }
        result = after_reply(command, page, reply);
        if (result != 0) {
            return result;
        }
    }
    return result;
}

int16_t read_instrument() {
    if (library().interface_type == typeSimulation) {
        return 0;
    }
    EarState& ear = current_ear();
    const int16_t result = run_command(cmdREAD, readAll, ear.platform_id);
    if (result != 0) {
        return result;
    }
    // image_checksum clears the checksum word in the image, so the received value has to come from
    // config.reserved4, where unpack_page stored it.
    const uint16_t sum = image_checksum(ear.image);
    int16_t outcome = jvChecksumError;
    // The cast undoes the signed storage: a checksum of 0x9000 is held as -28672 and would never
    // equal the unsigned sum without it.
    if (sum == static_cast<uint16_t>(ear.config.reserved4)) {
        copy_to_shadow(ear);
        outcome = 0;
    }
    // Runs after a mismatch too, so the records get the same treatment whenever all pages arrived;
    // a failed transfer returns earlier and skips it.
    limit_after_read(ear.params, ear.config);
    return outcome;
}

int16_t read_manufacturer_data() {
    if (library().interface_type == typeSimulation) {
        return 0;
    }
    EarState& ear = current_ear();
    const int16_t result = run_command(cmdDetect, 0, ear.platform_id);
    if (result != 0) {
        return result;
    }
    const Sonnik_Detect_data& d = ear.detect;
    // Checked before the copy, so a mismatch leaves the configuration record as it was. The detect
    // record already holds the new pages by then.
    if (manufacturer_checksum(d) != static_cast<uint16_t>(d.reserved4)) {
        return jvChecksumError;
    }
    // reserved4 is left out on purpose of meaning: in the configuration record it holds the image
    // checksum, in the detect record the manufacturer one. Platform_ID stays in the detect record
    // only.
    Sonnik_Config& c = ear.config;
    c.AlgVer_Major = d.AlgVer_Major;
    c.AlgVer_Minor = d.AlgVer_Minor;
    c.MANF_ID = d.MANF_ID;
    c.reserved1 = d.reserved1;
    c.reserved2 = d.reserved2;
    c.reserved3 = d.reserved3;
    c.MANF_reserve_1 = d.MANF_reserve_1;
    c.MANF_reserve_2 = d.MANF_reserve_2;
    c.MANF_reserve_3 = d.MANF_reserve_3;
    c.MANF_reserve_4 = d.MANF_reserve_4;
    c.MANF_reserve_5 = d.MANF_reserve_5;
    c.MANF_reserve_6 = d.MANF_reserve_6;
    c.MANF_reserve_7 = d.MANF_reserve_7;
    c.MANF_reserve_8 = d.MANF_reserve_8;
    c.MANF_reserve_9 = d.MANF_reserve_9;
    c.MANF_reserve_10 = d.MANF_reserve_10;
    return 0;
}

int16_t detect_older_platform(int platform) {
    int tag = 0;
    int page_count = 0;
    // The platform decides both the tag that addresses it and how many pages are asked for.
    switch (platform) {
    case 1:
        tag = kTagPlatform1;
        page_count = 2;
        break;
    case 5:
        tag = kTagPlatform5;
        page_count = 2;
        break;
    case 6:
        tag = kTagPlatform6;
        page_count = 4;
        break;
    default:
        return jvNoInstrument;
    }
    EarState& ear = current_ear();
    int16_t result = 0;
    for (int page = 0; page < page_count; ++page) {
        const Frame frame = make_frame(cmdDetect, page, tag, Words{}, library().interface_type);
        Bits reply{};
        result = transfer(frame, reply);
        if (result != 0) {
            continue;
        }
        decode_older_page(ear.detect, platform, page, data_words(reply));
        if (platform != 6) {
            // These platforms have no such fields.
            Sonnik_Detect_data& d = ear.detect;
            // Cleared so that values from an earlier detection do not stay in the record.
            d.reserved3 = 0;
            d.MANF_reserve_5 = d.MANF_reserve_6 = d.MANF_reserve_7 = 0;
            d.MANF_reserve_8 = d.MANF_reserve_9 = d.MANF_reserve_10 = 0;
        }
    }
    return result;
}

int16_t send_vc_table(const int16_t (&table)[32]) {
    const int16_t type = library().interface_type;
    if (type == typeSimulation) {
        return 0;
    }
    // Entries are added as unsigned 16-bit patterns, so -1 counts as 65535. Even 32 such entries
    // fit in 32 bits, and only the low 16 bits are sent.
    uint32_t sum = 0;
    for (const int16_t word : table) {
        sum += static_cast<uint16_t>(word);
    }
    // Frames 0 to 7 carry four entries each, frame 5 for example entries 20 to 23; frame 8 carries
    // the sum in its first word and zeros after it.
    for (int i = 0; i < 9; ++i) {
        Words data{};
        if (i < 8) {
            for (int n = 0; n < 4; ++n) {
                data[n] = static_cast<uint16_t>(table[4 * i + n]);
            }
        } else {
            data[0] = static_cast<uint16_t>(sum & 0xFFFF);
        }
        const Frame frame = make_frame(cmdLoadVCTable, i, kTagCurrent, data, type);
        Bits reply{};
        // Any failure ends the transfer at once, and the back-end's own code is replaced by
        // jvNoInstrument.
        if (transfer(frame, reply) != 0 || check_table_reply(reply) != 0) {
            return jvNoInstrument;
        }
    }
    return 0;
}

int16_t send_tone(int16_t frequency, int16_t level, int16_t duration) {
    // The casts keep the 16-bit patterns, so a negative value goes out in two's complement; the
    // fourth word is unused and 0.
    const Words data{static_cast<uint16_t>(frequency), static_cast<uint16_t>(level),
                     static_cast<uint16_t>(duration), 0};
    const Frame frame = make_frame(cmdDoTone, 0, kTagCurrent, data, library().interface_type);
    Bits reply{};
    if (transfer(frame, reply) != 0 || check_table_reply(reply) != 0) {
        return jvNoInstrument;
    }
    return 0;
}

} // namespace sonnik
