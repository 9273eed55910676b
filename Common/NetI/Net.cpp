// Inherited behaviour of the driver's callback interfaces.
#include "Common/Net.h"

namespace Common {

void NetSender::bindChannel(int, int, const Handle<BindChannel_Result>& result)
{
    if (result) result->onBindChannel_Result(false, "not-implemented", 0);
}
int NetSender::send(unsigned, int, int, const Stream&) { return -1; }
int NetSender::send(const Stream&) { return -1; }
int NetSender::send(const unsigned char*, int) { return -1; }
int NetSender::send(int, int, const Stream& data) { return send(data); }
int NetSender::send(int, int, const unsigned char* data, int len) { return send(data, len); }
void NetSender::setBufSize(int, int) {}
void NetSender::setParams(const std::map<String, String>&) {}
String NetSender::getParam(const String&) { return String(); }
bool NetSender::getRemote(String& host, int& port)
{
    host.clear();
    port = 0;
    return false;
}
NetSender::~NetSender() {}

void NetReceiver::recv(const unsigned char*, int) {}
void NetReceiver::recv(int, int, const unsigned char* data, int len) { recv(data, len); }
Handle<NetReceiver> NetReceiver::recvConnection(const Handle<NetSender>&) { return Handle<NetReceiver>(); }
void NetReceiver::onConnReady() {}
void NetReceiver::onSendReady() {}
void NetReceiver::onConnClose() {}
int NetReceiver::onTlsVerify(int) { return 0; }
String NetReceiver::getName() { return String(); }
NetReceiver::~NetReceiver() {}

NetListener::~NetListener() {}
void StreamReceiver::onStreamReset(int) {}
void StreamReceiver::onSendWantKbps(int) {}
StreamReceiver::~StreamReceiver() {}
NetStream::~NetStream() {}
bool SslReceiver::onSslReady() { return true; }
bool SslReceiver::onSslVerify(int) { return false; }
SslReceiver::~SslReceiver() {}
NetSsl::~NetSsl() {}
NetDriver::~NetDriver() {}

} // namespace Common
