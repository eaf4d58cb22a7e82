/*
 * Simulates an instrument that takes a frame of bits and returns a frame of bits. Exchange decodes
 * the frame, picks at most one injected fault, lets Answer run the command and build the reply,
 * and logs the result. Two images carry the main state: image_ is the working copy that loads and
 * reads use, burnt_ the stored copy that the lock command writes and kCmdGetEepromData brings
 * back. Public methods take the mutex; the private helpers TakeFault and Answer count on Exchange
 * holding it.
 */
#include "qel/qel_instrument.h"

#include <algorithm>
#include <cstdio>

namespace simqel {

namespace {

// Frame and reply constants, kept apart from the host library's on purpose.
constexpr int kCmdRead = 0;
constexpr int kCmdLoad = 1;
constexpr int kCmdLock = 2;
constexpr int kCmdAudioOn = 3;
constexpr int kCmdDetect = 4;
constexpr int kCmdCal = 5;
constexpr int kCmdGetStatus = 6;
constexpr int kCmdResetStatus = 7;
constexpr int kCmdProbe = 8;
constexpr int kCmdTestTone = 9;
constexpr int kCmdGetEepromData = 10;
constexpr int kCmdVcTable = 11;
constexpr int kCmdValidation = 12;
constexpr int kCmdDoTone = 13;
constexpr int kCmdMute = 15;
// Loads reach pages 0 to 12, which are words 0 to 51. Word 52 with the active program and word 53
// with the volume wheel therefore cannot be loaded.
constexpr int kLoadablePages = 13;
constexpr int kLockKey = 6;
constexpr std::uint16_t kAcknowledge = 0x7FFF;
constexpr int kHeaderLow = 0x8B; // status 3 and the further header bits
constexpr int kBootStatus = 7;

int TagOf(int platform) {
    switch (platform) {
    case 1:
        return 90; // 'Z'
    case 5:
        return 85; // 'U'
    case 6:
        return 89; // 'Y'
    default:
        return kTagCurrent;
    }
}

// Reads a field whose lowest bit comes first. Positions past the end count as 0, so a short frame
// decodes with its missing words as zero.
unsigned Field(std::span<const std::uint8_t> bits, int first, int width) {
    unsigned v = 0;
    for (int i = 0; i < width; ++i)
        if (first + i < static_cast<int>(bits.size()) && bits[static_cast<std::size_t>(first + i)])
            v |= 1u << i;
    return v;
}

// The counterpart of Field. Bits that do not fit are dropped, so a reply shorter than the full
// answer is simply cut off.
void Put(std::vector<std::uint8_t>& bits, int first, int width, unsigned value) {
    for (int i = 0; i < width; ++i)
        if (first + i < static_cast<int>(bits.size()))
            bits[static_cast<std::size_t>(first + i)] = (value >> i) & 1u;
}

// Places a field into an image word at its bit position.
void Place(Image& image, int word, int first, int value) {
    // The value is added, not masked in: the field must still be zero and the value must fit its
    // width, or it carries into the neighbouring field.
    image[static_cast<std::size_t>(word)] =
        static_cast<std::uint16_t>(image[static_cast<std::size_t>(word)] + (value << first));
}

// First word of each program's block of seven words. The gaps at words 7 and 30 hold settings
// common to all programs.
constexpr int kProgramBase[5] = {0, 8, 15, 23, 31};

} // namespace

Image DefaultImage(const ManufacturerData& m) {
    Image image{};
    // The factory fitting of programs 0..3: one input, preamp step 1, no compression,
    // thresholds 6, time constant 8, flat band gains 12, matrix gain 15, output limit 1.
    const int matrix = 15;
    // Splits the matrix gain into a coarse step q and a remainder r so that gain = 42 - 6 * q + r.
    // For 15, q = 32 / 6 = 5 and r = 15 - 42 + 30 = 3.
    const int q = (47 - matrix) / 6;
    const int r = matrix - 42 + 6 * q;
    for (int p = 0; p < 4; ++p) {
        const int w = kProgramBase[p];
        Place(image, w, 0, 1);
        Place(image, w, 4, 1);
        Place(image, w, 6, r);
        Place(image, w, 9, q);
        Place(image, w, 12, 8);
        // Three 5-bit gains share a word, so the twelve bands fill words w + 1 to w + 4. Band 7
        // goes into word w + 3 at bit 5.
        for (int band = 0; band < 12; ++band)
            Place(image, w + 1 + band / 3, (band % 3) * 5, 12);
        for (int c = 0; c < 4; ++c)
            Place(image, w + 6, 3 * c, 6);
        Place(image, w + 6, 12, 1);
    }
    Place(image, 7, 14, 3); // four programs
    Place(image, 7, 4, 2);  // VC range
    Place(image, 30, 8, m.manf_id & 0xFF);
    image[38] = m.reserved1;
    image[39] = m.reserved2;
    image[40] = m.reserved3;
    for (int i = 0; i < 10; ++i)
        image[static_cast<std::size_t>(41 + i)] = m.reserve[static_cast<std::size_t>(i)];
    // The checksum covers words 0 to 50, so it has to come after all of them are filled. Word 53
    // lies outside it and can be set later.
    image[51] = ImageChecksum(image);
    image[53] = 16; // the volume wheel in its middle
    return image;
}

// The sum is kept modulo 65536. Word 51 is left out because it holds the result.
std::uint16_t ImageChecksum(const Image& image) {
    unsigned sum = 0;
    for (int i = 0; i < 51; ++i)
        sum += image[static_cast<std::size_t>(i)];
    return static_cast<std::uint16_t>(sum);
}

// Equals the 16-bit sum of the 15 other words that platform 7 reports on its manufacturer pages:
// the major and minor numbers enter as the one version word they form there.
std::uint16_t ManufacturerChecksum(const ManufacturerData& m) {
    unsigned sum = static_cast<unsigned>(m.manf_id & 0xFF) + m.reserved1 + m.reserved2 +
                   m.reserved3 + 256u * static_cast<unsigned>(m.alg_major & 0xFF) +
                   static_cast<unsigned>(m.alg_minor & 0xFF);
    for (std::uint16_t v : m.reserve)
        sum += v;
    return static_cast<std::uint16_t>(sum);
}

// Both copies start equal, so kCmdGetEepromData before the first lock brings back the starting
// image.
QelInstrument::QelInstrument(InstrumentConfig config) : config_(std::move(config)) {
    image_ = config_.image.value_or(DefaultImage(config_.manufacturer));
    burnt_ = image_;
    boot_error_ = config_.boot_error;
}

int QelInstrument::Tag() const {
    return TagOf(config_.platform);
}

// The tag fills the high byte. On platform 1 the tag 90 is 0x5A, which gives 0x5A8B.
std::uint16_t QelInstrument::Signature() const {
    return static_cast<std::uint16_t>(Tag() << 8 | kHeaderLow);
}

PageWords QelInstrument::ManufacturerPage(int page) const {
    const ManufacturerData& m = config_.manufacturer;
    const auto& r = m.reserve;
    const auto id = static_cast<std::uint16_t>(m.manf_id & 0xFF);
    const auto version =
        static_cast<std::uint16_t>((m.alg_major & 0xFF) << 8 | (m.alg_minor & 0xFF));
    // A configured checksum wins over the computed one, so a test can have the instrument report
    // one that does not match.
    const std::uint16_t checksum = m.checksum.value_or(ManufacturerChecksum(m));
    if (config_.platform == 7) {
        switch (page) {
        case 0:
            return {id, version, m.reserved1, m.reserved2};
        case 1:
            return {m.reserved3, r[0], r[1], r[2]};
        case 2:
            return {r[3], r[4], r[5], r[6]};
        default:
            return {r[7], r[8], r[9], checksum};
        }
    }
    // Platforms other than 7 pack the low byte of reserved2 above the id: id 0x12 and reserved2
    // 0x34 give 0x3412. Platform 6 reports r[4] where the others report the checksum, so its pages
    // carry no checksum.
    const auto id_word = static_cast<std::uint16_t>(id | (m.reserved2 & 0xFF) << 8);
    switch (page) {
    case 0:
        return {id_word, version, m.reserved1, r[0]};
    case 1:
        if (config_.platform == 6)
            return {r[1], r[2], r[3], r[4]};
        return {r[1], r[2], r[3], checksum};
    case 2:
        return {r[5], r[6], r[7], r[8]};
    default:
        return {r[9], 0, 0, m.reserved3};
    }
}

// Takes the first fault whose filters match; a negative command or page matches everything. With
// skip 1 and count 2, the first matching frame passes, the next two are hit and the entry is then
// removed. A count of 0 or below never runs out.
std::optional<Fault> QelInstrument::TakeFault(int command, int argument) {
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if ((it->command >= 0 && it->command != command) || (it->page >= 0 && it->page != argument))
            continue;
        if (it->skip > 0) {
            // A fault that is still skipping ends the search, so later entries do not get this
            // frame.
            --it->skip;
            return std::nullopt;
        }
        // Copied first, because the erase below destroys the entry.
        Fault f = *it;
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return f;
    }
    return std::nullopt;
}

std::optional<std::vector<std::uint8_t>>
QelInstrument::Exchange(std::span<const std::uint8_t> frame, int reply_bits) {
    std::unique_lock lk(m_);
    FrameRecord f;
    f.bits = static_cast<int>(frame.size());
    f.command = static_cast<int>(Field(frame, 0, 4));
    f.argument = static_cast<int>(Field(frame, 4, 4));
    f.tag = static_cast<int>(Field(frame, 8, 8));
    for (int w = 0; w < 4; ++w)
        f.words[static_cast<std::size_t>(w)] =
            static_cast<std::uint16_t>(Field(frame, 16 + 16 * w, 16));
    // A short frame of zeros would otherwise decode as a read of page 0. A longer frame of zeros
    // stays a read.
    if (f.bits == kShortFrameBits && f.command == 0 && f.argument == 0 && f.tag == 0)
        f.command = kCmdProbe;
    const std::optional<Fault> fault = TakeFault(f.command, f.argument);
    // The command is logged but never run, so the instrument's state does not change.
    if (fault && fault->kind == FaultKind::NoReply) {
        log_.push_back(f);
        return std::nullopt;
    }
    if (fault && fault->kind == FaultKind::SlowReply) {
        // The instrument keeps its state while it is late; others may look meanwhile.
        lk.unlock();
        // The command runs only after the wait. Another thread's exchange can get in between, so
        // this one must not rely on state seen before the unlock, and the log follows the order of
        // completion.
        timing::sleep_for(fault->delay);
        lk.lock();
    }
    bool accepted = false;
    std::vector<std::uint8_t> reply =
        Answer(f, accepted, fault ? std::optional(fault->kind) : std::nullopt, reply_bits);
    f.answered = true;
    f.accepted = accepted;
    log_.push_back(f);
    return reply;
}

// Starts from an all-zero reply and returns it unchanged for a refused command, so a refusal has
// no header but still has the requested length. The checks narrow step by step: probe, tag, mute,
// platform, boot error, then the command itself.
std::vector<std::uint8_t> QelInstrument::Answer(const FrameRecord& f, bool& accepted,
                                                std::optional<FaultKind> fault, int reply_bits) {
    std::vector<std::uint8_t> reply(static_cast<std::size_t>(std::max(reply_bits, 0)), 0);
    auto header = [&] { Put(reply, 0, 16, Signature()); };
    // Takes the words by value, so a CorruptPage fault spoils only what goes out. A load is still
    // stored correctly while its echo is off by one in the first word.
    auto words = [&](PageWords w) {
        if (fault == FaultKind::CorruptPage)
            w[0] = static_cast<std::uint16_t>(w[0] + 1);
        for (int i = 0; i < 4; ++i)
            Put(reply, 16 + 16 * i, 16, w[static_cast<std::size_t>(i)]);
    };
    auto good = [&](PageWords w) {
        header();
        words(w);
        accepted = true;
        return reply;
    };
    const bool full = f.bits >= kFrameBits;

    // Comes before the tag check because a probing host does not know the tag yet; it learns it
    // from the header.
    if (f.command == kCmdProbe) {
        header();
        accepted = true;
        return reply;
    }
    if (f.tag != Tag())
        return reply;
    // Works on every platform and during a boot error, but only as a short frame. A longer one
    // reaches the switch below, which refuses it.
    if (f.command == kCmdMute && f.bits == kShortFrameBits) {
        muted_ = true;
        audio_on_ = false;
        header();
        accepted = true;
        return reply;
    }
    if (config_.platform != 7) {
        if (f.command == kCmdDetect && f.argument < kManufacturerPages)
            return good(ManufacturerPage(f.argument));
        return reply;
    }
    // A boot error blocks the commands below until kCmdResetStatus clears it.
    if (boot_error_ && f.command != kCmdGetStatus && f.command != kCmdResetStatus)
        return reply;
    auto page_of = [&](int p) {
        PageWords w{};
        for (int i = 0; i < 4; ++i)
            w[static_cast<std::size_t>(i)] = image_[static_cast<std::size_t>(4 * p + i)];
        return w;
    };
    // A NoAcknowledge fault clears bit 14, turning 0x7FFF into 0x3FFF. The frame still counts as
    // accepted in the log; the lock and audio commands skip their effect themselves.
    auto acknowledge = [&] {
        PageWords w{kAcknowledge, 0, 0, 0};
        if (fault == FaultKind::NoAcknowledge)
            w[0] = static_cast<std::uint16_t>(w[0] & ~(1u << 14));
        header();
        for (int i = 0; i < 4; ++i)
            Put(reply, 16 + 16 * i, 16, w[static_cast<std::size_t>(i)]);
        accepted = true;
        return reply;
    };

    switch (f.command) {
    case kCmdRead:
        if (f.argument >= kPages)
            return reply;
        return good(page_of(f.argument));
    // Changes the working image only and echoes the words for the host to compare. The page is
    // lost on kCmdGetEepromData unless a lock came first.
    case kCmdLoad:
        if (!full || f.argument >= kLoadablePages)
            return reply;
        for (int i = 0; i < 4; ++i)
            image_[static_cast<std::size_t>(4 * f.argument + i)] =
                f.words[static_cast<std::size_t>(i)];
        return good(f.words);
    case kCmdLock:
        if (!full || f.words[0] != kLockKey)
            return reply;
        if (fault != FaultKind::NoAcknowledge) {
            burnt_ = image_;
            ++burns_;
        }
        return acknowledge();
    case kCmdAudioOn: {
        const int program = f.words[0] & 0xF;
        if (!full || program < 1 || program > 5)
            return reply;
        if (fault != FaultKind::NoAcknowledge) {
            muted_ = false;
            audio_on_ = true;
            // The frame counts programs from 1 and the image from 0, so program 3 is stored as 2.
            // The upper bits of the word are kept.
            image_[52] =
                static_cast<std::uint16_t>((image_[52] & ~7u) | static_cast<unsigned>(program - 1));
        }
        return acknowledge();
    }
    case kCmdDetect:
        if (f.argument >= kManufacturerPages)
            return reply;
        return good(ManufacturerPage(f.argument));
    case kCmdCal:
        return good({});
    case kCmdGetStatus:
        return good({static_cast<std::uint16_t>(boot_error_ ? kBootStatus : 0), 0, 0, 0});
    case kCmdResetStatus:
        boot_error_ = false;
        return good({});
    case kCmdTestTone:
        if (!full)
            return reply;
        tones_.push_back(Tone{true, f.words[0] & 0xFF, 0, 0, 0});
        return good({});
    // Drops every change since the last lock, including the active program in word 52. The reply
    // carries only zeros; the pages have to be read afterwards.
    case kCmdGetEepromData:
        image_ = burnt_;
        return good({});
    case kCmdVcTable:
        // Arguments must run from 0 to 8 in order, though other commands may come between. A frame
        // out of turn is refused and restarts the count, so even argument 0 is refused in the
        // middle of an upload and has to be sent again.
        if (!full || f.argument != vc_next_ || f.argument > 8) {
            vc_next_ = 0;
            return reply;
        }
        if (f.argument < 8) {
            for (int i = 0; i < 4; ++i)
                vc_pending_[static_cast<std::size_t>(4 * f.argument + i)] =
                    f.words[static_cast<std::size_t>(i)];
            ++vc_next_;
            return good(f.words);
        } else {
            // The ninth frame carries the 16-bit sum of all 32 words: 32 words of 2049 add up to
            // 65568, sent as 32. The table is published only when the sum matches; otherwise the
            // previous one stays.
            unsigned sum = 0;
            for (std::uint16_t v : vc_pending_)
                sum += v;
            vc_next_ = 0;
            if (static_cast<std::uint16_t>(sum) != f.words[0])
                return reply;
            vc_table_ = vc_pending_;
            return good(f.words);
        }
    case kCmdValidation:
        validation_mode_ = f.argument;
        return good({});
    case kCmdDoTone:
        if (!full)
            return reply;
        tones_.push_back(Tone{false, 0, f.words[0], f.words[1], f.words[2]});
        return good({});
    default:
        return reply;
    }
}

void QelInstrument::InjectFault(Fault fault) {
    std::lock_guard lk(m_);
    faults_.push_back(fault);
}

void QelInstrument::ClearFaults() {
    std::lock_guard lk(m_);
    faults_.clear();
}

Image QelInstrument::image() const {
    std::lock_guard lk(m_);
    return image_;
}

Image QelInstrument::burnt_image() const {
    std::lock_guard lk(m_);
    return burnt_;
}

// Sets both copies, so the new image survives kCmdGetEepromData. It does not count as a burn, and
// the checksum word is taken as given.
void QelInstrument::set_image(const Image& image) {
    std::lock_guard lk(m_);
    image_ = image;
    burnt_ = image;
}

// A page outside the range gives zeros instead of failing.
PageWords QelInstrument::page(int page) const {
    std::lock_guard lk(m_);
    PageWords w{};
    if (page < 0 || page >= kPages)
        return w;
    for (int i = 0; i < 4; ++i)
        w[static_cast<std::size_t>(i)] = image_[static_cast<std::size_t>(4 * page + i)];
    return w;
}

bool QelInstrument::muted() const {
    std::lock_guard lk(m_);
    return muted_;
}

bool QelInstrument::audio_on() const {
    std::lock_guard lk(m_);
    return audio_on_;
}

// Counts from 0: after the audio command started program 3 this returns 2.
int QelInstrument::active_program() const {
    std::lock_guard lk(m_);
    return image_[52] & 7;
}

int QelInstrument::burns() const {
    std::lock_guard lk(m_);
    return burns_;
}

int QelInstrument::validation_mode() const {
    std::lock_guard lk(m_);
    return validation_mode_;
}

std::vector<Tone> QelInstrument::tones() const {
    std::lock_guard lk(m_);
    return tones_;
}

std::optional<std::array<std::uint16_t, 32>> QelInstrument::vc_table() const {
    std::lock_guard lk(m_);
    return vc_table_;
}

std::vector<FrameRecord> QelInstrument::log() const {
    std::lock_guard lk(m_);
    return log_;
}

void QelInstrument::ClearLog() {
    std::lock_guard lk(m_);
    log_.clear();
}

std::string QelInstrument::FormatLog() const {
    std::lock_guard lk(m_);
    std::string out;
    char line[128];
    for (const FrameRecord& f : log_) {
        // The instrument answers a refused frame with zeros, so "refused" and "no reply" are
        // different outcomes for the host.
        std::snprintf(line, sizeof line,
                      "%2d bits cmd %2d arg %2d tag %3d %04X %04X %04X %04X %s\n", f.bits,
                      f.command, f.argument, f.tag, f.words[0], f.words[1], f.words[2], f.words[3],
                      !f.answered  ? "no reply"
                      : f.accepted ? "ok"
                                   : "refused");
        out += line;
    }
    return out;
}

} // namespace simqel
