#include "ziz/PLON/RoomSignalClientI.h"

#include <string>

#include "client/plon.h"

namespace PLON {

::Common::String RoomSignalClientI::roomObject(const ::Common::String &roomId)
{
    std::string name = "#PlonRoom/";
    int length = 0;
    const char *id = roomId.c_str(length);
    name.append(id, static_cast<size_t>(length));
    return ::Common::String(name.data(), static_cast<int>(name.size()));
}

bool RoomSignalClientI::push(const ::Common::Handle<::Common::ServerCall> &, const ::Common::String &roomId,
                             const ::Common::String &text)
{
    int length = 0;
    const char *data = text.c_str(length);
    Plon_OnReceived(1, roomId.c_str(), data, length);
    return true;
}

} // namespace PLON
