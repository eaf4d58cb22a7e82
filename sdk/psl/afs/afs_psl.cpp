// TPelagonAfsModulePsl: the AFS module as command 159 and record 12, and its live command.
#include "psl/afs/afs_psl.h"

#include "modules/afs/afs_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/feature_psl.h"

namespace marlix {
namespace {

// Converts the AFS module's frequency limits and time into bins and block counts for the command
// words, using the device's sample rate and channel count, and passes the mode through. The stored
// record keeps the module's own units instead, so it does not depend on the device. One live
// command asks the instrument for its suppression state, reads the answer block by block into the
// command's integer list and trims that list to the channel count.
constexpr const char* kReadSuppression = "AFS_READ_SUPPRESSION_STATE";
// Values of one block of the read-back.
constexpr LONG kBlockValues = 12;
// Distance between the read commands of neighbouring blocks: the third block is read with
// lcReadBlock1 + 1024.
constexpr LONG kBlockStep = 512;

class TPelagonAfsModulePsl final
    : public TPelagonFeaturePsl<TPelagonModuleControlBaseProfilePsl, TPelagonAfsModulePsl,
                                IPelagonAfsModulePsl, IQuentaAFSModule> {
    using A = IQuentaAFSModule;

public:
    static constexpr const char* kProgId = PROGID_PelagonAfsModulePsl;
    static constexpr CLSID kClsid = CLSID_PelagonAfsModulePsl;
    static constexpr CLSID kParent = CLSID_QuentaAFSModule;
    static constexpr LONG kClassCode = CC_AFS_PSL;
    static constexpr LONG kFirmwareId = PELAGON_FIRMID_AFS;
    static constexpr LONG kRecordId = PELAGON_RECORD_AFSMODULE;
    static constexpr LONG kCommand = gcAFSConfig;
    // Four settings fit in three items because Record packs the time and the mode into the first.
    static constexpr LONG kRecordItems = 3;

    // The width of one frequency bin, Hz.
    double BinWidth() { return getSampleRateHz() / (2.0 * NumChannels()); }
    // At 16000 Hz and 16 channels a bin is 16000 / 32 = 500 Hz wide, so a low limit of 2000 Hz
    // gives bin 4.
    LONG getWord2_FirstBin(A& m) {
        return StandardRound(ReadLong(m, &A::get_LowFreq) / BinWidth());
    }
    // The difference is rounded once, not taken between two rounded bins. With 500 Hz bins, limits
    // of 1200 and 2800 Hz give 1600 / 500 = 3.2, so 3 bins, where rounding each limit first would
    // give 6 - 2 = 4.
    LONG getWord3_NumberBins(A& m) {
        return StandardRound((ReadLong(m, &A::get_HighFreq) - ReadLong(m, &A::get_LowFreq)) /
                             BinWidth());
    }
    // A time of 2 at 16000 Hz and 16 channels gives 2 * 16000 / 16 = 2000. The cast makes the
    // whole expression floating point, so the product cannot overflow a LONG and the fraction
    // survives until the rounding.
    LONG getWord4_SuppressTime(A& m) {
        return StandardRound(ReadLong(m, &A::get_Time) * static_cast<double>(getSampleRateHz()) /
                             NumChannels());
    }
    LONG getWord5_NotchDepth(A& m) { return ReadLong(m, &A::get_ModeSelect); }

protected:
    // The pushes follow the getters' word numbers, 2 to 5; changing the order would send a value
    // as another word.
    void AppendWords(A& m, std::vector<LONG>& words) override {
        words.push_back(getWord2_FirstBin(m));
        words.push_back(getWord3_NumberBins(m));
        words.push_back(getWord4_SuppressTime(m));
        words.push_back(getWord5_NotchDepth(m));
    }
    // The time takes the low byte of the first item and the mode the high byte: time 5 and mode 2
    // give 5 + 2 * 256 = 517. The masks keep one field from spilling into the other, so only the
    // low eight bits of each are stored.
    std::vector<LONG> Record(A& m) override {
        return {(ReadLong(m, &A::get_Time) & 0xFF) + (ReadLong(m, &A::get_ModeSelect) & 0xFF) * 256,
                ReadLong(m, &A::get_LowFreq), ReadLong(m, &A::get_HighFreq)};
    }
    // Undoes Record and must change together with it: a first item of 517 splits back into time 5
    // and mode 2.
    void Unpack(A& m, const std::vector<LONG>& items) override {
        CheckHr(m.put_Time(DecompressLowByte(items[0], false)));
        CheckHr(m.put_ModeSelect(DecompressHighByte(items[0], false)));
        CheckHr(m.put_LowFreq(items[1]));
        CheckHr(m.put_HighFreq(items[2]));
    }

    ComPtr<ILiveControlModule> DoGetLiveControlCommands() override {
        ComPtr<ILiveControlModule> module = TPelagonFeaturePsl::DoGetLiveControlCommands();
        // Index 0 is the one value DoExecuteCommand accepts.
        CheckHr(module->Add(NewCommand(CLSID_LiveControlIntegersItem, kReadSuppression, 0).get()));
        return module;
    }

    // The suppression state of every channel: the blocks of twelve the instrument answers,
    // cut to one value per channel.
    void DoExecuteCommand(ILiveControlItem** item) override {
        ILiveControlItem& command = CheckedCommand(item);
        LONG index = -1;
        CheckHr(command.get_CommandIndex(&index));
        WithKeylock([&](IBaseCommSession& session, LONG ear) {
            if (index != 0)
                RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARAM);
            ComPtr<ILiveControlIntegersItem> integers = QueryAs<ILiveControlIntegersItem>(&command);
            if (!integers)
                throw com::Error(E_UNEXPECTED, "Interface not supported", ILiveControl::iid);
            ComPtr<IIntegerList> data;
            CheckHr(integers->get_Data(data.put()));
            if (!data)
                RaiseCOMErrorForThisPSL(OC_INVALID_PARAM_VALUE);
            const LONG n = NumChannels();
            // Rounds up so that a part block is still read: 16 channels give 27 / 12 = 2 blocks,
            // 12 channels give 1.
            const LONG blocks = (n + kBlockValues - 1) / kBlockValues;
            LONG reply = 0;
            // The request must come before the block reads, which fetch its answer.
            CheckHr(session.SendCommand(ear, lcAFSReadSuppState, &reply));
            // The loop below appends, so values of an earlier run have to go first.
            CheckHr(data->Clear());
            for (LONG t = 0; t < blocks; ++t)
                for (LONG v : Read(session, ear, lcReadBlock1 + kBlockStep * t))
                    CheckHr(data->Add(v));
            LONG count = 0;
            CheckHr(data->get_Count(&count));
            // Whole blocks bring more values than channels: two blocks hold 24, and for 16
            // channels indexes 23 down to 16 are removed. Working from the end leaves the wanted
            // values in place; a list that is already short enough is left alone.
            for (; count > n; --count) {
                LONG removed = 0;
                CheckHr(data->Remove(count - 1, &removed));
            }
        });
    }
};

// The library id and name spell AFS in capitals, unlike the class and program ids; keep each
// spelling as declared in the header.
const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_PelagonAfsModulePsl,
                                    &TPelagonAfsModulePsl::CreateInstance,
                                    PROGID_PelagonAfsModulePsl, LIBID_MarlixPelagonAFSModulePsl),
    },
    {},
    nullptr,
    {{IPelagonAfsModulePsl::iid, "IPelagonAfsModulePsl"}},
    {LIBID_MarlixPelagonAFSModulePsl, "1.0", "MarlixPelagonAFSModulePsl"}};

} // namespace
} // namespace marlix

// Holds the same class id as the class table's entry.
static const CLSID kPslOrder[] = {CLSID_PelagonAfsModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
