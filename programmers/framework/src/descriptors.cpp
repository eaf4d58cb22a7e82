/*
 * Holds the static tables that describe each chip's memories, and the lookups over them. The data
 * nests: a controller has one table per layout variant, a table has one MemoryDescriptor per
 * memory number, and a descriptor points at parameter rows, of which the list rows point at their
 * resistor values. Everything is constexpr data with static lifetime, so the pointers handed out
 * stay valid and nobody frees them. Positions carry meaning at each level: variant, memory number,
 * parameter index and list index are all plain array positions, so inserting or reordering entries
 * changes what callers get.
 */
#include "programmer/descriptors.h"

#include <array>

namespace programmer {
namespace {

using Row = MemoryParameterDefinition;

// The largest int32_t, 2^31 - 1, which is as high as a row's maximum can go.
constexpr int32_t kMaxSerial = 2147483647;

// A parameter limited to 0 and 1. It has no value list and no units, so count is 0 and the values
// pointer is null.
constexpr Row Bit(const char16_t* name, int32_t initial = 0) {
    return Row{name, 0, 1, initial, fSingleBit, 0, nullptr, u""};
}
// A plain number from 0 to max, both included. Pass initial only where a fresh memory must not
// start at 0.
constexpr Row Data(const char16_t* name, int32_t max, int32_t initial = 0) {
    return Row{name, 0, max, initial, fData, 0, nullptr, u""};
}
// The parameter holds an index into values, not the resistance itself, so its maximum is N - 1.
// With the 16 entries of kKP2938R1 the range is 0 to 15, and the value 3 selects 5.8 kOhms. Only a
// pointer to the array is kept, so values must have static storage.
template <size_t N>
constexpr Row List(const char16_t* name, const std::array<double, N>& values) {
    return Row{
        name,          0,       static_cast<int32_t>(N) - 1, 0, fList, static_cast<int32_t>(N),
        values.data(), u"kOhms"};
}
// The row count comes from the array's type, so it can't drift from the rows when one is added.
// The descriptor stores only a pointer to them.
template <size_t N>
constexpr MemoryDescriptor Memory(MemoryConstants type, const std::array<Row, N>& rows) {
    return MemoryDescriptor{type, static_cast<int32_t>(N), rows.data()};
}
// A memory that exists but has no parameters. BuildMemoryParameters accepts null rows with a count
// of 0 and makes an empty list from it.
constexpr MemoryDescriptor Empty(MemoryConstants type) {
    return MemoryDescriptor{type, 0, nullptr};
}

// Larger than the other list entries, the highest of which is 1000.0 in kKR6604R5. The lists that
// end with it therefore still run in ascending order.
constexpr double kOpen = 1000000;

// ---- rows shared by several chips

constexpr std::array<Row, 1> kValidRows{Bit(u"Valid", 1)};

// Used by the KM7049 and by both variants of the KM7031 and the KQ91FPGA, so an edit here reaches
// all three chips. The limits are not those of the KM7046: LibraryID stops at 32767 here and at
// 65535 there.
constexpr std::array<Row, 6> kId6{
    Data(u"SerialID", kMaxSerial), Data(u"HybridID", 255),  Data(u"ManID", 255),
    Data(u"LibraryID", 32767),     Data(u"ProductID", 255), Data(u"ControllerVersion", 8191),
};

// ---- KM7049

constexpr std::array<MemoryDescriptor, 5> kKM7049{
    Memory(fResistor, kValidRows), Memory(fResistor, kValidRows), Memory(fResistor, kValidRows),
    Memory(fResistor, kValidRows), Memory(fControl, kId6),
};
// One pointer per layout variant. ControllerDescriptor::Memory picks the table by variant first
// and then the entry by memory number, so a chip with one layout still needs this array of one.
constexpr std::array<const MemoryDescriptor*, 1> kKM7049Tables{kKM7049.data()};

// ---- KM7046

constexpr std::array<Row, 7> kKM7046Control{
    Data(u"SerialID", kMaxSerial),
    Data(u"HybridID", 255),
    Data(u"ManID", 255),
    Data(u"LibraryID", 65535),
    Data(u"LibraryVer", 65535),
    Data(u"ProductID", 65535),
    Data(u"BimraAlgorithmVersion", 65535),
};
constexpr std::array<MemoryDescriptor, 5> kKM7046{
    Memory(fResistor, kValidRows), Memory(fResistor, kValidRows),    Memory(fResistor, kValidRows),
    Memory(fResistor, kValidRows), Memory(fControl, kKM7046Control),
};
constexpr std::array<const MemoryDescriptor*, 1> kKM7046Tables{kKM7046.data()};

// ---- KM7031 and KQ91FPGA: equal in content, each its own tables

constexpr std::array<Row, 8> kR1toR8Data{
    Data(u"R1", 15), Data(u"R2", 15), Data(u"R3", 15), Data(u"R4", 15),
    Data(u"R5", 15), Data(u"R6", 15), Data(u"R7", 15), Data(u"R8", 15),
};
// The four empty resistor memories hold their places, so the control memory is number 4 in this
// variant as in the next one.
constexpr std::array<MemoryDescriptor, 5> kKM7031V0{
    Empty(fResistor), Empty(fResistor), Empty(fResistor), Empty(fResistor), Memory(fControl, kId6),
};
constexpr std::array<MemoryDescriptor, 5> kKM7031V1{
    Memory(fResistor, kR1toR8Data), Memory(fResistor, kR1toR8Data), Memory(fResistor, kR1toR8Data),
    Memory(fResistor, kR1toR8Data), Memory(fControl, kId6),
};
// The position here is the variant number. The chip's entry in kControllers names variant 1 as its
// default, so a new resistor memory gets the rows R1 to R8, while variant 0 would give it none.
constexpr std::array<const MemoryDescriptor*, 2> kKM7031Tables{kKM7031V0.data(), kKM7031V1.data()};
constexpr std::array<MemoryDescriptor, 5> kKQ91FPGAV0{
    Empty(fResistor), Empty(fResistor), Empty(fResistor), Empty(fResistor), Memory(fControl, kId6),
};
constexpr std::array<MemoryDescriptor, 5> kKQ91FPGAV1{
    Memory(fResistor, kR1toR8Data), Memory(fResistor, kR1toR8Data), Memory(fResistor, kR1toR8Data),
    Memory(fResistor, kR1toR8Data), Memory(fControl, kId6),
};
constexpr std::array<const MemoryDescriptor*, 2> kKQ91FPGATables{kKQ91FPGAV0.data(),
                                                                 kKQ91FPGAV1.data()};

// ---- KM7044 and KQ91 (shared): the control memory grows with the variant

constexpr std::array<Row, 20> kKM7044Control{
    Bit(u"MSS"),
    Data(u"BaudRate", 7),
    Data(u"CurrentTrim", 15, 5),
    Data(u"OscTrim", 31),
    Data(u"BatteryTrim", 3, 2),
    Bit(u"Invalid"),
    Data(u"SerialID", kMaxSerial),
    Data(u"HybridID", 255),
    Data(u"ManID", 255),
    Data(u"LibraryID", 65535),
    Data(u"LibraryVer", 65535),
    Data(u"ProductID", 65535),
    // variant 1 and up
    Data(u"ADCurrentTrim", 7, 5),
    Bit(u"MemChangeTone"),
    Bit(u"MemChangeMultiBeep"),
    Bit(u"PORTone"),
    Bit(u"P3Switch"),
    Bit(u"MemDOnly"),
    Data(u"ControllerVersion", 8191),
    // variant 2
    Bit(u"IsKM7053"),
};
// Each variant takes the first `rows` rows of the one array above, so a shorter layout is a prefix
// of a longer one. A row inserted in the middle would shift the cut for the shorter variants; a
// new row belongs at the end, with a new count.
constexpr MemoryDescriptor KM7044Control(int32_t rows) {
    return MemoryDescriptor{fControl, rows, kKM7044Control.data()};
}
// Only the control memory differs between the variants; the four resistor memories have the single
// Valid row in each of them.
constexpr std::array<MemoryDescriptor, 5> KM7044Table(int32_t controlRows) {
    return {Memory(fResistor, kValidRows), Memory(fResistor, kValidRows),
            Memory(fResistor, kValidRows), Memory(fResistor, kValidRows),
            KM7044Control(controlRows)};
}
// The counts must match the groups marked in kKM7044Control: 12 rows up to ProductID, 7 more up to
// ControllerVersion make 19, and IsKM7053 makes 20.
constexpr std::array<MemoryDescriptor, 5> kKM7044V0 = KM7044Table(12);
constexpr std::array<MemoryDescriptor, 5> kKM7044V1 = KM7044Table(19);
constexpr std::array<MemoryDescriptor, 5> kKM7044V2 = KM7044Table(20);
constexpr std::array<const MemoryDescriptor*, 3> kKM7044Tables{kKM7044V0.data(), kKM7044V1.data(),
                                                               kKM7044V2.data()};

// ---- KP2938

constexpr std::array<double, 16> kKP2938R1{0.15, 2.4,  3.8,  5.8,  7.9,  10.4, 13.8, 16.4,
                                           20.2, 24.4, 29.0, 34.5, 40.5, 47.4, 55.2, 64.0};
constexpr std::array<double, 16> kKP2938R2{0.15, 1.0,  1.7,  2.5,  3.5,  5.0,  6.4,  8.9,
                                           10.9, 13.4, 16.7, 21.0, 24.9, 30.6, 37.3, 45.5};
constexpr std::array<double, 16> kKP2938R3{0.15,  12.33,  24.66,  37.0,  49.33,  61.66,
                                           74.0,  86.33,  98.66,  111.0, 123.33, 135.66,
                                           148.0, 160.33, 172.66, 185.0};
constexpr std::array<double, 16> kKP2938R4{0.15, 2.0,  2.6,  3.5,  4.6,  7.2,  9.4,   12.5,
                                           12.9, 20.2, 29.4, 44.9, 66.8, 92.0, 130.6, 184.0};
constexpr std::array<double, 16> kKP2938R5{7.3,  8.5,  9.9,  12.3, 14.4, 16.8, 19.3, 23.0,
                                           27.6, 33.6, 38.6, 46.0, 55.2, 65.3, 77.3, 92.0};
// 24 distinct values at indexes 0 to 23, then kOpen at 24 to 31. The padding keeps all 32 settings
// of the parameter valid, so an index such as 27 still finds a list entry.
constexpr std::array<double, 32> kKP2938R7{0.15,  1.4,   1.8,   2.8,   3.7,   5.1,   6.9,   10.1,
                                           14.3,  19.3,  29.4,  39.1,  71.8,  79.1,  129.7, 161.0,
                                           207.9, 253.9, 280.6, 313.7, 341.3, 377.2, 416.8, 460.0,
                                           kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen};
constexpr std::array<double, 32> kKP2938R8{0.15,  0.4,   0.5,   0.7,   0.8,   1.1,   1.4,   1.8,
                                           2.2,   2.9,   3.7,   4.7,   6.0,   7.7,   9.9,   12.7,
                                           16.3,  20.8,  26.7,  34.2,  43.8,  56.1,  71.8,  92.0,
                                           kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen, kOpen};
// R6 uses the value list of R3, so a change to kKP2938R3 alters both. The order of the rows is
// also the order of the parameters in a memory, which VerifyBurn relies on when it compares by
// position.
constexpr std::array<Row, 10> kKP2938Resistor{
    List(u"R1", kKP2938R1), List(u"R2", kKP2938R2), List(u"R3", kKP2938R3),
    List(u"R4", kKP2938R4), List(u"R5", kKP2938R5), List(u"R6", kKP2938R3),
    List(u"R7", kKP2938R7), List(u"R8", kKP2938R8), Bit(u"S"),
    Bit(u"Valid", 1),
};
constexpr std::array<Row, 6> kKP2938Control{
    Bit(u"MS"),
    Bit(u"SO"),
    Data(u"ManID", 127),
    Data(u"HybridCode", 15),
    Data(u"DeviceID", 4194303),
    Bit(u"Valid", 1),
};
// SerialID ends at 1048575, 2^20 - 1, here, far below the kMaxSerial of the chips that keep it in
// their control memory.
constexpr std::array<Row, 2> kKP2938Storage{Data(u"XB", 65535), Data(u"SerialID", 1048575)};
// Numbers 0 to 3 are the resistor memories, 4 is the control memory and 5 the storage memory, the
// only one of type fStorage in these tables.
constexpr std::array<MemoryDescriptor, 6> kKP2938{
    Memory(fResistor, kKP2938Resistor), Memory(fResistor, kKP2938Resistor),
    Memory(fResistor, kKP2938Resistor), Memory(fResistor, kKP2938Resistor),
    Memory(fControl, kKP2938Control),   Memory(fStorage, kKP2938Storage),
};
constexpr std::array<const MemoryDescriptor*, 1> kKP2938Tables{kKP2938.data()};

// ---- KP2931

constexpr std::array<double, 16> kKP2931R1{69.5, 60.0, 51.5, 44.0, 38.4, 31.2, 27.2, 21.4,
                                           18.2, 15.0, 11.1, 8.62, 6.51, 4.35, 2.75, 0.45};
// The lists of this chip fall as the index rises, except kKP2931R3: index 0 is 49.5 here and index
// 15 is 0.14. Code that looks for a resistance can't assume that a higher index means a higher
// value.
constexpr std::array<double, 16> kKP2931R2{49.5, 40.9, 34.0, 27.1, 22.8, 17.8, 15.0, 12.2,
                                           10.0, 6.72, 5.4,  3.7,  2.91, 1.92, 1.2,  0.14};
constexpr std::array<double, 16> kKP2931R3{0.46,  14.3,  27.3,  39.2,  54.2,  66.8,  80.8,  94.3,
                                           107.0, 120.0, 134.0, 147.0, 160.0, 173.0, 187.0, 200.0};
constexpr std::array<double, 16> kKP2931R4{200.0, 143.0, 102.0, 71.5, 48.8, 32.8, 22.2, 13.9,
                                           13.6,  10.6,  7.57,  5.1,  3.95, 2.91, 2.37, 0.14};
constexpr std::array<double, 16> kKP2931R5{100.0, 85.3, 72.1, 60.0, 50.0, 42.0, 36.5, 30.3,
                                           25.6,  20.6, 18.3, 15.9, 13.7, 10.6, 9.38, 7.9};
// The value 0.14 stands at indexes 23 to 31, nine times in all, so an index gives one resistance
// but 0.14 does not lead back to one index.
constexpr std::array<double, 32> kKP2931R7{500.0, 450.0, 407.0, 375.0, 342.0, 304.0, 277.0, 226.0,
                                           175.0, 142.0, 86.6,  78.0,  43.4,  32.0,  21.0,  15.5,
                                           11.6,  7.5,   5.78,  3.66,  2.8,   2.1,   1.58,  0.14,
                                           0.14,  0.14,  0.14,  0.14,  0.14,  0.14,  0.14,  0.14};
constexpr std::array<double, 16> kKP2931R8{100.0, 12.1, 7.17, 6.16, 4.22, 3.65, 2.62, 2.28,
                                           1.88,  1.68, 1.23, 0.9,  0.71, 0.56, 0.44, 0.14};
constexpr std::array<Row, 1> kKP2931Control{Data(u"ManID", 63)};
constexpr std::array<Row, 9> kKP2931Resistor{
    List(u"R1", kKP2931R1), List(u"R2", kKP2931R2), List(u"R3", kKP2931R3),
    List(u"R4", kKP2931R4), List(u"R5", kKP2931R5), List(u"R6", kKP2931R3),
    List(u"R7", kKP2931R7), List(u"R8", kKP2931R8), Bit(u"S"),
};
// The control memory comes first, as number 0, where the other chips have it as number 4. That is
// why InitCommon searches for it by type instead of using a fixed number.
constexpr std::array<MemoryDescriptor, 2> kKP2931{
    Memory(fControl, kKP2931Control),
    Memory(fResistor, kKP2931Resistor),
};
constexpr std::array<const MemoryDescriptor*, 1> kKP2931Tables{kKP2931.data()};

// ---- KR6604

constexpr std::array<double, 16> kKR6604R1{0.0, 0.15, 0.21, 0.3, 0.43, 0.62, 0.88, 1.3,
                                           1.8, 2.6,  3.6,  5.2, 7.4,  11.0, 15.0, kOpen};
constexpr std::array<double, 16> kKR6604R2{0.0,  1.5,  2.1,  3.0,  4.3,  6.2,   8.8,   13.0,
                                           18.0, 26.0, 36.0, 52.0, 74.0, 110.0, 150.0, kOpen};
constexpr std::array<double, 16> kKR6604R4{0.0,  3.0,  4.3,  6.1,   8.7,   12.0,  18.0,  25.0,
                                           36.0, 51.0, 73.0, 100.0, 150.0, 210.0, 300.0, kOpen};
constexpr std::array<double, 32> kKR6604R5{0.0,   1.3,   1.6,   2.0,   2.5,   3.2,   4.0,    5.0,
                                           6.3,   7.9,   10.0,  13.0,  16.0,  20.0,  25.0,   32.0,
                                           40.0,  50.0,  63.0,  79.0,  100.0, 130.0, 160.0,  200.0,
                                           250.0, 320.0, 400.0, 500.0, 630.0, 790.0, 1000.0, kOpen};
constexpr std::array<double, 16> kKR6604R6{0.0,  8.0,   16.0,  24.0,  32.0,  40.0,  48.0,  56.0,
                                           72.0, 100.0, 150.0, 210.0, 300.0, 420.0, 600.0, kOpen};
// S1 and S2 come before the resistors, so R1 is at position 2 and not 0 as on the KP2931 and the
// KP2938. R2 and R3 share one value list.
constexpr std::array<Row, 9> kKR6604Resistor{
    Bit(u"S1"),
    Bit(u"S2"),
    List(u"R1", kKR6604R1),
    List(u"R2", kKR6604R2),
    List(u"R3", kKR6604R2),
    List(u"R4", kKR6604R4),
    List(u"R5", kKR6604R5),
    List(u"R6", kKR6604R6),
    Bit(u"Valid", 1),
};
constexpr std::array<Row, 4> kKR6604Control{
    Data(u"Baud", 3),
    Bit(u"MSS"),
    Data(u"ManID", 255),
    Data(u"DeviceID", 32767),
};
constexpr std::array<MemoryDescriptor, 5> kKR6604{
    Memory(fResistor, kKR6604Resistor), Memory(fResistor, kKR6604Resistor),
    Memory(fResistor, kKR6604Resistor), Memory(fResistor, kKR6604Resistor),
    Memory(fControl, kKR6604Control),
};
constexpr std::array<const MemoryDescriptor*, 1> kKR6604Tables{kKR6604.data()};

// ---- the nine controllers, in registration order

constexpr std::array<ControllerDescriptor, kChipCount> kControllers{{
    {Chip::KR6604, u"KR6604", "KR6604", 1, 5, 0, 1, 100, 200, ChipKind::Analog,
     kKR6604Tables.data()},
    {Chip::KP2931, u"KP2931", "KP2931", 2, 2, 0, 1, 20, 25, ChipKind::Analog, kKP2931Tables.data()},
    {Chip::KP2938, u"KP2938", "KP2938", 3, 6, 0, 1, 20, 120, ChipKind::Analog,
     kKP2938Tables.data()},
    {Chip::KM7044, u"KM7044", "KM7044", 4, 5, 2, 3, 50, 100, ChipKind::Dsp, kKM7044Tables.data()},
    {Chip::KQ91, u"KQ91", "KQ91", 4, 5, 2, 3, 50, 100, ChipKind::Dsp, kKM7044Tables.data()},
    {Chip::KM7031, u"KM7031", "KM7031", 6, 5, 1, 2, 50, 100, ChipKind::Dsp, kKM7031Tables.data()},
    {Chip::KQ91FPGA, u"KQ91FPGA", "KQ91FPGA", 6, 5, 1, 2, 50, 100, ChipKind::Dsp,
     kKQ91FPGATables.data()},
    {Chip::KM7046, u"KM7046", "KM7046", 5, 5, 0, 1, 50, 100, ChipKind::Dsp, kKM7046Tables.data()},
    {Chip::KM7049, u"KM7049", "KM7049", 7, 5, 0, 1, 50, 100, ChipKind::Dsp, kKM7049Tables.data()},
}};

} // namespace

// Both numbers are checked before the tables are indexed, and null is the only sign of a bad one.
// The KM7031 has two variants, so variant 1 with memory 4 gives its control memory, while variant
// 2 or memory 5 gives null.
const MemoryDescriptor* ControllerDescriptor::Memory(int memoryno, int variant) const {
    if (memoryno < 0 || memoryno >= memoryCount || variant < 0 || variant >= layoutVariants)
        return nullptr;
    return &tables[variant][memoryno];
}

// Callers walk the chips in table order, and the Controllers collection takes its positions from
// this walk.
std::span<const ControllerDescriptor> ControllerDescriptors() {
    return kControllers;
}

// The enum value is used directly as the position, so the entries of kControllers must stand in
// the order of the Chip enumerators. Moving an entry without its enumerator would return another
// chip's descriptor. The argument has to be a chip that has an entry.
const ControllerDescriptor& DescriptorOf(Chip chip) {
    return kControllers[static_cast<size_t>(chip)];
}

// The whole name must match, case included: \"KQ91\" finds the KQ91 and not the KQ91FPGA, and
// \"km7044\" finds nothing. An empty name also gives null, as no entry has one.
const ControllerDescriptor* FindController(std::u16string_view name) {
    for (const ControllerDescriptor& d : kControllers) {
        if (name == d.name)
            return &d;
    }
    return nullptr;
}

} // namespace programmer
