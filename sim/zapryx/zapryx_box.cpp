/*
 * Implements the box's side of the wire protocol and a thread that runs it on a pseudo-terminal.
 * Bytes collect in feed, which cuts them into text commands and frames, checks each frame's sum
 * and passes good frames to handle. There a frame is refused, recorded as a step of a sequence, or
 * carried out; run_sequence sends stored frames through handle again. Output bits, reply length,
 * side and last input stay in the box between frames, so setting commands must come before the
 * exchange that uses them. One mutex guards all of this, and the private methods expect it to be
 * held.
 */
#include "zapryx_box.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace sim::zapryx {

namespace {

// Indexed by the argument of command 166, which handle checks against 4 first.
constexpr std::uint32_t kRates[5] = {19200, 9600, 4800, 2400, 1200};

// Reads two bytes, high one first: 1, 2 gives 258. The caller must know that both are there.
std::uint16_t word_at(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

// Fixed argument lengths; -1 unknown, -2 bit stream with its own length.
int arg_length(std::uint8_t c) {
    // The count leaves out the command byte and the sum. The handler reads arguments without
    // checking the size, so a length here must cover every argument read there.
    switch (c) {
    case 64:
    case 65:
    case 97:
    case 130:
    case 133:
    case 143:
    case 145:
    case 167:
    case 165:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 71:
    case 74:
    case 136:
    case 137:
    case 140:
    case 144:
    case 160:
    case 161:
    case 162:
    case 194:
    case 198:
        return 0;
    case 67:
    case 68:
    case 69:
    case 75:
    case 76:
    case 77:
    case 78:
    case 96:
    case 129:
    case 72:
    case 73:
    case 88:
    case 70:
    case 128:
    case 166:
    case 192:
    case 193:
        return 1;
    case 86:
    case 135:
    case 138:
    case 147:
    case 111:
    case 132:
    case 148:
    case 142:
    case 87:
        return 2;
    case 79:
    case 80:
    case 81:
    case 82:
    case 83:
        return 3;
    case 100:
    case 107:
    case 108:
    case 131:
    case 141:
    case 197:
        return 4;
    case 101:
        return 5;
    case 84:
    case 134:
    case 149:
    case 195:
        return 6;
    case 110:
        return 7;
    case 139:
        return 9;
    case 89:
        return 10;
    case 85:
        return 11;
    case 102:
        return 12;
    case 164:
        return 68;
    case 98:
    case 99:
    case 103:
    case 104:
    case 105:
    case 106:
    case 109:
        return -2;
    default:
        return -1;
    }
}

// These are the commands that handle answers with 'D'. Keep the two in step: a data command
// missing here would be recorded as a step, and its data would be lost during a run.
bool is_data_command(std::uint8_t c) {
    switch (c) {
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
    case 71:
    case 74:
    case 136:
    case 137:
    case 140:
    case 141:
    case 142:
    case 144:
    case 160:
    case 161:
    case 162:
    case 192:
    case 193:
    case 194:
    case 198:
        return true;
    default:
        return false;
    }
}

std::vector<std::uint8_t> ack() {
    return {'A'};
}
std::vector<std::uint8_t> refuse(std::uint8_t code) {
    // The sum covers the 'N' as well: code 52 gives 78 + 52 = 130.
    return {'N', code, static_cast<std::uint8_t>('N' + code)};
}

} // namespace

Instrument::~Instrument() = default;

Box::Box(std::shared_ptr<Instrument> instrument) : instrument_(std::move(instrument)) {}

void Box::answers_only_at(std::uint32_t baud) {
    std::lock_guard<std::mutex> g(m_);
    rate_ = baud;
}
void Box::set_identity(BoxIdentity id) {
    std::lock_guard<std::mutex> g(m_);
    id_ = std::move(id);
}
void Box::set_self_test(std::array<std::uint8_t, 3> r) {
    std::lock_guard<std::mutex> g(m_);
    self_test_ = r;
}
void Box::refuse_echo(bool on) {
    std::lock_guard<std::mutex> g(m_);
    refuse_echo_ = on;
}
void Box::refuse_next(std::uint8_t command, std::uint8_t code) {
    std::lock_guard<std::mutex> g(m_);
    // Holds one code per command, so a second call before the refusal replaces the first.
    refuse_once_[command] = code;
}
void Box::corrupt_next_checksum() {
    std::lock_guard<std::mutex> g(m_);
    corrupt_sum_ = true;
}
void Box::set_silent(bool on) {
    std::lock_guard<std::mutex> g(m_);
    silent_ = on;
}
void Box::set_io_voltage(std::array<std::uint8_t, 3> v) {
    std::lock_guard<std::mutex> g(m_);
    io_voltage_ = v;
}
std::uint32_t Box::rate() const {
    std::lock_guard<std::mutex> g(m_);
    return rate_;
}
std::string Box::user_id() const {
    std::lock_guard<std::mutex> g(m_);
    // An ID of six characters has no zero byte; find then gives npos and substr keeps the whole
    // string.
    std::string s(user_.begin(), user_.end());
    return s.substr(0, s.find('\0'));
}
std::vector<std::vector<std::uint8_t>> Box::frames() const {
    std::lock_guard<std::mutex> g(m_);
    return frames_;
}
std::vector<std::string> Box::texts() const {
    std::lock_guard<std::mutex> g(m_);
    return texts_;
}
std::optional<std::vector<std::vector<std::uint8_t>>> Box::sequence(int n) const {
    std::lock_guard<std::mutex> g(m_);
    auto it = sequences_.find(n);
    if (it == sequences_.end())
        return std::nullopt;
    return it->second;
}
int Box::selected_side() const {
    std::lock_guard<std::mutex> g(m_);
    return side_;
}

std::optional<std::size_t> Box::frame_length(const std::uint8_t* p, std::size_t n) const {
    // Needs at least one byte. The result is the whole frame, with command and sum, and no value
    // means the command is unknown.
    const int a = arg_length(p[0]);
    if (a >= 0)
        return 1 + static_cast<std::size_t>(a) + 1;
    if (a == -1)
        return std::nullopt;
    // Bit streams: the header holds the bit count.
    const std::size_t header = p[0] == 98 ? 8 : 4;
    // The length returned here is larger than n, so feed keeps waiting and asks again when more
    // bytes are there.
    if (n < 1 + header)
        return 1 + header + 1; // not complete yet: wait for at least the header
    // The bit count is the last word of the header. For command 98 with 12 bits the frame is 1 + 8
    // + 2 + 1 = 12 bytes.
    const std::uint16_t bits = word_at(p + 1 + header - 2);
    return 1 + header + (bits + 7u) / 8u + 1;
}

std::vector<std::uint8_t> Box::feed(const std::uint8_t* data, std::size_t n) {
    // Held for the whole call, also while the instrument is used, so an instrument must not call
    // back into the box: the mutex is not recursive.
    std::lock_guard<std::mutex> g(m_);
    if (silent_)
        return {};
    // A chunk may end inside a frame or hold several; what is incomplete stays in pending_ for the
    // next call.
    pending_.insert(pending_.end(), data, data + n);
    std::vector<std::uint8_t> out;
    for (;;) {
        if (pending_.empty())
            break;
        const std::uint8_t c = pending_[0];
        if (c == '@' && pending_.size() >= 2 && pending_[1] != '@') {
            auto cr = std::find(pending_.begin(), pending_.end(), '\r');
            if (cr == pending_.end())
                break;
            std::string text(pending_.begin(), cr);
            pending_.erase(pending_.begin(), cr + 1);
            texts_.push_back(text);
            const std::string reply = text == "@6550%1" ? "@A\r" : "@N%3\r";
            out.insert(out.end(), reply.begin(), reply.end());
            continue;
        }
        // A lone '@' may start a text or be command 64, and only the next byte decides.
        if (c == '@' && pending_.size() < 2)
            break;
        auto len = frame_length(pending_.data(), pending_.size());
        if (!len) {
            // Without a length there is no way to find the next frame, so all waiting bytes go.
            pending_.clear();
            auto r = refuse(kUnknownCommand);
            out.insert(out.end(), r.begin(), r.end());
            break;
        }
        if (pending_.size() < *len)
            break;
        std::vector<std::uint8_t> frame(pending_.begin(),
                                        pending_.begin() + static_cast<std::ptrdiff_t>(*len));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(*len));
        frames_.push_back(frame);
        // The last byte is the sum sent, so it is left out.
        std::uint8_t sum = 0;
        for (std::size_t i = 0; i + 1 < frame.size(); ++i)
            sum = static_cast<std::uint8_t>(sum + frame[i]);
        std::vector<std::uint8_t> reply;
        if (sum != frame.back())
            reply = refuse(kBadChecksum);
        else
            reply = handle(frame, false);
        out.insert(out.end(), reply.begin(), reply.end());
    }
    // Applied after the loop, so replies to every frame of this chunk belong to the old rate.
    if (next_rate_) {
        rate_ = *next_rate_;
        next_rate_.reset();
    }
    return out;
}

void Box::exchange(bool append, int in_bits) {
    auto got = instrument_->exchange(side_, out_stream_, out_bits_, in_bits);
    // Makes the bytes match the bit count if the instrument gave fewer or more; missing ones
    // become zero.
    got.resize(static_cast<std::size_t>((in_bits + 7) / 8), 0);
    // Appending joins whole bytes, so the bits held must end on a byte boundary. 8 bits followed
    // by 10 give 18 bits in 3 bytes, while after 10 bits a new answer replaces them.
    if (!append || input_bits_ % 8 != 0) {
        input_ = got;
        input_bits_ = in_bits;
    } else {
        input_.insert(input_.end(), got.begin(), got.end());
        input_bits_ += in_bits;
    }
    // Input is capped at 3200 bits, which is 400 bytes; later bits are dropped.
    if (input_bits_ > 3200) {
        input_bits_ = 3200;
        input_.resize(400);
    }
}

std::vector<std::uint8_t> Box::run_sequence(int n) {
    auto it = sequences_.find(n);
    if (it == sequences_.end())
        return refuse(kNoSequence);
    // Command 167 can be a stored step and clears sequences_, which would destroy the list being
    // walked if it were not a copy.
    const auto steps = it->second; // a step may not change the sequence under us
    for (const auto& f : steps) {
        auto r = handle(f, true);
        // A stored 165, for example, stops the run when echoes are refused. Steps done before it
        // keep their effect.
        if (!r.empty() && r[0] == 'N')
            return r;
    }
    return ack();
}

std::vector<std::uint8_t> Box::handle(const std::vector<std::uint8_t>& f, bool from_sequence) {
    const std::uint8_t c = f[0];
    const std::uint8_t* a = f.data() + 1;
    // Looked up before the learning state, so a refusal set for 130 leaves the recording open.
    // Steps of a sequence neither meet nor use up such a refusal.
    if (auto it = refuse_once_.find(c); it != refuse_once_.end() && !from_sequence) {
        const std::uint8_t code = it->second;
        refuse_once_.erase(it);
        return refuse(code);
    }
    if (learning_ && !from_sequence) {
        if (c == 130) {
            // Only here does the recording become a sequence, so an earlier one with this number
            // stays valid until the end command.
            sequences_[*learning_] = recording_;
            recording_.clear();
            learning_.reset();
            return ack();
        }
        if (is_data_command(c) || c == 128 || c == 129 || c == 166)
            return refuse(kNotWhileLearning);
        // The whole frame is kept, because handle expects the command byte first when the step
        // runs.
        recording_.push_back(f);
        return ack();
    }
    auto data = [&](std::vector<std::uint8_t> bytes) {
        std::vector<std::uint8_t> r{'D'};
        r.insert(r.end(), bytes.begin(), bytes.end());
        std::uint8_t sum = 0;
        for (std::uint8_t b : r)
            sum = static_cast<std::uint8_t>(sum + b);
        // The flag is cleared on use, so one data reply gets a sum that is one too high; 'A' and
        // 'N' replies leave it set.
        if (corrupt_sum_) {
            corrupt_sum_ = false;
            sum = static_cast<std::uint8_t>(sum + 1);
        }
        r.push_back(sum);
        return r;
    };
    auto text = [](const std::string& s, std::size_t n) {
        // Gives a field of exactly n bytes: shorter text is filled with zeros, longer text is cut.
        std::vector<std::uint8_t> v(n, 0);
        std::memcpy(v.data(), s.data(), std::min(n, s.size()));
        return v;
    };
    switch (c) {
    case 165:
        return refuse_echo_ ? refuse(kEchoRefused) : ack();
    case 166:
        if (a[0] > 4)
            return refuse(kUnknownCommand);
        // Only noted here; feed makes the change when its replies are complete.
        next_rate_ = kRates[a[0]];
        return ack();
    case 129:
        learning_ = a[0];
        recording_.clear();
        return ack();
    case 128:
        return run_sequence(a[0]);
    case 167:
        // Side, rate and the exchange settings keep their values.
        sequences_.clear();
        user_.fill(0);
        return ack();
    case 70:
        side_ = a[0] ? 1 : 0;
        return ack();
    case 98:
        // The count is at the same place where frame_length read it, so the bytes copied next lie
        // inside the frame. The other stream commands have it after two bytes instead of six.
        out_bits_ = word_at(a + 6);
        out_stream_.assign(a + 8, a + 8 + (out_bits_ + 7) / 8);
        return ack();
    case 99:
    case 103:
    case 104:
    case 105:
    case 106:
    case 109:
        out_bits_ = word_at(a + 2);
        out_stream_.assign(a + 4, a + 4 + (out_bits_ + 7) / 8);
        return ack();
    case 101:
        in_bits_ = word_at(a + 1);
        return ack();
    case 102:
        in_bits_ = word_at(a + 8);
        return ack();
    case 134:
    case 149:
        // Both commands use the current output bits and reply length; only 149 may add to the
        // input already held.
        exchange(c == 149, in_bits_);
        return ack();
    case 131:
        // Asks for no bits back, which also empties the input, so a following 137 reports a count
        // of 0.
        exchange(false, 0);
        return ack();
    case 132:
    case 148:
        if (instrument_->present(side_)) {
            // The count and the input are set together, so 136 and 137 then describe the same
            // measurement.
            timing_ = instrument_->timing_count(side_);
            input_ = {0x55};
            input_bits_ = 8;
        } else {
            timing_ = 60;
            input_.clear();
            input_bits_ = 0;
        }
        return ack();
    case 195:
        std::memcpy(user_.data(), a, 6);
        return ack();
    case 194: {
        std::vector<std::uint8_t> v(user_.begin(), user_.end());
        return data(v);
    }
    case 160: {
        // The four texts form fixed fields of 20, 4, 4 and 5 bytes, so the reply has 33 data bytes
        // whatever the texts hold.
        std::vector<std::uint8_t> v = text(id_.text1, 20);
        for (auto [s, n] :
             {std::pair{id_.text2, 4}, std::pair{id_.firmware, 4}, std::pair{id_.text4, 5}}) {
            auto t = text(s, static_cast<std::size_t>(n));
            v.insert(v.end(), t.begin(), t.end());
        }
        return data(v);
    }
    case 162:
        return data({self_test_[0], self_test_[1], self_test_[2]});
    case 32: {
        // Values given to set_io_voltage win over the instrument's presence. Otherwise the first
        // byte is 180 with an instrument and 20 without, on either side of the limit of 150.
        std::array<std::uint8_t, 3> v = io_voltage_.value_or(
            instrument_->present(side_) ? std::array<std::uint8_t, 3>{180, 170, 0}
                                        : std::array<std::uint8_t, 3>{20, 10, 0});
        return data({v[0], v[1], v[2]});
    }
    case 33:
        return data({0, 0});
    case 34:
    case 35:
    case 36:
    case 74:
    case 144:
        return data({0});
    case 141:
    case 142:
    case 192:
    case 193:
        return data({0});
    case 71:
    case 161:
        return data({0});
    case 140:
    case 198:
        return data({1});
    case 136:
        // High byte first: a count of 715 goes out as 2, 203.
        return data({static_cast<std::uint8_t>(timing_ >> 8), static_cast<std::uint8_t>(timing_)});
    case 137: {
        std::vector<std::uint8_t> v{static_cast<std::uint8_t>(input_bits_ >> 8),
                                    static_cast<std::uint8_t>(input_bits_)};
        v.insert(v.end(), input_.begin(), input_.end());
        return data(v);
    }
    default:
        // Commands with a known length but no effect here end up in this branch, as does 130 when
        // nothing is being learned.
        return ack();
    }
}

// The thread uses pty_, box_ and stop_, which are set up before it because thread_ is the last
// member declared. Both references must outlive this object.
PtyBox::PtyBox(serial::PtyPair& pty, Box& box)
    : pty_(pty), box_(box), thread_("zapryx box", [this] {
          std::uint8_t buf[512];
          pty_.set_rate(box_.rate());
          while (!stop_.load()) {
              // The short deadline bounds each wait, so the loop gets to look at stop_ even when
              // the line is idle.
              const auto deadline = timing::now() + std::chrono::milliseconds(20);
              const std::size_t n = pty_.read(buf, sizeof buf, &deadline);
              if (n == 0)
                  continue;
              auto out = box_.feed(buf, n);
              if (!out.empty())
                  (void)pty_.write(out.data(), out.size());
              // Set after the write, so the acknowledge of a rate change is written while the line
              // still has the old rate.
              pty_.set_rate(box_.rate());
          }
      }) {}

PtyBox::~PtyBox() {
    // The flag must be set before the join, or the loop would not end.
    stop_ = true;
    thread_.join();
}

} // namespace sim::zapryx
