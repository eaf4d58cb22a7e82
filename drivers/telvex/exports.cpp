// The flat exports: call order, argument checks, then the box or the chip protocol.
// Nothing is thrown across them: an exception inside becomes 1010 (memory) or 1000.
#include "telvex/protocol/errors.h"
#include "telvex/telvex_api.h"
#include "telvex/telvex_main.h"

#include <new>
#include <string>

using namespace telvex;

namespace {

// The body's own return code passes through unchanged. The template is noexcept, so an exception
// that slipped past both handlers would end the process; the catch-all has to stay, and has to
// stay last.
template <class F>
std::int32_t Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return errCommOutOfMemory;
    } catch (...) {
        return errCommCommunicationsError;
    }
}

// The box is looked up anew at every use, never kept, because another selection replaces the
// object. The result is dereferenced at once, so box() must not be null here.
ITELVEXProgrammer& Box() {
    return *TelvexMain().box();
}

// Looked up at every use like the box, with the same precondition that the pointer is not null.
CPelagon& Chip() {
    return *TelvexMain().pelagon();
}

// A side is 0 or 1; the exports that take one refuse the rest here or through CheckPelg.
bool BadSide(std::int32_t side) {
    return side != 0 && side != 1;
}

// States are compared by order, so their values must rise from closed over open and side connected
// to clock measured. A new state has to be placed where it keeps every Below test true to its
// meaning.
bool Below(std::int32_t state) {
    return Box().state() < state;
}

// Upper limits for the raw exchanges, in bits: 24 bits are 3 bytes, 552 bits are 69 bytes. The
// second limit also bounds the bit count of WriteSDA, whose reply has the same length.
constexpr std::int32_t kMaxCommandBits = 24;
constexpr std::int32_t kMaxReplyBits = 552;

// The call order is tested before the side, so a wrong side on a box without a measured clock
// gives the call-order error, not the argument error.
std::int32_t CheckPelg(std::int32_t side) {
    if (Below(kStateClockMeasured))
        return errCommInvalidFunctionCall;
    if (BadSide(side))
        return errCommInvalidArgument;
    return kOk;
}

// Page numbers run from 0 to 2047 and counts from 1 to 2048. Their sum is not limited here: first
// 2047 with count 2 passes, and CPelagon masks each page number with kPageFieldMask.
std::int32_t CheckPages(std::int32_t side, const void* buffer, std::int32_t first,
                        std::int32_t count) {
    if (const std::int32_t rc = CheckPelg(side))
        return rc;
    if (buffer == nullptr || first < 0 || first > 2047 || count < 1 || count > 2048)
        return errCommInvalidArgument;
    return kOk;
}

// The address has 16 bits and count may cover the whole range of 0x10000 words. Their sum may pass
// the end, since CPelagon brings the address back into 16 bits after each chunk. The selector is 0
// or 1.
std::int32_t CheckWords(std::int32_t side, const void* words, std::int32_t address,
                        std::int32_t count, std::int32_t selector) {
    if (const std::int32_t rc = CheckPelg(side))
        return rc;
    if (words == nullptr || address < 0 || address > 0xFFFF || count < 1 || count > 0x10000 ||
        (selector != 0 && selector != 1))
        return errCommInvalidArgument;
    return kOk;
}

// Automation arrays ------------------------------------------------------------------

// An input array: given, one dimension, of the element type, with at least `need`
// elements; its data stays locked while the call runs.
class InArray {
public:
    // Each failed check returns with sa_ still null, which makes ok() false and the destructor
    // idle. A negative need stands for a length that could not be computed, such as -1 from
    // BytesForBits, and is refused too.
    InArray(SAFEARRAY** psa, VARTYPE vt, std::int64_t need) {
        if (psa == nullptr || *psa == nullptr || need < 0)
            return;
        SAFEARRAY* sa = *psa;
        VARTYPE actual = VT_EMPTY;
        // The order matters: one dimension must be certain before rgsabound[0] may stand for the
        // size of the array, and the type is compared only once it has been read. An array longer
        // than need is accepted.
        if (SafeArrayGetDim(sa) != 1 || FAILED(SafeArrayGetVartype(sa, &actual)) || actual != vt ||
            sa->rgsabound[0].cElements < need)
            return;
        if (FAILED(SafeArrayAccessData(sa, &data_)))
            return;
        // Set only after the lock is held, so a non-null sa_ means that data_ is valid and one
        // unlock is owed.
        sa_ = sa;
    }
    ~InArray() {
        if (sa_ != nullptr)
            SafeArrayUnaccessData(sa_);
    }
    // A copy would unlock the same array a second time.
    InArray(const InArray&) = delete;
    InArray& operator=(const InArray&) = delete;
    bool ok() const { return sa_ != nullptr; }
    // The cast is unchecked. T must match the type given to the constructor: std::uint8_t for
    // VT_UI1, std::int32_t for VT_I4.
    template <class T>
    T* as() const {
        return static_cast<T*>(data_);
    }

private:
    SAFEARRAY* sa_ = nullptr;
    void* data_ = nullptr;
};

// An output array made for the call: handed to the caller when the call succeeds, freed
// when it fails, so that a failing call leaves nothing behind.
class OutArray {
public:
    // 1001 when out is not a pointer to a null array; 1010 when the array cannot be made.
    std::int32_t Make(SAFEARRAY** out, VARTYPE vt, std::int64_t count) {
        // An array already in *out is refused rather than replaced, because overwriting the
        // pointer would leak it.
        if (out == nullptr || *out != nullptr)
            return errCommInvalidArgument;
        out_ = out;
        // data_ stays null here, so as() hands a null pointer to the plain function, and that is
        // what it refuses.
        if (count < 0)
            return kOk; // no array; the plain function refuses the call
        sa_.reset();
        *sa_.put() = SafeArrayCreateVector(vt, 0, static_cast<ULONG>(count));
        if (!sa_)
            return errCommOutOfMemory;
        if (FAILED(SafeArrayAccessData(sa_.get(), &data_))) {
            // The array must go at once, because Finish unlocks whatever sa_ holds and this one
            // was never locked.
            sa_.reset();
            return errCommOutOfMemory;
        }
        return kOk;
    }
    template <class T>
    T* as() const {
        return static_cast<T*>(data_);
    }
    // Every exit of a twin goes through here, with the code to return. The unlock comes before
    // Detach, since a locked array cannot be destroyed by the caller who receives it. On failure
    // sa_ keeps the array and *out_ stays null.
    std::int32_t Finish(std::int32_t rc) {
        if (sa_)
            SafeArrayUnaccessData(sa_.get());
        if (rc == kOk && out_ != nullptr)
            *out_ = sa_.Detach();
        return rc;
    }

private:
    SAFEARRAY** out_ = nullptr;
    com::SafeArray sa_;
    void* data_ = nullptr;
};

// Rounds up to whole bytes: 0 bits give 0, 8 give 1, 9 give 2. The sum is made in 64 bits because
// adding 7 near the top of the 32-bit range would overflow. A negative count becomes -1, which
// InArray refuses and OutArray::Make answers without an array.
std::int64_t BytesForBits(std::int32_t bits) {
    return bits < 0 ? -1 : (static_cast<std::int64_t>(bits) + 7) / 8;
}

// A null BSTR often stands for an empty string, so the difference is kept in is_null. The callers
// need it to pass a null path on as null instead of as "".
std::string PathOf(BSTR path, bool& is_null) {
    is_null = path == nullptr;
    return is_null ? std::string() : com::BstrToUtf8(path);
}

// The caller owns the new string. The former value of *out is neither read nor freed.
std::int32_t TextOut(std::string_view text, BSTR* out) {
    if (out == nullptr)
        return errCommInvalidArgument;
    *out = com::AllocBstr(text);
    return *out == nullptr ? errCommOutOfMemory : kOk;
}

} // namespace

// Selection and call order ---------------------------------------------------------------

TELVEX_API std::int32_t SelectProgrammer(std::int32_t type) {
    return Guarded([&] { return TelvexMain().SelectProgrammer(type); });
}

// Judges the number alone, so it works whatever box is selected and without touching it. The test
// relies on the box numbers being contiguous from kBoxZapryx to kBoxNoahlink, both included.
TELVEX_API std::int32_t IsProgrammerSupported(std::int32_t type) {
    return type >= kBoxZapryx && type <= kBoxNoahlink ? kOk : errCommProgrammerNotFound;
}

TELVEX_API std::int32_t Open(std::int32_t window) {
    return Guarded([&] {
        const std::int32_t rc = Box().Open(window);
        // A failed Open ends as closed even if the box was open before. A successful one goes back
        // to plain open, so the side check and the clock measurement must be done again.
        Box().set_state(rc == kOk ? kStateOpen : kStateClosed);
        return rc;
    });
}

TELVEX_API std::int32_t Close() {
    return Guarded([&] {
        // The state falls first, so a Close that fails or throws still leaves the later calls
        // refused.
        Box().set_state(kStateClosed);
        return Box().Close();
    });
}

TELVEX_API std::int32_t SetSideAndCheckConnection(std::int32_t side) {
    return Guarded([&] {
        if (Below(kStateOpen))
            return errCommInvalidFunctionCall;
        if (BadSide(side))
            return errCommInvalidArgument;
        // Earlier progress is given up before the check, so a failure leaves the box open with no
        // side connected. Success gives kStateSideConnected, which is still below
        // kStateClockMeasured: after each side check TimingSDA has to run again. There is one
        // state for the box, not one per side.
        Box().set_state(kStateOpen);
        const std::int32_t rc = Box().CheckConnection(side);
        if (rc == kOk)
            Box().set_state(kStateSideConnected);
        return rc;
    });
}

TELVEX_API std::int32_t TimingSDA(std::int32_t side, double* clock_hz) {
    return Guarded([&] {
        if (Below(kStateSideConnected))
            return errCommInvalidFunctionCall;
        if (BadSide(side) || clock_hz == nullptr)
            return errCommInvalidArgument;
        // A former measurement stops counting before the new one starts. If Timing fails, the chip
        // functions stay refused until a measurement succeeds, but the side check need not be
        // repeated.
        Box().set_state(kStateSideConnected);
        const std::int32_t rc = Box().Timing(side, clock_hz);
        if (rc == kOk)
            Box().set_state(kStateClockMeasured);
        return rc;
    });
}

TELVEX_API std::int32_t ReadSDA(std::int32_t side, std::uint8_t* command, std::uint8_t* reply,
                                std::int32_t command_bits, std::int32_t reply_bits) {
    return Guarded([&] {
        if (Below(kStateClockMeasured))
            return errCommInvalidFunctionCall;
        // Both pointers are required even when a bit count is 0.
        if (BadSide(side) || command == nullptr || reply == nullptr || command_bits < 0 ||
            command_bits > kMaxCommandBits || reply_bits < 0 || reply_bits > kMaxReplyBits)
            return errCommInvalidArgument;
        // Goes straight to the box and past CPelagon, so neither signature, flags nor CRC of the
        // reply are judged; that is left to the caller.
        return Box().ReadSDA(side, command, reply, command_bits, reply_bits);
    });
}

TELVEX_API std::int32_t WriteSDA(std::int32_t side, std::uint8_t* data, std::uint8_t* reply,
                                 std::int32_t command_bits, std::int32_t bits) {
    return Guarded([&] {
        if (Below(kStateClockMeasured))
            return errCommInvalidFunctionCall;
        // The same limits as for ReadSDA. The sizes of the two buffers cannot be tested here, so
        // the caller must provide enough bytes for the bit counts.
        if (BadSide(side) || data == nullptr || reply == nullptr || command_bits < 0 ||
            command_bits > kMaxCommandBits || bits < 0 || bits > kMaxReplyBits)
            return errCommInvalidArgument;
        return Box().WriteSDA(side, data, reply, command_bits, bits);
    });
}

TELVEX_API std::int32_t WhichChip(std::int32_t side, std::int32_t* kind) {
    return Guarded([&] {
        if (BadSide(side) || kind == nullptr)
            return errCommInvalidArgument;
        // The result goes through a local, so *kind keeps its old value when the call fails. A
        // chip that is not recognised is no failure: it gives kOk with kind 0.
        int k = 0;
        const std::int32_t rc = Chip().WhichChip(side, &k);
        if (rc == kOk)
            *kind = k;
        return rc;
    });
}

// Chip protocol --------------------------------------------------------------------------

TELVEX_API std::int32_t Pelg_Status(std::int32_t side, std::int32_t* mode_error,
                                    std::int32_t* command_valid, std::int32_t* crc_on,
                                    std::int32_t* flag4, std::int32_t* status) {
    return Guarded([&] {
        if (const std::int32_t rc = CheckPelg(side))
            return rc;
        if (!mode_error || !command_valid || !crc_on || !flag4 || !status)
            return errCommInvalidArgument;
        // Locals again, so the caller sees either all five values or none. A successful call here
        // also opens the way for the other chip functions, which CPelagon refuses until a status
        // exchange has succeeded.
        int m = 0, v = 0, c = 0, f = 0, s = 0;
        const std::int32_t rc = Chip().Status(side, &m, &v, &c, &f, &s);
        if (rc == kOk) {
            *mode_error = m;
            *command_valid = v;
            *crc_on = c;
            *flag4 = f;
            *status = s;
        }
        return rc;
    });
}

TELVEX_API std::int32_t Pelg_ReadSDAPage(std::int32_t side, std::uint8_t* page) {
    return Guarded([&] {
        if (const std::int32_t rc = CheckPelg(side))
            return rc;
        if (page == nullptr)
            return errCommInvalidArgument;
        // page must have room for one whole page; it is filled only when the reply has passed
        // every check.
        return Chip().ReadSDAPage(side, page);
    });
}

TELVEX_API std::int32_t Pelg_ReadEEPROM(std::int32_t side, std::uint8_t* buffer,
                                        std::int32_t first_page, std::int32_t page_count) {
    return Guarded([&] {
        if (const std::int32_t rc = CheckPages(side, buffer, first_page, page_count))
            return rc;
        // buffer needs 32 bytes per page, so 3 pages take 96. Pages are read one after the other,
        // and a failure midway leaves the earlier ones filled in.
        return Chip().ReadEEPROM(side, buffer, first_page, page_count);
    });
}

TELVEX_API std::int32_t Pelg_WriteEEPROM(std::int32_t side, std::uint8_t* buffer,
                                         std::int32_t first_page, std::int32_t page_count) {
    return Guarded([&] {
        if (const std::int32_t rc = CheckPages(side, buffer, first_page, page_count))
            return rc;
        // One write per page in rising order, from 32 bytes each. The call stops at the first
        // failure, and the pages before it have been sent by then.
        return Chip().WriteEEPROM(side, buffer, first_page, page_count);
    });
}

TELVEX_API std::int32_t Pelg_ReadMem(std::int32_t side, std::int32_t* words, std::int32_t address,
                                     std::int32_t count, std::int32_t selector) {
    return Guarded([&] {
        if (const std::int32_t rc = CheckWords(side, words, address, count, selector))
            return rc;
        // Each 20-bit memory word takes one 32-bit element, so words needs count elements, not
        // count times 20 bits.
        return Chip().ReadMem(side, words, address, count, selector);
    });
}

TELVEX_API std::int32_t Pelg_WriteMem(std::int32_t side, std::int32_t* words, std::int32_t address,
                                      std::int32_t count, std::int32_t selector) {
    return Guarded([&] {
        if (const std::int32_t rc = CheckWords(side, words, address, count, selector))
            return rc;
        // Only the low 20 bits of each element are sent; -1 goes out as 0xFFFFF.
        return Chip().WriteMem(side, words, address, count, selector);
    });
}

TELVEX_API std::int32_t Pelg_ShortUserCommand(std::int32_t side, std::int32_t command,
                                              std::int32_t argument) {
    return Guarded([&] {
        if (const std::int32_t rc = CheckPelg(side))
            return rc;
        // The command number has 15 bits, and the argument is a single bit.
        if (command < 0 || command > 0x7FFF || (argument != 0 && argument != 1))
            return errCommInvalidArgument;
        return Chip().ShortUserCommand(side, command, argument);
    });
}

TELVEX_API std::int32_t Pelg_LongUserCommand(std::int32_t side, std::int32_t command,
                                             std::uint8_t* data) {
    return Guarded([&] {
        if (const std::int32_t rc = CheckPelg(side))
            return rc;
        if (data == nullptr || command < 0 || command > 0x7FFF)
            return errCommInvalidArgument;
        // The protocol copies a full page from data whatever the command is, so a shorter buffer
        // would be read past its end.
        return Chip().LongUserCommand(side, command, data);
    });
}

TELVEX_API std::int32_t Pelg_OpenMasterLock(std::int32_t side, std::uint8_t* key) {
    return Guarded([&] {
        if (const std::int32_t rc = CheckPelg(side))
            return rc;
        if (key == nullptr)
            return errCommInvalidArgument;
        // Exactly 5 bytes are read from key.
        return Chip().OpenMasterLock(side, key);
    });
}

TELVEX_API std::int32_t Pelg_DownloadFirmware(std::int32_t side, const char* path) {
    return Guarded([&] {
        if (const std::int32_t rc = CheckPelg(side))
            return rc;
        // path is passed on unchecked: CPelagon answers a null path with
        // errCommPelgDLFileOpenError, the code of the download's own file step, instead of an
        // argument error.
        return Chip().DownloadFirmware(side, path);
    });
}

// Box-specific functions -------------------------------------------------------------

TELVEX_API std::int32_t Dov_ConfigureSDA(std::int32_t value) {
    return Guarded([&] {
        // Every kind of box gets this call and there is no result to report, so the answer is kOk
        // unless the box throws.
        Box().ConfigureSDA(value);
        return kOk;
    });
}

TELVEX_API std::int32_t ZAPRYX_SetPin5Voltage(std::int16_t value) {
    return Guarded([&] {
        if (Below(kStateOpen))
            return errCommInvalidFunctionCall;
        if (value < 0 || value > 255)
            return errCommInvalidArgument;
        // IZapryxBox is a separate base beside ITELVEXProgrammer, so only a dynamic_cast gets from
        // one to the other. It gives null for a box that lacks the interface. State and range are
        // tested earlier, so they decide the code for such a box as well.
        auto* zapryx = dynamic_cast<IZapryxBox*>(&Box());
        if (zapryx == nullptr)
            return errCommInvalidProgrammer;
        return zapryx->SetPin5Voltage(value);
    });
}

TELVEX_API std::int32_t VU_GetNumberOfProgrammers(std::int32_t* count) {
    return Guarded([&] {
        // The cast serves only as a test of the box kind; the call itself goes through the common
        // interface. The kind is tested before the pointer, so another box gives
        // errCommInvalidProgrammer even when count is null.
        if (dynamic_cast<IUsbBox*>(&Box()) == nullptr)
            return errCommInvalidProgrammer;
        if (count == nullptr)
            return errCommInvalidArgument;
        return Box().GetNumberOfProgrammers(count);
    });
}

TELVEX_API std::int32_t VU_SelectProgrammer(std::int32_t index) {
    return Guarded([&] {
        if (dynamic_cast<IUsbBox*>(&Box()) == nullptr)
            return errCommInvalidProgrammer;
        // The index is not limited here; the box has to judge it against the devices it finds.
        return Box().SelectProgrammer(index);
    });
}

TELVEX_API std::int32_t VU_GetSerialNumber(std::int32_t* id) {
    return Guarded([&] {
        if (dynamic_cast<IUsbBox*>(&Box()) == nullptr)
            return errCommInvalidProgrammer;
        if (id == nullptr)
            return errCommInvalidArgument;
        return Box().GetSerialNumber(id);
    });
}

TELVEX_API std::int32_t NL_ExternalLogin(std::uint8_t handle) {
    return Guarded([&] {
        // A login leaves the call state as it is, so it does not take the place of Open.
        auto* nl = dynamic_cast<INoahlinkBox*>(&Box());
        return nl == nullptr ? errCommInvalidProgrammer : nl->ExternalLogin(handle);
    });
}

TELVEX_API std::int32_t NL_ExternalLogout(std::uint8_t handle) {
    return Guarded([&] {
        auto* nl = dynamic_cast<INoahlinkBox*>(&Box());
        return nl == nullptr ? errCommInvalidProgrammer : nl->ExternalLogout(handle);
    });
}

TELVEX_API std::int32_t NL_SetFirmwareImage(const char* path) {
    return Guarded([&] {
        auto* nl = dynamic_cast<INoahlinkBox*>(&Box());
        // A null path reaches the box as null.
        return nl == nullptr ? errCommInvalidProgrammer : nl->SetFirmwareImage(path);
    });
}

// Errors and version ---------------------------------------------------------------

TELVEX_API std::int32_t GetErrorString(std::int32_t code, char* text) {
    if (text == nullptr)
        return errCommInvalidArgument;
    // Runs outside Guarded, so what is called here must not throw. text must have room for
    // kTextBufferSize characters.
    CopyText(ErrorText(code), text, kTextBufferSize);
    return kOk;
}

TELVEX_API std::int32_t GetLastProgrammerError(std::int32_t* code) {
    return Guarded([&] {
        if (code == nullptr)
            return errCommInvalidArgument;
        return Box().GetLastError(code);
    });
}

TELVEX_API std::int32_t GetProgrammerErrorString(std::int32_t code, char* text) {
    return Guarded([&] {
        if (text == nullptr)
            return errCommInvalidArgument;
        // The code belongs to the selected box, so the same number may read differently after
        // another selection. As in GetErrorString, text should hold kTextBufferSize characters.
        return Box().GetErrorString(code, text);
    });
}

TELVEX_API std::int32_t GetDLLVersion(std::int32_t* major, std::int32_t* minor,
                                      std::int32_t* build) {
    return Guarded([&] { return TelvexMain().GetDLLVersion(major, minor, build); });
}

TELVEX_API std::int32_t GetDLLVersionString(char* text) {
    return Guarded([&] { return TelvexMain().GetDLLVersionString(text); });
}

// Automation twins -------------------------------------------------------------------

TELVEX_API std::int32_t ReadSDA_VB(std::int32_t side, SAFEARRAY** command, SAFEARRAY** reply,
                                   std::int32_t command_bits, std::int32_t reply_bits) {
    return Guarded([&] {
        OutArray out;
        // The output array comes first and every later exit passes through Finish, which is what
        // unlocks it.
        if (const std::int32_t rc = out.Make(reply, VT_UI1, BytesForBits(reply_bits)))
            return out.Finish(rc);
        // The box reads the whole command as well, so the array must hold it too.
        const std::int64_t need =
            std::max(BytesForBits(reply_bits), BytesForBits(std::max(command_bits, 0)));
        // With 24 command bits and 8 reply bits, need is the larger of 1 and 3 bytes, so 3. A
        // negative command_bits counts as 0 here and is left for ReadSDA to refuse.
        InArray in(command, VT_UI1, need);
        if (!in.ok())
            return out.Finish(errCommInvalidArgument);
        // The plain export brings its own checks and its own guard, so an exception in the box
        // arrives as a code and Finish still runs.
        return out.Finish(
            ReadSDA(side, in.as<std::uint8_t>(), out.as<std::uint8_t>(), command_bits, reply_bits));
    });
}

TELVEX_API std::int32_t WriteSDA_VB(std::int32_t side, SAFEARRAY** data, SAFEARRAY** reply,
                                    std::int32_t command_bits, std::int32_t bits) {
    return Guarded([&] {
        OutArray out;
        if (const std::int32_t rc = out.Make(reply, VT_UI1, BytesForBits(bits)))
            return out.Finish(rc);
        // One bit count sizes both arrays: 280 bits need 35 bytes of data and make a reply of 35.
        // A negative count ends here, before WriteSDA is reached.
        InArray in(data, VT_UI1, BytesForBits(bits));
        if (!in.ok())
            return out.Finish(errCommInvalidArgument);
        return out.Finish(
            WriteSDA(side, in.as<std::uint8_t>(), out.as<std::uint8_t>(), command_bits, bits));
    });
}

TELVEX_API std::int32_t Pelg_ReadSDAPage_VB(std::int32_t side, SAFEARRAY** page) {
    return Guarded([&] {
        OutArray out;
        if (const std::int32_t rc = out.Make(page, VT_UI1, pelagon::kPageBytes))
            return out.Finish(rc);
        return out.Finish(Pelg_ReadSDAPage(side, out.as<std::uint8_t>()));
    });
}

TELVEX_API std::int32_t Pelg_ReadEEPROM_VB(std::int32_t side, SAFEARRAY** buffer,
                                           std::int32_t first_page, std::int32_t page_count) {
    return Guarded([&] {
        OutArray out;
        // The range is tested before the array is made, so a wild count allocates nothing. 1 to
        // 2048 pages give 32 to 65536 bytes; other counts give a null buffer, which CheckPages
        // refuses.
        const std::int64_t n = page_count < 1 || page_count > 2048 ? -1 : 32LL * page_count;
        if (const std::int32_t rc = out.Make(buffer, VT_UI1, n))
            return out.Finish(rc);
        return out.Finish(Pelg_ReadEEPROM(side, out.as<std::uint8_t>(), first_page, page_count));
    });
}

TELVEX_API std::int32_t Pelg_WriteEEPROM_VB(std::int32_t side, SAFEARRAY** buffer,
                                            std::int32_t first_page, std::int32_t page_count) {
    return Guarded([&] {
        // The product is made in 64 bits so that a large page_count cannot overflow into a small
        // need. A count of 0 asks for no bytes and is refused later by CheckPages.
        InArray in(buffer, VT_UI1, page_count < 0 ? -1 : 32LL * page_count);
        if (!in.ok())
            return errCommInvalidArgument;
        return Pelg_WriteEEPROM(side, in.as<std::uint8_t>(), first_page, page_count);
    });
}

TELVEX_API std::int32_t Pelg_ReadMem_VB(std::int32_t side, SAFEARRAY** words, std::int32_t address,
                                        std::int32_t count, std::int32_t selector) {
    return Guarded([&] {
        OutArray out;
        // Elements, not bytes: one VT_I4 per word, at most 65536 of them.
        const std::int64_t n = count < 1 || count > 0x10000 ? -1 : count;
        if (const std::int32_t rc = out.Make(words, VT_I4, n))
            return out.Finish(rc);
        return out.Finish(Pelg_ReadMem(side, out.as<std::int32_t>(), address, count, selector));
    });
}

TELVEX_API std::int32_t Pelg_WriteMem_VB(std::int32_t side, SAFEARRAY** words, std::int32_t address,
                                         std::int32_t count, std::int32_t selector) {
    return Guarded([&] {
        // The element type must be exactly VT_I4; an array of 16-bit integers is refused, not
        // converted.
        InArray in(words, VT_I4, count < 0 ? -1 : count);
        if (!in.ok())
            return errCommInvalidArgument;
        return Pelg_WriteMem(side, in.as<std::int32_t>(), address, count, selector);
    });
}

TELVEX_API std::int32_t Pelg_LongUserCommand_VB(std::int32_t side, std::int32_t command,
                                                SAFEARRAY** data) {
    return Guarded([&] {
        InArray in(data, VT_UI1, pelagon::kPageBytes);
        if (!in.ok())
            return errCommInvalidArgument;
        return Pelg_LongUserCommand(side, command, in.as<std::uint8_t>());
    });
}

TELVEX_API std::int32_t Pelg_OpenMasterLock_VB(std::int32_t side, SAFEARRAY** key) {
    return Guarded([&] {
        // A longer array is accepted, and only its first 5 bytes are used.
        InArray in(key, VT_UI1, 5);
        if (!in.ok())
            return errCommInvalidArgument;
        return Pelg_OpenMasterLock(side, in.as<std::uint8_t>());
    });
}

TELVEX_API std::int32_t Pelg_DownloadFirmware_VB(std::int32_t side, BSTR path) {
    return Guarded([&] {
        bool is_null = false;
        // p has to live until the call returns, because the plain function receives a pointer into
        // it.
        const std::string p = PathOf(path, is_null);
        return Pelg_DownloadFirmware(side, is_null ? nullptr : p.c_str());
    });
}

TELVEX_API std::int32_t NL_SetFirmwareImage_VB(BSTR path) {
    return Guarded([&] {
        bool is_null = false;
        const std::string p = PathOf(path, is_null);
        return NL_SetFirmwareImage(is_null ? nullptr : p.c_str());
    });
}

TELVEX_API std::int32_t GetErrorString_VB(std::int32_t code, BSTR* text) {
    return Guarded([&] { return TextOut(ErrorText(code), text); });
}

TELVEX_API std::int32_t GetProgrammerErrorString_VB(std::int32_t code, BSTR* text) {
    return Guarded([&] {
        // Tested ahead of the box call, so a null pointer is refused without asking the box.
        if (text == nullptr)
            return errCommInvalidArgument;
        char buffer[kTextBufferSize] = {};
        if (const std::int32_t rc = Box().GetErrorString(code, buffer))
            return rc;
        // The box writes into a bare char pointer, so the last place is forced to zero in case its
        // text fills the buffer; TextOut would otherwise read on past the end.
        buffer[kTextBufferSize - 1] = '\0';
        return TextOut(buffer, text);
    });
}

TELVEX_API std::int32_t GetDLLVersionString_VB(BSTR* text) {
    return Guarded([&] {
        if (text == nullptr)
            return errCommInvalidArgument;
        char buffer[kTextBufferSize] = {};
        // A failure returns before *text is written.
        if (const std::int32_t rc = TelvexMain().GetDLLVersionString(buffer))
            return rc;
        return TextOut(buffer, text);
    });
}
