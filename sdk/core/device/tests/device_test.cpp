// The device against a HAL double that records every call: connect, activate, mute, write,
// read, keylock and raw protocol data reach the HAL in order, each after this device's ear
// was selected; every misuse fails with its own code and text.
#include <gtest/gtest.h>

#include <functional>
#include <tuple>

#include "device_fixture.h"

using namespace devicetest;
using marlix::SameObject;

namespace {

using Calls = std::vector<std::string>;

// Fails compares the code and the text together, so a test using these constants notices a change
// in either one.
const Failure kNoHal(0x80025708u, "HAL not assigned.");
const Failure kNotConnected(0x80025721u, "Device not connected.");
const Failure kProfileIndex(0x80025C02u, "Index out of range.");

// What one live-profile submission of the test PSLs sends with the default settings, each
// protocol call preceded by the device selecting its ear.
Calls LiveSubmission(LONG ear) {
    // Tests edit this list by position. Entry 0 is the first ear selection, so an insertion at 1
    // lands just before "Submit 530"; the last entry is the amplification data, whose first number
    // is the module's value. Changing the order here means changing those tests too.
    const std::string e = "SetEar " + std::to_string(ear);
    return {e, "Submit 530 [1]",   e, "Submit 531 [0]",       e, "Submit 540 [0 0]",
            e, "Submit 541 [0 0]", e, "Submit 520 [1000 80]", e, "Submit 510 [0 0 0 0 0]"};
}

Calls Concat(std::initializer_list<Calls> parts) {
    Calls out;
    for (const Calls& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

class Device : public DeviceOnHal {
protected:
    // The mark is set after connecting, so Since starts with what the test does next. The connect
    // calls themselves remain in hal->calls from index 0.
    void Connect() {
        ASSERT_EQ(device->put_HAL(hal.get()), S_OK);
        ASSERT_EQ(device->Connect(), S_OK) << com::TakeErrorDescription();
        mark = hal->calls.size();
    }
    // The HAL calls since the last mark, and a new mark.
    Calls Since() {
        // Reading also moves the mark, so each call is returned once. Tests use a bare Since() to
        // drop the calls of their preparation.
        Calls c = hal->CallsFrom(mark);
        mark = hal->calls.size();
        return c;
    }
    // Asks the device for its own state and not the HAL double, which keeps no active flag.
    bool Active() {
        return Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return device->get_IsActive(b); }) ==
               VARIANT_TRUE;
    }
    static LONG CountOf(IBaseList* l) {
        return Read<LONG>([&](LONG* v) { return l->get_Count(v); });
    }

    size_t mark = 0;
};

// All getters succeed before a HAL is assigned. The lists and the live profile exist already and
// are empty, while calibration and HAL come back as null pointers with S_OK.
TEST_F(Device, StartsOnTheRightEarInactiveAndEmpty) {
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return device->get_Ear(v); }), 1);
    EXPECT_FALSE(Active());
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return device->get_NumChannels(v); }), 0);
    ComPtr<IModuleList> modules;
    ComPtr<IProfileList> profiles;
    ComPtr<ICalibration> cal;
    ComPtr<IBaseHAL> noHal;
    ASSERT_EQ(device->get_DeviceModules(modules.put()), S_OK);
    ASSERT_EQ(device->get_Profiles(profiles.put()), S_OK);
    ASSERT_EQ(device->get_Calibration(cal.put()), S_OK);
    ASSERT_EQ(device->get_HAL(noHal.put()), S_OK);
    EXPECT_EQ(CountOf(modules.get()), 0);
    EXPECT_EQ(CountOf(profiles.get()), 0);
    EXPECT_EQ(CountOf(Live().get()), 0);
    EXPECT_FALSE(cal);
    EXPECT_FALSE(noHal);
}

// Each entry is called on a device that never had a HAL. Write(0) and Read(0) are part of it
// although no profile exists yet: the missing HAL is reported, not the index.
TEST_F(Device, EveryOperationThatNeedsTheHalFailsWithoutOne) {
    const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
        {"Connect", [&] { return device->Connect(); }},
        {"IsConnected",
         [&] {
             VARIANT_BOOL b;
             return device->IsConnected(&b);
         }},
        {"Activate", [&] { return device->Activate(); }},
        {"Mute", [&] { return device->Mute(); }},
        {"IsActive", [&] { return device->put_IsActive(VARIANT_TRUE); }},
        {"Submit", [&] { return device->SubmitProtocolData(47, Ints({1}).get()); }},
        {"Acquire", [&] { return device->AcquireProtocolData(47, Ints({}).get()); }},
        {"Write", [&] { return device->Write(0, VARIANT_FALSE); }},
        {"Read", [&] { return device->Read(0); }},
        {"Keylock get",
         [&] {
             VARIANT_BOOL b;
             return device->get_Keylock(&b);
         }},
        {"Keylock put", [&] { return device->put_Keylock(VARIANT_FALSE); }},
    };
    for (const auto& [name, call] : calls)
        EXPECT_EQ(Fails(call()), kNoHal) << name;
    // The ear is kept without a HAL to tell.
    EXPECT_EQ(device->put_Ear(0), S_OK);
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return device->get_Ear(v); }), 0);
}

TEST_F(Device, ConnectBuildsDeviceModulesCalibrationLiveProfileAndFourProfiles) {
    Connect();
    // Compared from the very first call, which shows that assigning the HAL sends nothing and that
    // one ear selection covers the whole connect.
    EXPECT_EQ(hal->calls, (Calls{"SetEar 1", "Connect", "GetCompatibleGuids", "NumChannels"}));
    EXPECT_EQ(Read<LONG>([&](LONG* v) { return device->get_NumChannels(v); }), 4);

    ComPtr<IModuleList> modules;
    ASSERT_EQ(device->get_DeviceModules(modules.put()), S_OK);
    ASSERT_EQ(CountOf(modules.get()), 1);
    ComPtr<IBaseModule> beep = Find(modules.get(), CLSID_BeepTestModule);
    ASSERT_TRUE(beep);
    ComPtr<ICalibration> cal;
    ASSERT_EQ(device->get_Calibration(cal.put()), S_OK);
    ASSERT_TRUE(cal);
    // Both modules must have a PSL that leads back to this device, because that is the way their
    // protocol data reaches the HAL. The cast gives the braced list a single element type.
    for (IBaseModule* m : {beep.get(), static_cast<IBaseModule*>(cal.get())}) {
        ComPtr<IBasePSL> psl;
        ComPtr<IDevice> dev;
        ASSERT_EQ(m->get_PSL(psl.put()), S_OK);
        ASSERT_TRUE(psl);
        ASSERT_EQ(psl->get_Device(dev.put()), S_OK);
        EXPECT_TRUE(SameObject(dev.get(), device.get()));
    }

    // This counts the modules inside the live profile, as the check in the loop does for each
    // stored one. The count of the profile list below is a different number that also happens to
    // be 4.
    EXPECT_EQ(CountOf(Live().get()), 4);
    ComPtr<IProfileList> profiles;
    ASSERT_EQ(device->get_Profiles(profiles.put()), S_OK);
    ASSERT_EQ(CountOf(profiles.get()), 4);
    for (LONG i = 0; i < 4; ++i) {
        ComPtr<IProfile> p = Stored(i);
        EXPECT_EQ(CountOf(p.get()), 4);
        EXPECT_TRUE(Amp(p.get()));
        EXPECT_FALSE(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return p->get_Enabled(b); }));
    }
}

TEST_F(Device, ConnectAgainRebuildsFromScratch) {
    Connect();
    // The old modules are held across the second connect so that their state can still be examined
    // after the device dropped them.
    ComPtr<IBaseModule> oldAmp = Amp(Live().get());
    ComPtr<IModuleList> modules;
    ASSERT_EQ(device->get_DeviceModules(modules.put()), S_OK);
    ComPtr<IBaseModule> oldBeep = Find(modules.get(), CLSID_BeepTestModule);

    // The second set of ids has neither the beep test nor the calibration. Anything of the two
    // still present afterwards would be a leftover of the first connect.
    hal->guids = ProfilePsls();
    ASSERT_EQ(device->Connect(), S_OK) << com::TakeErrorDescription();
    // The list was fetched before the second connect and now reads 0, so the device empties the
    // same list object and callers holding it see the change.
    EXPECT_EQ(CountOf(modules.get()), 0);
    ComPtr<ICalibration> cal;
    ASSERT_EQ(device->get_Calibration(cal.put()), S_OK);
    EXPECT_FALSE(cal);
    EXPECT_FALSE(SameObject(Amp(Live().get()).get(), oldAmp.get()));
    ComPtr<IProfileList> profiles;
    ASSERT_EQ(device->get_Profiles(profiles.put()), S_OK);
    EXPECT_EQ(CountOf(profiles.get()), 4);
    // What the device let go of no longer holds a PSL.
    for (IBaseModule* m : {oldAmp.get(), oldBeep.get()}) {
        ComPtr<IBasePSL> psl;
        ASSERT_EQ(m->get_PSL(psl.put()), S_OK);
        EXPECT_FALSE(psl);
    }
}

TEST_F(Device, ConnectPassesOnTheErrorsOfTheHalAndOfCreation) {
    ASSERT_EQ(device->put_HAL(hal.get()), S_OK);
    hal->failures["Connect"] = {static_cast<HRESULT>(0x800203EBu), "The box does not answer."};
    EXPECT_EQ(Fails(device->Connect()), Failure(0x800203EBu, "The box does not answer."));
    // Cleared between the steps because "Connect" comes first in the sequence and its failure
    // would hide the one set for "GetCompatibleGuids".
    hal->failures.clear();
    hal->failures["GetCompatibleGuids"] = {static_cast<HRESULT>(0x80025315u),
                                           "The HAL is not compatible with the DSP Framework."};
    EXPECT_EQ(Fails(device->Connect()),
              Failure(0x80025315u, "The HAL is not compatible with the DSP Framework."));
    hal->failures.clear();

    // A class id nobody registered.
    hal->guids = {CLSID_DevAmpPsl, MakeGuid("{00000000-1111-2222-3333-444444444444}")};
    EXPECT_EQ(device->Connect(), REGDB_E_CLASSNOTREG);
    // Only the code was compared above, so any error text still pending is removed before the next
    // step compares both.
    com::ClearErrorInfo();
    // No configuration among the PSLs: the profiles cannot be built.
    hal->guids = {CLSID_DevAmpPsl, CLSID_DevFrontMicPsl};
    EXPECT_EQ(Fails(device->Connect()), Failure(0x80025B0Bu, "ProfileConfig not assigned."));
}

TEST_F(Device, ActivateQueuesTheLiveProfileThenActivates) {
    Connect();
    ASSERT_EQ(device->Activate(), S_OK) << com::TakeErrorDescription();
    // Queue mode goes on before the first data. No "QueueMode 0" follows because the HAL's own
    // Activate ends the queue, and "Activate" needs no ear selection of its own since the last
    // submission already made it.
    EXPECT_EQ(
        Since(),
        Concat({{"SetEar 1", "IsConnected", "QueueMode 1"}, LiveSubmission(1), {"Activate"}}));
    EXPECT_TRUE(Active());

    // Already active: the first data submitted mutes it at once, then all goes as before.
    ASSERT_EQ(device->Activate(), S_OK) << com::TakeErrorDescription();
    // The expected start becomes "SetEar 1", "IsConnected", "Mute", "Submit 530 [1]". Only the
    // first submission mutes: after that the device is inactive and the other five pass straight
    // through, until the final Activate makes it active again.
    Calls second = LiveSubmission(1);
    second.insert(second.begin() + 1, {"IsConnected", "Mute"});
    EXPECT_EQ(Since(), Concat({{"SetEar 1", "IsConnected", "QueueMode 1"}, second, {"Activate"}}));
    EXPECT_TRUE(Active());
}

TEST_F(Device, ActivateFailsOnADeviceThatIsNotConnected) {
    Connect();
    hal->connected = false;
    EXPECT_EQ(Fails(device->Activate()), kNotConnected);
    // The connection is checked before queue mode is touched, so this failure leaves nothing to
    // undo.
    EXPECT_EQ(Since(), (Calls{"SetEar 1", "IsConnected"}));
    EXPECT_FALSE(Active());
}

TEST_F(Device, AFailedSubmissionSwitchesTheQueueOffAndKeepsTheDriverText) {
    Connect();
    hal->failures["Submit"] = {static_cast<HRESULT>(0x800203F8u), "Communication time-out."};
    EXPECT_EQ(Fails(device->Activate()), Failure(0x800203F8u, "Communication time-out."));
    // The first failing submission ends the sequence, so 531 and the rest are never sent. The
    // queue is still switched off, and that extra call must not replace the driver's text, which
    // is what the Failure above checks.
    EXPECT_EQ(Since(), (Calls{"SetEar 1", "IsConnected", "QueueMode 1", "SetEar 1",
                              "Submit 530 [1]", "QueueMode 0"}));
    EXPECT_FALSE(Active());
    EXPECT_FALSE(hal->queueMode);

    // The profile has to be enabled for Write to submit anything. A disabled one is only cleared,
    // would never reach the failing "Submit", and the write would succeed.
    ASSERT_EQ(Stored(0)->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(Fails(device->Write(0, VARIANT_FALSE)),
              Failure(0x800203F8u, "Communication time-out."));
    EXPECT_FALSE(hal->queueMode);
}

TEST_F(Device, MuteReachesTheHalOnlyWhenActive) {
    Connect();
    ASSERT_EQ(device->Mute(), S_OK);
    // Muting an inactive device succeeds after selecting the ear, without even asking for the
    // connection.
    EXPECT_EQ(Since(), (Calls{"SetEar 1"}));

    ASSERT_EQ(device->put_IsActive(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(Active());
    Since();
    hal->connected = false;
    EXPECT_EQ(Fails(device->Mute()), kNotConnected);
    // A mute that failed leaves the device active, because the instrument may still be running and
    // a later mute has to try again.
    EXPECT_TRUE(Active());
    hal->connected = true;
    Since();
    ASSERT_EQ(device->put_IsActive(VARIANT_FALSE), S_OK);
    EXPECT_EQ(Since(), (Calls{"SetEar 1", "IsConnected", "Mute"}));
    EXPECT_FALSE(Active());
    // Setting the state it already has does nothing.
    ASSERT_EQ(device->put_IsActive(VARIANT_FALSE), S_OK);
    // An unchanged state returns before the ear is selected, so the expected list is empty, unlike
    // Mute on an inactive device.
    EXPECT_EQ(Since(), Calls{});
}

TEST_F(Device, ProtocolDataMutesAnActiveDeviceFirst) {
    Connect();
    ASSERT_EQ(device->Activate(), S_OK);
    Since();
    ASSERT_EQ(device->SubmitProtocolData(47, Ints({1, 2}).get()), S_OK);
    // The mute sits between the ear selection and the data, so the instrument is silent before its
    // settings change. One ear selection serves both.
    EXPECT_EQ(Since(), (Calls{"SetEar 1", "IsConnected", "Mute", "Submit 47 [1 2]"}));
    EXPECT_FALSE(Active());

    // The submission above has already made the device inactive, so this part shows only the plain
    // path of a read: the ear, the request, and the zeros in the caller's list replaced by the
    // reply.
    hal->replies = {{62, {9, 8}}};
    auto data = Ints({0, 0});
    ASSERT_EQ(device->AcquireProtocolData(62, data.get()), S_OK);
    EXPECT_EQ(Since(), (Calls{"SetEar 1", "Acquire 62"}));
    EXPECT_EQ(Values(data.get()), (std::vector<LONG>{9, 8}));
}

TEST_F(Device, WriteSendsAnEnabledProfileAndItsTable) {
    Connect();
    ComPtr<IProfile> p = Stored(2);
    ASSERT_EQ(p->put_Enabled(VARIANT_TRUE), S_OK);
    // The 3 marks stored profile 2 apart from the default settings. It must turn up first in
    // "Submit 510" and again as the sixth number of the table, which proves that this profile was
    // sent and not the live one.
    SetValue(Amp(p.get()).get(), 3);
    ASSERT_EQ(device->Write(2, VARIANT_TRUE), S_OK) << com::TakeErrorDescription();
    Calls submission = LiveSubmission(1);
    submission.back() = "Submit 510 [3 0 0 0 0]";
    // Amplification, configuration and the front microphone (the enabled default input).
    const std::string table = "WriteProfileTable [32769 260 1793 772 64256 3 1000 80 0 0 0 0 0 "
                              "0 0 0]";
    // The table has to arrive before the closing "Write 2 1 0", where 1 is the automatic flag
    // passed in and 0 means the profile is not cleared. That Write also ends queue mode, so no
    // "QueueMode 0" is expected.
    EXPECT_EQ(
        Since(),
        Concat({{"SetEar 1", "IsConnected", "QueueMode 1"}, submission, {table, "Write 2 1 0"}}));
}

TEST_F(Device, WriteOfADisabledProfileOnlyClearsIt) {
    Connect();
    ASSERT_EQ(device->Write(1, VARIANT_FALSE), S_OK);
    // Profiles start disabled after a connect, so index 1 needs no preparation. Neither queue mode
    // nor a table is involved, just a Write with its clear flag set.
    EXPECT_EQ(Since(), (Calls{"SetEar 1", "IsConnected", "Write 1 0 1"}));
}

TEST_F(Device, WriteAndReadRefuseAProfileTheDeviceDoesNotHave) {
    Connect();
    // Four profiles make 0 to 3 valid, so -1 and 4 are the nearest values outside on each side.
    // Two indices with two calls each give the four pairs of checks expected below.
    for (LONG index : {-1, 4}) {
        EXPECT_EQ(Fails(device->Write(index, VARIANT_FALSE)), kProfileIndex);
        EXPECT_EQ(Fails(device->Read(index)), kProfileIndex);
    }
    // Nothing went to the instrument for them: each call only selected the ear and checked
    // the connection.
    const Calls checks{"SetEar 1", "IsConnected"};
    EXPECT_EQ(Since(), Concat({checks, checks, checks, checks}));

    hal->connected = false;
    EXPECT_EQ(Fails(device->Write(0, VARIANT_FALSE)), kNotConnected);
    EXPECT_EQ(Fails(device->Read(0)), kNotConnected);
}

TEST_F(Device, ReadLoadsTheTableIntoTheProfileAndEnablesIt) {
    Connect();
    ComPtr<IProfile> source = Stored(0);
    SetValue(Amp(source.get()).get(), 21);
    SetEnabled(Find(source.get(), CLSID_RearMicInputModule).get(), true);
    ComPtr<IIntegerList> records;
    ASSERT_EQ(source->get_Records(records.put()), S_OK);
    // The table comes from a real profile's records, so the test does not depend on their layout.
    // The source is profile 0 and the target profile 2, whose own values differ, so the 21 can
    // only have come through the read.
    hal->profileTable = Values(records.get());

    ComPtr<IProfile> target = Stored(2);
    ASSERT_EQ(device->Read(2), S_OK) << com::TakeErrorDescription();
    // The HAL first reads the profile by its index and only then hands over the table;
    // ReadProfileTable takes no index of its own.
    EXPECT_EQ(Since(), (Calls{"SetEar 1", "IsConnected", "Read 2", "ReadProfileTable"}));
    EXPECT_TRUE(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return target->get_Enabled(b); }));
    EXPECT_EQ(ValueOf(Amp(target.get()).get()), 21);
    // The front microphone is the input enabled by default, so finding the rear one on and the
    // front one off shows that the selection was replaced and not merely added to.
    EXPECT_TRUE(IsEnabled(Find(target.get(), CLSID_RearMicInputModule).get()));
    EXPECT_FALSE(IsEnabled(Find(target.get(), CLSID_FrontMicInputModule).get()));

    // A table the profile refuses fails the read and leaves the profile disabled.
    ASSERT_EQ(Stored(3)->put_Enabled(VARIANT_FALSE), S_OK);
    hal->profileTable = {0x8002, 0xFB00};
    EXPECT_EQ(Fails(device->Read(3)), Failure(0x80025B26u, "Invalid ProfileTable."));
    EXPECT_FALSE(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return Stored(3)->get_Enabled(b); }));
}

TEST_F(Device, KeylockGoesToTheHal) {
    Connect();
    ASSERT_EQ(device->put_Keylock(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(Read<VARIANT_BOOL>([&](VARIANT_BOOL* b) { return device->get_Keylock(b); }));
    // The device does not ask IsConnected for the keylock. A missing connection is reported by the
    // HAL, with the same text as the device's own error but a different code, which the last check
    // tells apart.
    EXPECT_EQ(Since(), (Calls{"SetEar 1", "Keylock 0", "SetEar 1", "Keylock?"}));
    hal->failures["Keylock"] = {static_cast<HRESULT>(0x80028B21u), "Device not connected."};
    EXPECT_EQ(Fails(device->put_Keylock(VARIANT_TRUE)),
              Failure(0x80028B21u, "Device not connected."));
}

TEST_F(Device, TwoDevicesOnOneHalEachSelectTheirEar) {
    Connect();
    auto left = New<IDevice>(PROGID_Device);
    ASSERT_EQ(left->put_HAL(hal.get()), S_OK);
    ASSERT_EQ(left->put_Ear(0), S_OK);
    // Once a HAL is assigned, a new ear is passed on at once. The list has no entry for put_HAL,
    // which left made just before.
    EXPECT_EQ(Since(), (Calls{"SetEar 0"}));
    ASSERT_EQ(left->Connect(), S_OK);
    Since();

    // Each call of either device selects its own ear first, and only its own, so the HAL
    // never works on the other ear's instrument in between.
    IDevice* right = device.get();
    // The steps alternate between the devices, so from the second one on the HAL still stands on
    // the other ear when a step begins. Both are activated first because a mute on an inactive
    // device would log nothing beyond its ear selection.
    const std::vector<std::tuple<const char*, IDevice*, std::function<HRESULT(IDevice*)>>> steps = {
        {"left Activate", left.get(), [](IDevice* d) { return d->Activate(); }},
        {"right Activate", right, [](IDevice* d) { return d->Activate(); }},
        {"left Keylock", left.get(), [](IDevice* d) { return d->put_Keylock(VARIANT_TRUE); }},
        {"right Mute", right, [](IDevice* d) { return d->Mute(); }},
        {"left Submit", left.get(),
         [&](IDevice* d) { return d->SubmitProtocolData(47, Ints({1}).get()); }},
        {"right Write", right, [](IDevice* d) { return d->Write(0, VARIANT_FALSE); }},
        {"left Write", left.get(), [](IDevice* d) { return d->Write(1, VARIANT_FALSE); }},
        {"right IsConnected", right,
         [](IDevice* d) {
             VARIANT_BOOL b;
             return d->IsConnected(&b);
         }},
    };
    for (const auto& [name, target, call] : steps) {
        IDevice* d = target; // clang 14 lambdas cannot capture a structured binding
        const std::string own =
            "SetEar " + std::to_string(Read<LONG>([&](LONG* v) { return d->get_Ear(v); }));
        ASSERT_EQ(call(d), S_OK) << name << ": " << com::TakeErrorDescription();
        const Calls calls = Since();
        ASSERT_FALSE(calls.empty()) << name;
        EXPECT_EQ(calls.front(), own) << name;
        for (const std::string& c : calls) {
            // rfind with position 0 matches only at the start, so this picks the ear selections.
            // Each of them within a step must name the calling device's ear, not just the first.
            if (c.rfind("SetEar ", 0) == 0) {
                EXPECT_EQ(c, own) << name;
            }
        }
        // More than one entry means the step went on to real work on the HAL after choosing the
        // ear.
        EXPECT_GT(calls.size(), 1u) << name;
    }
    // The last step belongs to the right device, so the HAL is left on ear 1.
    EXPECT_EQ(hal->ear, 1);
}

TEST_F(Device, CalibrationIsReadThroughTheDevice) {
    Connect();
    hal->replies = {{kCmdReadCal, {4, 5, 6}}};
    ComPtr<ICalibration> cal;
    ASSERT_EQ(device->get_Calibration(cal.put()), S_OK);
    ASSERT_EQ(cal->AcquireData(), S_OK) << com::TakeErrorDescription();
    ComPtr<IIntegerList> block;
    ASSERT_EQ(cal->Find(1, block.put()), S_OK);
    EXPECT_EQ(Values(block.get()), (std::vector<LONG>{4, 5, 6}));
    // Reading the block makes one request through the device, which puts its ear selection in
    // front. Find adds no call, so it answers from the data already acquired.
    EXPECT_EQ(Since(), (Calls{"SetEar 1", "Acquire 550"}));
}

TEST_F(Device, AProfileKeptAfterTheDeviceWentNoLongerReachesIt) {
    Connect();
    ComPtr<IProfile> kept = Live();
    ComPtr<IBaseModule> keptModule = Find(kept.get(), CLSID_DevGroupBModule);
    // Releases the fixture's pointer while a profile and a module are still held. Neither keeps
    // the device alive, so the profile reports a missing device instead of reaching the HAL, which
    // still exists.
    device = nullptr;
    EXPECT_EQ(Fails(kept->SubmitData()), Failure(0x80025706u, "Device not assigned."));
    // The module stays usable as a holder of settings.
    SetValue(keptModule.get(), 2);
    EXPECT_EQ(ValueOf(keptModule.get()), 2);
}

} // namespace
