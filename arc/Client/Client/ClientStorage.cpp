// The login client's persisted record: fourteen fields in the binary value codec, the app
// configurations as a String-to-String map.
#include "arc/Client/Client/ClientI.h"

namespace Client {

void ClientI::LocalStorage::__write(const Common::OputStreamPtr& os) const
{
    os->write(router);
    os->write(entry);
    os->write(appkey);
    os->write(routerState);
    Common::__write_StrStrMap(os, appConfigs);
    os->write(cc);
    os->write(accountEntry);
    os->write(aliveEntry);
    os->write(userEntry);
    os->write(latitude);
    os->write(longitude);
    os->write(configTime);
    os->write(configFailTime);
    os->write(rateLimitRules);
}

bool ClientI::LocalStorage::__read(const Common::IputStreamPtr& is)
{
    try {
        if (!is->read(router) || !is->read(entry) || !is->read(appkey) || !is->read(routerState))
            return false;
        Common::__read_StrStrMap(is, appConfigs);
        return is->read(cc) && is->read(accountEntry) && is->read(aliveEntry) && is->read(userEntry) &&
               is->read(latitude) && is->read(longitude) && is->read(configTime) && is->read(configFailTime) &&
               is->read(rateLimitRules);
    } catch (const std::exception&) {
        return false;
    }
}

Common::Stream ClientI::LocalStorage::encode() const
{
    Common::OputStreamPtr os = Common::OputStream::create(Common::StreamData);
    __write(os);
    return os->save();
}

bool ClientI::LocalStorage::decode(const Common::Stream& data)
{
    try {
        Common::IputStreamPtr is = Common::IputStream::create(data);
        if (!is || is->type() != Common::StreamData)
            return false;
        LocalStorage rec;
        if (!rec.__read(is) || is->remain() != 0)
            return false;
        *this = std::move(rec);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace Client
