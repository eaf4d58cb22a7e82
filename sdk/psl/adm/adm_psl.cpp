// TPelagonAdmModulePsl: the ADM module as command 47 and record 2, and its live commands.
#include "psl/adm/adm_psl.h"

#include <cmath>
#include <numbers>

#include "modules/adm/adm_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/feature_psl.h"

namespace marlix {
namespace {

// Builds the ADM module's command words and its stored record, and runs three live commands. The
// threshold is read from the module whenever words or a record are built, so nothing is cached
// here. A live command travels as an index: it is given when the command list is built and
// switched on when the command comes back for execution. Freeze and release send one short
// command, while the weighting read turns the instrument's answer into a polar pattern in the
// command's own list.
constexpr const char* kFreeze = "ADM_FREEZE";
constexpr const char* kReadWeighting = "ADM_READ_WEIGHTING";
constexpr const char* kRelease = "ADM_RELEASE";
// Degrees 0 to 360 with both ends included, so the last point repeats the direction of the first
// and the curve closes.
constexpr int kPatternAngles = 361;

class TPelagonAdmModulePsl final
    : public TDirectionalMicPsl<TPelagonAdmModulePsl, IPelagonAdmModulePsl, IQuentaADMModule> {
public:
    static constexpr const char* kProgId = PROGID_PelagonAdmModulePsl;
    static constexpr CLSID kClsid = CLSID_PelagonAdmModulePsl;
    static constexpr CLSID kParent = CLSID_QuentaADMModule;
    static constexpr LONG kClassCode = CC_ADM_PSL;
    static constexpr LONG kFirmwareId = PELAGON_FIRMID_ADM;
    static constexpr LONG kRecordId = PELAGON_RECORD_ADMMODULE;
    static constexpr LONG kCommand = gcADMConfig;
    // Must agree with the single value Record returns and with Unpack, which reads items[0].
    static constexpr LONG kRecordItems = 1;

    LONG getWord4_Threshold(IQuentaADMModule& m) {
        LONG threshold = 0;
        CheckHr(m.get_ADMOmniThresh(&threshold));
        return calculateKneepoint(threshold, 4096);
    }
    // A fixed word: unlike word 4 it takes nothing from the module.
    LONG getWord5_AdaptFilt() { return 522240; }
    LONG getWord6_MicMatching() { return getMicMatchLinearGain(); }

protected:
    // The position in the vector decides which word a value becomes, so the pushes must stay in
    // the order of the getters' numbers, 2 to 6.
    void AppendWords(IQuentaADMModule& m, std::vector<LONG>& words) override {
        words.push_back(getWord2_Omniscale());
        words.push_back(getWord3_BDIntFeedbackGain());
        words.push_back(getWord4_Threshold(m));
        words.push_back(getWord5_AdaptFilt());
        words.push_back(getWord6_MicMatching());
    }
    // Stores the threshold as the module holds it, not the kneepoint sent in word 4, so Unpack can
    // put it back without inverting a calculation.
    std::vector<LONG> Record(IQuentaADMModule& m) override {
        LONG threshold = 0;
        CheckHr(m.get_ADMOmniThresh(&threshold));
        return {threshold};
    }
    void Unpack(IQuentaADMModule& m, const std::vector<LONG>& items) override {
        CheckHr(m.put_ADMOmniThresh(items[0]));
    }

    ComPtr<ILiveControlModule> DoGetLiveControlCommands() override {
        ComPtr<ILiveControlModule> module = TDirectionalMicPsl::DoGetLiveControlCommands();
        // The last argument is the index that DoExecuteCommand switches on; 0, 1 and 2 here must
        // stay in step with its case labels.
        CheckHr(module->Add(NewCommand(CLSID_LiveControlItem, kFreeze, 0).get()));
        // Created as a doubles item because ReadWeighting asks the command for
        // ILiveControlDoublesItem and fills its list.
        CheckHr(module->Add(NewCommand(CLSID_LiveControlDoublesItem, kReadWeighting, 1).get()));
        CheckHr(module->Add(NewCommand(CLSID_LiveControlItem, kRelease, 2).get()));
        return module;
    }

    void DoExecuteCommand(ILiveControlItem** item) override {
        ILiveControlItem& command = CheckedCommand(item);
        // No case matches -1, so an index that was never filled in ends in the default branch.
        LONG index = -1;
        CheckHr(command.get_CommandIndex(&index));
        WithKeylock([&](IBaseCommSession& session, LONG ear) {
            LONG reply = 0;
            switch (index) {
            case 0:
                CheckHr(session.SendCommand(ear, lcADMFreeze, &reply));
                break;
            case 1:
                ReadWeighting(command, session, ear);
                break;
            case 2:
                CheckHr(session.SendCommand(ear, lcADMRelease, &reply));
                break;
            default:
                RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARAM);
            }
        });
    }

private:
    // The polar response of the current weighting w: |w + (1 - w) cos a| for each whole degree.
    void ReadWeighting(ILiveControlItem& command, IBaseCommSession& session, LONG ear) {
        ComPtr<ILiveControlDoublesItem> doubles = QueryAs<ILiveControlDoublesItem>(&command);
        if (!doubles)
            throw com::Error(E_UNEXPECTED, "Interface not supported", ILiveControl::iid);
        ComPtr<IDoubleList> data;
        CheckHr(doubles->get_Data(data.put()));
        // The list is checked before the instrument is asked, so no read is made when there is
        // nowhere to put the answer.
        if (!data)
            RaiseCOMErrorForThisPSL(OC_INVALID_PARAM_VALUE);
        const std::vector<LONG> reply = Read(session, ear, lcADMReadWeight);
        if (reply.empty())
            RaiseCOMErrorForThisPSL(OC_DSP_COMMUNICATIONS);
        // 524288 is 2^19 and stands for a weighting of 1: a reply of 262144 gives w = 0.5, and the
        // pattern is then 1 at 0 degrees, 0.5 at 90 and 0 at 180.
        double w = reply[0] / 524288.0;
        // A weighting above 1 is replaced by 0, which makes the pattern |cos a|; exactly 1 is kept
        // and gives a full circle.
        if (w > 1.0)
            w = 0;
        // Cleared after the reply has been checked, so a failed read leaves the earlier pattern in
        // the list.
        CheckHr(data->Clear());
        for (int a = 0; a < kPatternAngles; ++a)
            CheckHr(data->Add(std::fabs(w + (1 - w) * std::cos(a * std::numbers::pi / 180.0))));
    }
};

// Ties the class id to its factory, program id and type library; a new class needs its own entry
// here.
const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_PelagonAdmModulePsl,
                                    &TPelagonAdmModulePsl::CreateInstance,
                                    PROGID_PelagonAdmModulePsl, LIBID_MarlixPelagonAdmModulePsl),
    },
    {},
    nullptr,
    {{IPelagonAdmModulePsl::iid, "IPelagonAdmModulePsl"}},
    {LIBID_MarlixPelagonAdmModulePsl, "1.0", "MarlixPelagonAdmModulePsl"}};

} // namespace
} // namespace marlix

// Holds the same class id as the class table's entry.
static const CLSID kPslOrder[] = {CLSID_PelagonAdmModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
