// The local cloud service's own codecs of the Account and Client interfaces, written from the
// operations' and records' tables apart from the generated ones, so that a field-order fault on
// either side fails a test: the arguments of the nine requests it serves and the bodies of their
// replies, the swap-calls batch, an offline message, and the five calls it makes to a client over
// the push line with the replies it reads back.
//
// Readers take a binary stream positioned after the version list (the server call reads that),
// never size anything by a count, keep the first of repeated keys and throw "read stream failed"
// when the data runs out. Writers write the body after the codec byte; the server call appends the
// trailer (reason and result parameters).
#pragma once

#include <map>
#include <string>

#include "Common/Common.h"
#include "Common/ValueCodec.h"

namespace cloudtest::wire {

using Common::IputStreamPtr;
using Common::OputStreamPtr;
using Common::Stream;
using Common::String;
using Common::StrStrMap;

// Primitive fields.
String str(const IputStreamPtr& in);
Stream stream(const IputStreamPtr& in);
int i32(const IputStreamPtr& in);
long long i64(const IputStreamPtr& in);
bool flag(const IputStreamPtr& in);
StrStrMap strMap(const IputStreamPtr& in);
void putStrMap(const OputStreamPtr& out, const StrStrMap& m);

// One call or answer inside a swap-calls batch.
struct Request {
    String command;
    Stream data;
    StrStrMap params;
};
struct Reply {
    int result = 0;
    Stream data;
};

// The batch of one exchange: six 32-bit fields, then the requests and the replies by call id.
struct Batch {
    int senderEpoch = 0;
    int senderNextId = 0;
    int senderMask = 0;
    int ackEpoch = 0;
    int ackNextId = 0;
    int ackMask = 0;
    std::map<int, Request> requests;
    std::map<int, Reply> replies;
};
Batch batch(const IputStreamPtr& in);
void putBatch(const OputStreamPtr& out, const Batch& b);

// An offline message as the box hands it out: a whole binary stream (codec byte 0), then type,
// parameters and content.
Stream messageStream(const String& type, const StrStrMap& params, const Stream& content);

// ------------------------------------------------------------------ requests the service serves

struct GetAppConfigs {
    String appKey;
};
struct GetAccountStatus {
    String accountId;
};
struct LoginSession {
    String accountId;
    String sessionId;
    StrStrMap props;
};
struct SessionArgs { // logoutSession
    String userId;
    String sessionId;
};
struct SwapCallsArgs {
    String userId;
    String sessionId;
    Batch calls;
};
struct SetSessionProps {
    String userId;
    String sessionId;
    StrStrMap props;
};
struct GetOfflineMessages {
    String userId;
    String sessionId;
    long long pos = 0;
    int count = 0;
};
struct SendOnlineMessage {
    String receiver;
    String type;
    StrStrMap params;
    Stream content;
};
struct RegisterAlive {
    String userId;
    String sessionId;
    long long time = 0;
    int period = 0;
};

GetAppConfigs getAppConfigs(const IputStreamPtr& in);
GetAccountStatus getAccountStatus(const IputStreamPtr& in);
LoginSession loginSession(const IputStreamPtr& in);
SessionArgs logoutSession(const IputStreamPtr& in);
SwapCallsArgs swapCalls(const IputStreamPtr& in);
SetSessionProps setSessionProps(const IputStreamPtr& in);
GetOfflineMessages getOfflineMessages(const IputStreamPtr& in);
SendOnlineMessage sendOnlineMessage(const IputStreamPtr& in);
RegisterAlive registerAlive(const IputStreamPtr& in);

// Reply bodies (after the codec byte): the bool, then the outputs of the operation's table.
void putAppConfigs(const OputStreamPtr& out, bool ok, const StrStrMap& configs, const String& accountEntry,
                   const String& aliveEntry, const String& userEntry);
void putAccountStatus(const OputStreamPtr& out, bool ok, const std::map<String, int>& status);
void putLogin(const OputStreamPtr& out, bool ok, const String& userId, const String& token, const StrStrMap& params);
void putSwap(const OputStreamPtr& out, bool ok, const Batch& reply, const StrStrMap& params);
void putOffline(const OputStreamPtr& out, bool ok, const std::map<long long, Stream>& messages, long long last);
void putBool(const OputStreamPtr& out, bool ok);

// ------------------------------------------------------------------ calls the service makes

extern const char kCheckAlive[];
extern const char kNotifyCalls[];
extern const char kNotifyDisconnect[];
extern const char kRecvOnlineMessage[];
extern const char kMoreOfflineMessages[];

// Argument data of each push (codec byte, version list (1, 0), the arguments).
OputStreamPtr checkAliveArgs();
OputStreamPtr notifyCallsArgs(long long id, const StrStrMap& params);
OputStreamPtr notifyDisconnectArgs(const String& reason);
OputStreamPtr recvOnlineMessageArgs(const String& type, const StrStrMap& params, const Stream& content);
OputStreamPtr moreOfflineMessagesArgs(long long last);

// A push's answer: false unless the result word is 0 and the body reads (the bool, and for
// checkAlive the period); `reason` gets the error's reason when the result is an error.
bool pushAnswer(int rslt, const Common::Handle<Common::IputStream>& in, int* period, String* reason);

} // namespace cloudtest::wire
