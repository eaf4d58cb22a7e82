// The NOAHlink driver stand-in on its own: registered with regsvr, created by class id, and
// strict about the messages it takes.
#include "noahlink/noahlink_sim.h"

#include "com/bstr.h"
#include "com/safearray.h"
#include "telvex/boxes/noahlink_driver.h"
#include "testing/registry_store.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace telvex::noahlink;
using testsupport::BinDir;

// Registration goes to a temporary registry, but the driver's state lives in the loaded library,
// so the fixture resets it before and after each test. Otherwise a login or an attached chip would
// carry over into the next one.
class NoahlinkSim : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        const testsupport::ToolResult r = RegsvrInStore({BinDir() + "/libsim_noahlink.so"});
        ASSERT_EQ(r.exit, 0) << r.err;
        sim::noahlink::Reset();
        ASSERT_EQ(CoCreateInstance(CLSID_NOAHlinkDriver, nullptr, CLSCTX_INPROC_SERVER,
                                   INOAHlinkDriver::iid, driver.put_void()),
                  S_OK)
            << com::TakeErrorDescription();
    }
    void TearDown() override {
        // The object is released while its registration still exists. Reset then drops the
        // library's pointer to chip, which it does not own and which dies with the fixture.
        driver.reset();
        sim::noahlink::Reset();
        TempRegistry::TearDown();
    }
    // Returns only the HRESULT; the reply is dropped with out. E_OUTOFMEMORY means the message
    // could not be built, a code no test here expects.
    HRESULT Send(std::vector<std::uint8_t> message, std::uint8_t channel = 1) {
        com::SafeArray in;
        if (FAILED(com::WriteArrayOut(message, in.put())))
            return E_OUTOFMEMORY;
        com::SafeArray out;
        return driver->Exchange(handle, channel, in.get(), out.put());
    }
    // handle goes in as 0 and comes back as the one Send and Logout use. The channel is not kept,
    // since Send defaults to 1.
    HRESULT LogIn() {
        const com::Bstr empty(""), task("SP_TASKL");
        std::int32_t u1 = 0, u2 = 0;
        HRESULT hr = driver->Login(0, 0, 0, 0, empty.get(), empty.get(), empty.get(), task.get(),
                                   &u1, &u2, &handle);
        std::uint8_t channel = 0;
        const com::Bstr mailbox("SP_MBOXL");
        if (SUCCEEDED(hr))
            hr = driver->OpenMailbox(handle, mailbox.get(), &channel);
        return hr;
    }

    ComPtr<INOAHlinkDriver> driver;
    std::uint8_t handle = 0;
    simpelagon::VirtualChip chip;
};

TEST_F(NoahlinkSim, ExchangesNeedALoginAndWellFormedMessages) {
    EXPECT_EQ(Send({0, 0, 149, 0, 0, 2}), E_INVALIDARG); // not logged in
    ASSERT_EQ(LogIn(), S_OK);
    EXPECT_NE(handle, 0);
    // Numbers are three bytes each, high byte first: this is 148, 2, 1. The same bytes succeed
    // once chip is attached, so only the empty side fails here.
    EXPECT_EQ(Send({0, 0, 148, 0, 0, 2, 0, 0, 1}), kNoInstrument);
    sim::noahlink::Attach(0, &chip);
    EXPECT_EQ(Send({0, 0, 148, 0, 0, 2, 0, 0, 1}), S_OK);
    EXPECT_EQ(Send({0, 0, 148, 0, 0, 2, 0, 0, 1}, 2), E_INVALIDARG); // another ear's channel
    EXPECT_EQ(Send({0, 0, 149, 0, 0}), E_INVALIDARG);                // not whole numbers
    EXPECT_EQ(Send({0, 0, 129, 0, 0, 3}), E_INVALIDARG);             // a read of 6 bytes
    EXPECT_EQ(Send({0, 0, 128, 0, 0, 3, 0, 1, 0}), E_INVALIDARG);    // 256 bits, no data
    EXPECT_EQ(Send({0, 0, 77, 0, 0, 1}), E_INVALIDARG);
    EXPECT_EQ(Send({}), E_INVALIDARG);
    EXPECT_EQ(driver->Exchange(handle, 1, nullptr, nullptr), E_POINTER);
}

TEST_F(NoahlinkSim, ErrorTextsAndLogout) {
    com::Bstr text;
    EXPECT_EQ(driver->GetErrorText(kNoInstrument, text.put()), S_OK);
    EXPECT_FALSE(text.Utf8().empty());
    EXPECT_EQ(driver->GetErrorText(E_FAIL, text.put()), S_FALSE);
    EXPECT_TRUE(text.IsNull());
    ASSERT_EQ(LogIn(), S_OK);
    // A wrong handle leaves the login in place, as the next Logout shows. At 255 the cast wraps to
    // 0, which still differs.
    EXPECT_EQ(driver->Logout(static_cast<std::uint8_t>(handle + 1)), E_INVALIDARG);
    EXPECT_EQ(driver->Logout(handle), S_OK);
    EXPECT_EQ(driver->Reserved3(), E_NOTIMPL);
}

} // namespace
