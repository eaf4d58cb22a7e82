/*
 * Fills one table of std::function entries with the Sonnik library's exports, so that code holding
 * the table can call the library without naming its functions.
 */
#include "sonnik_functions.h"

namespace corvane {

const SonnikFunctions& LinkedSonnik() {
    // The lambda runs once, on the first call; later calls return the same object, so the
    // reference stays good until static destruction.
    static const SonnikFunctions table = [] {
        SonnikFunctions f;
        f.Initialize = Sonnik_Initialize;
        f.Close = Sonnik_Close;
        f.SetInterfaceType = Sonnik_Set_interface_type;
        f.SetRLChannel = Sonnik_Set_RL_channel;
        f.SetPlatformId = Sonnik_Set_platform_id;
        f.Detect = Sonnik_Detect;
        f.Read = Sonnik_Read;
        f.Load = Sonnik_Load;
        f.GetParams = Sonnik_Get_params;
        f.SetParams = Sonnik_Set_params;
        f.GetConfig = Sonnik_Get_config;
        f.SetConfig = Sonnik_Set_config;
        f.SetActiveProgram = Sonnik_Set_active_program;
        f.Mute = Sonnik_Mute;
        f.AudioOn = Sonnik_Audio_on;
        f.SetMicResponse = Sonnik_Set_mic_response;
        f.SetRecResponse = Sonnik_Set_rec_response;
        f.GetFRArray = Sonnik_Get_FR_array;
        f.AutoFit = Sonnik_AutoFit;
        return f;
    }();
    return table;
}

} // namespace corvane
