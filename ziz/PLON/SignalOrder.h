// The order of a room carrier's texts. Calls through the cloud session may run on several
// threads at each end, so the sender numbers its texts (the call parameter "sq":
// "<epoch>:<n>:<low>", n from 1 in each epoch, low the sender's lowest number not yet answered,
// this one included) and the receiver hands them on in that order: a text that comes early waits
// for those before it. Every number below low was answered (or failed), so a receiver that
// learns of low no longer waits for them: a receiver that starts afresh (a restarted service, a
// new servant) begins at low, and a gap left by a failed call closes with the next text. A new
// epoch starts over; a number handed on already is a repeat and dropped; a text without a
// readable number goes at once. At most kHeld texts wait: past that the gap is given up.
//
// Not locked: its owner serialises the calls.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace PLON {

// The call parameter that numbers a text.
constexpr const char *kSignalSeq = "sq";

inline std::string signalSeq(const std::string &epoch, uint64_t n, uint64_t low)
{
    return epoch + ":" + std::to_string(n) + ":" + std::to_string(low);
}

template <typename T> class SignalOrder {
public:
    static constexpr size_t kHeld = 1024;

    // Takes one numbered item; returns the items now due, in order.
    std::vector<T> take(const std::string &seq, T item)
    {
        std::vector<T> due;
        const size_t last = seq.rfind(':');
        const size_t first = last == std::string::npos || last == 0 ? std::string::npos : seq.rfind(':', last - 1);
        uint64_t n = 0, low = 0;
        if (first == std::string::npos || !number(seq, first + 1, last, n) || !number(seq, last + 1, seq.size(), low) ||
            n == 0 || low == 0 || low > n) {
            due.push_back(std::move(item));
            return due;
        }
        const std::string epoch = seq.substr(0, first);
        if (epoch != epoch_) {
            epoch_ = epoch;
            held_.clear();
            next_ = low;
        }
        // Below low nothing more comes: what waited for it is due.
        for (auto it = held_.begin(); it != held_.end() && it->first < low; it = held_.erase(it))
            due.push_back(std::move(it->second));
        if (low > next_)
            next_ = low;
        if (n < next_)
            return due;
        held_.emplace(n, std::move(item));
        if (held_.size() > kHeld)
            next_ = held_.begin()->first;
        for (auto it = held_.begin(); it != held_.end() && it->first == next_; it = held_.erase(it), ++next_)
            due.push_back(std::move(it->second));
        return due;
    }

private:
    static bool number(const std::string &s, size_t from, size_t to, uint64_t &out)
    {
        if (from >= to || to - from > 19)
            return false;
        out = 0;
        for (size_t i = from; i < to; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            out = out * 10 + static_cast<uint64_t>(s[i] - '0');
        }
        return true;
    }

    std::string epoch_;
    uint64_t next_ = 1;
    std::map<uint64_t, T> held_;
};

} // namespace PLON
