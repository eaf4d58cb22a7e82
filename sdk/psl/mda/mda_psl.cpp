// TPelagonMDAModulePsl: the MDA block written and read whole, in 16-bit words.
#include "psl/mda/mda_psl.h"

#include <vector>

#include "hal/base/base_hal.h"
#include "hal/pelagon/pelagon_protocol.h"
#include "modules/mda/mda_module.h"
#include "psl/framework/base_psl.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/common_functions.h"

namespace marlix {
namespace {

// Used on submit alone, to round the list up to whole pages; an acquire asks for the exact number
// of words.
constexpr LONG kPageWords = 16;

// The parent module owns the data and nothing is cached here: each transfer fetches the words from
// fParent again, and an acquire hands it a newly built list.
class TPelagonMDAModulePsl final
    : public TBasePSL<TPelagonMDAModulePsl, IPelagonMDAModulePsl, IMDAHelper> {
    using Base = TBasePSL<TPelagonMDAModulePsl, IPelagonMDAModulePsl, IMDAHelper>;

public:
    static constexpr const char* kProgId = PROGID_PelagonMDAModulePsl;
    LONG GetClassCode() override { return CC_MDA_MODULE; }

    // IMDAHelper
    HRESULT GetMDAByteLength(LONG* out) override {
        return Get(out, [&] { return MDAByteLength(); });
    }

    // The framework's version record of the MDA subtype decides; none is the shorter block.
    LONG MDAByteLength() {
        // The block length depends on the firmware behind the device, so without a device the
        // question is an error and not answered with a default.
        if (!fDevice)
            RaiseCOMError(CC_MDA_MODULE, OC_MISSING_DEVICE);
        ComPtr<IBaseHAL> hal;
        CheckHr(fDevice->get_HAL(hal.put()));
        ComPtr<IBaseHalHelper> helper = QueryAs<IBaseHalHelper>(hal.get());
        if (!helper)
            return PELAGON_MDA_BYTES;
        // The structure is both question and answer: the two ids go in and Revision is read after
        // the call.
        TFirmwareConfig framework;
        framework.ModuleId = PELAGON_FIRMID_FRAMEWORK;
        framework.SubtypeID = PSL_SUBTYPE_MDA;
        VARIANT_BOOL found = VARIANT_FALSE;
        CheckHr(helper->LocateModuleVersionInfo(&framework, &found));
        // The threshold is inclusive, so revision 259 gives 192 bytes and 260 gives 256; found is
        // tested first because Revision counts only for a located record.
        return IsTrue(found) && framework.Revision >= PELAGON_MDA_LONG_REVISION
                   ? PELAGON_MDA_LONG_BYTES
                   : PELAGON_MDA_BYTES;
    }

protected:
    GUID DoGetGuid() override { return CLSID_PelagonMDAModulePsl; }
    GUID DoGetParentGuid() override { return CLSID_MDAModule; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FRAMEWORK; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_MDA; }

    // Only a module of the MDA class; an empty one has no class id to compare.
    void Set_Parent(IBaseModule* value) override {
        GUID g{};
        // Null is refused too, so this setter cannot clear the parent. The base is reached only
        // after the check, which leaves an earlier parent in place on refusal.
        if (!value || FAILED(value->GetGuid(&g)) || g != DoGetParentGuid())
            RaiseCOMError(CC_MDA_MODULE, OC_INCOMPATIBLE_PARENT);
        Base::Set_Parent(value);
    }

    void DoSubmitData() override {
        Base::DoSubmitData();
        const std::vector<USHORT> words = ParentWords();
        const LONG length = MDAByteLength();
        // The limit is in bytes and the list in words: at 192 bytes, 96 words pass and 97, being
        // 194 bytes, are refused. The error carries the limit in both cases.
        if (words.empty() || static_cast<LONG>(words.size()) * 2 > length)
            RaiseCOMError(CC_MDA_MODULE, OC_INVALID_MDA_LENGTH, {length});
        ComPtr<IIntegerList> data = CreateList<IIntegerList>();
        for (USHORT w : words)
            CheckHr(data->Add(w));
        // The device takes the block in pages of sixteen words and the session sends no less
        // than one page: a short last page is filled with the zeros it would carry anyway.
        const LONG count = static_cast<LONG>(words.size());
        // Rounds up to a multiple of 16: 2 words become 16, and 96 stay 96. Both block lengths are
        // whole pages (96 or 128 words), so padding cannot push an accepted block past the limit.
        padIntegerList(data.get(), (count + kPageWords - 1) / kPageWords * kPageWords, 0);
        CheckHr(fDevice->SubmitProtocolData(gcWriteMDA, data.get()));
    }

    // As many words as the module holds; the device answers whole blocks, of which the
    // module keeps that many.
    void DoAcquireData() override {
        Base::DoAcquireData();
        const auto n = static_cast<LONG>(ParentWords().size());
        // Unlike on submit, an empty module is no error: the call succeeds before the length is
        // even looked up.
        if (n == 0)
            return;
        const LONG length = MDAByteLength();
        if (n * 2 > length)
            RaiseCOMError(CC_MDA_MODULE, OC_INVALID_MDA_LENGTH, {length});
        ComPtr<IIntegerList> data = CreateList<IIntegerList>();
        // The list goes in with one zero for each word wanted and comes back with the words read,
        // so its count is taken again after the call.
        for (LONG i = 0; i < n; ++i)
            CheckHr(data->Add(0));
        CheckHr(fDevice->AcquireProtocolData(gcReadMDA, data.get()));
        LONG got = 0;
        CheckHr(data->get_Count(&got));
        // An empty answer leaves the module's words as they were and still counts as success.
        if (got == 0)
            return;
        // A partial answer is an error, while surplus words are ignored because the loop below
        // stops at n.
        if (got < n)
            RaiseCOMError(CC_MDA_MODULE, OC_DSP_COMMUNICATIONS);
        ComPtr<IWordList> words = CreateList<IWordList>();
        for (LONG i = 0; i < n; ++i) {
            LONG v = 0;
            CheckHr(data->get_Items(i, &v));
            CheckHr(words->Add(static_cast<USHORT>(v & 0xFFFF)));
        }
        // The module receives the list only once each word has been converted, so a failure on the
        // way leaves its old data whole.
        CheckHr(Module()->put_WordData(words.get()));
    }

private:
    ComPtr<IMDAModule> Module() {
        ComPtr<IMDAModule> m = QueryAs<IMDAModule>(fParent.get());
        if (!m)
            RaiseCOMError(CC_MDA_MODULE, OC_INCOMPATIBLE_PARENT);
        return m;
    }
    // Copies the module's words into a plain vector. A missing list is an error; an empty one
    // gives an empty vector, which submit refuses and acquire accepts.
    std::vector<USHORT> ParentWords() {
        ComPtr<IWordList> list;
        CheckHr(Module()->get_WordData(list.put()));
        if (!list)
            RaiseCOMError(CC_MDA_MODULE, OC_UNASSIGNED_PARAM);
        LONG n = 0;
        CheckHr(list->get_Count(&n));
        // Sized before the loop because get_Items writes straight into the elements.
        std::vector<USHORT> out(static_cast<size_t>(n));
        for (LONG i = 0; i < n; ++i)
            CheckHr(list->get_Items(i, &out[static_cast<size_t>(i)]));
        return out;
    }
};

const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(CLSID_PelagonMDAModulePsl,
                                    &TPelagonMDAModulePsl::CreateInstance,
                                    PROGID_PelagonMDAModulePsl, LIBID_MarlixPelagonMDAModulePsl),
    },
    {},
    nullptr,
    {
        {IPelagonMDAModulePsl::iid, "IPelagonMDAModulePsl"},
    },
    {LIBID_MarlixPelagonMDAModulePsl, "1.0", "MarlixPelagonMDAModulePsl"}};

} // namespace
} // namespace marlix

static const CLSID kPslOrder[] = {CLSID_PelagonMDAModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
