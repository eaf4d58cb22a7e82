// devices: the present devices of a hardware id, as a port search asks for them (the Windows
// original walks them with SetupDiGetClassDevsEx "present only" and reads each friendly name).
//
// One source of present devices per process. The default scans sysfs (SysfsSource on "/sys");
// set_source puts a source of the caller's own in its place (tests, stand-ins of outside
// drivers), and ScopedSource does so while it lives.
//
// Hardware ids compare without regard to case, as on Windows. A source lists the devices of
// an id in a fixed order (the sysfs scan: by device name; DeviceList: by instance id), so the
// "first device" of an id is always the same one.
//
// The sysfs scan (SysfsSource) knows PC cards: every entry of <root>/bus/pcmcia/devices/
// (named "<socket>.<function>") with its attributes prod_id1..prod_id4, manf_id and card_id.
//
//  Hardware id. Windows names a PC card "PCMCIA\<manufacturer>-<product>-<check>": the
//  manufacturer and product are the card's first two version strings (prod_id1, prod_id2)
//  with every space, and every character that a device id cannot hold (control characters,
//  characters above 0x7E, ',' and '\'), replaced by '_'; the check is four hexadecimal digits
//  that the Windows PC-card driver computes over the card's information structure. sysfs
//  gives the strings but not the bytes the check is computed over, nor how Windows computes
//  it, so the check cannot be formed here. A card therefore answers an id of that form whose
//  manufacturer and product match its own (without regard to case) and whose check is any
//  four hexadecimal digits. A card without both strings answers no id. manf_id and card_id
//  are read (PcCard) but take no part in the id, as they take none in Windows' form above.
//
//  Friendly name. "<product> (COM<n>)" (the product string as the card gives it), where the
//  card's serial port is the first tty under the device (<device>/tty/<name>, or an entry
//  "tty:<name>" of older kernels), and n is the first COM number 1..255 whose device path in
//  the serial layer (serial::resolve_port: a path set in this process, CORVANE_COM<n>, else
//  /dev/ttyS<n-1>) is /dev/<name>, or names the same character device as the tty's "dev"
//  attribute (a symlink such as /dev/serial/by-id/...). No tty, or no COM number for it: the
//  name is the product alone, which holds no port.
#pragma once

#include "platform_export.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devices {

struct PresentDevice {
    std::string instance_id;   // the device's own name within its id ("0.0", "0000")
    std::string friendly_name; // empty when the device has none
};

class PLATFORM_API DeviceSource {
public:
    virtual ~DeviceSource() = default;
    // The present devices of `hardware_id`, in the source's order; none: empty.
    virtual std::vector<PresentDevice> Present(std::string_view hardware_id) const = 0;
};

// ---- the process's source ----

// The present devices of `hardware_id` from the process's current source.
PLATFORM_API std::vector<PresentDevice> Present(std::string_view hardware_id);
// The current source (the default sysfs scan unless one was set).
PLATFORM_API std::shared_ptr<const DeviceSource> current_source();
// Puts `source` in place for the process; null: back to the default sysfs scan.
PLATFORM_API void set_source(std::shared_ptr<const DeviceSource> source);

// Puts a source in place while it lives and restores the one before after.
class PLATFORM_API ScopedSource {
public:
    explicit ScopedSource(std::shared_ptr<const DeviceSource> source);
    ~ScopedSource();
    ScopedSource(const ScopedSource&) = delete;
    ScopedSource& operator=(const ScopedSource&) = delete;

private:
    std::shared_ptr<const DeviceSource> previous_;
};

// ---- a list of the caller's own ----

// Devices entered by hand, by hardware id; within an id they list by instance id. Safe to use
// from several threads.
class PLATFORM_API DeviceList final : public DeviceSource {
public:
    // Enters (or replaces) one device.
    void Add(std::string_view hardware_id, std::string_view instance_id,
             std::string_view friendly_name);
    // Takes one device out (nothing when it is not there).
    void Remove(std::string_view hardware_id, std::string_view instance_id);
    void Clear();
    std::vector<PresentDevice> Present(std::string_view hardware_id) const override;

private:
    mutable std::mutex m_;
    // upper-cased hardware id -> instance id -> friendly name
    std::map<std::string, std::map<std::string, std::string>> devices_;
};

// ---- the sysfs scan ----

// One PC card as sysfs shows it (attributes without their line end; absent ones empty).
struct PcCard {
    std::string name;                     // "0.0"
    std::string prod_id[4];               // prod_id1..prod_id4
    std::optional<std::uint16_t> manf_id; // manf_id, card_id: "0x...." in sysfs
    std::optional<std::uint16_t> card_id;
    std::string tty;                      // the first tty under the device ("ttyS1"), empty: none
    std::optional<std::uint64_t> tty_dev; // its "dev" attribute as a device number
};

// A version string as a part of a hardware id: spaces and characters a device id cannot hold
// become '_'.
PLATFORM_API std::string HardwareIdPart(std::string_view text);
// "PCMCIA\<manufacturer>-<product>" of a card, without the check; empty when the card lacks
// either string.
PLATFORM_API std::string PcCardIdPrefix(const PcCard& card);
// Whether `hardware_id` ("PCMCIA\M-P-XXXX") is the card's, the check aside.
PLATFORM_API bool PcCardAnswers(const PcCard& card, std::string_view hardware_id);
// The COM number whose device path is the tty's, or nothing.
PLATFORM_API std::optional<int> ComPortOfTty(std::string_view tty,
                                             std::optional<std::uint64_t> tty_dev);

class PLATFORM_API SysfsSource final : public DeviceSource {
public:
    explicit SysfsSource(std::filesystem::path root = "/sys");
    // The PC cards under the root, by name; a card whose folder cannot be read is left out.
    std::vector<PcCard> PcCards() const;
    std::vector<PresentDevice> Present(std::string_view hardware_id) const override;

private:
    std::filesystem::path root_;
};

} // namespace devices
