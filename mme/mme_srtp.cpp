// SRTP manager: parameter sets are checked and become libsrtp policies,
// streams are made per SSRC and direction on the first packet and kept, and
// changes reach a direction's streams at its next packet.
#include "mme/mme_srtp.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "mme/mme_internal.h"
#include "mme/mme_sm4.h"
#include "mme/mme_zuc.h"
#include "zos/zos_log.h"

namespace {

// Bounds the input length only; the output of a protect call is longer by what libsrtp appends.
constexpr int kMaxPacket = 65535;

// Holds the manager's mutex for one scope, so each early return in the hooks and setters releases
// it. The SSRC lists, the change flags and the session calls in the helpers below rely on their
// caller holding one.
class Lock {
public:
    explicit Lock(ST_MME_SRTP_MGR *m) : m_(m)
    {
        // ucMutexMade is set in Mme_SrtpInit only when the mutex was created, so a mutex that was
        // never made is not touched here or in the destructor.
        if (m_->ucMutexMade)
            Zos_MutexLock(&m_->stMutex);
    }
    ~Lock()
    {
        if (m_->ucMutexMade)
            Zos_MutexUnlock(&m_->stMutex);
    }
    // A copy would unlock the same mutex a second time.
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;

private:
    ST_MME_SRTP_MGR *m_;
};

// The mgr argument is evaluated more than once, so pass a plain pointer without side effects.
#define MME_SRTP_LOG(mgr, level, ...) Zos_LogNameStr((mgr)->pcLogName ? (mgr)->pcLogName : "MME", level, (mgr)->iStrmId, __VA_ARGS__)

// Tells RTCP from RTP by the second byte, which is the packet type in RTCP and the marker bit plus
// payload type in RTP. A sender report carries 200 and counts as RTCP; RTP of payload type 96 with
// the marker set gives 128 + 96 = 224 and counts as RTP.
bool isRtcp(const uint8_t *p, int len)
{
    if (len < 2)
        return false;
    uint8_t t = p[1];
    return t == 192 || t == 195 || (t >= 200 && t <= 207);
}

// Reads a big-endian word byte by byte, so the packet needs no alignment: 12 34 56 78 gives
// 0x12345678. SSRCs stay in this host-order form in the lists and policies.
uint32_t be32(const uint8_t *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

bool listHas(const ST_MME_SSRC_LIST *l, uint32_t ssrc)
{
    if (!l)
        return false;
    for (uint32_t i = 0; i < l->iCount; i++)
        if (l->aiSsrc[i] == ssrc)
            return true;
    return false;
}

// The caller has made sure of room.
void listPushFront(ST_MME_SSRC_LIST *l, uint32_t ssrc)
{
    // The ranges overlap, hence memmove. With three entries, 12 bytes move up one place and the
    // newest SSRC takes index 0, where listHas meets it first.
    memmove(l->aiSsrc + 1, l->aiSsrc, l->iCount * sizeof(uint32_t));
    l->aiSsrc[0] = ssrc;
    l->iCount++;
}

void removeStream(ST_MME_SRTP_MGR *m, uint32_t ssrc)
{
    // Unlike the policy's ssrc.value, which is in host order, srtp_remove_stream wants the SSRC in
    // network order. Without the conversion a little-endian machine would not find the stream.
    srtp_remove_stream(m->pstSession, htonl(ssrc));
}

// Removes the library's streams before the count is dropped, because the list is the only record
// of which SSRCs belong to this direction.
void clearList(ST_MME_SRTP_MGR *m, ST_MME_SSRC_LIST *l)
{
    for (uint32_t i = 0; i < l->iCount; i++)
        removeStream(m, l->aiSsrc[i]);
    l->iCount = 0;
}

// A stream keeps its index and replay window for the manager's life, so a
// full list refuses the new SSRC rather than forget an old one; the refusal
// is told on the 1st, 101st, ... time.
bool roomFor(ST_MME_SRTP_MGR *m, const ST_MME_SSRC_LIST *l, uint32_t ssrc, bool send)
{
    if (l->iCount < MME_SRTP_STRM_MAX)
        return true;
    int &n = send ? m->iSendRefusals : m->iRecvRefusals;
    if (++n % 100 == 1)
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR,
                     send ? "SrtpChkSendStrm for 0x%X refused: %d streams (%d times)."
                          : "SrtpChkRecvStrm for 0x%X refused: %d streams (%d times).",
                     ssrc, MME_SRTP_STRM_MAX, n);
    return false;
}

// All three AES key sizes share one id; the actual size reaches libsrtp through cipher_key_len in
// buildPolicy.
srtp_cipher_type_id_t cipherId(uint8_t c)
{
    switch (c) {
    case MME_SRTP_CIPHER_AES: return SRTP_AES_ICM_128;
    case MME_SRTP_CIPHER_ZUC: return ZUC_EEA3;
    case MME_SRTP_CIPHER_SM4: return SM4_ICM;
    default: return SRTP_NULL_CIPHER;
    }
}

// The values 1, 2 and 3 are libsrtp's own numbers for confidentiality, authentication and both, so
// they are cast rather than mapped.
srtp_sec_serv_t services(uint8_t s)
{
    return s >= 1 && s <= 3 ? static_cast<srtp_sec_serv_t>(s) : sec_serv_none;
}

// Why a set cannot be honoured, or null. Unknown values never fall back to
// "none": that would send in the clear what the caller meant to protect.
const char *parmProblem(const ST_MME_SRTP_PARM &p)
{
    switch (p.ucCipher) {
    case MME_SRTP_CIPHER_AES:
        // libsrtp's AES-ICM takes 128, 192 or 256-bit keys, each with a 14-byte salt.
        if (p.iKeyLen != 30 && p.iKeyLen != 38 && p.iKeyLen != 46)
            return "AES-ICM takes 30, 38 or 46 bytes of key and salt";
        break;
    case MME_SRTP_CIPHER_ZUC:
    case MME_SRTP_CIPHER_SM4:
        if (p.iKeyLen != 30)
            return "ZUC-EEA3 and SM4-ICM take 30 bytes of key and salt";
        break;
    default: return "unknown cipher";
    }
    if (p.ucRtpSvc < 1 || p.ucRtpSvc > 3 || p.ucRtcpSvc < 1 || p.ucRtcpSvc > 3)
        return "unknown security services";
    if (p.ucAuth == MME_SRTP_AUTH_HMAC_SHA1) {
        // libsrtp overruns its stack deriving an authentication key above 256 bytes.
        if (p.iAuthKeyLen < 1 || p.iAuthKeyLen > 64)
            return "HMAC-SHA1 takes a key of 1 to 64 bytes";
        if (p.iTagLen < 1 || p.iTagLen > 20)
            return "HMAC-SHA1 takes a tag of 1 to 20 bytes";
    } else if (p.ucAuth != 0) {
        // Without HMAC-SHA1 neither service may contain bit 2, which is authentication. Services 1
        // and 3 give 1 | 3 = 3, whose bit 2 is set, so the set is refused; 1 and 1 pass.
        return "unknown authentication";
    } else if ((p.ucRtpSvc | p.ucRtcpSvc) & 2) {
        return "authentication asked without HMAC-SHA1";
    }
    return nullptr;
}

// Turns one parameter set into a libsrtp policy for one SSRC, given in host order. Live streams,
// updates and the trial in libraryTakes all go through here, so the trial judges the same policy
// that the packets will later use.
void buildPolicy(const ST_MME_SRTP_PARM *p, uint32_t ssrc, srtp_policy_t *pol)
{
    // Also clears the members not set below, among them the next pointer, so libsrtp sees a single
    // policy and not a chain.
    memset(pol, 0, sizeof(*pol));
    pol->ssrc.type = ssrc_specific;
    pol->ssrc.value = ssrc;
    srtp_cipher_type_id_t cid = cipherId(p->ucCipher);
    pol->rtp.sec_serv = services(p->ucRtpSvc);
    pol->rtcp.sec_serv = services(p->ucRtcpSvc);
    // RTP and RTCP share cipher and key but may differ in service. With HMAC-SHA1, RTP service 3
    // and RTCP service 1, only the RTP half gets an authentication type, key length and tag
    // length.
    for (srtp_crypto_policy_t *cp : {&pol->rtp, &pol->rtcp}) {
        // HMAC only where authentication is a service: libsrtp's receiver
        // strips a tag of the named length even when its sender appends none.
        bool hmac = p->ucAuth == MME_SRTP_AUTH_HMAC_SHA1 && (cp->sec_serv & sec_serv_auth);
        cp->cipher_type = cid;
        cp->cipher_key_len = cid == SRTP_NULL_CIPHER ? 0 : p->iKeyLen;
        cp->auth_type = hmac ? SRTP_HMAC_SHA1 : SRTP_NULL_AUTH;
        cp->auth_key_len = hmac ? p->iAuthKeyLen : 0;
        // The configured tag length applies to RTP alone; authenticated RTCP has a 10-byte tag. A
        // set with tag length 4 gives 4 for RTP and 10 for RTCP.
        cp->auth_tag_len = hmac ? (cp == &pol->rtp ? p->iTagLen : 10) : 0;
    }
    // The policy borrows the key from the set, so the set must stay alive and unwiped until the
    // library call that takes the policy has returned. The cast is there because libsrtp's field
    // is not const.
    pol->key = const_cast<uint8_t *>(p->aucKey);
    pol->window_size = 128;
    // Lets a sender protect the same sequence number again, as a retransmission does, without a
    // replay error. The repeated packet must carry the same payload, since it is encrypted with
    // the same keystream.
    pol->allow_repeat_tx = 1;
}

// Adds the stream of one SSRC made from a parameter set; `what` names the
// check in its two log lines.
int addStream(ST_MME_SRTP_MGR *m, ST_MME_SRTP_PARM *parm, uint32_t ssrc, const char *what)
{
    MME_SRTP_LOG(m, ZOS_LOG_LEVEL_INFO, "%s for 0x%X.", what, ssrc);
    srtp_policy_t pol;
    buildPolicy(parm, ssrc, &pol);
    // Only the session changes here. Listing the SSRC is left to the callers, because the send
    // side lists it at once and the receive side waits for the packet's result.
    srtp_err_status_t rc = srtp_add_stream(m->pstSession, &pol);
    if (rc != srtp_err_status_ok) {
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, "%s failed <%d>", what, rc);
        return -1;
    }
    return 0;
}

// Brings a direction's streams to its changed set. Under the same key a
// stream made afresh would count its index from the start again and repeat
// keystream, so it is updated in place, which keeps its index and its SRTCP
// replay state; a new key makes the streams afresh. A stream whose update
// fails stays listed, so that no stream is made afresh under the old key: its
// packets then fail in the library.
void applyChange(ST_MME_SRTP_MGR *m, ST_MME_SSRC_LIST *l, const ST_MME_SRTP_PARM &next, ST_MME_SRTP_PARM &live,
                 const char *what)
{
    // Compares with the set the streams were made from, not with the last one stored. If key A is
    // replaced by B and then by A again before a packet comes, the streams still count as having
    // the same key and keep their indexes.
    bool sameKey = next.iKeyLen == live.iKeyLen &&
                   memcmp(next.aucKey, live.aucKey, static_cast<size_t>(next.iKeyLen)) == 0;
    if (!sameKey) {
        // With the list empty, each SSRC gets a new stream from the new set when its next packet
        // arrives.
        clearList(m, l);
    } else {
        for (uint32_t i = 0; i < l->iCount; i++) {
            srtp_policy_t pol;
            buildPolicy(&next, l->aiSsrc[i], &pol);
            srtp_err_status_t rc = srtp_update_stream(m->pstSession, &pol);
            if (rc != srtp_err_status_ok)
                MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, "%s failed <%d>", what, rc);
        }
    }
    // Recorded after either branch, and also when an update failed, so the next change is compared
    // with this set.
    live = next;
}

// 0, -1 when the stream could not be made, -2 when there is no room for it.
int chkSendStrm(ST_MME_SRTP_MGR *m, uint32_t ssrc)
{
    // The change has to be applied before the list is searched; otherwise a listed SSRC would
    // return at once and go on under the old set.
    if (m->ucSendChanged) {
        applyChange(m, m->pstSendSsrcs, m->stSendParm, m->stSendLive, "SrtpChkSendStrm");
        m->ucSendChanged = 0;
    }
    if (listHas(m->pstSendSsrcs, ssrc))
        return 0;
    if (!roomFor(m, m->pstSendSsrcs, ssrc, true))
        return -2;
    if (addStream(m, &m->stSendParm, ssrc, "SrtpChkSendStrm") != 0)
        return -1;
    // Listed only once the library holds the stream, so an SSRC whose stream could not be made is
    // tried again at its next packet.
    listPushFront(m->pstSendSsrcs, ssrc);
    return 0;
}

// On success *tentative tells that the stream was made for this packet and
// joins the list only once the packet authenticates.
int chkRecvStrm(ST_MME_SRTP_MGR *m, uint32_t ssrc, bool *tentative)
{
    *tentative = false;
    if (m->ucRecvChanged) {
        applyChange(m, m->pstRecvSsrcs, m->stRecvParm, m->stRecvLive, "SrtpChkRecvStrm");
        m->ucRecvChanged = 0;
    }
    if (listHas(m->pstRecvSsrcs, ssrc))
        return 0;
    // Both directions share one session, which finds a stream by SSRC alone. An SSRC already used
    // for sending is therefore not taken for receiving, and the packet is dropped.
    if (listHas(m->pstSendSsrcs, ssrc)) {
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, "SrtpChkRecvStrm for 0x%X.", ssrc);
        return -1;
    }
    if (!roomFor(m, m->pstRecvSsrcs, ssrc, false))
        return -1;
    if (addStream(m, &m->stRecvParm, ssrc, "SrtpChkRecvStrm") != 0)
        return -1;
    *tentative = true;
    return 0;
}

// Settles a stream that chkRecvStrm made for the packet in hand. Each path out of unprotect after
// a successful check must come through here, or the session would keep a stream that no list
// knows.
void admit(ST_MME_SRTP_MGR *m, uint32_t ssrc, bool tentative, bool ok)
{
    if (!tentative)
        return;
    if (!ok) {
        // A packet that the library turns down leaves neither a stream nor a list entry, so stray
        // SSRCs do not use up the limited places.
        removeStream(m, ssrc);
        return;
    }
    // Room was checked in chkRecvStrm under the same lock, so the list cannot have filled up
    // since.
    listPushFront(m->pstRecvSsrcs, ssrc);
}

// Common gate of both packet paths. The list pointers are tested because Mme_SrtpInit reports
// success even when their allocation failed; packets are then turned away here.
bool usable(ST_MME_SRTP_MGR *m, const uint8_t *in, uint8_t *out, int len, int *outLen)
{
    return m && m->pstSession && m->pstSendSsrcs && m->pstRecvSsrcs && in && out && outLen && len > 0 &&
           len <= kMaxPacket;
}

// Common path of the two encrypt hooks. It returns the protected length, or 0 with *outLen at 0
// when nothing is to be sent, whereas unprotect reports failure as -1.
int protect(ST_MME_SRTP_MGR *m, const uint8_t *in, uint8_t *out, int len, int *outLen, bool rtcp)
{
    // The minimum is the fixed RTP header of 12 bytes, or the 8 bytes of RTCP that end with the
    // sender's SSRC. The SSRC read below, at offset 8 or 4, thus lies inside the packet.
    if (!usable(m, in, out, len, outLen) || len < (rtcp ? 8 : 12)) {
        if (outLen)
            *outLen = 0;
        return 0;
    }
    Lock l(m);
    // A failed stream check goes on (the library then refuses), but an SSRC
    // refused for want of room is not told again per packet.
    if (chkSendStrm(m, be32(in + (rtcp ? 4 : 8))) == -2) {
        *outLen = 0;
        return 0;
    }
    // libsrtp works in place, so the packet is copied first and the caller's input stays as it
    // was.
    memcpy(out, in, static_cast<size_t>(len));
    *outLen = len;
    // outLen goes in as the clear length and comes back as the protected one. A 172-byte RTP
    // packet with a 10-byte tag comes back as 182; a 28-byte authenticated RTCP packet gains a
    // 4-byte index and its 10-byte tag, giving 42.
    srtp_err_status_t rc = rtcp ? srtp_protect_rtcp(m->pstSession, out, outLen) : srtp_protect(m->pstSession, out, outLen);
    if (rc != srtp_err_status_ok) {
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, rtcp ? "SrtcpEncrypt failed <%d>" : "SrtpEncrypt failed <%d>", rc);
        *outLen = 0;
    }
    return *outLen;
}

// Common path of the two decrypt hooks: find or make the stream, let the library check and
// decrypt, then keep or drop a stream made for this packet. It returns the clear length, or -1
// with *outLen at -1.
int unprotect(ST_MME_SRTP_MGR *m, const uint8_t *in, uint8_t *out, int len, int *outLen, bool rtcp)
{
    if (!usable(m, in, out, len, outLen) || len < (rtcp ? 8 : 12)) {
        if (outLen)
            *outLen = -1;
        return -1;
    }
    Lock l(m);
    // The SSRC travels unencrypted in both headers, so the stream can be chosen before anything is
    // decrypted. It remains unproven until the library accepts the packet.
    uint32_t ssrc = be32(in + (rtcp ? 4 : 8));
    bool tentative = false;
    if (chkRecvStrm(m, ssrc, &tentative) != 0) {
        *outLen = -1;
        return -1;
    }
    if (rtcp && m->stRecvParm.iTagLen > len) {
        // The library has not seen this packet, so a stream just made for it is withdrawn before
        // leaving.
        admit(m, ssrc, tentative, false);
        *outLen = -1;
        return -1;
    }
    memcpy(out, in, static_cast<size_t>(len));
    *outLen = len;
    srtp_err_status_t rc =
        rtcp ? srtp_unprotect_rtcp(m->pstSession, out, outLen) : srtp_unprotect(m->pstSession, out, outLen);
    // Runs before the result is sorted out below, so success, replay and every other failure
    // settle the tentative stream alike.
    admit(m, ssrc, tentative, rc == srtp_err_status_ok);
    if (rc == srtp_err_status_ok)
        return *outLen;
    if (rtcp) {
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, "SrtcpDecrypt failed <%d>", rc);
    } else if (rc == srtp_err_status_replay_fail) {
        // Duplicated packets can bring many replay failures, so these are logged on the 1st,
        // 101st, 201st time and so on. The count covers all SSRCs of the manager; other failures
        // are logged each time.
        m->iReplayFails++;
        if (m->iReplayFails % 100 == 1)
            MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, "SrtpDecrypt failed <%d> for %u times", rc,
                         static_cast<unsigned>(m->iReplayFails));
    } else {
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, "SrtpDecrypt failed <%d>", rc);
    }
    *outLen = -1;
    return -1;
}

void wipe(ST_MME_SRTP_PARM *p)
{
    // Writing through volatile keeps the compiler from dropping the stores, although the set may
    // never be read again.
    volatile uint8_t *b = reinterpret_cast<uint8_t *>(p);
    for (size_t i = 0; i < sizeof(*p); i++)
        b[i] = 0;
}

// libsrtp's own verdict on a set, on a session of its own: what it would
// refuse at the first packet is refused now.
srtp_err_status_t libraryTakes(const ST_MME_SRTP_PARM *p)
{
    srtp_t trial = nullptr;
    srtp_err_status_t rc = srtp_create(&trial, nullptr);
    if (rc != srtp_err_status_ok)
        return rc;
    srtp_policy_t pol;
    // The session holds nothing else, so any SSRC would do.
    buildPolicy(p, 1, &pol);
    rc = srtp_add_stream(trial, &pol);
    // Frees the trial session with its stream; rc already holds the verdict.
    srtp_dealloc(trial);
    return rc;
}

// Common body of both setters. The set is built and checked in a local copy, and the manager's set
// is replaced only after every check has passed, so a refusal leaves the previous set in force.
// Streams are not touched here: the change flag makes the next packet of that direction apply the
// set.
int setParm(ST_MME_SRTP_MGR *m, bool send, uint8_t cipher, int keyLen, uint8_t auth, int authKeyLen, int tagLen,
            const uint8_t *key, uint8_t rtpSvc, uint8_t rtcpSvc)
{
    if (!m)
        return -1;
    const char *what = send ? "SrtpSetSendParm" : "SrtpSetRecvParm";
    // The key material is never part of the line.
    auto refuse = [&](const char *why) {
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR,
                     "%s refused: cipher %u key length %d auth %u auth key length %d tag length %d services %u %u: %s.",
                     what, static_cast<unsigned>(cipher), keyLen, static_cast<unsigned>(auth), authKeyLen, tagLen,
                     static_cast<unsigned>(rtpSvc), static_cast<unsigned>(rtcpSvc), why);
        return -1;
    };
    // Must come before the copy below, as aucKey holds 64 bytes.
    if (keyLen < 0 || keyLen > MME_SRTP_KEY_MAX)
        return refuse("key material takes 0 to 64 bytes");
    if (keyLen > 0 && !key)
        return refuse("no key material");
    // Zeroed first, so the key bytes beyond keyLen are defined.
    ST_MME_SRTP_PARM next{};
    next.ucCipher = cipher;
    next.ucAuth = auth;
    next.ucRtpSvc = rtpSvc;
    next.ucRtcpSvc = rtcpSvc;
    next.iKeyLen = keyLen;
    next.iAuthKeyLen = authKeyLen;
    next.iTagLen = tagLen;
    if (keyLen > 0)
        memcpy(next.aucKey, key, static_cast<size_t>(keyLen));
    const char *why = parmProblem(next);
    // Declared outside the block below because why may point into it until refuse has logged the
    // line.
    char libraryWhy[40];
    if (!why) {
        // The library is asked only about sets that passed parmProblem, which keeps the
        // authentication key lengths it cannot handle away from it.
        if (srtp_err_status_t rc = libraryTakes(&next); rc != srtp_err_status_ok) {
            snprintf(libraryWhy, sizeof(libraryWhy), "libsrtp refuses it <%d>", rc);
            why = libraryWhy;
        }
    }
    if (why) {
        // The refusal line is built from the arguments and why alone, so the copy of the key can
        // go first.
        wipe(&next);
        return refuse(why);
    }
    // Taken only now: the checks and the trial session use nothing the mutex guards, so they do
    // not hold up the packet hooks.
    Lock l(m);
    ST_MME_SRTP_PARM &cur = send ? m->stSendParm : m->stRecvParm;
    // Setting an equal set again raises no flag, so the streams run on undisturbed. The key
    // lengths are compared before memcmp, so keyLen is valid for both arrays.
    bool same = cur.ucCipher == next.ucCipher && cur.ucAuth == next.ucAuth && cur.ucRtpSvc == next.ucRtpSvc &&
                cur.ucRtcpSvc == next.ucRtcpSvc && cur.iKeyLen == next.iKeyLen &&
                cur.iAuthKeyLen == next.iAuthKeyLen && cur.iTagLen == next.iTagLen &&
                memcmp(cur.aucKey, next.aucKey, static_cast<size_t>(keyLen)) == 0;
    if (!same) {
        cur = next;
        (send ? m->ucSendChanged : m->ucRecvChanged) = 1;
        // Cipher and length only: key material never reaches a log.
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_INFO, send ? "SrtpSetSendParm cipher %u key length %d." : "SrtpSetRecvParm cipher %u key length %d.",
                     static_cast<unsigned>(cipher), keyLen);
    }
    // Clears the copy of the key on the stack, whether or not it was stored.
    wipe(&next);
    return 0;
}

// Installs the four packet hooks, then switches the layer on. An absent callback counts as a
// failure; on -1 the caller leaves bOpen at 0, so the next enable call starts over with the
// installation.
int openHooks(ST_MME_SRTP_MGR *m)
{
    MME_SRTP_LOG(m, ZOS_LOG_LEVEL_INFO, "SrtpOpen.");
    if (!m->pfnInstall || m->pfnInstall(m->iStrmId, MME_SRTP_ENCRYPT_SLOT, m, Mme_SrtpEncrypt, Mme_SrtpDecrypt,
                                        Mme_SrtcpEncrypt, Mme_SrtcpDecrypt) != 0) {
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, "SrtpOpen init encrypt.");
        return -1;
    }
    if (!m->pfnEnable || m->pfnEnable(m->iStrmId, MME_SRTP_ENCRYPT_SLOT, 1) != 0) {
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, "SrtpOpen enable encrypt.");
        return -1;
    }
    return 0;
}

int enableDir(ST_MME_SRTP_MGR *m, bool send, int on)
{
    if (!m)
        return -1;
    // Both directions share one encryption layer, which stays open while either is enabled. With
    // both on, disabling send finds receive still on and closes nothing; disabling receive
    // afterwards closes the layer.
    uint8_t other = send ? m->ucRecvEnable : m->ucSendEnable;
    if (on || other) {
        if (!m->bOpen) {
            if (openHooks(m) != 0) {
                MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, send ? "SrtpEnableSend start srtp." : "SrtpEnableRecv start srtp.");
                return -1;
            }
            m->bOpen = 1;
        }
    } else if (m->bOpen) {
        MME_SRTP_LOG(m, ZOS_LOG_LEVEL_INFO, "SrtpClose");
        // A failed switch-off is only logged; the layer still counts as closed, so a later enable
        // installs and enables the hooks again.
        if (!m->pfnEnable || m->pfnEnable(m->iStrmId, MME_SRTP_ENCRYPT_SLOT, 0) != 0)
            MME_SRTP_LOG(m, ZOS_LOG_LEVEL_ERROR, "SrtpOpen disable encrypt.");
        m->bOpen = 0;
    }
    (send ? m->ucSendEnable : m->ucRecvEnable) = on ? 1 : 0;
    MME_SRTP_LOG(m, ZOS_LOG_LEVEL_INFO, send ? "SrtpEnableSend %s." : "SrtpEnableRecv %s.", on ? "enable" : "disable");
    return 0;
}

} // namespace

extern "C" {

// Prepares libsrtp for the whole process and must succeed before a manager is set up, since
// sessions and the trial in libraryTakes need the kernel. It returns libsrtp's status, 0 on
// success.
int Mme_SrtpLibInit(void)
{
    srtp_err_status_t rc = srtp_init();
    if (rc != srtp_err_status_ok)
        return rc;
    // The kernel must be initialised before types can be added. SM4 and ZUC sets are accepted
    // later only because their types were registered here.
    rc = srtp_crypto_kernel_load_cipher_type(&srtp_sm4_icm, static_cast<srtp_cipher_type_id_t>(SM4_ICM));
    if (rc == srtp_err_status_ok)
        rc = srtp_crypto_kernel_load_cipher_type(&srtp_zuc_eea3, static_cast<srtp_cipher_type_id_t>(ZUC_EEA3));
    if (rc != srtp_err_status_ok)
        srtp_shutdown();
    return rc;
}

void Mme_SrtpLibShutdown(void)
{
    srtp_shutdown();
}

// The manager keeps the pcLogName pointer itself, not a copy, so the text must outlive it. Hooks
// are not installed here; that waits for the first enable call.
int Mme_SrtpInit(ST_MME_SRTP_MGR *pstMgr, uint32_t iStrmId, const char *pcLogName, PFN_MMESRTPINSTALL pfnInstall,
                 PFN_MMESRTPENABLE pfnEnable)
{
    if (!pstMgr)
        return -1;
    // Overwrites everything without releasing it, so a manager in use must go through
    // Mme_SrtpDestroy first. The zeroed live sets also make the first accepted key count as a new
    // one.
    memset(pstMgr, 0, sizeof(*pstMgr));
    pstMgr->iStrmId = iStrmId;
    pstMgr->pcLogName = pcLogName;
    pstMgr->pfnInstall = pfnInstall;
    pstMgr->pfnEnable = pfnEnable;
    // Created without a policy, the session starts empty; streams join it as packets bring new
    // SSRCs.
    if (srtp_create(&pstMgr->pstSession, nullptr) != srtp_err_status_ok) {
        pstMgr->pstSession = nullptr;
        return -1;
    }
    pstMgr->pstSendSsrcs = static_cast<ST_MME_SSRC_LIST *>(calloc(1, sizeof(ST_MME_SSRC_LIST)));
    pstMgr->pstRecvSsrcs = static_cast<ST_MME_SSRC_LIST *>(calloc(1, sizeof(ST_MME_SSRC_LIST)));
    if (Zos_MutexCreate(&pstMgr->stMutex) == 0)
        pstMgr->ucMutexMade = 1;
    return 0;
}

// Accepts a zeroed manager and may be called twice, as pointers and the mutex flag are reset after
// release. It does not switch the layer off, so the hooks must no longer be called by then.
void Mme_SrtpDestroy(ST_MME_SRTP_MGR *pstMgr)
{
    if (!pstMgr)
        return;
    if (pstMgr->pstSession)
        srtp_dealloc(pstMgr->pstSession);
    pstMgr->pstSession = nullptr;
    free(pstMgr->pstSendSsrcs);
    free(pstMgr->pstRecvSsrcs);
    pstMgr->pstSendSsrcs = pstMgr->pstRecvSsrcs = nullptr;
    if (pstMgr->ucMutexMade)
        Zos_MutexDelete(&pstMgr->stMutex);
    pstMgr->ucMutexMade = 0;
    // All four sets can hold key material: the two last stored and the two that the streams were
    // made from.
    for (ST_MME_SRTP_PARM *p : {&pstMgr->stSendParm, &pstMgr->stRecvParm, &pstMgr->stSendLive, &pstMgr->stRecvLive})
        wipe(p);
}

int Mme_SrtpSetSendParm(ST_MME_SRTP_MGR *pstMgr, uint8_t ucCipher, int iKeyLen, uint8_t ucAuth, int iAuthKeyLen,
                        int iTagLen, const uint8_t *pucKey, uint8_t ucRtpSvc, uint8_t ucRtcpSvc)
{
    return setParm(pstMgr, true, ucCipher, iKeyLen, ucAuth, iAuthKeyLen, iTagLen, pucKey, ucRtpSvc, ucRtcpSvc);
}

int Mme_SrtpSetRecvParm(ST_MME_SRTP_MGR *pstMgr, uint8_t ucCipher, int iKeyLen, uint8_t ucAuth, int iAuthKeyLen,
                        int iTagLen, const uint8_t *pucKey, uint8_t ucRtpSvc, uint8_t ucRtcpSvc)
{
    return setParm(pstMgr, false, ucCipher, iKeyLen, ucAuth, iAuthKeyLen, iTagLen, pucKey, ucRtpSvc, ucRtcpSvc);
}

int Mme_SrtpEnableSend(ST_MME_SRTP_MGR *pstMgr, int bOn)
{
    return enableDir(pstMgr, true, bOn);
}

int Mme_SrtpEnableRecv(ST_MME_SRTP_MGR *pstMgr, int bOn)
{
    return enableDir(pstMgr, false, bOn);
}

// Sorts by content, so RTCP sharing a port with RTP gets RTCP protection from this hook too. The
// null test comes first because isRtcp reads the packet.
int Mme_SrtpEncrypt(uint32_t, ST_MME_SRTP_MGR *pstMgr, const uint8_t *pucIn, uint8_t *pucOut, int iLen, int *piOutLen)
{
    return protect(pstMgr, pucIn, pucOut, iLen, piOutLen, pucIn && isRtcp(pucIn, iLen));
}

int Mme_SrtcpEncrypt(uint32_t iStrmId, ST_MME_SRTP_MGR *pstMgr, const uint8_t *pucIn, uint8_t *pucOut, int iLen,
                     int *piOutLen)
{
    // Anything that is not RTCP goes to the RTP hook, which also deals with a null input. That
    // hook calls protect directly, so the two cannot call each other in a loop.
    if (!pucIn || !isRtcp(pucIn, iLen))
        return Mme_SrtpEncrypt(iStrmId, pstMgr, pucIn, pucOut, iLen, piOutLen);
    return protect(pstMgr, pucIn, pucOut, iLen, piOutLen, true);
}

int Mme_SrtpDecrypt(uint32_t iStrmId, ST_MME_SRTP_MGR *pstMgr, const uint8_t *pucIn, uint8_t *pucOut, int iLen,
                    int *piOutLen, const char *pcRmtAddr, uint16_t wRmtPort)
{
    // RTCP is handed over to the other hook, which never hands a packet back.
    if (pucIn && isRtcp(pucIn, iLen))
        return Mme_SrtcpDecrypt(iStrmId, pstMgr, pucIn, pucOut, iLen, piOutLen, pcRmtAddr, wRmtPort);
    return unprotect(pstMgr, pucIn, pucOut, iLen, piOutLen, false);
}

int Mme_SrtcpDecrypt(uint32_t, ST_MME_SRTP_MGR *pstMgr, const uint8_t *pucIn, uint8_t *pucOut, int iLen,
                     int *piOutLen, const char *, uint16_t)
{
    // Decides by content again, so an RTP packet arriving at this hook is still decrypted as RTP.
    // The remote address and port play no part.
    return unprotect(pstMgr, pucIn, pucOut, iLen, piOutLen, pucIn && isRtcp(pucIn, iLen));
}

} // extern "C"
