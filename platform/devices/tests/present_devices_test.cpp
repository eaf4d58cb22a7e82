/*
 * Checks the sysfs scan against a temporary folder laid out like /sys, and the switching of the
 * process's source with an in-memory list. FakeSysfs writes the attribute files and hands out a
 * SysfsSource on its root, so the real reading and matching code runs without a card in the
 * machine. COM numbers come from the serial layer, where scoped overrides move some ports and the
 * others are expected at their default paths. The last test changes state shared by the whole
 * process and sets it back to the default before it ends.
 */
#include "devices/present_devices.h"

#include "serial/portmap.h"
#include "testing/folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/sysmacros.h>

namespace {

namespace fs = std::filesystem;
using devices::PresentDevice;

// Matches the strings that ProgrammerCard writes, with their spaces as underscores. The last four
// characters only have to be hexadecimal digits.
constexpr const char* kProgrammerCard = "PCMCIA\\Ostrelle_Hearing_Instruments-Programmer_Card-3A2E";

// A fake sysfs tree of PC cards in a folder of the test's own.
class FakeSysfs {
public:
    struct Card {
        std::string name;
        std::map<std::string, std::string> attributes; // written with a line end
        std::string tty;                               // "" none; "tty:ttyS1" old kernels
        std::string tty_dev;                           // the tty's "dev" attribute
    };
    void Add(const Card& c) {
        const fs::path dir = Devices() / c.name;
        fs::create_directories(dir);
        for (const auto& [name, value] : c.attributes)
            std::ofstream(dir / name) << value << "\n";
        if (c.tty.empty())
            return;
        // A name with the "tty:" prefix becomes a folder directly under the card, which is where
        // the scan looks once it finds no tty folder.
        const fs::path tty = c.tty.starts_with("tty:") ? dir / c.tty : dir / "tty" / c.tty;
        fs::create_directories(tty);
        // Without a dev file the card's tty_dev stays empty, and a COM number can then be found by
        // path alone.
        if (!c.tty_dev.empty())
            std::ofstream(tty / "dev") << c.tty_dev << "\n";
    }
    devices::SysfsSource Source() const { return devices::SysfsSource(root_.Path()); }
    fs::path Devices() const { return root_.Path() / "bus" / "pcmcia" / "devices"; }

private:
    testsupport::TempFolder root_{"devices-sysfs"};
};

FakeSysfs::Card ProgrammerCard(std::string name = "0.0", std::string tty = "ttyS1") {
    return {std::move(name),
            {{"prod_id1", "Ostrelle Hearing Instruments"},
             {"prod_id2", "Programmer Card"},
             {"manf_id", "0x0156"},
             {"card_id", "0x0002"}},
            std::move(tty),
            {}};
}

TEST(SysfsSource, ReadsTheCardsAttributesAndTty) {
    FakeSysfs sys;
    // Added before card 0.0 so that the order checked below has to come from the sort.
    FakeSysfs::Card card = ProgrammerCard("1.0", "ttyS4");
    card.attributes["prod_id3"] = "Rev A";
    card.tty_dev = "4:68";
    sys.Add(card);
    // This card has no prod_id2 and could answer no hardware id, yet PcCards still lists it;
    // matching is left to Present. Its malformed manf_id empties that one field only.
    sys.Add({"0.0", {{"prod_id1", "Other"}, {"manf_id", "bogus"}}, "tty:ttyS0", ""});
    // A plain file among the card folders must be skipped, which is why two cards are expected.
    std::ofstream(sys.Devices() / "stray-file") << "x";

    const std::vector<devices::PcCard> cards = sys.Source().PcCards();
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].name, "0.0"); // by name, whatever the folder's order
    EXPECT_EQ(cards[0].prod_id[0], "Other");
    EXPECT_EQ(cards[0].prod_id[1], "");
    EXPECT_FALSE(cards[0].manf_id);
    EXPECT_EQ(cards[0].tty, "ttyS0");
    EXPECT_FALSE(cards[0].tty_dev);
    EXPECT_EQ(cards[1].prod_id[2], "Rev A");
    EXPECT_EQ(cards[1].manf_id, 0x0156);
    EXPECT_EQ(cards[1].card_id, 0x0002);
    EXPECT_EQ(cards[1].tty, "ttyS4");
    EXPECT_EQ(cards[1].tty_dev, makedev(4, 68));

    // No pcmcia bus at all: no cards.
    EXPECT_TRUE(devices::SysfsSource("/nonexistent-root").PcCards().empty());
}

TEST(SysfsSource, HardwareIdOfTheCardsStrings) {
    devices::PcCard card;
    card.prod_id[0] = "Partner Labs";
    card.prod_id[1] = "Programmer Card";
    EXPECT_EQ(devices::PcCardIdPrefix(card), "PCMCIA\\Partner_Labs-Programmer_Card");
    // Ten bytes in, ten characters out: the comma, backslash, tab, 0x7F and both bytes of the
    // accented letter each become one underscore.
    EXPECT_EQ(devices::HardwareIdPart("A,B\\C\tD\x7f\xc3\xa9"), "A_B_C_D___");

    struct Case {
        const char* id;
        bool answers;
    };
    // Of the refused ids, only the one ending in 36G4 and the one with an underscore before 36B4
    // have the right length. They are the rows that reach the digit and dash tests; the others
    // already fail on size.
    const Case cases[] = {
        {"PCMCIA\\Partner_Labs-Programmer_Card-36B4", true},
        {"pcmcia\\PARTNER_LABS-programmer_card-36b4", true}, // ids compare without case
        {"PCMCIA\\Partner_Labs-Programmer_Card-0000", true}, // the check cannot be known
        {"PCMCIA\\Partner_Labs-Programmer_Card-36B", false},
        {"PCMCIA\\Partner_Labs-Programmer_Card-36B4X", false},
        {"PCMCIA\\Partner_Labs-Programmer_Card-36G4", false},
        {"PCMCIA\\Partner_Labs-Programmer_Card_36B4", false},
        {"PCMCIA\\Partner_Labs-Programmer_Card", false},
        {"PCMCIA\\Partner_Micro-Programmer_Card-36B4", false},
        {"USB\\Partner_Labs-Programmer_Card-36B4", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(devices::PcCardAnswers(card, c.id), c.answers) << c.id;

    // Without both strings a card answers nothing.
    card.prod_id[1].clear();
    EXPECT_EQ(devices::PcCardIdPrefix(card), "");
    // This is the id that would result from pasting in an empty product, and it must not match.
    EXPECT_FALSE(devices::PcCardAnswers(card, "PCMCIA\\Partner_Labs--36B4"));
}

TEST(SysfsSource, FriendlyNameCarriesTheComNumberOfTheTty) {
    // COM2 and COM5 are moved elsewhere, so /dev/ttyS1 (COM2 by default) is nobody's and
    // /dev/ttyS4 is COM5's by the setting while COM6 keeps its default /dev/ttyS5.
    const serial::ScopedPortPath com2(2, "/dev/ttyUSB7");
    const serial::ScopedPortPath com5(5, "/dev/ttyS4");
    // Gives the "1:3" row a device node to be found by number: no COM path is /dev/ttyX, so that
    // row can succeed only through stat.
    const serial::ScopedPortPath com9(9, "/dev/null"); // a character device: 1:3
    struct Case {
        std::string tty;
        std::string dev;
        std::string name;
    };
    const Case cases[] = {
        {"ttyS4", "", "Programmer Card (COM5)"},
        {"ttyS5", "", "Programmer Card (COM6)"},
        {"ttyS1", "", "Programmer Card"}, // no COM number names it
        {"ttyUSB7", "", "Programmer Card (COM2)"},
        {"ttyX", "1:3", "Programmer Card (COM9)"}, // the same device through another path
        {"ttyX", "1:999", "Programmer Card"},
        {"", "", "Programmer Card"},                 // no serial port under the card
        {"tty:ttyS5", "", "Programmer Card (COM6)"}, // older kernels
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tty + " " + c.dev);
        // Each row needs a tree of its own, because Add only creates entries and a tty left by an
        // earlier row could sort first and be picked.
        FakeSysfs sys;
        FakeSysfs::Card card = ProgrammerCard("0.0", c.tty);
        card.tty_dev = c.dev;
        sys.Add(card);
        const std::vector<PresentDevice> found = sys.Source().Present(kProgrammerCard);
        // Stops the test here when the list is empty, since found[0] is read next.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0].instance_id, "0.0");
        EXPECT_EQ(found[0].friendly_name, c.name);
    }
    // COM5 is set to /dev/ttyS4 at this point, but a name with a slash is refused before any COM
    // number is tried.
    EXPECT_EQ(devices::ComPortOfTty("../ttyS4", std::nullopt), std::nullopt);
}

TEST(SysfsSource, PresentListsTheMatchingCardsByName) {
    FakeSysfs sys;
    sys.Add(ProgrammerCard("1.0", "ttyS3"));
    sys.Add(ProgrammerCard("0.0", "ttyS2"));
    // Sorts between the two programmer cards by name, so it would show up in the result if the id
    // were not checked.
    sys.Add({"0.1", {{"prod_id1", "Partner Micro"}, {"prod_id2", "Microconnect"}}, "ttyS0", ""});
    const std::vector<PresentDevice> found = sys.Source().Present(kProgrammerCard);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].instance_id, "0.0");
    // ttyS2 is COM3 because the default path of COM n is /dev/ttyS(n-1); a setting for COM3 in the
    // environment would change this.
    EXPECT_EQ(found[0].friendly_name, "Programmer Card (COM3)");
    EXPECT_EQ(found[1].instance_id, "1.0");
    EXPECT_EQ(sys.Source().Present("PCMCIA\\Partner_Micro-Microconnect-C9A4").size(), 1u);
    EXPECT_TRUE(sys.Source().Present("PCMCIA\\Partner_Labs-Programmer_Card-36B4").empty());
}

TEST(DeviceSource, ListAndTheProcessSource) {
    auto list = std::make_shared<devices::DeviceList>();
    list->Add("PCMCIA\\A-B-0001", "0002", "second");
    // The lower-case id lands under the same key as the line above, and 0001 is entered after 0002
    // to show that listing goes by instance id.
    list->Add("pcmcia\\a-b-0001", "0001", "first");
    list->Add("PCMCIA\\A-B-0001", "0002", "second (COM4)"); // replaces
    list->Add("PCMCIA\\C-D-0001", "0000", "other");
    list->Remove("PCMCIA\\C-D-0001", "0000");
    // Removing from an id that was never entered must do nothing.
    list->Remove("PCMCIA\\X-Y-0001", "0000");

    const std::shared_ptr<const devices::DeviceSource> before = devices::current_source();
    // Holds only if no earlier test in the process left a source of its own installed.
    ASSERT_NE(dynamic_cast<const devices::SysfsSource*>(before.get()), nullptr);
    {
        const devices::ScopedSource scoped(list);
        EXPECT_EQ(devices::current_source(), list);
        const std::vector<PresentDevice> found = devices::Present("PCMCIA\\A-B-0001");
        ASSERT_EQ(found.size(), 2u);
        EXPECT_EQ(found[0].instance_id, "0001");
        EXPECT_EQ(found[0].friendly_name, "first");
        EXPECT_EQ(found[1].friendly_name, "second (COM4)");
        EXPECT_TRUE(devices::Present("PCMCIA\\C-D-0001").empty());
        // The installed source is this same object, not a copy, so the change shows at once in the
        // next query.
        list->Clear();
        EXPECT_TRUE(devices::Present("PCMCIA\\A-B-0001").empty());
    }
    EXPECT_EQ(devices::current_source(), before);
    devices::set_source(list);
    EXPECT_EQ(devices::current_source(), list);
    devices::set_source(nullptr);
    // The pointers are equal because the default source is created once and kept.
    EXPECT_EQ(devices::current_source(), before);
}

} // namespace
