/* Qel_TargetCalc: gain targets for the Qel instruments from an audiogram
 * (libQel_TargetCalc.so).
 *
 * A flat C interface: every export returns a signed 16-bit result, tarOK or tarBadArgument;
 * none throws. The library keeps one stored audiogram per process (one caller thread). The
 * target record has the layout of Sonnik_Target, ready for Sonnik_AutoFit.
 *
 * Automation clients know the library by its type library's module `Qel_TargetCalc`, with the
 * functions set_aud (Set_Aud_Data), Calculate_Target and Set_Reserve_Gain, the two records
 * and the result enumeration (errorCode there; Qel_errorCode here, because Sonnik's header,
 * which callers include beside this one, declares its own errorCode).
 */
#ifndef QEL_TARGETCALC_QEL_TARGETCALC_H
#define QEL_TARGETCALC_QEL_TARGETCALC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QEL_TARGETCALC_API __attribute__((visibility("default")))

typedef enum Qel_errorCode { tarOK = 0, tarBadArgument = 1 } Qel_errorCode;

#define QEL_FREQUENCIES 11

#pragma pack(push, 1)

/* Hearing thresholds in dB HL at 125, 250, 500, 750, 1000, 1500, 2000, 3000, 4000, 6000 and
 * 8000 Hz, -20..120 (-20..-10: not measured), and the uncomfortable loudness level for
 * speech in dB, 0..130. */
typedef struct Qel_Audiogram {
    int16_t element[11];
    int16_t speechUCL;
} Qel_Audiogram;

/* Gain targets in dB at 50 and 80 dB input at the audiogram's frequencies, the output limit
 * and the reserve gain. */
typedef struct Qel_Target {
    float tar50[11];
    float tar80[11];
    int16_t MPO;
    int16_t ResGain;
} Qel_Target;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(Qel_Audiogram) == 24, "Qel_Audiogram is 24 bytes");
static_assert(sizeof(Qel_Target) == 92, "Qel_Target is 92 bytes");
#else
_Static_assert(sizeof(Qel_Audiogram) == 24, "Qel_Audiogram is 24 bytes");
_Static_assert(sizeof(Qel_Target) == 92, "Qel_Target is 92 bytes");
#endif

/* Validates and stores the audiogram; tarBadArgument (nothing stored) for a value out of
 * range or a null pointer. */
QEL_TARGETCALC_API int16_t Set_Aud_Data(const Qel_Audiogram* audiogram);

/* The targets of the stored audiogram (all zero before the first Set_Aud_Data);
 * tarBadArgument for a null pointer. */
QEL_TARGETCALC_API int16_t Calculate_Target(Qel_Target* target);

/* Accepted and not used: the reserve gain of the targets is always 10. */
QEL_TARGETCALC_API int16_t Set_Reserve_Gain(int16_t gain);

#ifdef __cplusplus
}
#endif

#endif
