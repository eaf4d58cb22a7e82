/*
 * Takes a transport component and a virtual chip through a fixed sequence of programmer calls and
 * records for each call whether it went as expected. The Runner constructor registers the
 * libraries, makes the core and gets the components from its catalog once; each Run then attaches
 * a device to the rig and works on it from Open to Close. MakeDevice supplies the device and a
 * text of what it keeps, PlanOf the values to write and burn. A successful HRESULT is not enough
 * for the steps that must change the chip: they are also checked against the device's exchange log
 * and kept text. Close is called even when Open or a later step fails.
 */
#include "matrix.h"

#include "com/activation/activation.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "controllers/factory.h"
#include "dynlib/dynlib.h"
#include "programmer/descriptors.h"
#include "virtualcontrollers/virtual_analog.h"
#include "virtualcontrollers/virtual_km7031.h"
#include "virtualcontrollers/virtual_km7044.h"
#include "virtualcontrollers/virtual_km7046.h"
#include "virtualcontrollers/virtual_km7049.h"

#include <cstdio>
#include <filesystem>
#include <map>

namespace programmers_run {

namespace {

// The owner token the run opens the boxes with.
constexpr LONG kWindow = 0x1234;

// Two digits per byte without separators, leading zeros kept: the bytes 0x12 and 0x0A give "120A".
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (std::uint8_t b : bytes) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

std::string HexValue(std::uint64_t v) {
    char buf[24];
    // The cast matches %llX on platforms where uint64_t is unsigned long. Sixteen digits and the
    // terminator fit the buffer; leading zeros are dropped, so 0 prints as "0".
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(v));
    return buf;
}

std::string Code(HRESULT hr) {
    char buf[16];
    // HRESULT is signed; as unsigned a failure prints as its usual eight digits, for example
    // 0x80004005 for E_FAIL.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

// "name=value ..." of every parameter of a memory, in index order.
std::string Parameters(IMemory* mem) {
    ComPtr<IParameters> params;
    LONG count = 0;
    // A null memory, a failed call and a missing collection all give the same text, so callers can
    // put the result into a step's detail without checking first.
    if (mem == nullptr || FAILED(mem->get_Parameters(params.put())) || !params ||
        FAILED(params->get_Count(&count)))
        return "(no parameters)";
    std::string out;
    for (LONG i = 0; i < count; ++i) {
        com::Variant index(static_cast<std::int32_t>(i));
        ComPtr<IParameter> p;
        if (FAILED(params->get_Item(&index, p.put())) || !p)
            continue;
        // Both are preset because the getters' results are not checked: a failed one shows as an
        // empty name or 0. By COM rules the caller owns the returned BSTR, which is why it goes to
        // Attach.
        BSTR name = nullptr;
        LONG value = 0;
        p->get_Name(&name);
        p->get_Value(&value);
        out +=
            (out.empty() ? "" : " ") + com::Bstr::Attach(name).Utf8() + "=" + std::to_string(value);
    }
    return out.empty() ? "(no parameters)" : out;
}

HRESULT SetParameters(IMemory* mem, const std::vector<std::pair<std::string, LONG>>& values,
                      std::string& why) {
    ComPtr<IParameters> params;
    if (FAILED(mem->get_Parameters(params.put())) || !params) {
        why = "the memory has no parameters";
        return E_FAIL;
    }
    // Values are set by name in the order given, and the first failure stops the loop. Those set
    // before it stay set, so the memory may be half changed when this returns an error; `why` is
    // filled in just then.
    for (const auto& [name, value] : values) {
        com::Variant key(name.c_str());
        ComPtr<IParameter> p;
        if (FAILED(params->get_Item(&key, p.put())) || !p) {
            why = "the memory has no parameter " + name;
            return E_FAIL;
        }
        if (HRESULT hr = p->put_Value(value); FAILED(hr)) {
            why = "cannot set " + name + " to " + std::to_string(value);
            return hr;
        }
    }
    return S_OK;
}

// Uses the same "R1=3 R2=5" form as Parameters, but shows what the plan asks for, not what a
// memory holds.
std::string Values(const std::vector<std::pair<std::string, LONG>>& values) {
    std::string out;
    for (const auto& [name, value] : values)
        out += (out.empty() ? "" : " ") + name + "=" + std::to_string(value);
    return out;
}

// The data of request 0 of a memory (the bytes a block request read).
std::vector<std::uint8_t> RequestData(IMemory2* mem, std::size_t n) {
    ComPtr<IRequests> requests;
    ComPtr<IRequest> req;
    std::vector<std::uint8_t> data(64);
    LONG actual = 0;
    if (FAILED(mem->get_Requests(requests.put())) || !requests ||
        FAILED(requests->get_Item(0, req.put())) || !req ||
        FAILED(req->GetData(64, data.data(), &actual)))
        return {};
    // The result is cut to the shorter of what was asked for and what arrived: n = 6 with 8 bytes
    // read gives 6, with 4 bytes read gives 4. Any failure above gives an empty vector, which Hex
    // turns into an empty string.
    data.resize(std::min<std::size_t>(n, static_cast<std::size_t>(actual)));
    return data;
}

HRESULT AddBlockRequest(IMemory2* mem, LONG block, std::vector<std::uint8_t> data) {
    ComPtr<IRequests> requests;
    if (HRESULT hr = mem->get_Requests(requests.put()); FAILED(hr) || !requests)
        return FAILED(hr) ? hr : E_FAIL;
    // No data means size 0 with a null pointer; Run adds such a request before ReadEx and one with
    // bytes before Write or Burn.
    return requests->AddRequest(0, block, VARIANT_TRUE, static_cast<LONG>(data.size()),
                                data.empty() ? nullptr : data.data());
}

// Burned and live values stand in one text, so a change in either makes it differ from an earlier
// snapshot.
std::string KeptAnalog(const simcontrollers::VirtualAnalogChip& chip, int memory) {
    return "memory " + std::to_string(memory) + " burned " + HexValue(chip.burned(memory)) +
           " live " + HexValue(chip.live(memory));
}

} // namespace

const std::vector<Transport>& Transports() {
    // Built on the first call and not changed afterwards, so pointers to the entries stay valid;
    // the Runner constructor collects such pointers. The last value of an entry tells Run whether
    // a burn of an analog chip should succeed or be refused.
    static const std::vector<Transport> all = {
        {"VrlUSB", "libVrlUSB.so", false},
        {"VrlZapryx", "libVrlZapryx.so", true},
        {"VrlMicrocard", "libVrlMicrocard.so", true},
    };
    return all;
}

const std::vector<Chip>& Chips() {
    // The first flag makes Run hand the chip's name to WhichChip. The second marks the analog
    // chips, whose burn must be refused on a transport that cannot do it.
    static const std::vector<Chip> all = {
        {"KM7049", "km7049", false, false},  {"KM7044", "km7044", false, false},
        {"KQ91", "km7044", false, false},    {"KP2938", "analog", false, true},
        {"KP2931", "analog", false, true},   {"KR6604", "analog", false, true},
        {"KM7046", "km7046", false, false},  {"KM7031", "km7031", false, false},
        {"KQ91FPGA", "km7031", true, false},
    };
    return all;
}

// The match is exact, including case. The result points into the static table and must not be
// freed; an unknown name gives null.
const Chip* FindChip(const std::string& name) {
    for (const Chip& c : Chips())
        if (c.name == name)
            return &c;
    return nullptr;
}

bool ControllerBuilt(const std::string& chip) {
    const programmer::ControllerDescriptor* d = programmer::FindController(com::Utf8ToUtf16(chip));
    // A controller is really made and dropped at once, so the answer follows the factory itself
    // and needs no second list of chips to be kept in step with it.
    return d != nullptr && controllers::MakeController(*d, programmer::ControllerContext{});
}

bool TransportBuilt(const std::string& bin_dir, const Transport& transport) {
    std::error_code ec;
    // With the error_code overload a path that cannot be examined counts as not built instead of
    // throwing.
    return std::filesystem::is_regular_file(bin_dir + "/" + transport.library, ec);
}

VirtualDevice MakeDevice(const std::string& chip) {
    using namespace simcontrollers;
    // The device with what it keeps and its exchange log's length.
    auto Make = [](auto device, auto kept) {
        // The raw pointer is taken before the device moves into v.device. The two functions below
        // use it, so they may be called only while v.device still holds the device; moving the
        // VirtualDevice itself leaves the heap object where it is.
        auto* p = device.get();
        VirtualDevice v;
        v.kept = [p, kept] { return kept(*p); };
        v.exchanges = [p] {
            // Some virtual devices have the log themselves, others keep it in their chip. Only the
            // branch that fits the type is compiled, so neither kind needs both methods.
            if constexpr (requires { p->log(); })
                return p->log().size();
            else
                return p->chip().log().size();
        };
        v.device = std::move(device);
        return v;
    };
    // Run looks for ", running " in this text and compares its end, for example "memory 2 valid 1,
    // running 2". Rewording it or adding something after the number would break the check of
    // SwitchToMemory.
    auto Program2 = [](int valid, int running) {
        return "memory 2 valid " + std::to_string(valid) + ", running " + std::to_string(running);
    };
    auto Numbers = [](const auto& values) {
        std::string r;
        // to_string promotes the byte to int, so 15 is printed as "15" and not as a character.
        for (std::uint8_t t : values)
            r += (r.empty() ? "" : " ") + std::to_string(t);
        return r;
    };
    if (chip == "KM7049")
        return Make(std::make_unique<VirtualKM7049>(), [=](const VirtualKM7049& c) {
            return Program2(c.valid(2), c.running_program());
        });
    if (chip == "KM7044" || chip == "KQ91") {
        // KQ91 runs on the same virtual class as KM7044 and differs in this one setting; KM7044
        // keeps the default configuration.
        KM7044Config config;
        if (chip == "KQ91")
            config.control.hybrid = 6;
        return Make(std::make_unique<VirtualKM7044>(config), [=](const VirtualKM7044& c) {
            return Program2(c.valid(2), c.current_memory());
        });
    }
    if (chip == "KM7046")
        return Make(std::make_unique<VirtualKM7046>(), [=](const VirtualKM7046& c) {
            return Program2(c.valid(2), c.running_memory());
        });
    if (chip == "KM7031")
        return Make(std::make_unique<VirtualKM7031>(), [=](const VirtualKM7031& c) {
            // Shows the trimmers of memory 2 and the live ones, so a change in either is seen. The
            // running memory comes last, as Run expects.
            return "memory 2 trimmers " + Numbers(c.trimmers(2)) + ", live " +
                   Numbers(c.live_trimmers()) + ", running " + std::to_string(c.current_memory());
        });
    if (chip == "KQ91FPGA")
        return Make(std::make_unique<VirtualKQ91FPGA>(),
                    [](const VirtualKQ91FPGA& c) { return "block 9 " + Hex(c.block(9)); });
    // The text shows memory 1, the one the plans of these three chips write and burn. It has no
    // running part, so SwitchToMemory is judged on its HRESULT alone.
    if (chip == "KP2938" || chip == "KP2931" || chip == "KR6604") {
        const AnalogChipKind kind = chip == "KP2938"   ? AnalogChipKind::KP2938
                                    : chip == "KP2931" ? AnalogChipKind::KP2931
                                                       : AnalogChipKind::KR6604;
        return Make(std::make_unique<VirtualAnalogChip>(kind),
                    [](const VirtualAnalogChip& c) { return KeptAnalog(c, 1); });
    }
    // An unknown name gives a VirtualDevice without a device, which Run reports as a failed Create
    // step.
    return {};
}

Plan PlanOf(const std::string& chip) {
    Plan p;
    // The program number must match the memory that MakeDevice puts in the kept text, or a correct
    // write would look like no change. The burn values differ from the write values for the same
    // reason: a burn that repeated them could leave the text as it was.
    if (chip == "KP2938") {
        p.program = 1;
        p.write = {{"R1", 3},  {"R2", 5},  {"R3", 7},  {"R4", 9}, {"R5", 11},
                   {"R6", 13}, {"R7", 17}, {"R8", 19}, {"S", 1},  {"Valid", 1}};
        p.burn = {{"R1", 12}, {"R2", 10}, {"R3", 8},  {"R4", 6}, {"R5", 4},
                  {"R6", 2},  {"R7", 29}, {"R8", 23}, {"S", 0},  {"Valid", 1}};
    } else if (chip == "KP2931") {
        p.program = 1;
        p.write = {{"S", 1},   {"R1", 2},  {"R2", 4},  {"R3", 6}, {"R4", 8},
                   {"R5", 10}, {"R6", 12}, {"R7", 21}, {"R8", 3}};
        p.burn = {{"S", 0},   {"R1", 15}, {"R2", 1},  {"R3", 14}, {"R4", 2},
                  {"R5", 13}, {"R6", 3},  {"R7", 30}, {"R8", 9}};
    } else if (chip == "KR6604") {
        p.program = 1;
        p.write = {{"S1", 1},  {"S2", 0},  {"R1", 4},  {"R2", 6},   {"R3", 8},
                   {"R4", 10}, {"R5", 20}, {"R6", 12}, {"Valid", 1}};
        p.burn = {{"S1", 0}, {"S2", 1},  {"R1", 11}, {"R2", 9},   {"R3", 7},
                  {"R4", 5}, {"R5", 27}, {"R6", 3},  {"Valid", 1}};
    } else if (chip == "KM7031") {
        p.program = 2;
        p.write = {{"R1", 1}, {"R2", 2}, {"R3", 3}, {"R4", 4},
                   {"R5", 5}, {"R6", 6}, {"R7", 7}, {"R8", 8}};
        p.burn = {{"R1", 15}, {"R2", 9}, {"R3", 0},  {"R4", 12},
                  {"R5", 3},  {"R6", 6}, {"R7", 10}, {"R8", 5}};
    } else if (chip == "KQ91FPGA") {
        p.program = 0;
        p.block = 9;
        // The block's 45 bits count the command byte, so 37 data bits go out; the USB box
        // moves whole bytes and clocks 3 more, which the data leaves 0 so that every box
        // leaves the same block.
        p.write_data = {0x12, 0x34, 0x56, 0x78, 0x98, 0x00};
        p.burn_data = {0xC3, 0x5A, 0xA5, 0x3C, 0x08, 0x00};
        p.verify = false;
    } else {
        // The DSP programs: memory 2 is not valid on the virtual chips until the burn makes it
        // so, which the switch to it then needs.
        p.program = 2;
        // The write list stays empty, so Write sends back the values just read and Run does not
        // demand a change from it.
        p.burn = {{"Valid", 1}};
    }
    return p;
}

// An expected refusal counts as ok. A run that was not built has no steps and is ok too, so
// `built` has to be looked at separately.
bool ChipRun::ok() const {
    for (const Step& s : steps)
        if (!s.as_expected)
            return false;
    return true;
}

std::string FormatStep(const ChipRun& run, const Step& step) {
    char head[64];
    // The widths line the columns up; 18 just holds "WhichChip (forced)". A longer name is not cut
    // by its column but pushes the rest to the right, and the whole head ends at 63 characters.
    std::snprintf(head, sizeof head, "%-12s %-8s %-18s ", run.transport.c_str(), run.chip.c_str(),
                  step.name.c_str());
    std::string line = head;
    // There are four outcomes: "ok", "UNEXPECTED ok" for a success that failed a check, "refused"
    // for an expected failure and "FAILED" for any other. The last two add the code and the error
    // text.
    if (SUCCEEDED(step.hr))
        line += step.as_expected ? "ok" : "UNEXPECTED ok";
    else
        line += std::string(step.as_expected ? "refused " : "FAILED ") + Code(step.hr) + " " +
                step.text;
    if (!step.detail.empty())
        line += (SUCCEEDED(step.hr) ? "  " : "; ") + step.detail;
    return line;
}

// Members are destroyed in reverse order, so the components and the core are released before the
// libraries that hold their code. Keep `libraries` first.
struct Runner::Parts {
    std::vector<dynlib::Library> libraries;
    ComPtr<ICore> core;
    std::map<std::string, ComPtr<IProgrammer2>> components;
    std::map<std::string, std::string> failures; // why a component could not be made
};

Runner::Runner(simrig::Rig& rig) : parts_(std::make_unique<Parts>()), rig_(rig) {
    auto Register = [this](const std::string& path) -> std::string {
        // The reference is good only until the next emplace_back, which may move the vector's
        // elements. The library stays in the list even when registering it fails.
        dynlib::Library& lib = parts_->libraries.emplace_back();
        if (lib.Load(path) != dynlib::Status::Ok)
            return lib.error();
        auto reg = lib.Function<HRESULT()>("DllRegisterServer");
        if (reg == nullptr)
            return path + " has no DllRegisterServer";
        if (FAILED(reg()))
            return "cannot register " + path + ": " + com::TakeErrorDescription();
        return {};
    };
    if (std::string why = Register(rig_.bin_dir() + "/libBrovik.so"); !why.empty()) {
        error_ = why;
        return;
    }
    // The core reads its catalogs when it is made: every component is registered first.
    std::vector<const Transport*> registered;
    for (const Transport& t : Transports()) {
        // A library that is not there gets no entry in `failures`, since Run reports that pair as
        // not built. One that is there but cannot be registered does get one.
        if (!TransportBuilt(rig_.bin_dir(), t))
            continue;
        if (std::string why = Register(rig_.bin_dir() + "/" + t.library); !why.empty())
            parts_->failures[t.name] = why;
        else
            registered.push_back(&t);
    }
    CLSID clsid{};
    // The lookup by ProgID relies on the registration of libBrovik.so above. On failure the
    // constructor does not throw: it leaves the reason in error_ and no components.
    if (FAILED(CLSIDFromProgID("Brovik.Core2", &clsid)) ||
        FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, ICore::iid,
                                parts_->core.put_void())) ||
        !parts_->core) {
        error_ = "cannot create the core: " + com::TakeErrorDescription();
        return;
    }
    for (const Transport* tp : registered) {
        const Transport& t = *tp;
        // As the fitting program gets a component: from the core's programmer catalog.
        ComPtr<ICatalog> catalog;
        ComPtr<ICatalogEntry> entry;
        ComPtr<IDispatch> object;
        com::Variant name(t.name.c_str());
        // The chain stops at the first call that fails or gives a null pointer, so the error text
        // taken is that of the failing call. One broken component does not keep the others from
        // being made.
        if (FAILED(parts_->core->get_Programmers(catalog.put())) || !catalog ||
            FAILED(catalog->get_Item(&name, entry.put())) || !entry ||
            FAILED(entry->CreateObject(object.put())) || !object) {
            parts_->failures[t.name] =
                "cannot create " + t.name + ": " + com::TakeErrorDescription();
            continue;
        }
        ComPtr<IProgrammer2> programmer = object.As<IProgrammer2>();
        if (!programmer) {
            parts_->failures[t.name] = t.name + " does not answer IProgrammer2";
            continue;
        }
        parts_->components[t.name] = programmer;
    }
}

Runner::~Runner() {
    // The components let go of the boxes before the core and the libraries go.
    for (auto& [name, programmer] : parts_->components)
        programmer->Close();
    // Dropping the references here releases the objects while their libraries are still held by
    // parts_.
    parts_->components.clear();
    parts_->core.reset();
}

ChipRun Runner::Run(const Transport& transport, const Chip& chip) {
    // A new device for each call, so nothing an earlier run burned carries over. Callers that want
    // to look at the device later, or use it again, pass their own to the other overload.
    VirtualDevice device = MakeDevice(chip.name);
    return Run(transport, chip, device);
}

ChipRun Runner::Run(const Transport& transport, const Chip& chip, VirtualDevice& device,
                    const StepObserver& after, Placement where) {
    ChipRun run;
    run.transport = transport.name;
    run.chip = chip.name;
    const auto component = parts_->components.find(transport.name);
    // Pairs that are not built come back without any steps, which keeps them apart from pairs that
    // are built but failed to start; those get a Create step with a reason.
    if (!ControllerBuilt(chip.name) || !TransportBuilt(rig_.bin_dir(), transport)) {
        run.built = false;
        return run;
    }
    if (component == parts_->components.end() || !device.device) {
        Step s{"Create", E_FAIL, "", "", false};
        const auto why = parts_->failures.find(transport.name);
        s.text = why != parts_->failures.end() ? why->second : "no virtual device for the chip";
        run.steps.push_back(s);
        return run;
    }
    IProgrammer2* programmer = component->second.get();
    const Plan plan = PlanOf(chip.name);
    const EarConstants ear = where.ear;
    // For fRight the device goes to side 1 and other_ear to side 0; for other values of `ear` it
    // is the reverse.
    const int side = ear == fRight ? 1 : 0;
    rig_.Attach(side, device.device.get());
    rig_.Attach(1 - side, where.other_ear);

    // Records a step; on failure takes the error text. Returns whether it went as expected.
    auto Push = [&run, &after](const Step& s) {
        // The observer gets the step before the next call to the component, so the device it sees
        // is in the state this step left.
        run.steps.push_back(s);
        if (after)
            after(s);
        return s.as_expected;
    };
    auto Taken = [](std::string name, HRESULT hr, std::string detail) {
        Step s;
        s.name = std::move(name);
        s.hr = hr;
        // The error text is taken right after the failed call, because a later COM call could
        // replace it.
        if (FAILED(hr))
            s.text = com::TakeErrorDescription();
        s.detail = std::move(detail);
        s.as_expected = SUCCEEDED(hr);
        return s;
    };
    auto Record = [&](std::string name, HRESULT hr, std::string detail = {}) {
        return Push(Taken(std::move(name), hr, std::move(detail)));
    };
    // A step that changes the chip must be seen on it: an "ok" that left the chip as it was
    // fails the run. `changes` says whether what the chip keeps must differ afterwards;
    // `ends` what it must end with (empty: anything). A step with neither may rightly send
    // nothing (a write of the values read, the KQ91FPGA's switch).
    struct Before {
        std::size_t exchanges;
        std::string kept;
    };
    auto Snapshot = [&device] { return Before{device.exchanges(), device.kept()}; };
    auto Seen = [&](std::string name, HRESULT hr, std::string detail, const Before& before,
                    bool changes, const std::string& ends = {}) {
        Step s = Taken(std::move(name), hr, std::move(detail));
        // A failed call is already marked unexpected, so the chip is looked at only after a
        // success. The tests go from nothing sent, through no change, to a wrong end, and only the
        // first that applies is reported. With `ends` "running 2", a chip at "running 0" fails,
        // and "running 12" cannot pass by accident.
        if (SUCCEEDED(hr) && (changes || !ends.empty())) {
            const std::string kept = device.kept();
            std::string why;
            if (device.exchanges() == before.exchanges)
                why = "nothing reached the chip";
            else if (changes && kept == before.kept)
                why = "the chip did not change: " + kept;
            else if (!ends.empty() && !kept.ends_with(ends))
                why = "the chip is not " + ends + ": " + kept;
            if (!why.empty()) {
                s.as_expected = false;
                s.detail += (s.detail.empty() ? "" : "; ") + why;
            }
        }
        return Push(s);
    };
    // What the chip shows once it runs the program memory (the DSP chips say which they run).
    const std::string running = "running " + std::to_string(plan.program);
    const std::string program = std::to_string(plan.program);

    bool going = Record("Open", programmer->Open(kWindow));
    if (going) {
        ComPtr<IControllerInfo> info;
        com::Bstr forced(chip.forced ? chip.name.c_str() : "");
        const HRESULT hr = programmer->WhichChip(ear, forced.get(), info.put());
        std::string found;
        if (SUCCEEDED(hr) && info) {
            BSTR name = nullptr;
            info->get_Name(&name);
            found = com::Bstr::Attach(name).Utf8();
        }
        Step s = Taken(chip.forced ? "WhichChip (forced)" : "WhichChip", hr, found);
        // The name must match the attached chip: KM7044 reported for a KQ91 ends the run here,
        // before values planned for another chip are written.
        if (SUCCEEDED(hr) && found != chip.name) {
            s.as_expected = false;
            s.detail = found + ", expected " + chip.name;
        }
        going = Push(s);
    }
    if (going) {
        ComPtr<IMemory> control;
        LONG result = 0;
        const HRESULT hr = programmer->Init(ear, control.put(), &result);
        going = Record("Init", hr,
                       SUCCEEDED(hr)
                           ? "result " + std::to_string(result) + ": " + Parameters(control.get())
                           : "");
    }
    // Outlives the read step because Prepare puts the write and burn values into this same memory.
    ComPtr<IMemory2> memory;
    if (going) {
        HRESULT hr = S_OK;
        std::string detail;
        if (plan.block) {
            // Block requests are what this device moves: a memory with one, filled in place.
            ComPtr<IMemory> empty;
            com::Bstr none("");
            hr = programmer->GetEmpty(ear, plan.program, none.get(), empty.put());
            if (SUCCEEDED(hr)) {
                memory = empty.As<IMemory2>();
                hr = memory ? AddBlockRequest(memory.get(), *plan.block, {}) : E_NOINTERFACE;
            }
            // in_out only borrows the pointer that `empty` owns. `memory` is another interface of
            // that object, so the bytes ReadEx fills in can be read through it.
            IMemory* in_out = empty.get();
            if (SUCCEEDED(hr))
                hr = programmer->ReadEx(ear, plan.program, &in_out);
            if (SUCCEEDED(hr))
                detail = "block " + std::to_string(*plan.block) + " " +
                         Hex(RequestData(memory.get(), plan.write_data.size()));
        } else {
            ComPtr<IMemory> read;
            hr = programmer->Read(ear, plan.program, read.put());
            if (SUCCEEDED(hr)) {
                memory = read.As<IMemory2>();
                detail = Parameters(read.get());
            }
        }
        going = Record("Read " + program, hr, detail);
    }

    // Write and Burn: the parameters of the memory read (or a block request with its data).
    auto Prepare = [&](const std::vector<std::pair<std::string, LONG>>& values,
                       const std::vector<std::uint8_t>& data, ComPtr<IMemory>& out,
                       std::string& detail) -> HRESULT {
        if (plan.block) {
            com::Bstr none("");
            HRESULT hr = programmer->GetEmpty(ear, plan.program, none.get(), out.put());
            ComPtr<IMemory2> m2 = SUCCEEDED(hr) ? out.As<IMemory2>() : ComPtr<IMemory2>();
            if (SUCCEEDED(hr))
                hr = m2 ? AddBlockRequest(m2.get(), *plan.block, data) : E_NOINTERFACE;
            detail = "block " + std::to_string(*plan.block) + " " + Hex(data);
            return hr;
        }
        // This is the memory that was read, not a copy, so parameters the plan does not name keep
        // their earlier values. For the DSP chips the burn sets Valid to 1 and sends the rest as
        // it stands.
        out = memory.As<IMemory>();
        std::string why;
        if (HRESULT hr = SetParameters(out.get(), values, why); FAILED(hr)) {
            detail = why;
            return hr;
        }
        detail = Values(values);
        return S_OK;
    };
    if (going) {
        ComPtr<IMemory> values;
        std::string detail;
        HRESULT hr = Prepare(plan.write, plan.write_data, values, detail);
        // Taken after Prepare and right before the call, so that only what Write itself does
        // counts as a change.
        const Before before = Snapshot();
        if (SUCCEEDED(hr))
            hr = programmer->Write(ear, plan.program, values.get());
        // Where the run writes other values than it read, the chip must use them.
        going = Seen("Write " + program, hr, detail, before,
                     !plan.write.empty() || !plan.write_data.empty());
    }
    if (going) {
        ComPtr<IMemory> values;
        std::string detail;
        HRESULT hr = Prepare(plan.burn, plan.burn_data, values, detail);
        const std::size_t blocks = rig_.usb_exchanges();
        const Before before = Snapshot();
        if (SUCCEEDED(hr))
            hr = programmer->Burn(ear, plan.program, values.get(),
                                  plan.verify ? VARIANT_TRUE : VARIANT_FALSE);
        const std::string name = "Burn " + program + (plan.verify ? " (verify)" : "");
        if (chip.analog && !transport.burns_analog) {
            // The box cannot burn an analog chip: refused with the component's text, and not
            // one bit reaches the chip (the box may still select the ear and measure).
            Step s = Taken(name, hr, {});
            const bool sent = rig_.usb_exchanges() != blocks ||
                              device.exchanges() != before.exchanges ||
                              device.kept() != before.kept;
            // The refusal has to match in code and text, and none of the three signs of traffic
            // may show; a burn that succeeds is therefore unexpected here. The result of Push is
            // not put into `going`, so SwitchToMemory follows in either case.
            s.as_expected =
                hr == static_cast<HRESULT>(0x800405EF) && s.text == kUsbAnalogBurnText && !sent;
            s.detail = std::string("expected: this box cannot burn an analog chip; ") +
                       (sent ? "something reached the chip" : "nothing reached the chip");
            Push(s);
        } else {
            going = Seen(name, hr, detail, before, true);
        }
    }
    if (going) {
        const Before before = Snapshot();
        const HRESULT hr = programmer->SwitchToMemory(ear, plan.program);
        // Chips whose text has a running part must end on the planned program, for instance
        // "running 2", and must have exchanged something. For the others `ends` is empty and the
        // HRESULT decides.
        going = Seen("SwitchToMemory " + program, hr, {}, before, false,
                     before.kept.find(", running ") != std::string::npos ? running : "");
    }
    // Close whatever happened, so the next chip starts on a closed box.
    Record("Close", programmer->Close());
    // Read after Close, so it shows what the chip keeps once the box is done with it. Both sides
    // are then detached, because the device may be destroyed as soon as this returns, as in the
    // short overload.
    run.kept = device.kept();
    rig_.Attach(0, nullptr);
    rig_.Attach(1, nullptr);
    return run;
}

} // namespace programmers_run
