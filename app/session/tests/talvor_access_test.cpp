// The product access end to end for a Talvor product: a virtual KM7031 with the identity of the
// KX2117 library on the virtual USB box, read through VrlUSB, its product and the Rundle layer
// into the parameter arrays with its trimmer state and serial number; on the virtual clock.
#include "access_rig.h"

#include "com/safearray.h"
#include "virtualcontrollers/virtual_km7031.h"

namespace corvane::access_test {
namespace {

using simcontrollers::KM7031Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7031;

class TalvorAccessRig : public ProductRig {
protected:
    void SetUp() override {
        ProductRig::SetUp();
        KM7031Config config;
        config.identity.man = 1;
        config.identity.library = 120; // CorvaneKX2117
        config.identity.product = 0;
        config.second_vector_page = true;
        chip_.emplace(config);
        // the serial number area (the user scratch page 56): the number form
        Page scratch{};
        scratch[0] = 0x00;
        scratch[1] = 0x0F;
        scratch[2] = 0x42;
        scratch[3] = 0x40;
        chip_->set_rom(56, scratch);
        box_ = AddBox(&*chip_, nullptr);
        ASSERT_NO_FATAL_FAILURE(OpenUsbProgrammer());
        State().DeviceKind = {dkBrovik, dkNone};
    }
    void TearDown() override {
        ProductRig::TearDown();
        box_.reset();
        chip_.reset();
    }

    std::optional<VirtualKM7031> chip_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
};

TEST_F(TalvorAccessRig, ATalvorProductIsReadWithItsTrimmerState) {
    ProgramState& s = State();
    Products().ReadProductSide(0);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    EXPECT_EQ(s.DeviceKind[0], dkBrovik);
    EXPECT_EQ(Products().ControllerName(0), "KM7031");
    // the library's first circuit
    EXPECT_EQ(s.Record.Selection[0][selCircuit], 5);
    EXPECT_EQ(s.SerialLeft, "1000000");
    const SideDeviceState& side = Session().Side(0);
    // a new part: no field product, not in trimmer mode
    bool notField = false;
    bool noTrimmerUse = false;
    Products().ReadProductTrimmerState(0, notField, noTrimmerUse);
    EXPECT_TRUE(notField);
    EXPECT_EQ(side.FieldProductFlag, 0);
    EXPECT_EQ(side.TrimmerFree, notField && noTrimmerUse ? 1 : 0);
    // the memories it allows, read from the highest down: the product's parameters in each
    EXPECT_GE(s.HighestMemoryIndex[0], 0);
    EXPECT_LE(s.HighestMemoryIndex[0], 3);
    for (int m = 0; m <= s.HighestMemoryIndex[0]; ++m)
        EXPECT_TRUE(side.MemoryImages[m]) << m;
    ComPtr<IParameters> params;
    ASSERT_EQ(side.Product->get_IntParameters(params.put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(params->get_Count(&count), S_OK);
    EXPECT_EQ(count, 35);
    // the product holds the active memory: its values are the slots of memory A
    for (LONG i = 0; i < count; ++i) {
        com::Variant key(i);
        ComPtr<IParameter> p;
        ASSERT_EQ(params->get_Item(&key, p.put()), S_OK);
        LONG v = 0;
        p->get_Value(&v);
        EXPECT_EQ(s.WorkingParameters[0][0][static_cast<std::size_t>(i)], v) << i;
    }
    // burning keeps working on a chip whose images carry no validity flag
    EXPECT_EQ(Products().WriteProductMemory(1, 0, 0), 0);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

} // namespace
} // namespace corvane::access_test
