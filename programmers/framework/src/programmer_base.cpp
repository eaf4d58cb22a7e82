/*
 * Runs the operations on a chip in one common frame. PrepareEar checks the box and the ear, waits
 * as long as the chip needs and selects the ear; the ear's ChipController then does the chip's own
 * work; EndDeviceOperation ends the transport operation and stores the time from which the next
 * wait is measured. SetCoreConnection has to come before WhichChip or any new memory, and Open and
 * WhichChip before reading or writing, since WhichChip is what puts a controller into ears_. New
 * memories are built from the static descriptors, and their parameters and requests are what the
 * controllers work on.
 */
#include "programmer/programmer_base.h"

#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>
#include <utility>

#include "brovik/location_rule.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "com/variant.h"
#include "controllers_collection.h"
#include "dynlib/dynlib.h"
#include "programmer/parameters.h"
#include "registry/registry.h"
#include "timing/clock.h"

namespace programmer {
namespace {

constexpr std::string_view kInvalidEar = "An invalid ear was specified.";
constexpr std::string_view kNotConnected =
    "The component has not been connected to the core (using SetCoreConnection).";
// The longest program folder the location rule accepts (as the Windows folder's limit).
constexpr size_t kMaxProgramFolder = 4092;

// The length comes from the BSTR's own prefix, and a null BSTR counts as empty text. The view
// borrows the string's memory, so it must not outlive the BSTR.
std::u16string_view TextOf(BSTR b) {
    return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
}

// A descriptor-only controller for GetEmpty, for a chip the component has no controller for.
class DescriptorController final : public ChipController {
public:
    using ChipController::ChipController;
    HRESULT Init(IParameters*, IRequests*, LONG, LONG*) override { return E_NOTIMPL; }
    HRESULT Read(SHORT, IParameters*, IRequests*, LONG) override { return E_NOTIMPL; }
    HRESULT WriteBurn(SHORT, IParameters*, IRequests*, LONG, bool, bool) override {
        return E_NOTIMPL;
    }
    HRESULT SwitchToMemory(SHORT, LONG) override { return E_NOTIMPL; }
};

// What the controller needs of a memory: its parameters and its request queue.
struct MemoryParts {
    ComPtr<IParameters> params;
    ComPtr<IRequests> requests;
    LONG count = 0;
};

// Requests are optional: a memory without IMemory2, or with a null queue, succeeds with null
// requests and a count of 0. An error is returned only when the parameters, the queue or its count
// can't be fetched.
HRESULT PartsOf(IMemory* memory, MemoryParts& parts) {
    if (!memory)
        return E_POINTER;
    HRESULT hr = memory->get_Parameters(parts.params.put());
    if (FAILED(hr))
        return hr;
    ComPtr<IMemory2> m2;
    if (SUCCEEDED(memory->QueryInterface(IMemory2::iid, m2.put_void())) && m2) {
        hr = m2->get_Requests(parts.requests.put());
        if (FAILED(hr))
            return hr;
        if (parts.requests) {
            hr = parts.requests->get_Count(&parts.count);
            if (FAILED(hr))
                return hr;
        }
    }
    return S_OK;
}

// An integer variant selects by position, where the helpers in parameters.cpp select by name.
HRESULT ParameterAt(IParameters* params, LONG i, LONG* value) {
    com::Variant index{int32_t{i}};
    ComPtr<IParameter> p;
    HRESULT hr = params->get_Item(&index, p.put());
    if (FAILED(hr))
        return hr;
    if (!p)
        return E_POINTER;
    return p->get_Value(value);
}

} // namespace

ProgrammerBase::ProgrammerBase(const ComponentValues& values, BoxTransport& transport)
    : values_(values), transport_(&transport) {}

ProgrammerBase::~ProgrammerBase() = default;

HRESULT ProgrammerBase::ReportComponentError(HRESULT hr, std::string_view text) const noexcept {
    return programmer::ReportComponentError(hr, text, values_.progId ? values_.progId : "");
}

ChipController* ProgrammerBase::Controller(EarConstants ear) const {
    return ValidEar(ear) ? ears_[ear].get() : nullptr;
}

std::unique_ptr<ChipController>
ProgrammerBase::MakeController(const ControllerDescriptor& chip,
                               const ControllerContext& context) const {
    if (!values_.factory)
        return nullptr;
    return values_.factory(chip, context);
}

// The old controller is swapped out under the lock but destroyed after it, because `old` is
// declared outside the inner block. Its destructor therefore never runs while GetEmpty is kept
// waiting on earsLock_.
void ProgrammerBase::SetEar(EarConstants ear, std::unique_ptr<ChipController> controller) {
    std::unique_ptr<ChipController> old;
    {
        std::lock_guard<std::mutex> hold(earsLock_);
        old = std::exchange(ears_[ear], std::move(controller));
    }
}

void ProgrammerBase::RecordCommunication() {
    lastCommunication_ = timing::tick_count();
}

void ProgrammerBase::EndTransportOperation() {
    // The operation's own error object stays; EndOperation's result is not judged.
    KeepError keep;
    transport_->EndOperation();
}

void ProgrammerBase::EndDeviceOperation() {
    EndTransportOperation();
    RecordCommunication();
}

// ---------------------------------------------------------------- core connection

HRESULT ProgrammerBase::SetCoreConnection(ICore* core) {
    // Checked before core_ is touched, so a refused call leaves an earlier connection as it was.
    if (!brovik::AnyLocationAllowed() && !brovik::InRuntimeFolder(kMaxProgramFolder))
        return ReportComponentError(E_PROG_RANGE, text::kWrongLocation);
    if (!core) {
        com::ClearErrorInfo();
        return E_POINTER;
    }
    core_ = core;
    ComPtr<IControllers> controllers;
    HRESULT hr = CreateControllersCollection(core, controllers.put());
    if (FAILED(hr))
        return hr;
    controllers_ = controllers;
    return transport_->Initialize(core);
}

HRESULT ProgrammerBase::get_Controllers(IControllers** out) {
    if (!out)
        return E_POINTER;
    return controllers_.CopyTo(out);
}

// ---------------------------------------------------------------- box

HRESULT ProgrammerBase::Open(LONG hWnd) {
    const HRESULT hr = transport_->Open(hWnd);
    // A failed call doesn't set the flag, and without it WhichChip and the device operations stop
    // with kBoxNotOpen before they use the transport.
    if (SUCCEEDED(hr))
        boxOpen_ = true;
    return hr;
}

// Closing a closed box succeeds and does nothing. Otherwise the controllers and the flag go even
// if the transport reports a failure, so after the next Open each ear has to be identified again.
// The transport's result is still returned.
HRESULT ProgrammerBase::Close() {
    if (!boxOpen_)
        return S_OK;
    const HRESULT hr = transport_->Close();
    SetEar(fLeft, nullptr);
    SetEar(fRight, nullptr);
    boxOpen_ = false;
    return hr;
}

// The box is closed while the core is still held, and KeepError keeps that step from changing the
// caller's error object. The ears are cleared again afterwards because Close returns early for a
// closed box.
void ProgrammerBase::Shutdown() {
    if (boxOpen_) {
        KeepError keep;
        Close();
    }
    SetEar(fLeft, nullptr);
    SetEar(fRight, nullptr);
    controllers_.reset();
    core_.reset();
}

// ---------------------------------------------------------------- preparing an ear

HRESULT ProgrammerBase::PrepareEar(EarConstants ear, bool identifying) {
    if (!boxOpen_)
        return ReportComponentError(E_PROGRAMMER, text::kBoxNotOpen);
    if (!ValidEar(ear))
        return ReportComponentError(E_INVALIDARG, kInvalidEar);
    ChipController* controller = ears_[ear].get();
    // Only identification may run without a controller. WhichChip drops the ear's controller
    // before it calls Identify, so a probe goes straight to SelectEar, with no wait and no
    // SetChipType.
    if (!controller && !identifying)
        return ReportComponentError(E_PROGRAMMER, text::kNotIdentified);
    if (controller) {
        if (lastEar_ && *lastEar_ == ear) {
            const uint32_t gap = static_cast<uint32_t>(controller->SameEarGapMs());
            // Only the rest of the gap is slept: with a gap of 50 ms and 20 ms passed, 30 ms
            // remain. The unsigned subtraction stays right when the tick counter wraps: from
            // 0xFFFFFFF0 to 0x00000010 it gives 32.
            const uint32_t passed = timing::tick_count() - lastCommunication_;
            if (passed < gap)
                timing::sleep_for(std::chrono::milliseconds(gap - passed));
        } else {
            // A change of ear takes the full delay, however long ago the last communication was.
            // The first selection counts as a change too, since lastEar_ is still empty.
            timing::sleep_for(std::chrono::milliseconds(controller->EarChangeDelayMs()));
        }
        const HRESULT hr = transport_->SetChipType(ear, controller->ControllerIdOf());
        if (FAILED(hr))
            return hr;
    }
    const HRESULT hr = transport_->SelectEar(ear);
    // Set only after success, so when switching to the other ear fails, the next attempt is again
    // treated as a change and waits the full delay.
    if (SUCCEEDED(hr))
        lastEar_ = ear;
    return hr;
}

HRESULT ProgrammerBase::ControllerFor(EarConstants ear, ChipController** out) {
    *out = Controller(ear);
    return *out ? S_OK : ReportComponentError(E_PROGRAMMER, text::kNotIdentified);
}

// ---------------------------------------------------------------- identification

HRESULT ProgrammerBase::Identify(EarConstants ear, const ControllerDescriptor** chip) {
    *chip = nullptr;
    HRESULT hr = PrepareEar(ear, true);
    if (FAILED(hr))
        return hr;
    LONG clock = 0;
    // The measured value is not used afterwards; a failure here ends the identification before any
    // bits are read.
    hr = transport_->MeasureTiming(ear, &clock);
    if (FAILED(hr))
        return hr;
    timing::sleep_for(std::chrono::milliseconds(50));
    uint8_t first = 0;
    hr = transport_->ReadBits(ear, &first, 8);
    if (FAILED(hr))
        return hr;
    timing::sleep_for(std::chrono::milliseconds(50));

    std::optional<Chip> found;
    // The top two bits choose the group, the remaining bits the chip. 0x35 is 0011 0101: group 0
    // and an exact match, so KP2938. 0x70 is group 1 with both bits of 0x30 set, so KR6604. 0xC2
    // is group 3 with the low three bits 010, which leads to the family read. Group 2 has no chip
    // and ends in kNoDevice.
    switch (first >> 6) {
    case 0:
        if (first == 0x09)
            found = Chip::KP2931;
        else if (first == 0x35)
            found = Chip::KP2938;
        break;
    case 1:
        if ((first & 0x30) == 0x30)
            found = Chip::KR6604;
        break;
    case 3:
        if ((first & 0x07) == 0x02) {
            uint8_t family[3] = {};
            hr = transport_->ReadBits(ear, family, 24);
            if (FAILED(hr))
                return hr;
            // Of the three bytes read only the middle one decides. No value here leads to the
            // KQ91FPGA, so that chip is selected only by passing its name to WhichChip.
            switch (family[1]) {
            case 0x02:
                found = Chip::KM7046;
                break;
            case 0x22:
                found = Chip::KM7044;
                break;
            case 0x42:
                found = Chip::KM7049;
                break;
            case 0x82:
                found = Chip::KM7031;
                break;
            default:
                break;
            }
        }
        break;
    default:
        break;
    }
    if (!found)
        return ReportComponentError(E_PROGRAMMER, text::kNoDevice);

    if (*found == Chip::KM7044) {
        // The KQ91 answers the family probe as a KM7044 does; only its identity block tells.
        const ControllerContext context{this, transport_, ear, true};
        // The probing controller lives only for this test. If the component can't make one, the
        // result stays KM7044, and WhichChip then reports that this controller is not available.
        if (auto probe = MakeController(DescriptorOf(Chip::KM7044), context)) {
            if (probe->ProbeKQ91())
                found = Chip::KQ91;
        }
    }
    *chip = &DescriptorOf(*found);
    return S_OK;
}

HRESULT ProgrammerBase::WhichChip(EarConstants ear, BSTR forcecontroller, IControllerInfo** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!boxOpen_)
        return ReportComponentError(E_PROGRAMMER, text::kBoxNotOpen);
    if (!ValidEar(ear))
        return ReportComponentError(E_INVALIDARG, kInvalidEar);
    // Dropped before anything is tried, so when identification fails the ear is left without a
    // controller and later operations answer kNotIdentified instead of using the former chip's.
    SetEar(ear, nullptr);

    const std::u16string_view forced = TextOf(forcecontroller);
    const ControllerDescriptor* chip = nullptr;
    if (forced.empty()) {
        const HRESULT hr = Identify(ear, &chip);
        if (FAILED(hr)) {
            EndDeviceOperation();
            return hr;
        }
    } else {
        // A forced name is taken at its word: the ear is neither selected nor probed, and the name
        // must match a table entry exactly.
        chip = FindController(forced);
        if (!chip) {
            RecordCommunication();
            return ReportComponentError(E_PROGRAMMER, text::kUnknownController);
        }
    }

    HRESULT hr = S_OK;
    const ControllerContext context{this, transport_, ear, true};
    std::unique_ptr<ChipController> controller = MakeController(*chip, context);
    if (!controller) {
        hr = ReportComponentError(E_PROGRAMMER,
                                  std::string("The ") + chip->asciiName +
                                      " controller is not available in this component.");
    } else if (!controllers_) {
        hr = ReportComponentError(E_PROGRAMMER, kNotConnected);
    } else {
        com::Variant name{std::u16string_view(chip->name)};
        hr = controllers_->get_Item(&name, out);
        // The controller is installed last, once the info was found. The caller therefore gets an
        // info exactly when the ear has its controller; on the failure paths above, the new
        // controller is destroyed with the local pointer.
        if (SUCCEEDED(hr))
            SetEar(ear, std::move(controller));
    }
    EndDeviceOperation();
    return hr;
}

// ---------------------------------------------------------------- memories

HRESULT ProgrammerBase::CreateMemoryFromDescriptor(std::u16string_view controllerName,
                                                   const MemoryDescriptor& descriptor,
                                                   IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Both are needed: the collection supplies the chip's info and the core makes the parameters
    // and the memory itself.
    if (!core_ || !controllers_)
        return ReportComponentError(E_PROGRAMMER, kNotConnected);
    com::Variant name{controllerName};
    ComPtr<IControllerInfo> info;
    HRESULT hr = controllers_->get_Item(&name, info.put());
    if (FAILED(hr))
        return hr;
    ComPtr<IParameters> params;
    hr = BuildMemoryParameters(core_.get(), descriptor.rows, descriptor.rowCount, params.put());
    if (FAILED(hr))
        return hr;
    return core_->CreateMemory(info.get(), params.get(), descriptor.type, out);
}

HRESULT ProgrammerBase::GetEmpty(EarConstants ear, SHORT memoryno, BSTR controllername,
                                 IMemory** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const std::u16string_view name = TextOf(controllername);
    const MemoryDescriptor* descriptor = nullptr;
    const char16_t* chipName = nullptr;
    HRESULT hr;
    // With a name, neither an open box nor an identified ear is needed, because a temporary
    // controller supplies the layout. Without one, the ear's current controller decides.
    if (!name.empty()) {
        const ControllerDescriptor* chip = FindController(name);
        if (!chip)
            return ReportComponentError(E_PROGRAMMER, text::kUnknownController);
        const ControllerContext context{this, transport_, ear, false};
        std::unique_ptr<ChipController> temporary = MakeController(*chip, context);
        if (!temporary)
            temporary = std::make_unique<DescriptorController>(*chip, context);
        // The descriptor and the chip's name point into static tables, so they can be used below
        // after the temporary controller is gone or, in the other branch, after the lock is
        // released.
        hr = temporary->GetMemoryDescriptor(memoryno, temporary->LayoutVariant(), &descriptor);
        chipName = chip->name;
    } else {
        // GetEmpty takes no object lock: another thread may replace the ear's controller.
        std::lock_guard<std::mutex> hold(earsLock_);
        ChipController* controller = Controller(ear);
        if (!controller)
            return ReportComponentError(E_PROGRAMMER, text::kControllerNeeded);
        hr = controller->GetMemoryDescriptor(memoryno, controller->LayoutVariant(), &descriptor);
        chipName = controller->Descriptor().name;
    }
    if (FAILED(hr))
        return hr;
    if (!descriptor)
        return ReportComponentError(E_PROG_RANGE, text::kOutOfRange);
    return CreateMemoryFromDescriptor(chipName, *descriptor, out);
}

HRESULT ProgrammerBase::CheckWriteMemory(EarConstants ear, SHORT memoryno, IMemory* memory) {
    // Numbers outside 0 to 99 are not matched against the chip's memories here; WriteCommon passes
    // them on to the controller's WriteBurn.
    if (memoryno < 0 || memoryno > 99)
        return S_OK;
    ChipController* controller = nullptr;
    HRESULT hr = ControllerFor(ear, &controller);
    if (FAILED(hr))
        return hr;
    if (memoryno >= controller->MemoryCount())
        return ReportComponentError(E_PROGRAMMER, text::kOutOfRange);
    if (!memory)
        return E_POINTER;
    const MemoryDescriptor* descriptor = nullptr;
    // Variant 0 is the shortest layout, so a memory passes when it has the rows common to the
    // chip's variants. For the KM7044's control memory that means the first 12 names, up to
    // ProductID.
    hr = controller->GetMemoryDescriptor(memoryno, 0, &descriptor);
    if (FAILED(hr))
        return hr;
    MemoryConstants type = fResistor;
    hr = memory->get_Type(&type);
    if (FAILED(hr))
        return hr;
    // A resistor memory offered as number 0 of a KP2931 fails here, since that chip's memory 0 is
    // the control memory.
    if (type != descriptor->type)
        return ReportComponentError(E_PROGRAMMER, text::kWrongStructure);
    ComPtr<IParameters> params;
    hr = memory->get_Parameters(params.put());
    if (FAILED(hr))
        return hr;
    // Only the presence of the names is checked; extra parameters pass, and the values are not
    // compared with the rows' limits.
    return CheckMemoryParameters(descriptor->rows, params.get(), descriptor->rowCount);
}

// ---------------------------------------------------------------- device operations

HRESULT ProgrammerBase::InitCommon(EarConstants ear, IMemory** control, bool useGiven, LONG* out) {
    if (!control || !out)
        return E_POINTER;
    // Init treats *control as output only. For InitEx it is also input and has to keep the
    // caller's memory.
    if (!useGiven)
        *control = nullptr;
    HRESULT hr = PrepareEar(ear, false);
    if (SUCCEEDED(hr)) {
        ChipController* controller = ears_[ear].get();
        // Starts one past the last memory, so if no control memory is found, GetEmpty refuses the
        // number with a range error. The loop finds 0 on a KP2931 and 4 on the other chips.
        SHORT number = controller->MemoryCount();
        for (SHORT n = 0; n < controller->MemoryCount(); ++n) {
            const MemoryDescriptor* d = nullptr;
            if (SUCCEEDED(controller->GetMemoryDescriptor(n, controller->LayoutVariant(), &d)) &&
                d && d->type == fControl) {
                number = n;
                break;
            }
        }
        ComPtr<IMemory> memory(useGiven ? *control : nullptr);
        // InitEx with a null *control also comes here and gets a new memory, just as Init does.
        if (!memory)
            hr = GetEmpty(ear, number, nullptr, memory.put());
        MemoryParts parts;
        if (SUCCEEDED(hr))
            hr = PartsOf(memory.get(), parts);
        if (SUCCEEDED(hr))
            hr = controller->Init(parts.params.get(), parts.requests.get(), parts.count, out);
        // A new memory is handed over only after everything succeeded. On failure Init leaves null
        // and InitEx leaves what the caller passed; a given memory was worked on in place and
        // needs no handing back.
        if (SUCCEEDED(hr) && !(useGiven && *control))
            *control = memory.Detach();
    }
    // Reached after a failed PrepareEar too, so the transport operation is ended on both paths.
    // The error object of the failed step survives, because EndTransportOperation keeps it.
    EndDeviceOperation();
    return hr;
}

HRESULT ProgrammerBase::Init(EarConstants ear, IMemory** control, LONG* out) {
    return InitCommon(ear, control, false, out);
}

HRESULT ProgrammerBase::InitEx(EarConstants ear, IMemory** control, LONG* out) {
    return InitCommon(ear, control, true, out);
}

HRESULT ProgrammerBase::Timing(EarConstants ear, LONG* out) {
    if (!out)
        return E_POINTER;
    HRESULT hr = PrepareEar(ear, false);
    // The ear has a controller here, since PrepareEar succeeds without one only when identifying.
    if (SUCCEEDED(hr))
        hr = ears_[ear]->Timing(out);
    EndDeviceOperation();
    return hr;
}

HRESULT ProgrammerBase::ReadCommon(EarConstants ear, SHORT memoryno, IMemory** mem, bool useGiven) {
    if (!mem)
        return E_POINTER;
    if (!useGiven)
        *mem = nullptr;
    HRESULT hr = PrepareEar(ear, false);
    if (SUCCEEDED(hr)) {
        ComPtr<IMemory> memory(useGiven ? *mem : nullptr);
        if (!memory)
            hr = GetEmpty(ear, memoryno, nullptr, memory.put());
        MemoryParts parts;
        if (SUCCEEDED(hr))
            hr = PartsOf(memory.get(), parts);
        // The controller reads into the parameters of `memory` itself, so that object carries the
        // result, whether it is new or the caller's own.
        if (SUCCEEDED(hr))
            hr = ears_[ear]->Read(memoryno, parts.params.get(), parts.requests.get(), parts.count);
        if (SUCCEEDED(hr) && !(useGiven && *mem))
            *mem = memory.Detach();
    }
    EndDeviceOperation();
    return hr;
}

HRESULT ProgrammerBase::Read(EarConstants ear, SHORT memoryno, IMemory** out) {
    return ReadCommon(ear, memoryno, out, false);
}

HRESULT ProgrammerBase::ReadEx(EarConstants ear, SHORT memoryno, IMemory** mem) {
    return ReadCommon(ear, memoryno, mem, true);
}

HRESULT ProgrammerBase::Write(EarConstants ear, SHORT memoryno, IMemory* values) {
    return WriteCommon(ear, memoryno, values, false, VARIANT_FALSE);
}

HRESULT ProgrammerBase::Burn(EarConstants ear, SHORT memoryno, IMemory* values,
                             VARIANT_BOOL verify) {
    return WriteCommon(ear, memoryno, values, true, verify);
}

HRESULT ProgrammerBase::WriteCommon(EarConstants ear, SHORT memoryno, IMemory* values, bool burn,
                                    VARIANT_BOOL verify) {
    if (!values)
        return E_POINTER;
    HRESULT hr = PrepareEar(ear, false);
    // The number, the type and the parameter names are checked before the controller sends
    // anything, so a memory of the wrong structure is not written.
    if (SUCCEEDED(hr))
        hr = CheckWriteMemory(ear, memoryno, values);
    MemoryParts parts;
    if (SUCCEEDED(hr))
        hr = PartsOf(values, parts);
    // Stays null when a step failed, and the tests below look at hr or at the pointer before they
    // use it.
    ChipController* controller = SUCCEEDED(hr) ? ears_[ear].get() : nullptr;
    if (SUCCEEDED(hr))
        hr = controller->WriteBurn(memoryno, parts.params.get(), parts.requests.get(), parts.count,
                                   burn, burn && verify == VARIANT_TRUE);
    // Controllers of type 6 verify their own burns of requests.
    const bool selfVerified = controller && controller->ControllerIdOf() == 6 && parts.count > 0;
    // With verification asked for, a controller of type 6 skips this step if requests were queued;
    // with an empty queue its burn is read back like that of the others.
    if (SUCCEEDED(hr) && burn && verify != VARIANT_FALSE && !selfVerified)
        hr = VerifyBurn(*controller, memoryno, values, parts.params.get());
    EndDeviceOperation();
    return hr;
}

HRESULT ProgrammerBase::VerifyBurn(ChipController& controller, SHORT memoryno, IMemory* burned,
                                   IParameters* written) {
    // The read below goes straight to the controller and not through PrepareEar, so the pause
    // between two operations on one ear has to be taken here.
    timing::sleep_for(std::chrono::milliseconds(controller.SameEarGapMs()));
    ComPtr<IMemory2> burned2;
    ComPtr<IMemory> copy;
    ComPtr<IParameters> read;
    HRESULT hr = burned->QueryInterface(IMemory2::iid, burned2.put_void());
    // Reading into a copy keeps the values the caller asked for; read into the same memory, they
    // would be overwritten and compared with themselves.
    if (SUCCEEDED(hr))
        hr = burned2->Copy(VARIANT_FALSE, copy.put());
    if (SUCCEEDED(hr))
        hr = copy ? copy->get_Parameters(read.put()) : E_POINTER;
    if (SUCCEEDED(hr))
        hr = controller.Read(memoryno, read.get(), nullptr, 0);
    LONG count = 0;
    if (SUCCEEDED(hr))
        hr = read->get_Count(&count);
    // Both lists are walked by position from 0, which works because the copy has the parameters of
    // the burned memory in the same order. The first difference sets hr to an error and ends the
    // loop.
    for (LONG i = 0; SUCCEEDED(hr) && i < count; ++i) {
        LONG fromDevice = 0;
        LONG given = 0;
        hr = ParameterAt(read.get(), i, &fromDevice);
        if (SUCCEEDED(hr))
            hr = ParameterAt(written, i, &given);
        if (SUCCEEDED(hr) && fromDevice != given)
            hr = ReportComponentError(E_PROGRAMMER, text::kBurnVerify);
    }
    return hr;
}

HRESULT ProgrammerBase::SwitchToMemory(EarConstants ear, SHORT memoryno) {
    HRESULT hr = PrepareEar(ear, false);
    bool reached = false;
    if (SUCCEEDED(hr)) {
        if (memoryno >= ears_[ear]->MemoryCount()) {
            hr = ReportComponentError(E_PROGRAMMER, text::kOutOfRange);
        } else {
            reached = true;
            hr = ears_[ear]->SwitchToMemory(memoryno, 0);
        }
    }
    EndTransportOperation();
    // The time is stored only when the controller was called. After a refused number or a failed
    // PrepareEar, the next wait on this ear is still measured from the earlier communication.
    if (reached)
        RecordCommunication();
    return hr;
}

// ---------------------------------------------------------------- options

namespace {
// VARIANT_TRUE is -1 and not 1, so the bool is translated instead of cast.
HRESULT GetOption(bool value, VARIANT_BOOL* out) {
    if (!out)
        return E_POINTER;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}
} // namespace

HRESULT ProgrammerBase::get_CheckSerialID(VARIANT_BOOL* out) {
    return GetOption(checkSerialId_, out);
}
HRESULT ProgrammerBase::put_CheckSerialID(VARIANT_BOOL value) {
    // Only VARIANT_TRUE itself switches the option on; any other value, 1 included, stores false.
    // The member is atomic, so a change needs no lock and Options() sees it at its next call.
    checkSerialId_ = value == VARIANT_TRUE;
    return S_OK;
}
HRESULT ProgrammerBase::get_EnableQuietMode(VARIANT_BOOL* out) {
    return GetOption(enableQuietMode_, out);
}
HRESULT ProgrammerBase::put_EnableQuietMode(VARIANT_BOOL value) {
    enableQuietMode_ = value == VARIANT_TRUE;
    return S_OK;
}
HRESULT ProgrammerBase::get_EnableBypassDuringRead(VARIANT_BOOL* out) {
    return GetOption(enableBypassDuringRead_, out);
}
HRESULT ProgrammerBase::put_EnableBypassDuringRead(VARIANT_BOOL value) {
    enableBypassDuringRead_ = value == VARIANT_TRUE;
    return S_OK;
}

} // namespace programmer
