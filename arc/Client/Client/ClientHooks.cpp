// The tick's steps and the session's parts that the keep-alive, the session properties, the
// messages, the swap-calls exchange and the agent upkeep fill; until they land they do nothing,
// and the server's pushes are answered as a client without them would.
#include "arc/Client/Client/ClientI.h"

namespace Client {

void ClientI::__stopAlive() {}
void ClientI::__stopSwapCalls() {}
void ClientI::__registerAliveSchd() {}
void ClientI::__swapCallsSchd() {}
void ClientI::__propsSchd() {}
void ClientI::__offlineSchd() {}
void ClientI::__notificationsSchd() {}
void ClientI::__agentsSchd() {}

bool ClientI::checkAlive(const Common::Handle<Common::ServerCall>&, int& period)
{
    Common::RecLock lock(this);
    bool alive = clientStatus >= StatusLogined && clientStatus <= StatusConnected;
    period = alive ? aliveCheckPeriod : 0;
    return alive;
}

void ClientI::notifyCalls_begin(const Common::Handle<Common::ServerCall>& call, long long, const Common::StrStrMap&)
{
    ClientExServer::notifyCalls_end(call, false);
}

bool ClientI::notifyDisconnect(const Common::Handle<Common::ServerCall>&, const Common::String&) { return false; }

bool ClientI::recvOnlineMessage(const Common::Handle<Common::ServerCall>&, const Common::String&,
                                const Common::StrStrMap&, const Common::Stream&)
{
    return false;
}

bool ClientI::moreOfflineMessages(const Common::Handle<Common::ServerCall>&, long long) { return true; }

} // namespace Client
