// The flat exports. Each works on the current ear and interface type; none throws.
//
// A caller's packed record may lie at any address, while the library's field tables and
// array references assume natural alignment, so an export takes an aligned copy of a record
// before it looks into it.
#include "Sonnik/sonnik.h"

#include "Sonnik/engine.h"
#include "Sonnik/image.h"
#include "Sonnik/settings.h"
#include "Sonnik/state.h"
#include "Sonnik/validation.h"
#include "model/model.h"
#include "triline/triline.h"

#include <cmath>
#include <cstring>
#include <exception>

using namespace sonnik;

namespace {

// Nothing may escape a flat export; an unexpected failure reads as a programmer fault.
template <typename F>
int16_t guarded(F&& body) noexcept {
    // The body must return exactly int16_t on every path, since a lambda with several returns
    // needs one deduced type. That is why the enum results are cast inside the lambdas but not in
    // the plain functions.
    try {
        return body();
    } catch (...) {
        return jvProgrammerError;
    }
}

// The test is an ordering, not an equality, so states numbered above kInitialised pass too. Only
// the current ear is looked at.
bool initialised() {
    return current_ear().state >= kInitialised;
}

// Opening or closing the interface concerns both ears, so both change state together, whichever
// one is current.
void set_both_states(int16_t state) {
    for (EarState& ear : library().ears) {
        ear.state = state;
    }
}

bool finite(const float (&values)[SONNIK_POINTS]) {
    for (const float v : values) {
        if (!std::isfinite(v)) {
            return false;
        }
    }
    return true;
}

// Checks the whole copy before writing, so one NaN or infinity refuses the response and leaves the
// stored curve as it was.
int16_t set_response(float (&into)[SONNIK_POINTS], const Sonnik_Response* response) {
    if (response == nullptr) {
        return jvBadArgument;
    }
    alignas(4) const Sonnik_Response copy = *response;
    if (!finite(copy.element)) {
        return jvBadArgument;
    }
    std::memcpy(into, copy.element, sizeof(into));
    return 0;
}

// The integer form is in tenths: 125 becomes 12.5. A 16-bit integer is always finite, so no
// further check is needed, and the elements are read one at a time by value, so no aligned copy is
// made.
int16_t set_response(float (&into)[SONNIK_POINTS], const Sonnik_Response_Int* response) {
    if (response == nullptr) {
        return jvBadArgument;
    }
    for (int k = 0; k < SONNIK_POINTS; ++k) {
        into[k] = static_cast<float>(response->element[k]) / 10.0f;
    }
    return 0;
}

// Computes the current ear's active program into library().result, a buffer shared by both ears
// and also handed to the fit. Callers must copy it out before the next model call.
int16_t model_response(int16_t input_level) {
    EarState& ear = current_ear();
    return sonnik_model::calc_response(ear.params, ear.config, ear.active_program, ear.model,
                                       input_level, library().result);
}

} // namespace

int16_t Sonnik_Initialize(void) {
    return guarded([] {
        // The defaults are loaded before the interface is opened and stay loaded if opening fails;
        // in that case both ears are marked as not initialised.
        load_defaults();
        const int16_t result = backend().open(library().interface_type);
        set_both_states(result == 0 ? kInitialised : kNotInitialised);
        return result;
    });
}

int16_t Sonnik_Close(void) {
    return guarded([] {
        const int16_t result = backend().close(library().interface_type);
        // Both ears leave the initialised state whatever the backend answered, so a new
        // Sonnik_Initialize is needed before reads, loads and locks.
        set_both_states(kNotInitialised);
        return result;
    });
}

int16_t Sonnik_Set_interface_type(int16_t type) {
    return guarded([type] {
        // The close has to come while interface_type still names the old backend. Setting the type
        // already in use leaves the session open. A different type closes it even when the range
        // check below then refuses that type, and after a successful change the caller has to
        // initialise again.
        if (type != library().interface_type) {
            Sonnik_Close();
        }
        if (type < typeZapryx || type > typeYandor) {
            return static_cast<int16_t>(jvBadArgument);
        }
        library().interface_type = type;
        return static_cast<int16_t>(jvOK);
    });
}

int16_t Sonnik_Get_interface_type(int16_t* type) {
    if (type == nullptr) {
        return jvBadArgument;
    }
    *type = library().interface_type;
    return jvOK;
}

int16_t Sonnik_Set_RL_channel(int16_t channel) {
    return guarded([channel] {
        if (channel != channelLeft && channel != channelRight) {
            return static_cast<int16_t>(jvBadArgument);
        }
        Library& lib = library();
        // The ear changes for a valid channel even when no interface is open. From here on, the
        // exports that use current_ear() work on this side's own state, parameters and responses.
        lib.ear = channel;
        bool sets_current_ear = false;
        backend().select_side(lib.interface_type, channel, sets_current_ear);
        if (sets_current_ear) {
            lib.ear = channel;
        }
        return static_cast<int16_t>(jvOK);
    });
}

int16_t Sonnik_Get_RL_channel(int16_t* channel) {
    if (channel == nullptr) {
        return jvBadArgument;
    }
    *channel = library().ear;
    return jvOK;
}

// Only the current platform can be chosen by hand. The value is kept per ear and goes with its
// commands, and Sonnik_Detect replaces it with the platform the instrument reports.
int16_t Sonnik_Set_platform_id(int16_t ID) {
    if (ID != kPlatformCurrent) {
        return jvBadArgument;
    }
    current_ear().platform_id = ID;
    return jvOK;
}

int16_t Sonnik_Get_last_interface_error(void) {
    return guarded([] { return backend().last_error(library().interface_type); });
}

int16_t Sonnik_Detect(Sonnik_Detect_data* detect) {
    if (detect == nullptr) {
        return jvBadArgument;
    }
    return guarded([detect] {
        EarState& ear = current_ear();
        const int16_t connected = run_command(cmdConnected, 0, ear.platform_id);
        switch (connected) {
        // A zero answer ends the detection with success and leaves the caller's record untouched.
        case 0:
            return static_cast<int16_t>(jvOK);
        case 400: {
            // The read has already copied the manufacturer data into the configuration.
            const int16_t result = read_manufacturer_data();
            if (result == 0) {
                // Later commands for this ear are addressed to the platform just reported, so this
                // must be stored before the caller goes on.
                ear.platform_id = ear.detect.Platform_ID;
                *detect = ear.detect;
                return static_cast<int16_t>(jvOK);
            }
            if (result == jvNoInstrument) {
                // No valid manufacturer reply: an instrument stuck in its boot loader says so
                // in its status.
                const int16_t status = run_command(cmdGetStatus, 0, ear.platform_id);
                return static_cast<int16_t>(status == jvBootError ? jvBootError : jvNoInstrument);
            }
            return result;
        }
        case 100:
        case 200:
        case 300: {
            // The answers 100, 200 and 300 map to platforms 1, 5 and 6. ear.platform_id is not
            // changed here, and the record is handed out whatever the older detection returns.
            const int platform = connected == 100 ? 1 : connected == 200 ? 5 : 6;
            const int16_t result = detect_older_platform(platform);
            *detect = ear.detect;
            return result;
        }
        // Other answers are passed on as the result, and the caller receives the ear's detect
        // record as it stands.
        default:
            *detect = ear.detect;
            return connected;
        }
    });
}

// Uses the same answers as Sonnik_Detect but reads no data and stores nothing. An older platform
// counts as the wrong instrument, and anything else, zero included, is returned unchanged.
int16_t Sonnik_Connected(void) {
    return guarded([] {
        const int16_t result = run_command(cmdConnected, 0, current_ear().platform_id);
        if (result == 400) {
            return static_cast<int16_t>(jvOK);
        }
        if (result == 100 || result == 200 || result == 300) {
            return static_cast<int16_t>(jvWrongInstrument);
        }
        return result;
    });
}

int16_t Sonnik_Read(int16_t page) {
    return guarded([page] {
        if (!initialised()) {
            return static_cast<int16_t>(jvNotInitialized);
        }
        // The simulation has no instrument to read, so the ear's records and its state stay as
        // they are.
        if (library().interface_type == typeSimulation) {
            return static_cast<int16_t>(jvOK);
        }
        // A read of the manufacturer data alone does not move the ear to kRead. Any other page
        // value reads the whole instrument.
        if (page == readManf) {
            return read_manufacturer_data();
        }
        const int16_t result = read_instrument();
        if (result == 0) {
            current_ear().state = kRead;
        }
        return result;
    });
}

int16_t Sonnik_Load(int16_t page) {
    return guarded([page] {
        if (!initialised()) {
            return static_cast<int16_t>(jvNotInitialized);
        }
        EarState& ear = current_ear();
        // The image is packed from the ear on every call, before the command goes out, so that
        // changes made since the last load are sent. The shadow follows only after success, so
        // after a failed load it still describes the last successful one.
        pack_eeprom_image(ear);
        const int16_t result = run_command(cmdLOAD, page, ear.platform_id);
        if (result == 0) {
            // A program load sends only that program's pages; the shadow must not claim the
            // others, or an update load would never send their changes.
            if (page >= 0 && page < SONNIK_PROGRAMS) {
                copy_to_shadow(ear, program_pages(page));
            } else {
                copy_to_shadow(ear);
            }
        }
        return result;
    });
}

int16_t Sonnik_Lock(void) {
    return guarded([] {
        if (!initialised()) {
            return static_cast<int16_t>(jvNotInitialized);
        }
        EarState& ear = current_ear();
        // Locking packs the image again instead of relying on an earlier Sonnik_Load, and it
        // leaves the shadow alone.
        pack_eeprom_image(ear);
        return run_command(cmdLOCK, 0, ear.platform_id);
    });
}

// Unlike Sonnik_Audio_on, muting does not ask for an initialised ear; the command's own result
// tells the caller whether it worked.
int16_t Sonnik_Mute(void) {
    return guarded([] { return run_command(cmdMute, 0, current_ear().platform_id); });
}

int16_t Sonnik_Audio_on(void) {
    return guarded([] {
        if (!initialised()) {
            return static_cast<int16_t>(jvNotInitialized);
        }
        return run_command(cmdAUDIO_ON, 0, current_ear().platform_id);
    });
}

int16_t Sonnik_ResetBootStatus(void) {
    return guarded([] { return run_command(cmdResetStatus, 0, current_ear().platform_id); });
}

// The number of beeps is passed on as the command's argument without a range check here.
int16_t Sonnik_TestTone(int16_t numBeeps) {
    return guarded(
        [numBeeps] { return run_command(cmdTestTone, numBeeps, current_ear().platform_id); });
}

int16_t Sonnik_GetEEPROMData(void) {
    return guarded([] { return run_command(cmdGetEEPROMData, 0, current_ear().platform_id); });
}

int16_t Sonnik_SetValidationMode(int16_t Mode) {
    if (Mode != 0 && Mode != 1) {
        return jvBadArgument;
    }
    return guarded(
        [Mode] { return run_command(cmdSetValidationMode, Mode, current_ear().platform_id); });
}

int16_t Sonnik_LoadVCTable(const Sonnik_VC_Array* VCTable) {
    if (VCTable == nullptr) {
        return jvBadArgument;
    }
    return guarded([VCTable] {
        // send_vc_table works on the array itself, so it gets the aligned copy, which lives until
        // the call returns.
        alignas(4) const Sonnik_VC_Array table = *VCTable;
        return send_vc_table(table.element);
    });
}

int16_t Sonnik_PlayTone(int16_t Freq, int16_t Level, int16_t Duration) {
    // Freq is an index from 0 to 7 and Level a step from 0 to 10. Duration may be zero and has no
    // upper limit here but that of its type.
    if (Freq < 0 || Freq > 7 || Level < 0 || Level > 10 || Duration < 0) {
        return jvBadArgument;
    }
    return guarded([=] { return send_tone(Freq, Level, Duration); });
}

int16_t Sonnik_Get_params(int16_t dllversion, Sonnik_Params* params) {
    // The version is checked before the pointer, so a caller built for another version gets
    // jvInvalidVersion even with a null record. The other parameter and configuration exports keep
    // the same order.
    if (dllversion != SONNIK_DLL_VERSION) {
        return jvInvalidVersion;
    }
    if (params == nullptr) {
        return jvBadArgument;
    }
    *params = current_ear().params;
    return jvOK;
}

int16_t Sonnik_Set_params(int16_t dllversion, const Sonnik_Params* params) {
    if (dllversion != SONNIK_DLL_VERSION) {
        return jvInvalidVersion;
    }
    if (params == nullptr) {
        return jvBadArgument;
    }
    alignas(4) const Sonnik_Params copy = *params;
    // Validation runs on the copy and before the assignment, so a refused record changes nothing.
    // Success only stores the parameters; Sonnik_Load is what sends them.
    if (validate_params(copy) != 0) {
        return jvBadArgument;
    }
    current_ear().params = copy;
    return jvOK;
}

int16_t Sonnik_Get_config(int16_t dllversion, Sonnik_Config* config) {
    if (dllversion != SONNIK_DLL_VERSION) {
        return jvInvalidVersion;
    }
    if (config == nullptr) {
        return jvBadArgument;
    }
    *config = current_ear().config;
    return jvOK;
}

int16_t Sonnik_Set_config(int16_t dllversion, const Sonnik_Config* config) {
    if (dllversion != SONNIK_DLL_VERSION) {
        return jvInvalidVersion;
    }
    if (config == nullptr) {
        return jvBadArgument;
    }
    alignas(4) const Sonnik_Config copy = *config;
    if (validate_config(copy) != 0) {
        return jvBadArgument;
    }
    return guarded([&copy] {
        // The code is fetched before the stored record is touched, so an exception here leaves the
        // configuration unchanged.
        const int16_t code = factory_mode_code();
        Sonnik_Config& stored = current_ear().config;
        const Sonnik_Config before = stored;
        stored = copy;
        // Without the matching code the six calibration and reserved fields get their earlier
        // values back, while the rest of the record is taken. The caller still receives jvOK and
        // can tell the difference only by reading the configuration again.
        if (copy.test != code) {
            stored.Dir_Spacing = before.Dir_Spacing;
            stored.Mic_Cal = before.Mic_Cal;
            stored.Cal_Input = before.Cal_Input;
            stored.reserved1 = before.reserved1;
            stored.reserved2 = before.reserved2;
            stored.reserved3 = before.reserved3;
        }
        // The code is cleared after use, so Sonnik_Get_config does not hand it out and a record
        // read and written back does not carry it.
        stored.test = 0;
        return static_cast<int16_t>(jvOK);
    });
}

int16_t Sonnik_Get_active_program(int16_t* program) {
    if (program == nullptr) {
        return jvBadArgument;
    }
    *program = current_ear().active_program;
    return jvOK;
}

int16_t Sonnik_Set_active_program(int16_t program) {
    if (program < 0 || program >= SONNIK_PROGRAMS) {
        return jvBadArgument;
    }
    current_ear().active_program = program;
    // The choice is stored first and does not depend on the audio command. Before initialisation
    // Sonnik_Audio_on returns jvNotInitialized, yet the program is selected and the result is
    // jvOK.
    Sonnik_Audio_on();
    return jvOK;
}

int16_t Sonnik_SetToTest(int16_t /*Datversion*/, int16_t /*ManID*/) {
    // Replaces settings in the current ear's parameters only; nothing is sent to the instrument
    // until a load. Neither argument has an effect.
    set_programs(current_ear().params, {.input_mux = 1,
                                        .preamp_gain = 1,
                                        .ratio = 0,
                                        .threshold = 1,
                                        .time_const = 0,
                                        .noise_reduction = 0,
                                        .band_gain = 17,
                                        .matrix_gain = 12,
                                        .mpo_level = 1,
                                        .fbc_enable = 0});
    return jvOK;
}

int16_t Sonnik_Set_mic_response(const Sonnik_Response* response) {
    return set_response(current_ear().model.mic, response);
}

int16_t Sonnik_Set_rec_response(const Sonnik_Response* response) {
    return set_response(current_ear().model.rec, response);
}

// Writes the same stored curve as the float form, so whichever of the two was called last counts.
int16_t Sonnik_Set_mic_response_Int(const Sonnik_Response_Int* response) {
    return set_response(current_ear().model.mic, response);
}

int16_t Sonnik_Set_rec_response_Int(const Sonnik_Response_Int* response) {
    return set_response(current_ear().model.rec, response);
}

int16_t Sonnik_Get_FR_array(int16_t input_level, Sonnik_Response* response) {
    if (response == nullptr) {
        return jvBadArgument;
    }
    return guarded([=] {
        const int16_t result = model_response(input_level);
        // The caller's record is written only on success; after a failure it keeps its old
        // contents.
        if (result == 0) {
            *response = library().result;
        }
        return result;
    });
}

int16_t Sonnik_Get_IntFR_array(int16_t input_level, Sonnik_Response_Int* response) {
    if (response == nullptr) {
        return jvBadArgument;
    }
    return guarded([=] {
        const int16_t result = model_response(input_level);
        if (result != 0) {
            return result;
        }
        // The conversion can fail as a whole, so it goes into a local record first and the caller
        // never sees a partly converted curve. A curve that does not convert gives jvBadArgument,
        // though the model itself succeeded.
        Sonnik_Response_Int tenths{};
        if (!sonnik_model::to_tenths(library().result, tenths)) {
            return static_cast<int16_t>(jvBadArgument);
        }
        *response = tenths;
        return static_cast<int16_t>(jvOK);
    });
}

int16_t Sonnik_AutoFit(int16_t /*Datversion*/, int16_t /*ManID*/,
                       const Sonnik_Target* target_params) {
    if (target_params == nullptr) {
        return jvBadArgument;
    }
    return guarded([target_params] {
        EarState& ear = current_ear();
        // The assignment gives the model an aligned copy of the caller's record. The target stays
        // stored with the ear even when the fit then returns an error.
        ear.target = *target_params;
        // The fit's own outcome is not reported; only a target or record the model cannot
        // work with is.
        return sonnik_model::auto_fit(ear.params, ear.config, ear.active_program, ear.model,
                                      ear.target, library().result);
    });
}

int16_t SetSystemErrorCallback(Sonnik_SystemErrorCallback callback) {
    // The old callback is cleared first, and the new one counts as registered only if the second
    // call returns the same pointer. A null callback makes both calls clear it, which leaves none
    // set.
    nl_setSystemErrorCallback(nullptr);
    return nl_setSystemErrorCallback(callback) == callback ? jvOK : jvProgrammerError;
}

int16_t SetBatteryStatusCallback(Sonnik_BatteryStatusCallback callback) {
    nl_setBatteryStatusCallback(nullptr);
    return nl_setBatteryStatusCallback(callback) == callback ? jvOK : jvProgrammerError;
}

int16_t SetPowerOffCallback(Sonnik_PowerOffCallback callback) {
    nl_setPowerOffCallback(nullptr);
    return nl_setPowerOffCallback(callback) == callback ? jvOK : jvProgrammerError;
}

// Like the other three callback setters, this needs no initialised ear and does not depend on
// which ear is current, so it can be called before Sonnik_Initialize.
int16_t SetChannelErrorCallback(Sonnik_ChannelErrorCallback callback) {
    nl_setChannelErrorCallback(nullptr);
    return nl_setChannelErrorCallback(callback) == callback ? jvOK : jvProgrammerError;
}
