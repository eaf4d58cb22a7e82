/*
 * Simulates a chip whose commands carry a CRC and whose replies report whether the previous
 * exchange was accepted. Exchange decodes the command, applies at most one injected fault, lets
 * Process change the state and then assembles the reply. Reading takes two exchanges: a read
 * announces the address, and a matching fetch returns the data. Burns need a programming window,
 * which is open while two registers hold set values. Memory, Register, WindowOpen, TakeFault and
 * Process share the chip state and expect the lock to be held, while the public accessors take it
 * themselves.
 */
#include "virtualcontrollers/virtual_km7046.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace simcontrollers {
namespace {

constexpr std::uint8_t kSignature0 = 0xD2;
constexpr std::uint8_t kSignature1 = 0x02;
constexpr std::uint8_t kOtherKind = 0x42;
// Set in the third reply byte when the exchange before this one was accepted.
constexpr std::uint8_t kTaken = 0x40;
constexpr int kCrcBytes = 2;
constexpr int kIdentityWords = 8;
constexpr std::uint16_t kStaticBit = 0x0010;
constexpr int kSpeedWord = 2;
constexpr int kAlgorithmWord = 9;
// First of the two register words, 1 and 2 in space 1, that decide whether burns are allowed.
constexpr int kWindowFirst = 1;

// Register word -> memory word a burn mirrors it to (first match).
constexpr std::array<std::pair<int, int>, 30> kMirror{{
    {178, 0},   {158, 4},   {176, 10},  {172, 17},  {182, 22},  {184, 25},  {174, 28},  {160, 32},
    {162, 42},  {164, 52},  {166, 64},  {168, 74},  {170, 84},  {156, 96},  {144, 112}, {145, 112},
    {140, 112}, {141, 112}, {146, 113}, {147, 113}, {142, 113}, {143, 113}, {148, 114}, {149, 114},
    {1, 128},   {5, 160},   {3, 182},   {4, 183},   {6, 192},   {7, 224},
}};

// Looks up a single register word, so a burn of several words is placed by its first one and the
// rest follow in sequence.
std::optional<int> MirrorOf(int word) {
    for (const auto& [reg, mem] : kMirror)
        if (reg == word)
            return mem;
    return std::nullopt;
}

bool CrcFollows(std::span<const std::uint8_t> sent, std::size_t n) {
    // The length test comes first because taking n bytes from a shorter span is not allowed. Bytes
    // after the CRC are ignored.
    if (sent.size() < n + kCrcBytes)
        return false;
    const std::uint16_t crc = KM7046Crc(sent.first(n));
    // The CRC is sent high byte first.
    return sent[n] == (crc >> 8) && sent[n + 1] == (crc & 0xFF);
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string s;
    char b[4];
    for (const std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    if (!s.empty())
        s.pop_back();
    return s;
}

} // namespace

// Reads three bytes, so the caller must supply that many. The address has 15 bits, split 2, 8 and
// 5 over the bytes, and the low three bits of the last byte are dropped. Bytes 07 01 08 give code
// 1 and address 24576 + 32 + 1 = 24609.
KM7046Command KM7046Command::Decode(const std::uint8_t* bytes) {
    KM7046Command c;
    c.code = bytes[0] >> 2;
    c.address = (bytes[0] & 3) << 13 | bytes[1] << 5 | bytes[2] >> 3;
    return c;
}

// The inverse of Decode, with the three unused low bits sent as zero. Code 1 with address 24609
// gives 07 01 08 again.
std::array<std::uint8_t, 3> KM7046Command::Encode() const {
    return {static_cast<std::uint8_t>((code & 0x3F) << 2 | ((address >> 13) & 3)),
            static_cast<std::uint8_t>((address >> 5) & 0xFF),
            static_cast<std::uint8_t>((address & 0x1F) << 3)};
}

// CRC-16 with polynomial 0x8005, start value 0, highest bit first. The single byte 0x01 gives
// 0x8005. Because of the zero start value, leading zero bytes do not change the result.
std::uint16_t KM7046Crc(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0;
    for (const std::uint8_t b : bytes) {
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// Builds what CrcFollows checks: command word, data, then the CRC over both. A read without data
// is 5 bytes long, and a write of 4 words is 3 + 8 + 2 = 13.
std::vector<std::uint8_t> KM7046Frame(const KM7046Command& command,
                                      std::span<const std::uint8_t> data) {
    const auto word = command.Encode();
    std::vector<std::uint8_t> out;
    out.reserve(word.size() + data.size() + 2);
    for (const std::uint8_t b : word)
        out.push_back(b);
    for (const std::uint8_t b : data)
        out.push_back(b);
    const std::uint16_t crc = KM7046Crc(out);
    out.push_back(static_cast<std::uint8_t>(crc >> 8));
    out.push_back(static_cast<std::uint8_t>(crc));
    return out;
}

// Multi-byte fields go high byte first. identity() unpacks the same layout, so the two must change
// together.
std::array<std::uint8_t, 16> VirtualKM7046::IdentityBlock(const KM7046Identity& id) {
    std::array<std::uint8_t, 16> b{};
    b[0] = static_cast<std::uint8_t>(id.serial >> 24);
    b[1] = static_cast<std::uint8_t>(id.serial >> 16);
    b[2] = static_cast<std::uint8_t>(id.serial >> 8);
    b[3] = static_cast<std::uint8_t>(id.serial);
    b[4] = id.hybrid;
    b[5] = id.man;
    b[6] = static_cast<std::uint8_t>(id.library >> 8);
    b[7] = static_cast<std::uint8_t>(id.library);
    b[8] = static_cast<std::uint8_t>(id.library_version >> 8);
    b[9] = static_cast<std::uint8_t>(id.library_version);
    b[10] = static_cast<std::uint8_t>(id.product >> 8);
    b[11] = static_cast<std::uint8_t>(id.product);
    std::copy(id.kept.begin(), id.kept.end(), b.begin() + 12);
    return b;
}

VirtualKM7046::VirtualKM7046(KM7046Config config) : clock_hz_(config.clock_hz) {
    const auto block = IdentityBlock(config.identity);
    // Two bytes form one word, the first being the high half, so a serial of 0x00001267 fills the
    // first two words with 0x0000 and 0x1267.
    for (int i = 0; i < kIdentityWords; ++i)
        Memory(3, kKM7046IdentityWord + i) =
            static_cast<std::uint16_t>(block[2 * i] << 8 | block[2 * i + 1]);
    for (int n = 0; n < 4; ++n)
        Memory(n, kKM7046ValidWord) = config.valid[static_cast<std::size_t>(n)] ? 1 : 0;
    if (config.static_mode)
        Memory(3, kKM7046StaticWord) |= kStaticBit;
    Register(2, 0, kAlgorithmWord) = config.algorithm_version;
}

// Called with m_ held.
std::uint16_t& VirtualKM7046::Memory(int memory, int word) {
    // The masks wrap instead of failing: word 512 becomes word 0. Process therefore tests the
    // range before it stores or fetches words.
    return memory_[static_cast<std::size_t>(memory & 3)][static_cast<std::size_t>(word & 0x1FF)];
}

// Called with m_ held.
std::uint16_t& VirtualKM7046::Register(int space, int memory, int word) {
    // A space and memory pair selects a block of words: space 2, memory 3 is block 2 * 4 + 3 = 11.
    // The lookup creates a missing register as zero.
    return registers_[((space & 3) * 4 + (memory & 3)) * kKM7046Words + (word & 0x1FF)];
}

// Called with m_ held.
bool VirtualKM7046::WindowOpen() const {
    // Searches without inserting, since the method is const. A register never written counts as 0.
    auto at = [&](int word) {
        const auto it = registers_.find((1 * 4 + 0) * kKM7046Words + word);
        return it == registers_.end() ? std::uint16_t{0} : it->second;
    };
    // The window stays open until one of these two words changes. The access flag kept by Process
    // has no influence on it.
    return at(kWindowFirst) == 0x0006 && at(kWindowFirst + 1) == 0x0000;
}

// Called with m_ held.
std::optional<KM7046FaultKind> VirtualKM7046::TakeFault(const KM7046Command& c) {
    // The first fault that matches the command decides. While it still has skips left the exchange
    // passes without a fault, and later faults in the list are not looked at.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->when && !it->when(c))
            continue;
        if (it->skip > 0) {
            --it->skip;
            return std::nullopt;
        }
        // Copied before the erase, which destroys the entry. A count of zero or below keeps the
        // fault active.
        const KM7046FaultKind kind = it->kind;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return kind;
    }
    return std::nullopt;
}

// Called with m_ held.
VirtualKM7046::Outcome VirtualKM7046::Process(const KM7046Command& c,
                                              std::span<const std::uint8_t> sent, int sent_bits) {
    // Anything refused leaves accepted at its initial value, and Exchange passes that on as the
    // taken flag of the following reply.
    Outcome o;
    const int words = c.count();
    const int first = c.word();
    // A block may end exactly at the last word. This is worked out early, but a fetch and a write
    // act on it differently.
    const bool in_range = first + words <= kKM7046Words;
    auto word_at = [&](int i) {
        // Data words start at byte 3, high byte first. Use this only after the CRC check has shown
        // that the frame is long enough.
        return static_cast<std::uint16_t>(sent[3 + 2 * i] << 8 | sent[3 + 2 * i + 1]);
    };

    if (c.both_forms()) {
        // Switch: space 3, word 0, with its CRC; anything else with both forms is a fetch.
        if (c.space() == 3 && c.address == 0 && sent_bits > 24 && CrcFollows(sent, 3)) {
            // Static mode is read from the stored word of memory 3, so set_static_mode and burns
            // of that word take effect at once.
            if (Memory(3, kKM7046StaticWord) & kStaticBit) {
                o.what = "switch refused (static mode)";
                return o;
            }
            running_ = c.memory();
            o.accepted = true;
            o.what = "switch to memory " + std::to_string(c.memory());
            return o;
        }
        // A fetch whose read did not arrive gets no data and no CRC, so the host notices.
        const int base = c.code & ~0x0C;
        // A fetch uses the code of its read with the bits of 0x0C set: 0x2D fetches what 0x21
        // announced. Code and address must both match, and a mismatch also drops the pending read.
        if (!announced_ || announced_->code != base || announced_->address != c.address) {
            o.what = "fetch without its read";
            announced_.reset();
            return o;
        }
        // One read serves one fetch; fetching again needs a new read.
        announced_.reset();
        o.fetch = true;
        // A block outside the range is still answered, with zeros and a CRC, but is not accepted.
        o.data.assign(static_cast<std::size_t>(2 * words), 0);
        for (int i = 0; i < words && in_range; ++i) {
            const std::uint16_t v = c.space() == 0 ? Memory(c.memory(), first + i)
                                                   : Register(c.space(), c.memory(), first + i);
            o.data[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(v >> 8);
            o.data[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(v);
        }
        o.accepted = in_range;
        o.what = "fetch";
        return o;
    }

    if (!c.burn() && !c.ram_write()) {
        // A new read replaces a pending one even if its CRC turns out to be wrong.
        announced_.reset();
        if (!CrcFollows(sent, 3)) {
            o.what = "read refused (CRC)";
            return o;
        }
        // No data go out yet; this exchange merely makes the next matching fetch possible.
        announced_ = c;
        o.accepted = true;
        o.what = "read";
        return o;
    }

    // Writes and burns cancel a pending read, including those refused below.
    announced_.reset();
    const std::size_t n = 3 + 2 * static_cast<std::size_t>(words);
    // The CRC must sit right after the number of words the command states, so a frame with too
    // little data is refused here before its words are read.
    if (!CrcFollows(sent, n)) {
        o.what = "write refused (CRC)";
        return o;
    }
    if (!in_range) {
        o.what = "write refused (range)";
        return o;
    }
    if (c.ram_write()) {
        // Space 0 is the stored memory and changes through burns alone.
        if (c.space() == 0) {
            o.what = "RAM write refused (memory space)";
            return o;
        }
        // Opening and closing access are writes without data words: the address carries the
        // meaning and no register changes.
        if (c.space() == 1 && words == 0 && first == kKM7046AccessOpenWord) {
            access_open_ = true;
            o.accepted = true;
            o.what = "access open";
            return o;
        }
        if (c.space() == 1 && words == 0 && first == kKM7046AccessCloseWord) {
            access_open_ = false;
            o.accepted = true;
            o.what = "access close";
            return o;
        }
        for (int i = 0; i < words; ++i)
            Register(c.space(), c.memory(), first + i) = word_at(i);
        // Updated when the block covers word 2. A write of 4 words from word 0 covers 0 to 3 and
        // counts; one starting at word 3 does not. The low byte of the word is kept.
        if (c.space() == 2 && first <= kSpeedWord && kSpeedWord < first + words)
            speed_byte_ = static_cast<std::uint8_t>(Register(2, c.memory(), kSpeedWord));
        o.accepted = true;
        o.what = "RAM write";
        return o;
    }

    // Burn form.
    if (!WindowOpen()) {
        o.what = "burn refused (no programming window)";
        return o;
    }
    if (c.space() == 0) {
        // Burns starting at words 5 to 7 are refused in memories 0 to 2, while memory 3 takes
        // them.
        if (c.memory() != 3 && first >= 5 && first <= 7) {
            o.what = "burn refused (protected words)";
            return o;
        }
        for (int i = 0; i < words; ++i)
            Memory(c.memory(), first + i) = word_at(i);
        ++burns_;
        o.accepted = true;
        o.what = "burn";
        return o;
    }
    // A burn in a register space changes the live registers first and then, where a mirror exists,
    // the stored memory too.
    for (int i = 0; i < words; ++i)
        Register(c.space(), c.memory(), first + i) = word_at(i);
    std::optional<int> mirror;
    // Up to 8 words from word 0 of space 2, memory 3 are the identity and have their own target.
    // Other burns go through the table: 2 words from register word 5 land in memory words 160 and
    // 161.
    if (c.space() == 2 && c.memory() == 3 && first == 0 && words <= kIdentityWords)
        mirror = kKM7046IdentityWord;
    else
        mirror = MirrorOf(first);
    // Stops at the end of the memory, because Memory would wrap a larger index round to the start.
    if (mirror)
        for (int i = 0; i < words && *mirror + i < kKM7046Words; ++i)
            Memory(c.memory(), *mirror + i) = word_at(i);
    ++burns_;
    o.accepted = true;
    o.what = mirror ? "burn (mirrored)" : "burn (registers only)";
    return o;
}

bool VirtualKM7046::Exchange(std::span<const std::uint8_t> sent, int sent_bits,
                             std::span<std::uint8_t> reply, int reply_bits) {
    std::lock_guard lk(m_);
    KM7046Exchange rec;
    // Keeps counting after ClearLog, so an index stays unique over the life of the object.
    rec.index = exchanges_++;
    rec.at = timing::now();
    const std::size_t sent_bytes =
        std::min(sent.size(), static_cast<std::size_t>((std::max(sent_bits, 0) + 7) / 8));
    rec.sent.assign(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(sent_bytes));
    rec.sent_bits = sent_bits;
    rec.reply_bits = reply_bits;
    // Padded with zeros so that a frame shorter than three bytes can still be decoded for the log
    // and the fault filter.
    std::array<std::uint8_t, 3> head{};
    std::copy_n(rec.sent.begin(), std::min<std::size_t>(3, rec.sent.size()), head.begin());
    rec.command = KM7046Command::Decode(head.data());

    rec.fault = TakeFault(rec.command);
    // Returns before the taken flag and the pending read change, so the next reply still reports
    // on the exchange before this one.
    if (rec.fault == KM7046FaultKind::NoReply) {
        rec.what = "no reply";
        log_.push_back(std::move(rec));
        return false;
    }

    Outcome o;
    // Too short for a command. It cancels a pending read and counts as not accepted.
    if (rec.sent.size() < 3) {
        announced_.reset();
        o.what = "short exchange";
    } else if (rec.fault == KM7046FaultKind::Ignores) {
        // The host sees the command reported as taken although nothing was carried out, so it has
        // to read back to notice.
        o.accepted = true;
        o.what = "ignored";
    } else {
        o = Process(rec.command, rec.sent, sent_bits);
    }

    const std::size_t n = std::min(reply.size(), static_cast<std::size_t>((reply_bits + 7) / 8));
    std::vector<std::uint8_t> out(n, 0);
    std::vector<std::uint8_t> full = {kSignature0, kSignature1,
                                      static_cast<std::uint8_t>(previous_taken_ ? kTaken : 0)};
    // Has to follow the building of the header, which reports on the previous exchange. To learn
    // whether a write was taken, the host needs one more exchange.
    previous_taken_ = o.accepted;
    if (o.fetch) {
        full.insert(full.end(), o.data.begin(), o.data.end());
        // Covers the signature and flag bytes as well as the data, so a fetch of 4 words has its
        // CRC over 3 + 8 = 11 bytes.
        const std::uint16_t crc = KM7046Crc(full);
        full.push_back(static_cast<std::uint8_t>(crc >> 8));
        full.push_back(static_cast<std::uint8_t>(crc));
    }
    // A longer reply is cut off and a shorter one is followed by zeros.
    std::copy_n(full.begin(), std::min(n, full.size()), out.begin());
    // Both changes come after the CRC was formed, so in a complete fetch reply it no longer
    // matches.
    if (rec.fault == KM7046FaultKind::WrongSignature && n > 1)
        out[1] = kOtherKind;
    // Byte 3 is the first data byte of a fetch; the mask flips a single bit in it.
    if (rec.fault == KM7046FaultKind::CorruptReply && n > 3)
        out[3] ^= 0x10;
    std::copy(out.begin(), out.end(), reply.begin());
    // Logs the reply as the host saw it, faults included.
    rec.reply = out;
    rec.accepted = o.accepted;
    rec.what = o.what;
    log_.push_back(std::move(rec));
    return true;
}

std::optional<double> VirtualKM7046::MeasureClock() {
    return clock_hz_;
}

void VirtualKM7046::InjectFault(KM7046Fault fault) {
    std::lock_guard lk(m_);
    faults_.push_back(std::move(fault));
}

void VirtualKM7046::ClearFaults() {
    std::lock_guard lk(m_);
    faults_.clear();
}

std::vector<KM7046Exchange> VirtualKM7046::log() const {
    std::lock_guard lk(m_);
    return log_;
}

void VirtualKM7046::ClearLog() {
    std::lock_guard lk(m_);
    log_.clear();
}

// Writes one line per exchange with its index, outcome, sent bytes and reply bytes, and marks
// those not accepted.
std::string VirtualKM7046::FormatLog() const {
    std::lock_guard lk(m_);
    std::ostringstream s;
    for (const KM7046Exchange& e : log_)
        s << e.index << ' ' << e.what << (e.accepted ? "" : " (not taken)") << ": " << Hex(e.sent)
          << " -> " << Hex(e.reply) << '\n';
    return s.str();
}

std::uint16_t VirtualKM7046::memory_word(int memory, int word) const {
    std::lock_guard lk(m_);
    return memory_[static_cast<std::size_t>(memory & 3)][static_cast<std::size_t>(word & 0x1FF)];
}

// Stores directly, without the window, the CRC or the protected words being checked, and does not
// count as a burn.
void VirtualKM7046::set_memory_word(int memory, int word, std::uint16_t value) {
    std::lock_guard lk(m_);
    Memory(memory, word) = value;
}

std::uint16_t VirtualKM7046::register_word(int space, int memory, int word) const {
    std::lock_guard lk(m_);
    // Searches rather than indexes, so that looking at a register does not create it.
    const auto it =
        registers_.find(((space & 3) * 4 + (memory & 3)) * kKM7046Words + (word & 0x1FF));
    return it == registers_.end() ? std::uint16_t{0} : it->second;
}

void VirtualKM7046::set_register_word(int space, int memory, int word, std::uint16_t value) {
    std::lock_guard lk(m_);
    // Can open the programming window directly: 0x0006 in space 1, memory 0, word 1 is enough
    // while word 2 is zero.
    Register(space, memory, word) = value;
}

// Rebuilt from the stored words of memory 3, so it shows what burns have changed since
// construction.
KM7046Identity VirtualKM7046::identity() const {
    std::lock_guard lk(m_);
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < kIdentityWords; ++i) {
        const std::uint16_t w = memory_[3][static_cast<std::size_t>(kKM7046IdentityWord + i)];
        b[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(w >> 8);
        b[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(w);
    }
    KM7046Identity id;
    id.serial = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    id.hybrid = b[4];
    id.man = b[5];
    id.library = static_cast<std::uint16_t>(b[6] << 8 | b[7]);
    id.library_version = static_cast<std::uint16_t>(b[8] << 8 | b[9]);
    id.product = static_cast<std::uint16_t>(b[10] << 8 | b[11]);
    std::copy_n(b.begin() + 12, 4, id.kept.begin());
    return id;
}

bool VirtualKM7046::valid(int memory) const {
    // memory_word takes the lock, so none is taken here; static_mode works the same way.
    return (memory_word(memory, kKM7046ValidWord) & 1) != 0;
}

bool VirtualKM7046::static_mode() const {
    return (memory_word(3, kKM7046StaticWord) & kStaticBit) != 0;
}

void VirtualKM7046::set_static_mode(bool on) {
    std::lock_guard lk(m_);
    std::uint16_t& w = Memory(3, kKM7046StaticWord);
    // Changes the one bit and keeps the rest of the word.
    w = static_cast<std::uint16_t>(on ? (w | kStaticBit) : (w & ~kStaticBit));
}

int VirtualKM7046::running_memory() const {
    std::lock_guard lk(m_);
    return running_;
}

bool VirtualKM7046::access_open() const {
    std::lock_guard lk(m_);
    return access_open_;
}

bool VirtualKM7046::programming_window_open() const {
    std::lock_guard lk(m_);
    return WindowOpen();
}

std::optional<std::uint8_t> VirtualKM7046::speed_byte() const {
    std::lock_guard lk(m_);
    // Follows RAM writes that cover word 2; burns and set_register_word do not change it.
    return speed_byte_;
}

int VirtualKM7046::burns() const {
    std::lock_guard lk(m_);
    // Counts accepted burns, with or without a mirror. Refused ones are left out.
    return burns_;
}

} // namespace simcontrollers
