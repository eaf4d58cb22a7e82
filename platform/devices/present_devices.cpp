/*
 * Answers which devices are present for a hardware id, either from entries held in memory or by
 * scanning PC card attributes under a sysfs root. A query through the free Present takes the
 * current source and asks it; the slot for that source is shared by the process and guarded by one
 * mutex. In a scan, each card folder is read into a PcCard, the cards are sorted by name, and
 * those whose strings fit the id get a name built from the product and a COM number. Attributes
 * that are missing or malformed leave a field empty and do not stop the scan.
 */
#include "devices/present_devices.h"

#include "serial/portmap.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace devices {

namespace {

namespace fs = std::filesystem;

std::string Upper(std::string_view text) {
    std::string u(text);
    for (char& c : u)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

// The size test comes first because std::equal takes no end for b and would read past a shorter
// one.
bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

// A sysfs attribute without its line end; nothing when it cannot be read. An attribute is
// a page at most, so no more than that is read.
std::optional<std::string> ReadAttribute(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text;
    char buf[4096];
    // A file shorter than the buffer sets eofbit and failbit here, which is the normal case, so
    // the length comes from gcount and only bad() counts as a read error. An empty file gives an
    // empty string, not nullopt.
    in.read(buf, sizeof buf);
    text.assign(buf, static_cast<std::size_t>(in.gcount()));
    if (in.bad())
        return std::nullopt;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// "0x0101" as sysfs writes manf_id and card_id.
std::optional<std::uint16_t> ParseHex16(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    std::string_view t = *text;
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))
        t.remove_prefix(2);
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, 16);
    // The whole text must be digits: "bogus" parses its b as a hex digit, stops at the o and is
    // refused. "0x0156" loses its prefix and gives 342, and 10000 fits in unsigned but is over the
    // 16-bit limit.
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// "4:65" as sysfs writes a device number.
std::optional<std::uint64_t> ParseDevNumber(const std::optional<std::string>& text) {
    if (!text)
        return std::nullopt;
    const std::string_view t = *text;
    const std::size_t colon = t.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    unsigned major = 0, minor = 0;
    const char* mid = t.data() + colon;
    const auto a = std::from_chars(t.data(), mid, major);
    const auto b = std::from_chars(mid + 1, t.data() + t.size(), minor);
    // Both numbers must be there and fill their side of the colon. "4:68" passes, while ":68",
    // "4:" and "4:68:1" are refused.
    if (colon == 0 || a.ec != std::errc() || a.ptr != mid || b.ec != std::errc() ||
        b.ptr != t.data() + t.size() || b.ptr == mid + 1)
        return std::nullopt;
    return makedev(major, minor);
}

// A tty name that names a file of /dev and nothing else.
bool PlainTtyName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The first tty under a device: <device>/tty/<name>, or "tty:<name>" of older kernels.
void FindTty(const fs::path& device, PcCard& card) {
    std::error_code ec;
    std::vector<std::pair<std::string, fs::path>> found;
    for (fs::directory_iterator it(device / "tty", ec), end; !ec && it != end; it.increment(ec))
        found.emplace_back(it->path().filename().string(), it->path());
    // The older layout is tried only when the tty folder is missing or gave no entries.
    if (found.empty()) {
        ec.clear();
        for (fs::directory_iterator it(device, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.starts_with("tty:"))
                found.emplace_back(name.substr(4), it->path());
        }
    }
    // Directory order is not fixed, so sorting makes the choice repeatable. Names compare as text:
    // ttyS10 comes before ttyS2.
    std::sort(found.begin(), found.end());
    for (const auto& [name, path] : found) {
        if (!PlainTtyName(name))
            continue;
        card.tty = name;
        card.tty_dev = ParseDevNumber(ReadAttribute(path / "dev"));
        return;
    }
}

std::mutex g_source_mutex;
// Hands out a reference to the slot itself, so callers hold g_source_mutex while they use it. Null
// means that no source was set.
std::shared_ptr<const DeviceSource>& Installed() {
    static std::shared_ptr<const DeviceSource> s;
    return s;
}

// One object serves the whole process, so going back to the default gives the same pointer as
// before.
std::shared_ptr<const DeviceSource> DefaultSource() {
    static const std::shared_ptr<const DeviceSource> s = std::make_shared<SysfsSource>();
    return s;
}

} // namespace

// ---- the process's source ----

std::shared_ptr<const DeviceSource> current_source() {
    std::lock_guard lk(g_source_mutex);
    if (Installed())
        return Installed();
    return DefaultSource();
}

void set_source(std::shared_ptr<const DeviceSource> source) {
    std::lock_guard lk(g_source_mutex);
    Installed() = std::move(source);
}

std::vector<PresentDevice> Present(std::string_view hardware_id) {
    // The lock is already released when the query runs, so a slow scan does not hold up
    // set_source. The temporary shared_ptr keeps the source alive until the query returns, even if
    // another thread replaces it meanwhile.
    return current_source()->Present(hardware_id);
}

ScopedSource::ScopedSource(std::shared_ptr<const DeviceSource> source) {
    std::lock_guard lk(g_source_mutex);
    // Saves the raw slot, which may be null, and not current_source(), so that "nothing set" is
    // restored as such. Nested scopes must end in reverse order, since the destructor puts back
    // what it saved whatever is installed by then.
    previous_ = Installed();
    Installed() = std::move(source);
}

ScopedSource::~ScopedSource() {
    set_source(std::move(previous_));
}

// ---- DeviceList ----

void DeviceList::Add(std::string_view hardware_id, std::string_view instance_id,
                     std::string_view friendly_name) {
    std::lock_guard lk(m_);
    // Only the hardware id is folded to upper case; instance ids that differ in case are separate
    // devices.
    devices_[Upper(hardware_id)][std::string(instance_id)] = std::string(friendly_name);
}

void DeviceList::Remove(std::string_view hardware_id, std::string_view instance_id) {
    std::lock_guard lk(m_);
    const auto id = devices_.find(Upper(hardware_id));
    if (id == devices_.end())
        return;
    id->second.erase(std::string(instance_id));
    if (id->second.empty())
        devices_.erase(id);
}

void DeviceList::Clear() {
    std::lock_guard lk(m_);
    devices_.clear();
}

std::vector<PresentDevice> DeviceList::Present(std::string_view hardware_id) const {
    std::lock_guard lk(m_);
    std::vector<PresentDevice> out;
    const auto id = devices_.find(Upper(hardware_id));
    if (id != devices_.end())
        for (const auto& [instance, name] : id->second)
            out.push_back({instance, name});
    return out;
}

// ---- the sysfs scan ----

std::string HardwareIdPart(std::string_view text) {
    std::string part(text);
    for (char& c : part) {
        const auto u = static_cast<unsigned char>(c);
        // Works byte by byte and keeps the length, so a two-byte UTF-8 letter becomes two
        // underscores.
        if (u <= 0x20 || u > 0x7E || c == ',' || c == '\\')
            c = '_';
    }
    return part;
}

std::string PcCardIdPrefix(const PcCard& card) {
    if (card.prod_id[0].empty() || card.prod_id[1].empty())
        return {};
    return "PCMCIA\\" + HardwareIdPart(card.prod_id[0]) + "-" + HardwareIdPart(card.prod_id[1]);
}

bool PcCardAnswers(const PcCard& card, std::string_view hardware_id) {
    const std::string prefix = PcCardIdPrefix(card);
    // The 5 is the dash and four check digits. Testing the size first keeps the substr and the
    // index below within bounds. Without the empty test, a card lacking its strings would answer
    // an id such as "-36B4".
    if (prefix.empty() || hardware_id.size() != prefix.size() + 5 ||
        !EqualNoCase(hardware_id.substr(0, prefix.size()), prefix) ||
        hardware_id[prefix.size()] != '-')
        return false;
    const std::string_view check = hardware_id.substr(prefix.size() + 1);
    return std::all_of(check.begin(), check.end(),
                       [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::optional<int> ComPortOfTty(std::string_view tty, std::optional<std::uint64_t> tty_dev) {
    if (!PlainTtyName(tty))
        return std::nullopt;
    const std::string device = "/dev/" + std::string(tty);
    // The lowest number wins: a COM port that reaches the device through a symlink beats a higher
    // one whose path matches exactly.
    for (int n = 1; n <= 255; ++n) {
        std::string path;
        if (!serial::resolve_port("COM" + std::to_string(n), path).ok())
            continue;
        if (path == device)
            return n;
        struct stat st {};
        // stat follows symlinks, so the target's device number is compared. It counts only for
        // character devices, as block devices are numbered separately.
        if (tty_dev && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) &&
            st.st_rdev == *tty_dev)
            return n;
    }
    return std::nullopt;
}

SysfsSource::SysfsSource(std::filesystem::path root) : root_(std::move(root)) {}

std::vector<PcCard> SysfsSource::PcCards() const {
    std::vector<PcCard> cards;
    std::error_code ec;
    for (fs::directory_iterator it(root_ / "bus" / "pcmcia" / "devices", ec), end; !ec && it != end;
         it.increment(ec)) {
        const fs::path dir = it->path();
        // A separate error code, because ec ends the loop and one unreadable entry must not hide
        // the cards after it.
        std::error_code dir_ec;
        if (!fs::is_directory(dir, dir_ec))
            continue;
        PcCard card;
        card.name = dir.filename().string();
        for (int i = 0; i < 4; ++i)
            card.prod_id[i] =
                ReadAttribute(dir / ("prod_id" + std::to_string(i + 1))).value_or(std::string());
        card.manf_id = ParseHex16(ReadAttribute(dir / "manf_id"));
        card.card_id = ParseHex16(ReadAttribute(dir / "card_id"));
        FindTty(dir, card);
        cards.push_back(std::move(card));
    }
    std::sort(cards.begin(), cards.end(),
              [](const PcCard& a, const PcCard& b) { return a.name < b.name; });
    return cards;
}

std::vector<PresentDevice> SysfsSource::Present(std::string_view hardware_id) const {
    std::vector<PresentDevice> out;
    for (const PcCard& card : PcCards()) {
        if (!PcCardAnswers(card, hardware_id))
            continue;
        // The name uses the product string as read, with its spaces, not the underscored form of
        // the id.
        std::string name = card.prod_id[1];
        if (const std::optional<int> port = ComPortOfTty(card.tty, card.tty_dev))
            name += " (COM" + std::to_string(*port) + ")";
        out.push_back({card.name, std::move(name)});
    }
    return out;
}

} // namespace devices
