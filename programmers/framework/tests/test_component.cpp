// A programmer component on the framework over the fake box: a transport that logs every
// operation, and controllers that keep their memories in the box. It has controllers for
// some chips only, so that the others show what a component without them answers.
#include <string>

#include "com/module.h"
#include "fake_box.h"
#include "programmer/component.h"
#include "programmer/parameters.h"
#include "test_component.h"

namespace {

using namespace programmer;
using fakebox::Box;

std::string Num(long v) {
    return std::to_string(v);
}

// The HRESULT of Box::Log is also the answer of the logged operation, so a failure from the log
// reaches the framework as if the box itself had failed. Ear -1 marks an operation that concerns
// no ear. GetTopSpeed and QueryBoxFlag give fixed answers and leave no entry.
class FakeTransport : public BoxTransport {
public:
    HRESULT GetTopSpeed(LONG* bps) override {
        *bps = 256000;
        return S_OK;
    }
    HRESULT QueryBoxFlag(bool* pause) override {
        *pause = true;
        return S_OK;
    }
    HRESULT Initialize(ICore* core) override {
        return core ? Box::Instance().Log("Initialize", -1) : E_POINTER;
    }
    HRESULT Open(LONG hWnd) override { return Box::Instance().Log("Open " + Num(hWnd), -1); }
    HRESULT Close() override { return Box::Instance().Log("Close", -1); }
    HRESULT SelectEar(EarConstants ear) override { return Box::Instance().Log("SelectEar", ear); }
    HRESULT MeasureTiming(EarConstants ear, LONG* clock) override {
        *clock = 20;
        return Box::Instance().Log("MeasureTiming", ear);
    }
    HRESULT ReadBits(EarConstants ear, uint8_t* in, LONG nbits) override {
        Box& box = Box::Instance();
        const HRESULT hr = box.Log("ReadBits " + Num(nbits), ear);
        if (FAILED(hr))
            return hr;
        const fakebox::Ear& e = box.ears[ear];
        // Eight bits are answered with the first byte alone, other lengths with the family bytes.
        // Byte i is copied while i * 8 < nbits, so 12 bits take at most two bytes (0 and 8 are
        // below 12, 16 is not). Buffer bytes past the family stay as the caller left them.
        if (nbits == 8)
            in[0] = e.first;
        else
            for (size_t i = 0; i < e.family.size() && i * 8 < static_cast<size_t>(nbits); ++i)
                in[i] = e.family[i];
        return S_OK;
    }
    HRESULT SetChipType(EarConstants ear, ControllerId type) override {
        return Box::Instance().Log("SetChipType " + Num(type), ear);
    }
    HRESULT ExchangeBits(EarConstants ear, const uint8_t*, uint8_t*, LONG nOut, LONG nIn) override {
        // Just the two lengths are recorded. Neither buffer is touched, so after a success the
        // caller's input buffer still holds what it held before.
        return Box::Instance().Log("ExchangeBits " + Num(nOut) + " " + Num(nIn), ear);
    }
    HRESULT WriteBits(EarConstants ear, const uint8_t*, uint8_t*, LONG, LONG n, bool burn,
                      ControllerId type) override {
        return Box::Instance().Log("WriteBits " + Num(n) + (burn ? " burn " : " ") + Num(type),
                                   ear);
    }
    HRESULT EndOperation() override { return Box::Instance().Log("EndOperation", -1); }
};

// Keeps each memory's parameter values in the box, by index.
class FakeController : public ChipController {
public:
    using ChipController::ChipController;

    HRESULT Init(IParameters* params, IRequests*, LONG count, LONG* result) override {
        // Cleared first, so that a failed Init after an earlier good one leaves the controller
        // uninitialised. Timing comes before the log call: when it fails there is no Init entry.
        SetInitialised(false);
        HRESULT hr = Timing(result);
        if (FAILED(hr))
            return hr;
        Box& box = Box::Instance();
        hr = box.Log("Init " + Num(count), Ear());
        if (SUCCEEDED(hr) && params && Name() != u"KP2931")
            hr = SetParameterValue(params, u"SerialID", box.ears[Ear()].serial);
        if (SUCCEEDED(hr))
            SetInitialised(true);
        return hr;
    }
    HRESULT Read(SHORT memoryno, IParameters* params, IRequests*, LONG count) override {
        HRESULT hr = Box::Instance().Log("Read " + Num(memoryno) + " " + Num(count), Ear());
        if (FAILED(hr) || !params)
            return hr;
        const auto& values = Box::Instance().ears[Ear()].memories[memoryno];
        // Values go to the parameters by position. The first one that cannot be fetched or set
        // ends the loop and becomes the result; with nothing stored, no parameter changes.
        for (size_t i = 0; i < values.size() && SUCCEEDED(hr); ++i) {
            com::Variant index{static_cast<int32_t>(i)};
            ComPtr<IParameter> p;
            hr = params->get_Item(&index, p.put());
            if (SUCCEEDED(hr))
                hr = p->put_Value(values[i]);
        }
        return hr;
    }
    HRESULT WriteBurn(SHORT memoryno, IParameters* params, IRequests*, LONG count, bool burn,
                      bool verify) override {
        Box& box = Box::Instance();
        const ProgrammerOptionValues o = Options();
        // A burn of memory 1 with verify, count 0 and the serial check on is logged as "WriteBurn
        // 1 burn verify 0 serial", a plain write as "WriteBurn 1 write 0".
        HRESULT hr = box.Log(
            "WriteBurn " + Num(memoryno) + (burn ? " burn" : " write") +
                (verify ? " verify " : " ") + Num(count) + (o.checkSerialId ? " serial" : "") +
                (o.enableQuietMode ? " quiet" : "") + (o.enableBypassDuringRead ? " bypass" : ""),
            Ear());
        if (FAILED(hr) || !params)
            return hr;
        LONG n = 0;
        params->get_Count(&n);
        std::vector<LONG> values;
        for (LONG i = 0; i < n; ++i) {
            com::Variant index{int32_t{i}};
            ComPtr<IParameter> p;
            LONG v = 0;
            // A parameter that cannot be fetched is stored as 0 rather than skipped, so the values
            // after it keep their index for Read.
            if (SUCCEEDED(params->get_Item(&index, p.put())))
                p->get_Value(&v);
            // With burnsDrift set, a burned 5 is kept as 6, so a later Read gives back something
            // other than what was burned. A write is kept unchanged.
            values.push_back(burn && box.burnsDrift ? v + 1 : v);
        }
        box.ears[Ear()].memories[memoryno] = values;
        return S_OK;
    }
    HRESULT SwitchToMemory(SHORT memoryno, LONG reserved) override {
        return Box::Instance().Log("SwitchToMemory " + Num(memoryno) + " " + Num(reserved), Ear());
    }
    bool ProbeKQ91() override {
        Box& box = Box::Instance();
        return SUCCEEDED(box.Log("ProbeKQ91", Ear())) && box.ears[Ear()].kq91;
    }
};

std::unique_ptr<ChipController> MakeController(const ControllerDescriptor& chip,
                                               const ControllerContext& context) {
    // Chips not named here get the fake controller, so a new chip needs a case only when this
    // component should lack it.
    switch (chip.chip) {
    case Chip::KR6604:
    case Chip::KM7046:
        return nullptr; // not in this component
    default:
        return std::make_unique<FakeController>(chip, context);
    }
}

const ComponentValues kValues{
    .clsid = CLSID_FakeProgrammer,
    .progId = kFakeProgId,
    .versionIndependentProgId = "FakeBox.Programmer",
    .typeLib = LIBID_FakeProgrammer,
    .appId = APPID_FakeProgrammer,
    .name = kFakeName,
    .title = kFakeTitle,
    .version = kFakeVersion,
    .moduleFileName = kFakeModule,
    .factory = &MakeController,
};

class FakeProgrammer : public ProgrammerObject<FakeProgrammer, FakeTransport, IFakeProgrammer> {
public:
    static const ComponentValues& Values() { return kValues; }
    // Reads the state through Base() and makes no log call of its own, so a test can ask between
    // operations without adding an entry here.
    HRESULT get_BoxOpen(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        *out = Base().BoxOpen() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
};

const com::module::ClassTable classes{
    {FakeProgrammer::ClassEntry()}, {}, &FakeProgrammer::ModuleStep};

} // namespace

COM_MODULE_EXPORTS()
