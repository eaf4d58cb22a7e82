// marlixhal_matchpsl: PSLs that answer only their identity (see test_psls.h).
#include "psl/framework/base_psl.h"
#include "psl/framework/psl_registration.h"
#include "test_psls.h"

namespace {

using namespace marlix;

// One row of fixed answers for a matching PSL. TMatchPsl<N> reads row N, so one class body serves
// the CLSIDs below.
struct Identity {
    CLSID clsid;
    const char* progId;
    CLSID hal;
    LONG firmwareId;
    LONG subtype;
    LONG revisionMin;
};

// A row's index is its template argument: a new row also needs its Entry<N>() in classes and its
// CLSID in kPslOrder.
constexpr Identity kIdentities[] = {
    {CLSID_MatchQuenta3a, "MarlixHalMatch.Quenta3a", CLSID_PelagonHal, 0x200, 1, 3},
    {CLSID_MatchQuenta5a, "MarlixHalMatch.Quenta5a", CLSID_PelagonHal, 0x200, 1, 5},
    {CLSID_MatchQuenta5b, "MarlixHalMatch.Quenta5b", CLSID_PelagonHal, 0x200, 1, 5},
    {CLSID_MatchQuenta3b, "MarlixHalMatch.Quenta3b", CLSID_PelagonHal, 0x200, 1, 3},
    {CLSID_MatchForeign, "MarlixHalMatch.Foreign", CLSID_OtherHal, 0x200, 1, 0},
    {CLSID_MatchAdm, "MarlixHalMatch.Adm", CLSID_PelagonHal, 0x500, 0, 10},
    {CLSID_MatchFramework, "MarlixHalMatch.Framework", CLSID_PelagonHal, 0x100, 7, 0},
};

template <int N>
class TMatchPsl : public TBasePSL<TMatchPsl<N>> {
public:
    // Taken from the same row as the CLSID, so the two registered names cannot drift apart.
    static constexpr const char* kProgId = kIdentities[N].progId;
    LONG GetClassCode() override { return CC_BASE_PSL; }

protected:
    GUID DoGetGuid() override { return kIdentities[N].clsid; }
    GUID DoGetParentGuid() override { return CLSID_BeepTestModule; }
    GUID DoGetHalGuid() override { return kIdentities[N].hal; }
    LONG DoGetFirmwareID() override { return kIdentities[N].firmwareId; }
    LONG DoGetFirmwareSubType() override { return kIdentities[N].subtype; }
    LONG DoGetRevisionMin() override { return kIdentities[N].revisionMin; }
    // The upper end of the update range: firmware word 0x00A01 (update 1) is accepted, 0x00A0A
    // (update 10) is refused.
    LONG DoGetDLLUpdateMax() override { return 9; }
};

template <int N>
com::module::ClassEntry Entry() {
    return com::module::ApartmentClass(kIdentities[N].clsid, &TMatchPsl<N>::CreateInstance,
                                       kIdentities[N].progId);
}

const com::module::ClassTable classes{
    {Entry<0>(), Entry<1>(), Entry<2>(), Entry<3>(), Entry<4>(), Entry<5>(), Entry<6>()}};

} // namespace

// The tests depend on this order. Quenta5b stands before Quenta3b, so on revision 5 the stricter
// one is accepted first and stays; on revision 4 it is refused and the later Quenta3b takes its
// place.
static const CLSID kPslOrder[] = {CLSID_MatchQuenta3a, CLSID_MatchQuenta5a, CLSID_MatchQuenta5b,
                                  CLSID_MatchQuenta3b, CLSID_MatchForeign,  CLSID_MatchAdm,
                                  CLSID_MatchFramework};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
