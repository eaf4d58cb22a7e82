// The session in memory and its row in `clientdata_`: reset, load, save and start sessions of
// the current patient (the current `newclient_` row) on the program's data module.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace corvane {

class Tdm;

// Empties the session in memory: record all zero, both audiograms missing, no devices.
void ResetSession();
// Every air and bone threshold of the side, in the record and the working copy, := -666.
void ResetAudiogram(int side);
// Reads the record of the current session row; false (and both audiograms missing) when the
// row holds no record. withSerials also takes the serial numbers, clears the row's MRFlag and
// keeps the record as the last saved state.
bool LoadSession(bool withSerials);
// Writes the record into the current session row and saves the patient files.
void SaveSession();
// Starts a session row for the current patient unless one was started since the patient was
// loaded (a row with MRFlag set); with ask, message 3 asks first and No starts none.
void StartNewSession(bool ask);
void KeepLastSaved();
bool SideSelectionUnchanged(int side);
bool SideHasDeviceData(int side);
// Whole months from the date of birth (day count) to today; 0 when the date is 0.
std::int32_t AgeInMonths(double dateOfBirth);
std::int32_t AgeInMonths(double dateOfBirth, double today);
// Names of the side's model, technology and circuit joined by " - ", up to the first code 0
// or empty name; the index of `tsitem_` is kept.
std::string SideProductText(int side);
// A date and time as the captions show it: the date in ShortDateFormat, then the time
// "HH:MM:SS" unless it is midnight.
std::string SessionDateCaption(double sessionDate);

// Called when the main window's caption must be rebuilt (StartNewSession); may be empty.
extern std::function<void()> UpdateMainCaption;

} // namespace corvane
