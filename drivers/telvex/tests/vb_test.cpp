// The automation twins.
#include "telvex_fixture.h"

#include <vector>

using namespace telvex;

namespace {

// The caller owns the returned array and must destroy it or hand it to a com::SafeArray. EXPECT is
// used because ASSERT cannot return from a function with a result.
SAFEARRAY* Bytes(const std::vector<std::uint8_t>& v) {
    SAFEARRAY* sa = nullptr;
    EXPECT_EQ(com::WriteArrayOut(v, &sa), S_OK);
    return sa;
}

std::vector<std::uint8_t> ReadBytes(SAFEARRAY* sa) {
    std::vector<std::uint8_t> v;
    EXPECT_EQ(com::ReadArrayIn(sa, -1, v), S_OK);
    return v;
}

} // namespace

using TelvexVbTwins = TelvexOnVirtualChip;

// Each output pointer starts as null, and the test destroys the array it gets back.
TEST_F(TelvexVbTwins, OutputArraysAreMadeForTheCaller) {
    Connect(0);
    pelagon::Page p{};
    p.fill(0x42);
    left->set_eeprom(7, p);
    SAFEARRAY* out = nullptr;
    ASSERT_EQ(Pelg_ReadEEPROM_VB(0, &out, 6, 2), 0);
    ASSERT_NE(out, nullptr);
    const auto bytes = ReadBytes(out);
    ASSERT_EQ(bytes.size(), 64u);
    EXPECT_EQ(bytes[0], 0);
    // Two pages from page 6 on: bytes 0 to 31 are the untouched page 6, and byte 32 is the first
    // of page 7, filled above.
    EXPECT_EQ(bytes[32], 0x42);
    // An output pointer that already holds an array is refused and left alone.
    EXPECT_EQ(Pelg_ReadEEPROM_VB(0, &out, 6, 2), 1001);
    EXPECT_EQ(Pelg_ReadEEPROM_VB(0, nullptr, 6, 2), 1001);
    SafeArrayDestroy(out);

    SAFEARRAY* words = nullptr;
    // The value needs more than 16 bits, so a read that cut words short would show. Address 10 is
    // where the read starts, hence element 0.
    left->set_memory(0, 10, 0x12345);
    ASSERT_EQ(Pelg_ReadMem_VB(0, &words, 10, 3, 0), 0);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(words, &vt);
    EXPECT_EQ(vt, VT_I4);
    LONG idx = 0;
    std::int32_t w = 0;
    SafeArrayGetElement(words, &idx, &w);
    EXPECT_EQ(w, 0x12345);
    SafeArrayDestroy(words);

    SAFEARRAY* page = nullptr;
    ASSERT_EQ(Pelg_ReadSDAPage_VB(0, &page), 0);
    EXPECT_EQ(page->rgsabound[0].cElements, 32u);
    SafeArrayDestroy(page);
}

TEST_F(TelvexVbTwins, AFailingCallLeavesNoArray) {
    SAFEARRAY* out = nullptr;
    // Nothing is connected yet, so the answer is 1011 although page 0 and count 1 are acceptable.
    // Once connected, the zero and negative counts below give 1001.
    EXPECT_EQ(Pelg_ReadEEPROM_VB(0, &out, 0, 1), 1011);
    EXPECT_EQ(out, nullptr);
    Connect(0);
    EXPECT_EQ(Pelg_ReadEEPROM_VB(0, &out, 0, 0), 1001);
    EXPECT_EQ(Pelg_ReadMem_VB(0, &out, 0, -5, 0), 1001);
    EXPECT_EQ(out, nullptr);
}

TEST_F(TelvexVbTwins, InputArraysMustBeLargeEnoughAndOfTheirType) {
    Connect(0);
    // One byte short of a 32-byte page, which is too small for the page write and for the long
    // user command alike.
    com::SafeArray small(Bytes(std::vector<std::uint8_t>(31)));
    // The calls take a pointer to the array pointer, so psa is a borrowed copy while the
    // com::SafeArray keeps the array.
    SAFEARRAY* psa = small.get();
    EXPECT_EQ(Pelg_WriteEEPROM_VB(0, &psa, 0, 1), 1001);
    EXPECT_EQ(Pelg_LongUserCommand_VB(0, 1, &psa), 1001);
    // 64 bytes are more than one memory word needs, so it is the element type that is refused
    // here, not the size.
    com::SafeArray words_as_bytes(Bytes(std::vector<std::uint8_t>(64)));
    psa = words_as_bytes.get();
    EXPECT_EQ(Pelg_WriteMem_VB(0, &psa, 0, 1, 0), 1001);
    SAFEARRAY* none = nullptr;
    EXPECT_EQ(Pelg_OpenMasterLock_VB(0, &none), 1001);
    EXPECT_EQ(Pelg_OpenMasterLock_VB(0, nullptr), 1001);
    // Byte elements are not enough: an array of two dimensions, 4 by 4, is refused too.
    SAFEARRAYBOUND two[2] = {{4, 0}, {4, 0}};
    com::SafeArray square(SafeArrayCreate(VT_UI1, 2, two));
    psa = square.get();
    EXPECT_EQ(Pelg_OpenMasterLock_VB(0, &psa), 1001);

    std::vector<std::uint8_t> page(32, 0x99);
    com::SafeArray good(Bytes(page));
    psa = good.get();
    ASSERT_EQ(Pelg_WriteEEPROM_VB(0, &psa, 40, 1), 0);
    EXPECT_EQ(left->eeprom(40)[5], 0x99);
    // The array is unlocked again after the call.
    EXPECT_EQ(good.get()->cLocks, 0u);
}

TEST_F(TelvexVbTwins, RawExchanges) {
    Connect(0);
    com::SafeArray cmd(Bytes({0x80, 0x00, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                              0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    SAFEARRAY* psa = cmd.get();
    SAFEARRAY* reply = nullptr;
    // 24 command bits are 3 bytes, and 280 reply bits are 35: 3 leading bytes and a 32-byte page.
    ASSERT_EQ(ReadSDA_VB(0, &psa, &reply, 24, 280), 0);
    EXPECT_EQ(reply->rgsabound[0].cElements, 35u);
    EXPECT_EQ(ReadBytes(reply)[0], 0xD2);
    SafeArrayDestroy(reply);
    // SafeArrayDestroy does not clear the caller's pointer. Left as it was, it would be refused as
    // an output already in use, and the 1001 below would no longer prove the size check.
    reply = nullptr;
    // The command array must hold the reply's size, and the command itself.
    com::SafeArray short_cmd(Bytes({0x80, 0x00, 0x0B}));
    psa = short_cmd.get();
    EXPECT_EQ(ReadSDA_VB(0, &psa, &reply, 24, 280), 1001);
    EXPECT_EQ(reply, nullptr);
    // With no reply bits asked for, only the command's own 3 bytes are required, and two fall
    // short of that.
    com::SafeArray two(Bytes({0x80, 0x00}));
    psa = two.get();
    EXPECT_EQ(ReadSDA_VB(0, &psa, &reply, 24, 0), 1001);
    psa = cmd.get();
    ASSERT_EQ(WriteSDA_VB(0, &psa, &reply, 24, 24), 0);
    EXPECT_EQ(reply->rgsabound[0].cElements, 3u);
    SafeArrayDestroy(reply);
}

// Each returned string belongs to the caller and is freed before the next call. The variable still
// holds the old pointer then, and the call succeeds, so string outputs are not held to the null
// rule of the array outputs.
TEST_F(TelvexVbTwins, Texts) {
    BSTR text = nullptr;
    ASSERT_EQ(GetErrorString_VB(1015, &text), 0);
    EXPECT_EQ(com::BstrToUtf8(text), "errCommPelgCRCError: A CRC error occurred.");
    SysFreeString(text);
    ASSERT_EQ(GetDLLVersionString_VB(&text), 0);
    EXPECT_EQ(com::BstrToUtf8(text), "1.2.7 [02/28/2007]");
    SysFreeString(text);
    ASSERT_EQ(GetProgrammerErrorString_VB(simpelagon::kBoxNoReply, &text), 0);
    EXPECT_EQ(com::BstrToUtf8(text), "The instrument did not answer.");
    SysFreeString(text);
    EXPECT_EQ(GetErrorString_VB(1015, nullptr), 1001);
    // Asked before Connect, unlike the firmware downloads below, where a null path and a path that
    // does not exist give the same 1024.
    EXPECT_EQ(NL_SetFirmwareImage_VB(nullptr), 1013);
    Connect(0);
    EXPECT_EQ(Pelg_DownloadFirmware_VB(0, nullptr), 1024);
    com::Bstr missing(std::string_view("/nonexistent/image.txt"));
    EXPECT_EQ(Pelg_DownloadFirmware_VB(0, missing.get()), 1024);
}
