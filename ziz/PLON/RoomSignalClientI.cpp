/*
 * Names room objects and turns pushes from several threads into one ordered run of Plon_OnReceived
 * calls. Each push is put in order by its number and queued, then handed on by whichever thread
 * finds no other doing so. _mu guards the order, the queue and _handing.
 */
#include "ziz/PLON/RoomSignalClientI.h"

#include <cstring>

#include "client/plon.h"

namespace PLON {

namespace {

// Copies by length, so a zero byte inside the text does not cut it short.
std::string plain(const ::Common::String &s)
{
    int length = 0;
    const char *p = s.c_str(length);
    return std::string(p, static_cast<size_t>(length));
}

} // namespace

::Common::String RoomSignalClientI::roomObject(const ::Common::String &roomId)
{
    const std::string id = plain(roomId);
    // An id that an object id would split (a separator, a bracket, blanks at its ends) goes in
    // brackets, its brackets and backslashes escaped, so it stays one name.
    const bool bare = !id.empty() && id.find_first_of("/:@<>[]{}\\") == std::string::npos &&
                      id.front() != ' ' && id.front() != '\t' && id.back() != ' ' && id.back() != '\t';
    std::string name = "#PlonRoom/";
    if (bare) {
        name += id;
    } else {
        name += '<';
        for (char c : id) {
            // strchr also matches the terminating zero, so c is tested too, or a zero byte would
            // get a backslash.
            if (std::strchr("<>[]{}\\", c) && c)
                name += '\\';
            name += c;
        }
        name += '>';
    }
    return ::Common::String(name.data(), static_cast<int>(name.size()));
}

bool RoomSignalClientI::push(const ::Common::Handle<::Common::ServerCall> &call, const ::Common::String &roomId,
                             const ::Common::String &text)
{
    const std::string seq = call ? plain(call->getParam(kSignalSeq)) : std::string();
    std::unique_lock<std::mutex> l(_mu);
    for (Item &item : _order.take(seq, Item(plain(roomId), plain(text))))
        _due.push_back(std::move(item));
    if (_handing)
        return true;
    _handing = true;
    while (!_due.empty()) {
        Item item = std::move(_due.front());
        _due.pop_front();
        // Released so that a push made from inside the call only queues its texts instead of
        // blocking on _mu.
        l.unlock();
        Plon_OnReceived(1, item.first.c_str(), item.second.data(), static_cast<int32_t>(item.second.size()));
        l.lock();
    }
    _handing = false;
    return true;
}

} // namespace PLON
