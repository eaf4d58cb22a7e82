/* Sonnik: the device library of the Qel instruments (libSonnik.so).
 *
 * A flat C interface: every export returns a signed 16-bit result, 0 (jvOK) or a code of
 * errorCode, or, where an interface back-end failed, that back-end's own code passed on
 * unchanged (a programming-box driver code of 200 or more, a three-wire link code, ...).
 * A null record pointer gives jvBadArgument. No export throws.
 *
 * All state is process-wide and per ear; every export works on the ear selected last with
 * Sonnik_Set_RL_channel, on the interface type selected last with Sonnik_Set_interface_type.
 * The library is not reentrant: one caller thread.
 *
 * Records cross the border as pointers to the packed structures below.
 *
 * Automation clients know the library by its type library's module `Sonnik`; this header is
 * its form here. Its functions are these exports: initialize, close, read, connected, load,
 * lock, audio_on, detect, get_last_interface_error, get_params, set_params, get_config,
 * set_config, get_active_program, set_active_program, get_RL_channel, set_RL_channel,
 * get_interface_type, set_interface_type, get_FR_array, get_IntFR_array, set_mic_response,
 * set_mic_response_Int, set_rec_response, set_rec_response_Int, set_to_test (SetToTest),
 * autofit (AutoFit), set_PlatformID (Set_platform_id), mute, resetbootstatus
 * (ResetBootStatus), testtone (TestTone), get_EEPROMData (GetEEPROMData), SetValidationMode,
 * LoadVCTable and PlayTone, each Sonnik_ followed by the name as spelled in brackets or, where
 * none is given, by the name with its first letter upper-case (initialize is
 * Sonnik_Initialize, audio_on is Sonnik_Audio_on). The four callback setters are not in it.
 *
 * Setting: the factory-mode code that lets Sonnik_Set_config change the factory fields is
 * the DWORD value "FactoryModeCode" (low 16 bits, compared with the signed `test` field) of
 * HKLM\SOFTWARE\Vantrel\Sonnik in the registry store; without it the built-in default is used.
 */
#ifndef SONNIK_SONNIK_H
#define SONNIK_SONNIK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SONNIK_API __attribute__((visibility("default")))

/* Result codes of every export. jvCMFError is declared and never returned. */
typedef enum errorCode {
    jvOK = 0,
    jvNoProgrammer = 1,
    jvNoInstrument = 2,
    jvBadArgument = 3,
    jvNotInitialized = 4,
    jvNotRead = 5,
    jvChecksumError = 6,
    jvInvalidVersion = 7,
    jvProgrammerError = 8,
    jvCMFError = 9,
    jvWrongInstrument = 10,
    jvBootError = 11,
    jvNoNLDriver = 12,
    jvNLInUse = 13
} errorCode;

typedef enum interface_type {
    typeZapryx = 0,     /* serial programming box */
    typeMicrocard = 1,  /* PC card */
    typeSimulation = 2, /* no hardware */
    typeNoahlink = 3,   /* three-wire wireless link */
    typeCF2 = 4,        /* CF2 box */
    typeYandor = 5      /* outside interface reached through Qellib */
} interface_type;

typedef enum RL_channel { channelLeft = 0, channelRight = 1 } RL_channel;

/* Frame command codes (14 is unused). */
typedef enum jvCommand {
    cmdREAD = 0,
    cmdLOAD = 1,
    cmdLOCK = 2,
    cmdAUDIO_ON = 3,
    cmdDetect = 4,
    cmdCal = 5,
    cmdGetStatus = 6,
    cmdResetStatus = 7,
    cmdConnected = 8,
    cmdTestTone = 9,
    cmdGetEEPROMData = 10,
    cmdLoadVCTable = 11,
    cmdSetValidationMode = 12,
    cmdDoTone = 13,
    cmdMute = 15
} jvCommand;

/* Module constants: values of number_of_programs and program_switch_mode, and the pages of
 * Sonnik_Read and Sonnik_Load. */
enum {
    nbrprog1Program = 0,
    nbrprog2Program = 1,
    nbrprog3Program = 2,
    nbrprog4Program = 3,
    swmodeMomentary = 0,
    swmodeStatic = 1,
    readAll = -1,
    readManf = -2,
    loadAll = -1,
    loadUpdates = -2
};

/* Record version accepted by the Get/Set record exports. */
#define SONNIK_DLL_VERSION 1
#define SONNIK_PROGRAMS 5
#define SONNIK_POINTS 65
#define SONNIK_TARGET_POINTS 11

#pragma pack(push, 1)

/* Parameter steps per program 0..4; field k, program p lies at byte 10k + 2p. */
typedef struct Sonnik_Params {
    int16_t input_mux[5];
    int16_t preamp_gain[5];
    int16_t CA_ratio[5];
    int16_t CB_ratio[5];
    int16_t CC_ratio[5];
    int16_t CD_ratio[5];
    int16_t CA_threshold[5];
    int16_t CB_threshold[5];
    int16_t CC_threshold[5];
    int16_t CD_threshold[5];
    int16_t time_const[5];
    int16_t Noise_Reduction[5];
    int16_t BEQ1_gain[5];
    int16_t BEQ2_gain[5];
    int16_t BEQ3_gain[5];
    int16_t BEQ4_gain[5];
    int16_t BEQ5_gain[5];
    int16_t BEQ6_gain[5];
    int16_t BEQ7_gain[5];
    int16_t BEQ8_gain[5];
    int16_t BEQ9_gain[5];
    int16_t BEQ10_gain[5];
    int16_t BEQ11_gain[5];
    int16_t BEQ12_gain[5];
    int16_t matrix_gain[5];
    int16_t MPO_level[5];
    int16_t FBC_Enable[5];
} Sonnik_Params;

typedef struct Sonnik_Config {
    int16_t number_of_programs;
    int16_t program_switch_mode;
    int16_t VC_MAP;
    int16_t VC_Range;
    int16_t VC_pos;
    int16_t Dir_Spacing;
    int16_t Mic_Cal;
    int16_t Cal_Input;
    int16_t Power_On_Delay;
    int16_t Power_On_Level;
    int16_t MANF_ID;
    int16_t OutMode;
    int16_t Switch_Tone;
    int16_t Low_Batt_Warning;
    int16_t Tone_Frequency;
    int16_t Tone_Level;
    int16_t Auto_Tcoil;
    int16_t AlgVer_Major;
    int16_t AlgVer_Minor;
    int16_t reserved1;
    int16_t reserved2;
    int16_t reserved3;
    int16_t reserved4; /* image checksum after a pack or read */
    int16_t test;      /* one-shot: cleared after every Sonnik_Set_config */
    int32_t MANF_reserve_1;
    int32_t MANF_reserve_2;
    int32_t MANF_reserve_3;
    int32_t MANF_reserve_4;
    int32_t MANF_reserve_5;
    int32_t MANF_reserve_6;
    int32_t MANF_reserve_7;
    int32_t MANF_reserve_8;
    int32_t MANF_reserve_9;
    int32_t MANF_reserve_10;
} Sonnik_Config;

/* Manufacturing data as read from the instrument's manufacturer pages. */
typedef struct Sonnik_Detect_data {
    int16_t Platform_ID;
    int16_t AlgVer_Major;
    int16_t AlgVer_Minor;
    int16_t MANF_ID;
    int16_t reserved1;
    int16_t reserved2;
    int16_t reserved3;
    int16_t reserved4; /* manufacturer checksum as stored in the instrument */
    int32_t MANF_reserve_1;
    int32_t MANF_reserve_2;
    int32_t MANF_reserve_3;
    int32_t MANF_reserve_4;
    int32_t MANF_reserve_5;
    int32_t MANF_reserve_6;
    int32_t MANF_reserve_7;
    int32_t MANF_reserve_8;
    int32_t MANF_reserve_9;
    int32_t MANF_reserve_10;
} Sonnik_Detect_data;

/* Gain targets in dB at 50 and 80 dB input at 125, 250, 500, 750, 1000, 1500, 2000, 3000,
 * 4000, 6000 and 8000 Hz, an output limit and a reserve gain. */
typedef struct Sonnik_Target {
    float sng50[11];
    float sng80[11];
    int16_t MPO;
    int16_t ResGain;
} Sonnik_Target;

/* A response in dB at the model's 65 frequency points. */
typedef struct Sonnik_Response {
    float element[65];
} Sonnik_Response;

/* The same in tenths of a dB. */
typedef struct Sonnik_Response_Int {
    int16_t element[65];
} Sonnik_Response_Int;

/* A volume-control table. */
typedef struct Sonnik_VC_Array {
    int16_t element[32];
} Sonnik_VC_Array;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(Sonnik_Params) == 270, "Sonnik_Params is 270 bytes");
static_assert(sizeof(Sonnik_Config) == 88, "Sonnik_Config is 88 bytes");
static_assert(sizeof(Sonnik_Detect_data) == 56, "Sonnik_Detect_data is 56 bytes");
static_assert(sizeof(Sonnik_Target) == 92, "Sonnik_Target is 92 bytes");
static_assert(sizeof(Sonnik_Response) == 260, "Sonnik_Response is 260 bytes");
static_assert(sizeof(Sonnik_Response_Int) == 130, "Sonnik_Response_Int is 130 bytes");
static_assert(sizeof(Sonnik_VC_Array) == 64, "Sonnik_VC_Array is 64 bytes");
#else
_Static_assert(sizeof(Sonnik_Params) == 270, "Sonnik_Params is 270 bytes");
_Static_assert(sizeof(Sonnik_Config) == 88, "Sonnik_Config is 88 bytes");
_Static_assert(sizeof(Sonnik_Detect_data) == 56, "Sonnik_Detect_data is 56 bytes");
_Static_assert(sizeof(Sonnik_Target) == 92, "Sonnik_Target is 92 bytes");
_Static_assert(sizeof(Sonnik_Response) == 260, "Sonnik_Response is 260 bytes");
_Static_assert(sizeof(Sonnik_Response_Int) == 130, "Sonnik_Response_Int is 130 bytes");
_Static_assert(sizeof(Sonnik_VC_Array) == 64, "Sonnik_VC_Array is 64 bytes");
#endif

/* Field offsets as callers built against the records lay them out. */
#ifdef __cplusplus
#define SONNIK_LAYOUT(cond, text) static_assert(cond, text)
#else
#define SONNIK_LAYOUT(cond, text) _Static_assert(cond, text)
#endif
SONNIK_LAYOUT(offsetof(Sonnik_Params, preamp_gain) == 10 &&
                  offsetof(Sonnik_Params, time_const) == 100 &&
                  offsetof(Sonnik_Params, BEQ1_gain) == 120 &&
                  offsetof(Sonnik_Params, FBC_Enable) == 260,
              "Sonnik_Params: field k at 10k");
SONNIK_LAYOUT(offsetof(Sonnik_Config, MANF_ID) == 20 && offsetof(Sonnik_Config, test) == 46 &&
                  offsetof(Sonnik_Config, MANF_reserve_1) == 48 &&
                  offsetof(Sonnik_Config, MANF_reserve_10) == 84,
              "Sonnik_Config: 24 16-bit fields, then 10 32-bit ones");
SONNIK_LAYOUT(offsetof(Sonnik_Detect_data, MANF_ID) == 6 &&
                  offsetof(Sonnik_Detect_data, reserved4) == 14 &&
                  offsetof(Sonnik_Detect_data, MANF_reserve_1) == 16 &&
                  offsetof(Sonnik_Detect_data, MANF_reserve_10) == 52,
              "Sonnik_Detect_data: 8 16-bit fields, then 10 32-bit ones");
SONNIK_LAYOUT(offsetof(Sonnik_Target, sng80) == 44 && offsetof(Sonnik_Target, MPO) == 88 &&
                  offsetof(Sonnik_Target, ResGain) == 90,
              "Sonnik_Target: two float[11], then two 16-bit fields");
#undef SONNIK_LAYOUT

/* Callbacks of the three-wire link driver's events. */
typedef void (*Sonnik_SystemErrorCallback)(void);
typedef void (*Sonnik_BatteryStatusCallback)(int32_t, int32_t, int32_t);
typedef void (*Sonnik_PowerOffCallback)(int32_t);
typedef void (*Sonnik_ChannelErrorCallback)(void);

/* Opening and closing the interface. */
SONNIK_API int16_t Sonnik_Initialize(void);
SONNIK_API int16_t Sonnik_Close(void);
SONNIK_API int16_t Sonnik_Set_interface_type(int16_t type);
SONNIK_API int16_t Sonnik_Get_interface_type(int16_t* type);
SONNIK_API int16_t Sonnik_Set_RL_channel(int16_t channel);
SONNIK_API int16_t Sonnik_Get_RL_channel(int16_t* channel);
SONNIK_API int16_t Sonnik_Set_platform_id(int16_t ID);
SONNIK_API int16_t Sonnik_Get_last_interface_error(void);

/* The instrument. page: readAll, readManf (any other value reads all pages); loadAll,
 * loadUpdates or a program 0..4. */
SONNIK_API int16_t Sonnik_Detect(Sonnik_Detect_data* detect);
SONNIK_API int16_t Sonnik_Connected(void);
SONNIK_API int16_t Sonnik_Read(int16_t page);
SONNIK_API int16_t Sonnik_Load(int16_t page);
SONNIK_API int16_t Sonnik_Lock(void);
SONNIK_API int16_t Sonnik_Mute(void);
SONNIK_API int16_t Sonnik_Audio_on(void);
SONNIK_API int16_t Sonnik_ResetBootStatus(void);
SONNIK_API int16_t Sonnik_TestTone(int16_t numBeeps);
SONNIK_API int16_t Sonnik_GetEEPROMData(void);
SONNIK_API int16_t Sonnik_SetValidationMode(int16_t Mode);
SONNIK_API int16_t Sonnik_LoadVCTable(const Sonnik_VC_Array* VCTable);
SONNIK_API int16_t Sonnik_PlayTone(int16_t Freq, int16_t Level, int16_t Duration);

/* The current ear's records. dllversion must be SONNIK_DLL_VERSION. */
SONNIK_API int16_t Sonnik_Get_params(int16_t dllversion, Sonnik_Params* params);
SONNIK_API int16_t Sonnik_Set_params(int16_t dllversion, const Sonnik_Params* params);
SONNIK_API int16_t Sonnik_Get_config(int16_t dllversion, Sonnik_Config* config);
SONNIK_API int16_t Sonnik_Set_config(int16_t dllversion, const Sonnik_Config* config);
SONNIK_API int16_t Sonnik_Get_active_program(int16_t* program);
SONNIK_API int16_t Sonnik_Set_active_program(int16_t program);
SONNIK_API int16_t Sonnik_SetToTest(int16_t Datversion, int16_t ManID);

/* The acoustic model. */
SONNIK_API int16_t Sonnik_Set_mic_response(const Sonnik_Response* response);
SONNIK_API int16_t Sonnik_Set_rec_response(const Sonnik_Response* response);
SONNIK_API int16_t Sonnik_Set_mic_response_Int(const Sonnik_Response_Int* response);
SONNIK_API int16_t Sonnik_Set_rec_response_Int(const Sonnik_Response_Int* response);
SONNIK_API int16_t Sonnik_Get_FR_array(int16_t input_level, Sonnik_Response* response);
SONNIK_API int16_t Sonnik_Get_IntFR_array(int16_t input_level, Sonnik_Response_Int* response);
SONNIK_API int16_t Sonnik_AutoFit(int16_t Datversion, int16_t ManID,
                                  const Sonnik_Target* target_params);

/* The three-wire link driver's event callbacks (null clears). */
SONNIK_API int16_t SetSystemErrorCallback(Sonnik_SystemErrorCallback callback);
SONNIK_API int16_t SetBatteryStatusCallback(Sonnik_BatteryStatusCallback callback);
SONNIK_API int16_t SetPowerOffCallback(Sonnik_PowerOffCallback callback);
SONNIK_API int16_t SetChannelErrorCallback(Sonnik_ChannelErrorCallback callback);

#ifdef __cplusplus
}
#endif

#endif
