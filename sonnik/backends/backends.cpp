/*
 * Carries frames between the library and the programmer interface named by a type number. The
 * functions at the end dispatch on that type to one process-wide object per interface, or to the
 * three-wire link's own calls. Opening loads or logs in to the interface and must succeed before
 * exchanges can work; outside libraries are found through path settings read at that moment. The
 * side asked for last is shared by all types and applied again when the box, the card or CF2 is
 * set up. These objects have no lock, so calls must not overlap.
 */
#include "backends/backends.h"

#include "backends/outside_libraries.h"

#include "devices/present_devices.h"

#include "dynlib/dynlib.h"
#include "registry/registry.h"
#include "timing/clock.h"
#include "triline/triline.h"
#include "zapdrv/zapdrv.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <optional>
#include <vector>

namespace sonnik::backends {

namespace {

// Results handed to the library. The raw code of an outside call usually goes to a back-end's
// `last`, but the CF2, Qellib and three-wire exchanges also return a nonzero raw code as it is.
constexpr std::int16_t kOk = 0;
constexpr std::int16_t kNoProgrammer = 1;
constexpr std::int16_t kNoInstrument = 2;
constexpr std::int16_t kBadArgument = 3;
constexpr std::int16_t kNotInitialized = 4;
constexpr std::int16_t kNotRead = 5;
constexpr std::int16_t kProgrammerError = 8;
constexpr std::int16_t kNoNLDriver = 12;
constexpr std::int16_t kNLInUse = 13;

// Narrows an outside code to the library's 16-bit result; values from -32768 to 32767 pass
// unchanged.
constexpr std::int16_t Code(std::int32_t v) {
    return static_cast<std::int16_t>(v);
}

// ---- settings ----

std::string ReadPathSetting(const char* value, std::string fallback) {
    // A missing key, a missing value and an empty string all lead to the fallback, so a setting
    // can be blanked to return to the default path.
    registry::Key key;
    if (registry::Key::Open(registry::Root::LocalMachine, kSettingsKey, key,
                            registry::Access::Read) != registry::ERROR_SUCCESS)
        return fallback;
    std::string path;
    if (key.GetString(value, path) != registry::ERROR_SUCCESS || path.empty())
        return fallback;
    return path;
}

// Used for the default places of the card and CF2 libraries. Qellib has a fixed default path
// instead.
std::string OwnFolder() {
    return DYNLIB_THIS_MODULE_FOLDER();
}

// ---- debug output ----

DebugSink& Sink() {
    // Built on first use, so a message can be written however early the first call comes.
    static DebugSink sink;
    return sink;
}

// Without a sink the text goes to stderr. Its length is passed along because a string_view need
// not end in a zero byte.
void Debug(std::string_view text) {
    if (Sink())
        Sink()(text);
    else
        std::fwrite(text.data(), 1, text.size(), stderr);
}

// ---- outside libraries ----

// Loads an outside library from the absolute path only; the loader's reason goes to the debug
// sink when it fails.
bool LoadOutside(dynlib::Library& lib, const std::string& path, const char* what) {
    // The path is compared as well, so a setting that now names another file leads to a new load.
    if (lib.IsLoaded() && lib.path() == path)
        return true;
    if (lib.Load(path) == dynlib::Status::Ok)
        return true;
    Debug(std::string("Jv: cannot load ") + what + ": " + lib.error() + "\n");
    return false;
}

// Binds every entry point the back-end calls. A library that lacks one is unloaded, so that
// nothing of it is called, and the missing names go to the debug sink.
bool BindOutside(dynlib::Library& lib, std::initializer_list<dynlib::Export> table) {
    // One missing name fails the whole table; a library is used with all its entry points or not
    // at all.
    if (lib.BindAll(table) == dynlib::Status::Ok)
        return true;
    Debug("Jv: " + lib.error() + "\n");
    lib.Unload();
    return false;
}

// An outside library a back-end binds, kept while the path setting names the same file.
struct OutsideLibrary {
    dynlib::Library lib;
    // Guards the function pointers of the derived back-ends: their methods test it before calling
    // through one, since the pointers are null or stale while it is false.
    bool bound = false;

    // Loads and binds the library at `path` unless it is bound from there already; after a
    // failure nothing is bound.
    bool BindFrom(const std::string& path, const char* what,
                  std::initializer_list<dynlib::Export> table) {
        if (bound && lib.path() == path)
            return true;
        // Binding is tried only after a successful load, and a failure of either clears `bound`,
        // even if another file was bound before.
        bound = LoadOutside(lib, path, what) && BindOutside(lib, table);
        return bound;
    }
};

// ---- frame bits ----

std::vector<std::uint8_t> BitArray(std::span<const std::uint8_t> bytes, int bits) {
    // Spreads the frame to one byte per bit, highest bit first: 0xC0 becomes 1, 1 and six zeros.
    // `bytes` must hold at least `bits` bits, which the dispatching Exchange checks before a
    // back-end runs.
    std::vector<std::uint8_t> out(static_cast<std::size_t>(bits), 0);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = (bytes[i / 8] >> (7 - i % 8)) & 1u;
    return out;
}

// The reverse of BitArray. Bits that do not fit in `bytes` are dropped, and positions without a
// bit stay 0.
void PackMsbFirst(std::span<const std::uint8_t> bit_array, std::span<std::uint8_t> bytes) {
    std::fill(bytes.begin(), bytes.end(), 0);
    for (std::size_t i = 0; i < bit_array.size() && i / 8 < bytes.size(); ++i)
        if (bit_array[i])
            bytes[i / 8] |= static_cast<std::uint8_t>(0x80u >> (i % 8));
}

// ---- Zapryx box ----

constexpr std::int32_t kClientId = 99;
// Doubles as a mark on the box: SetUp writes it, and Open skips the set-up when it reads the same
// six characters back.
constexpr const char* kUserId = "Ibe G8";
constexpr double kMinimumBoxVersion = 2.1;

// The side the library asked for last, whatever the interface type was then: a box opened
// afresh is set to it, so that frames go to the library's current ear even when the side was
// chosen before the open or while another interface type was selected.
std::optional<std::int16_t>& WantedSide() {
    static std::optional<std::int16_t> side;
    return side;
}

// The box calls return 1 for success, unlike the outside libraries below, which return 0. `last`
// keeps the detailed code while the methods mostly return a general one.
struct ZapryxBackend {
    std::int16_t last = 0;

    // The box's error byte for a failing call, never 0.
    static std::int16_t Failure() {
        // A failing call can leave the box's error at 0, which would read as success, so
        // kNoInstrument takes its place.
        const std::int32_t e = GetLastZapryxError();
        return e == 0 ? kNoInstrument : Code(e);
    }

    // Stores three numbered sequences in the box, each recorded between LearnCommandSequence and
    // EndCommandSequence. Exchange runs number 3 later, so its steps and the calls made around it
    // there have to fit together. The return value covers just the end of the last recording.
    static bool LearnSequences() {
        LearnCommandSequence(10);
        SetDSDComSpec(80, 500);
        SetOutput4Specification(6, 2, 4);
        SetOutputDataLines(4);
        StartDataOutputAndInput(0, 79, 1);
        SetOutput4Specification(6, 2, 4);
        SetOutputDataLines(0);
        EndCommandSequence();
        // Stands between two recordings, so it belongs to neither sequence.
        SetDSDComSpecRO(16, 16, 200);
        LearnCommandSequence(3);
        SetOutput4Specification(1, 1, 1);
        SetEnableIO(1);
        StartDataOutputAndInput(0, 1, 1);
        SetOutput4Specification(1, 1, 1);
        SetEnableIO(0);
        EndCommandSequence();
        LearnCommandSequence(50);
        SetEnableIO(1);
        SetOutput4Specification(6, 2, 0);
        SetOutputDataLines(0);
        StartDataInput(1);
        SetOutput4Specification(6, 2, 4);
        SetOutputDataLines(0);
        return EndCommandSequence() == 1;
    }

    // The box set-up for this library; only the result of its last call counts.
    static std::int32_t SetUp() {
        // The defaults come first, because restoring them later would undo the settings that
        // follow.
        SetHIInterfaceToDefault();
        SetEnable50mAbat(1);
        SetOutput4Specification(2, 2, 0);
        SetOutput3Specification(7, 7, 4);
        SetOutput6Specification(0, 2, 0);
        SetOutputDataLines(7);
        SetInputThresholdVoltage(106);
        SetOutputVoltage(185);
        SetProgrammingVoltage(120);
        LearnSequences();
        // The ID is written last, so the box is marked as set up after everything else has been
        // sent to it.
        return SetZapryxUserID(kUserId);
    }

    // `code` is worked out before the call, so the box's error has already been fetched when
    // Logout runs. The caller gets kNoProgrammer and finds the detail in `last`.
    std::int16_t OpenFailed(std::int16_t code) {
        last = code;
        // A box left logged in would pass the next open unchecked.
        Logout();
        return kNoProgrammer;
    }

    std::int16_t Open() {
        // A box that is already logged in is taken as ready: the ID, the version and the side are
        // not looked at again.
        if (LoggedIn(kClientId) == 1)
            return kOk;
        if (Login(kClientId) != 1) {
            last = Failure();
            return kNoProgrammer;
        }
        // An ID that cannot be read is not this library's either: the box is set up.
        char id[8] = {};
        std::int32_t rc = GetZapryxUserID(id);
        // `rc` now stands for either step: it is 1 when the ID was read and matches, or when the
        // set-up just done succeeded.
        if (rc != 1 || std::strncmp(id, kUserId, 6) != 0)
            rc = SetUp();
        if (rc != 1)
            return OpenFailed(Failure());
        char text1[24] = {}, text2[8] = {}, firmware[8] = {}, text4[8] = {}, version[8] = {};
        if (GetSystemID(text1, text2, firmware, text4, version) != 1)
            return OpenFailed(Failure());
        double box_version = 0;
        // The buffer starts zeroed, so a text shorter than it has an end to find.
        const char* end = firmware + std::strlen(firmware);
        const char* begin = firmware;
        // from_chars does not skip leading blanks as strtod does, so they are passed over by hand;
        // in return the decimal point does not depend on the locale. A text of " 2.10" reads as
        // 2.1 and is accepted, while "2.0" or a text without a number is refused.
        while (begin < end && *begin == ' ')
            ++begin;
        if (std::from_chars(begin, end, box_version).ec != std::errc{} ||
            box_version < kMinimumBoxVersion)
            return OpenFailed(zapdrv::kErrNotLoggedIn);
        // Set before the side is chosen, because Side stores its own result in `last`. A side that
        // cannot be selected does not fail the open, but its code stays there.
        last = kOk;
        if (WantedSide())
            Side(*WantedSide());
        return kOk;
    }

    std::int16_t Close() {
        Logout();
        return kOk;
    }

    std::int16_t Side(std::int16_t ear) {
        const std::int32_t rc = SetSelectedHI(ear);
        const std::int16_t result = rc == 1 ? kOk : Failure();
        // The pause follows a failed selection too. The error has been fetched before it, so
        // waiting does not affect the result.
        timing::sleep_for(timing::Milliseconds(120));
        last = result;
        return result == kOk ? kOk : kNoProgrammer;
    }

    std::int16_t Exchange(std::span<const std::uint8_t> frame, int bits,
                          std::span<std::uint8_t> reply) {
        // Copied because Bitstream takes a pointer to writable bytes and the caller's frame is
        // const.
        std::vector<std::uint8_t> out(frame.begin(), frame.end());
        std::vector<std::uint8_t> in(reply.size(), 0);
        std::int16_t result = kOk;
        // Turns a box result into a stop signal and records the error once. In the && chain below,
        // the first failure keeps the later calls from running, so its code is the one returned.
        auto fails = [&](std::int32_t rc) {
            if (rc == 1)
                return false;
            result = Failure();
            return true;
        };
        // Switched on for this exchange and off again after the nested conditions. Returning early
        // from inside them would leave it on.
        SetEnableIO(1);
        Bitstream stream{0, 0, 1, 0, static_cast<std::uint16_t>(bits), out.data()};
        if (!fails(SetOutputBitStream(&stream))) {
            SetOutputVoltage(185);
            if (!fails(SetDSDComSpecExt(5, 0, 0, 0, 1, 1, 1, 1, bits, 100)) &&
                !fails(SetTimingSpec(184)) && !fails(SetEnable50mAbat(1)) &&
                !fails(ExecuteCommandSequence(3))) {
                // Reached once the sequence has run; the reply is collected with GetInputData
                // afterwards, not by the sequence call itself.
                SetOutput4Specification(7, 7, 4);
                Bitstream input{0, 0, 0, 0, static_cast<std::uint16_t>(bits), in.data()};
                // A call that works but brings no bits means that nothing answered, so both cases
                // become kNoInstrument instead of the box's own error.
                if (GetInputData(&input) != 1 || input.BitCount == 0)
                    result = kNoInstrument;
                SetOutputDataLines(5);
            }
        }
        SetEnableIO(0);
        last = result;
        // The caller's buffer is written on success alone; after a failure it keeps its old
        // contents.
        if (result == kOk)
            std::copy(in.begin(), in.end(), reply.begin());
        return result;
    }
};

// ---- PC card ----

struct McardBackend : OutsideLibrary {
    // Raw code of the latest recorded card call, 0 for success. It can be nonzero after an open
    // that worked, because selecting the side writes it last.
    std::int16_t last = 0;
    struct {
        outside::mcard32::GetStatusFn microcardGetStatus = nullptr;
        outside::mcard32::SetComPortFn microcardSetComPort = nullptr;
        outside::mcard32::InitFn microcardInit = nullptr;
        outside::mcard32::CloseFn microcardClose = nullptr;
        outside::mcard32::GetParamsExFn microcardGetParamsEx = nullptr;
        outside::mcard32::SetParamsExFn microcardSetParamsEx = nullptr;
        outside::mcard32::DSDReadWriteRawFn microcardDSDReadWriteRaw = nullptr;
        outside::mcard32::SetSideFn microcardSetSide = nullptr;
    } f;

    // The path setting is read anew at each open, so a changed setting takes effect there and not
    // in the middle of a session.
    bool Bind() {
        return BindFrom(Mcard32Path(), "MCARD32",
                        {dynlib::Bind("microcardGetStatus", f.microcardGetStatus),
                         dynlib::Bind("microcardSetComPort", f.microcardSetComPort),
                         dynlib::Bind("microcardInit", f.microcardInit),
                         dynlib::Bind("microcardClose", f.microcardClose),
                         dynlib::Bind("microcardGetParamsEx", f.microcardGetParamsEx),
                         dynlib::Bind("microcardSetParamsEx", f.microcardSetParamsEx),
                         dynlib::Bind("microcardDSDReadWriteRaw", f.microcardDSDReadWriteRaw),
                         dynlib::Bind("microcardSetSide", f.microcardSetSide)});
    }

    std::int16_t Open() {
        if (!Bind())
            return kProgrammerError;
        std::int32_t status = 0;
        std::int32_t rc = f.microcardGetStatus(&status);
        last = Code(rc);
        // Status 1 without an error is taken as a card already running, and the port search,
        // parameters and side selection are skipped.
        if (rc == 0 && status == 1)
            return kOk;
        const int port = FindCardComPort();
        if (port < 0) {
            Debug("Jv: no Microcard found\n");
            return kProgrammerError;
        }
        // The port call's code is soon replaced by that of microcardInit, which alone decides
        // whether the open goes on.
        last = Code(f.microcardSetComPort(port, 1));
        rc = f.microcardInit();
        last = Code(rc);
        if (rc != 0) {
            char text[80];
            std::snprintf(text, sizeof text, "Jv: microcardInit() failure - error code %d\n", rc);
            Debug(text);
            return kProgrammerError;
        }
        outside::mcard32::ParamBlock block{};
        // Block 2 is read first so that the bytes not set here go back as the card had them.
        last = Code(f.microcardGetParamsEx(2, &block));
        block.bytes[0] = 2;
        // 1500 is 0x05DC and is stored low byte first: byte 16 becomes 0xDC and byte 17 becomes 5.
        block.bytes[16] = 1500 & 0xFF;
        block.bytes[17] = 1500 >> 8;
        rc = f.microcardSetParamsEx(2, &block);
        last = Code(rc);
        if (rc != 0)
            return kProgrammerError;
        if (WantedSide())
            Side(*WantedSide());
        return kOk;
    }

    std::int16_t Close() {
        // Before a successful bind the pointer is null. `bound` stays set after closing, so the
        // next open can use the library without loading it again.
        if (bound)
            f.microcardClose();
        return kOk;
    }

    std::int16_t Side(std::int16_t ear) {
        if (!bound)
            return kNoProgrammer;
        const std::int32_t rc = f.microcardSetSide(ear, 3);
        last = Code(rc);
        return rc != 0 ? kNoProgrammer : kOk;
    }

    std::int16_t Exchange(std::span<const std::uint8_t> frame, int bits,
                          std::span<std::uint8_t> reply) {
        if (!bound)
            return kNoInstrument;
        const std::vector<std::uint8_t> out = BitArray(frame, bits);
        // The card works with one byte per bit, so an 80-bit frame needs 80 entries here and is
        // packed back into 10 bytes afterwards.
        std::vector<std::uint8_t> in(static_cast<std::size_t>(bits), 0);
        const std::int32_t rc = f.microcardDSDReadWriteRaw(bits, out.data(), in.data(), 0);
        last = Code(rc);
        // The caller gets one general code for any failure; the card's own code is kept in `last`.
        if (rc != 0)
            return kNoInstrument;
        PackMsbFirst(in, reply);
        return kOk;
    }
};

// ---- CF2 box ----

struct Cf2Backend : OutsideLibrary {
    std::int16_t last = 0;
    struct {
        outside::dsxxx::InitFn DS_Init = nullptr;
        outside::dsxxx::CloseFn DS_Close = nullptr;
        outside::dsxxx::GetParamsFn DS_GetParams = nullptr;
        outside::dsxxx::SetParamsFn DS_SetParams = nullptr;
        outside::dsxxx::DSDSetParamDefaultsFn DS_DSDSetParamDefaults = nullptr;
        outside::dsxxx::DSDInitFn DS_DSDInit = nullptr;
        outside::dsxxx::DSDGetParamsFn DS_DSDGetParams = nullptr;
        outside::dsxxx::DSDSetParamsFn DS_DSDSetParams = nullptr;
        outside::dsxxx::DSDGetTimingFn DS_DSDGetTiming = nullptr;
        outside::dsxxx::DSDReadFn DS_DSDRead = nullptr;
    } f;

    bool Bind() {
        return BindFrom(DsxxxPath(), "DSXXX",
                        {dynlib::Bind("DS_Init", f.DS_Init), dynlib::Bind("DS_Close", f.DS_Close),
                         dynlib::Bind("DS_GetParams", f.DS_GetParams),
                         dynlib::Bind("DS_SetParams", f.DS_SetParams),
                         dynlib::Bind("DS_DSDSetParamDefaults", f.DS_DSDSetParamDefaults),
                         dynlib::Bind("DS_DSDInit", f.DS_DSDInit),
                         dynlib::Bind("DS_DSDGetParams", f.DS_DSDGetParams),
                         dynlib::Bind("DS_DSDSetParams", f.DS_DSDSetParams),
                         dynlib::Bind("DS_DSDGetTiming", f.DS_DSDGetTiming),
                         dynlib::Bind("DS_DSDRead", f.DS_DSDRead)});
    }

    std::int16_t Open() {
        if (!Bind())
            return kProgrammerError;
        std::int32_t rc = f.DS_Init();
        if (rc == 0) {
            std::array<std::uint16_t, outside::dsxxx::kParamWords> params{};
            f.DS_GetParams(params.data());
            // Replaces everything just read; words after the fifth become 0. Word 0 is the side,
            // which is why Open has to select a wanted side other than 0 again.
            params = {0, 1300, 1300, 1300, 700};
            f.DS_SetParams(params.data());
            f.DS_DSDSetParamDefaults();
            rc = f.DS_DSDInit();
            std::array<std::uint16_t, outside::dsxxx::kDsdParamWords> timing{};
            f.DS_DSDGetParams(timing.data());
            // Unlike the block above, these words are read, changed in one place and written back,
            // so the others keep the library's values.
            timing[0] = 10000;
            f.DS_DSDSetParams(timing.data());
        }
        // `rc` is the result of DS_Init or, if that worked, of DS_DSDInit. The calls after it do
        // not change the outcome.
        last = Code(rc);
        if (rc != 0)
            return kProgrammerError;
        // The set-up above selected side 0.
        if (WantedSide() && *WantedSide() != 0)
            Side(*WantedSide());
        return kOk;
    }

    std::int16_t Close() {
        if (bound)
            f.DS_Close();
        return kOk;
    }

    std::int16_t Side(std::int16_t ear) {
        if (!bound)
            return kNoProgrammer;
        // Side and word 1 are changed within the current parameters, so the remaining words set at
        // open survive a change of ear.
        std::array<std::uint16_t, outside::dsxxx::kParamWords> params{};
        f.DS_GetParams(params.data());
        params[0] = static_cast<std::uint16_t>(ear);
        params[1] = 1300;
        const std::int32_t rc = f.DS_SetParams(params.data());
        last = Code(rc);
        return rc != 0 ? kNoProgrammer : kOk;
    }

    std::int16_t Exchange(int command, std::span<const std::uint8_t> frame, int bits,
                          std::span<std::uint8_t> reply) {
        if (!bound)
            return kNoInstrument;
        std::array<std::uint16_t, outside::dsxxx::kTimingWords> timing{};
        f.DS_DSDGetTiming(timing.data());
        const bool short_frame = command == kCmdConnected || command == kCmdMute;
        // The first 16 bits are counted apart from the rest: a short command has nothing more,
        // while the others have 64 further bits, giving 80 entries in `in` and the same total as
        // FrameBits.
        const int in_bits = short_frame ? 0 : 64;
        const std::vector<std::uint8_t> out = BitArray(frame, bits);
        std::vector<std::uint8_t> in(static_cast<std::size_t>(16 + in_bits), 0);
        std::uint16_t status = 0;
        const std::int32_t rc = f.DS_DSDRead(out.data(), 16, in.data(), in_bits, &status);
        last = Code(rc);
        // The raw code goes straight to the caller here, where the card's Exchange would return
        // kNoInstrument.
        if (rc != 0)
            return Code(rc);
        // For commands outside this list the bits that came in are not passed on: the reply is
        // zeroed and the result is kOk, so the caller sees ten zero bytes instead of old buffer
        // contents.
        const bool reads =
            short_frame || command == kCmdRead || command == kCmdDetect || command == kCmdGetStatus;
        if (reads)
            PackMsbFirst(in, reply);
        else
            std::fill(reply.begin(), reply.end(), 0);
        return kOk;
    }
};

// ---- Qellib ----

struct QellibBackend {
    dynlib::Library lib;
    // True from a successful Qellib_Init until Close. It guards the pointers below, which lead
    // into a library that Close unloads.
    bool loaded = false;
    struct {
        outside::qellib::InitFn Qellib_Init = nullptr;
        outside::qellib::CloseFn Qellib_Close = nullptr;
        outside::qellib::ReadWriteFn Qellib_ReadWrite = nullptr;
        outside::qellib::GetTimingFn Qellib_GetTiming = nullptr;
    } f;

    std::int16_t Open() {
        // Cleared first, so a failure at any later step leaves the back-end closed. An open that
        // follows another one runs Qellib_Init again.
        loaded = false;
        if (!LoadOutside(lib, QellibPath(), "Qellib"))
            return kProgrammerError;
        // A library that loads but lacks an entry point gives kNoProgrammer, whereas a file that
        // does not load gives kProgrammerError.
        if (!BindOutside(lib, {dynlib::Bind("Qellib_Init", f.Qellib_Init),
                               dynlib::Bind("Qellib_Close", f.Qellib_Close),
                               dynlib::Bind("Qellib_ReadWrite", f.Qellib_ReadWrite),
                               dynlib::Bind("Qellib_GetTiming", f.Qellib_GetTiming)}))
            return kNoProgrammer;
        if (f.Qellib_Init() != 0) {
            lib.Unload();
            return kProgrammerError;
        }
        loaded = true;
        return kOk;
    }

    std::int16_t Close() {
        if (loaded) {
            // Must come before Unload, since the function itself lives in the library. A second
            // Close finds `loaded` false and does nothing.
            f.Qellib_Close();
            loaded = false;
            lib.Unload();
        }
        return kOk;
    }

    std::int16_t Timing(std::int16_t ear) {
        // Without an open library this gives kNotRead, while Exchange gives kProgrammerError for
        // the same state.
        if (!loaded)
            return kNotRead;
        return f.Qellib_GetTiming(ear) == 0 ? kOk : kNoInstrument;
    }

    std::int16_t Exchange(std::int16_t ear, std::span<const std::uint8_t> frame, int bits,
                          std::span<std::uint8_t> reply) {
        if (!loaded)
            return kProgrammerError;
        std::vector<std::uint8_t> out(frame.begin(), frame.end());
        std::vector<std::uint8_t> in(reply.size(), 0);
        // The ear goes with each call, so this interface needs no side selected beforehand.
        const std::int32_t rc = f.Qellib_ReadWrite(ear, bits, out.data(), in.data());
        if (rc == 0)
            std::copy(in.begin(), in.end(), reply.begin());
        return Code(rc);
    }
};

// ---- three-wire link ----

std::int16_t LinkOpen() {
    // A 0 here means that the link is already up, so neither nl_init nor the two-second wait is
    // repeated.
    if (nl_is_initialized() == 0)
        return kOk;
    switch (nl_init(1)) {
    case 0:
        // A link that has just come up is given two seconds before it is reported as open; the
        // failing cases return at once.
        timing::sleep_for(timing::Milliseconds(2000));
        return kOk;
    case 256:
        return kNoNLDriver;
    case 257:
        return kNoProgrammer;
    case 258:
        return kNLInUse;
    default:
        return kProgrammerError;
    }
}

std::int16_t LinkExchange(std::int16_t ear, std::span<const std::uint8_t> frame, int bits,
                          std::span<std::uint8_t> reply) {
    std::vector<std::uint8_t> in(reply.size(), 0);
    // Ear 1 selects side 1 and any other value selects side 0.
    const std::int32_t rc = nl_readwrite(ear == 1 ? 1 : 0, bits, frame.data(), in.data(), nullptr);
    if (rc == 0)
        std::copy(in.begin(), in.end(), reply.begin());
    return Code(rc);
}

struct Backends {
    ZapryxBackend zapryx;
    McardBackend card;
    Cf2Backend cf2;
    QellibBackend qellib;
};

Backends& B() {
    // One set for the whole process, created at first use; the dispatch functions below all work
    // on it.
    static Backends b;
    return b;
}

} // namespace

// Forgets the wanted side and puts fresh back-ends in place of the old, with cleared codes and
// nothing bound. It does not run the back-ends' Close, so an interface that needs closing has to
// be closed before.
void ResetProcessState() {
    WantedSide().reset();
    B() = Backends{};
}

// The two short commands take 2 bytes on the link and the rest take 10.
int FrameBits(int command) {
    return command == kCmdConnected || command == kCmdMute ? 16 : 80;
}

BitOrder FrameBitOrder(std::int16_t type) {
    // The card and CF2 back-ends unpack and pack bits highest first, so their types have to stay
    // on the MsbFirst side.
    return type == kTypeNoahlink ? BitOrder::LsbFirst : BitOrder::MsbFirst;
}

std::string Mcard32Path() {
    return ReadPathSetting(kMcard32PathValue, OwnFolder() + "/libmcard32.so");
}

std::string DsxxxPath() {
    return ReadPathSetting(kDsxxxPathValue, OwnFolder() + "/libdsxxx.so");
}

std::string QellibPath() {
    return ReadPathSetting(kQellibPathValue, kDefaultQellibPath);
}

int FindCardComPort() {
    for (const char* id : kCardHardwareIds) {
        // The ids are tried in the order of their table. One without a device or a usable port
        // number passes the search on to the next, and -1 is returned when none is left.
        const std::vector<devices::PresentDevice> present = devices::Present(id);
        if (present.empty())
            continue;
        // Only the first device of the id is asked; its friendly name is read into a 100-byte
        // buffer.
        std::string name = present.front().friendly_name;
        name.resize(std::min<std::size_t>(name.size(), 99));
        // The first "COM" in the name counts. From "Card (COM5)" the text after it is "5)", which
        // reads as 5; a name where letters follow gives 0 and is passed over.
        const std::size_t at = name.find("COM");
        if (at == std::string::npos)
            continue;
        // Read as a decimal number the way the C library reads one; no number reads 0.
        const long port = std::strtol(name.c_str() + at + 3, nullptr, 10);
        // Checked as a long before the cast, so a number too large for the port argument is passed
        // over instead of being cut.
        if (port > 0 && port <= std::numeric_limits<std::int32_t>::max())
            return static_cast<int>(port);
    }
    return -1;
}

std::int16_t Open(std::int16_t type) {
    switch (type) {
    case kTypeZapryx:
        return B().zapryx.Open();
    case kTypeMicrocard:
        return B().card.Open();
    // Simulation opens and closes without touching anything, but it has no case in Exchange and
    // gets kNoProgrammer there.
    case kTypeSimulation:
        return kOk;
    case kTypeNoahlink:
        return LinkOpen();
    case kTypeCF2:
        return B().cf2.Open();
    case kTypeYandor:
        return B().qellib.Open();
    default:
        return kNoProgrammer;
    }
}

std::int16_t Close(std::int16_t type) {
    switch (type) {
    case kTypeZapryx:
        return B().zapryx.Close();
    case kTypeMicrocard:
        return B().card.Close();
    case kTypeSimulation:
        return kOk;
    case kTypeNoahlink:
        nl_close();
        return kOk;
    case kTypeCF2:
        return B().cf2.Close();
    case kTypeYandor:
        return B().qellib.Close();
    default:
        return kNoProgrammer;
    }
}

// Gives the detail behind a general result. Noahlink and simulation store no code and report 0;
// Qellib stores none either, so its answer depends on whether it is open.
std::int16_t LastError(std::int16_t type) {
    switch (type) {
    case kTypeZapryx:
        return B().zapryx.last;
    case kTypeMicrocard:
        return B().card.last;
    case kTypeCF2:
        return B().cf2.last;
    case kTypeYandor:
        return B().qellib.loaded ? kOk : kNotInitialized;
    default:
        return kOk;
    }
}

SideResult SelectSide(std::int16_t type, std::int16_t ear) {
    // Stored before the type is looked at, so a side chosen under one interface, or before any
    // open, is there for a later one.
    WantedSide() = ear;
    switch (type) {
    case kTypeZapryx:
        return {B().zapryx.Side(ear), true};
    case kTypeMicrocard:
        return {B().card.Side(ear), true};
    case kTypeCF2:
        return {B().cf2.Side(ear), true};
    default:
        // Noahlink and Yandor get the ear with each exchange, so there is nothing to send to them
        // here.
        return {};
    }
}

std::int16_t Exchange(std::int16_t type, std::int16_t ear, int command,
                      std::span<const std::uint8_t> frame, int bits,
                      std::span<std::uint8_t> reply) {
    // Rounded up to whole bytes: 16 bits need 2, 80 need 10 and 81 would need 11.
    const auto bytes = static_cast<std::size_t>((bits + 7) / 8);
    // The back-ends rely on this check: they read `bits` bits from the frame and fill the reply
    // without testing the sizes again.
    if (bits <= 0 || frame.size() < bytes || reply.size() < bytes)
        return kBadArgument;
    frame = frame.first(bytes);
    // Trimmed to the exact length because several back-ends size their receive buffer from it;
    // bytes past it in a longer caller buffer are left alone.
    reply = reply.first(bytes);
    switch (type) {
    case kTypeZapryx:
        // The ear is not passed to the box, the card or CF2. They talk to the side selected last,
        // so SelectSide has to come before the exchange.
        return B().zapryx.Exchange(frame, bits, reply);
    case kTypeMicrocard:
        return B().card.Exchange(frame, bits, reply);
    case kTypeNoahlink:
        return LinkExchange(ear, frame, bits, reply);
    case kTypeCF2:
        return B().cf2.Exchange(command, frame, bits, reply);
    case kTypeYandor:
        return B().qellib.Exchange(ear, frame, bits, reply);
    default:
        return kNoProgrammer;
    }
}

std::int16_t QellibTiming(std::int16_t ear) {
    return B().qellib.Timing(ear);
}

void SetDebugSink(DebugSink sink) {
    // An empty sink sends later messages to stderr again.
    Sink() = std::move(sink);
}

} // namespace sonnik::backends
