/* SDP scanner vocabulary: the class word of every byte and the token groups
 * (token type = group number, token id = position in the group). */
#include "util/abnf/abnf.h"

// Holds the constant vocabulary that Sdp_AbnfInit loads at start-up. The class words are indexed
// by byte value and copied whole into the character set; the groups are walked in order and each
// string is added under its group number and position. Order is therefore data: inserting or
// removing an entry renumbers those behind it. A string needs to be unique only within its group,
// and case is ignored on lookup. SDP_TKN_GROUPS and SDP_TKN_COUNT must stay equal to the 44 groups
// and their 447 strings.
extern "C" const uint32_t m_aiSdpChrTbl[256] = {
    0x00000000, 0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028,
    0x10800028, 0x00810028, 0x00000000, 0x10800028, 0x10800028, 0x00000000, 0x10800028, 0x10800028,
    0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028,
    0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028, 0x10800028,
    0x008100A8, 0x12901038, 0x14020038, 0x12801038, 0x12901038, 0x12401038, 0x12901038, 0x12901038,
    0x00910130, 0x00910130, 0x12901038, 0xD2B010B8, 0x10910438, 0xB28810F8, 0x10881078, 0xD2A10038,
    0x00000004, 0x00000002, 0x00000002, 0x00000002, 0x00000002, 0x00000002, 0x00000002, 0x00000002,
    0x00000002, 0x00000002, 0x10850038, 0x10910038, 0x10810130, 0x12B12038, 0x10810130, 0x12810038,
    0x10810038, 0x08000801, 0x08000801, 0x08000801, 0x08000801, 0x08000801, 0x08000801, 0x08000001,
    0x08000001, 0x00000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001,
    0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001,
    0x08000001, 0x08000001, 0x08000001, 0x11010038, 0x01020038, 0x11010038, 0x12801038, 0xB2881038,
    0x12801038, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001,
    0x08000001, 0x00000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001,
    0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001, 0x08000001,
    0x08000001, 0x08000001, 0x08000001, 0x12801038, 0x12801038, 0x12801038, 0x12881238, 0x12800028,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000,
    0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00008000, 0x00004000, 0x00004000,
};

namespace {

// ATM is id 2 and LOCAL id 3 here, while the protocol group has them as 14 and 13, so an id means
// nothing without its group number.
const char* const m_astSdpTknNetType[] = {
    "IN", "$", "ATM", "LOCAL", "TN",
};

const char* const m_astSdpTknAddrType[] = {
    "IP4", "IP6", "RFC2543",
};

const char* const m_astSdpTknBwType[] = {
    "CT", "AS", "RS", "RR", "TIAS",
};

const char* const m_astSdpTknKeyType[] = {
    "prompt", "clear", "base64", "uri",
};

// Same words as in m_astSdpTknType but in another order: audio is 0 here and 2 there, text is 6
// here and 0 there. Ids from the two groups cannot be compared.
const char* const m_astSdpTknMediaType[] = {
    "audio", "video", "application", "data", "control", "image", "text", "message",
};

// Each entry is a whole protocol string, slashes included. "TCP", "TCP/TLS" and "TCP/TLS/BFCP" are
// separate tokens (1, 10 and 9), so the text looked up has to run past the slashes to the end of
// the field.
const char* const m_astSdpTknProtoType[] = {
    "udp", "TCP", "rtp", "RTP/AVP", "RTP/AVPF", "RTP/SAVP", "RTP/SAVPF", "TCP/RTP/AVP", "TCP/BFCP",
    "TCP/TLS/BFCP", "TCP/TLS", "vat", "udptl", "LOCAL", "ATM", "AAL1/ATMF", "AAL1/ITU",
    "AAL1/custom", "AAL2/ATMF", "AAL2/ITU", "AAL2/custom", "AAL5/ATMF", "AAL5/ITU", "AAL5/custom",
    "H323c-", "voice", "fax", "paper", "TCP/MSRP", "TCP/TLS/MSRP",
};

// The id is a position, not a multiplier: "h" is 1 although it stands for 3600 seconds in SDP.
const char* const m_astSdpTknTimeUnit[] = {
    "d", "h", "m", "s",
};

// Attribute names alone, without "a=" or the colon. For "a=rtpmap:0 PCMU/8000" the text to look up
// is "rtpmap", id 17. Some names begin with another one, such as rtcp, rtcp-mux and rtcp-fb, so
// the length passed must cover the full name.
const char* const m_astSdpTknAttrType[] = {
    "cat", "keywds", "tool", "ptime", "maxptime", "recvonly", "sendrecv", "sendonly", "inactive",
    "orient", "type", "charset", "sdplang", "lang", "framerate", "quality", "fmtp", "rtpmap",
    "curr", "des", "conf", "rtcp", "mid", "group", "phone-context", "clir", "Q763-nature",
    "Q763-plan", "Q763-INN", "require", "control", "ssrc", "ssrc-group", "content", "csup", "creq",
    "acap", "tcap", "pcfg", "acfg", "path", "accept-types", "accept-wrapped-types", "max-size",
    "file-selector", "file-disposition", "file-transfer-id", "file-date", "file-icon", "file-range",
    "connection", "setup", "framesize", "rtcp-mux", "imageattr", "rtcp-fb", "candidate",
    "remote-candidates", "ice-lite", "ice-mismatch", "ice-ufrag", "ice-pwd", "ice-options",
    "recordpref", "fingerprint", "crypto", "extmap",
};

const char* const m_astSdpTknAttrOrientType[] = {
    "portrait", "landscape", "seascape",
};

const char* const m_astSdpTknAttrRecPrefType[] = {
    "on", "off", "pause", "nopreference",
};

const char* const m_astSdpTknAttrConfType[] = {
    "broadcast", "meeting", "moderated", "test", "H332",
};

const char* const m_astSdpTknAttrMcntType[] = {
    "slides", "speaker", "s1", "main", "alt",
};

// The id is not the RTP payload type: PCMA is id 3 here but has static payload type 8. The clock
// rate is not part of the entry either, so "PCMA/8000" has to be cut at the slash before the
// lookup.
const char* const m_astSdpTknEncoding[] = {
    "PCMU", "GSM", "G723", "PCMA", "G722", "G7221", "G726-16", "G726-24", "G726-32", "G726-40",
    "G728", "G729", "G729D", "G729E", "JPEG", "H261", "H263", "H263-1998", "H263-2000", "H264",
    "MPEG4", "mpeg4-generic", "iLBC", "telephone-event", "tone", "DVI4", "AMR", "AMR-WB", "EVRC",
    "EVRC0", "EVRC1", "EVRCB", "EVRCB0", "EVRCB1", "MP1S", "MP2P", "MP4V-ES", "LPC", "L16", "QCELP",
    "CN", "MPA", "CelB", "nv", "MPV", "MP2T", "parityfec", "ulpfec", "VP8", "iSAC", "red", "opus",
    "rtx", "H264-SVC", "H265", "VP9", "AV1",
};

// Mixed case is kept as the parameters are usually written; "streamtype" still finds id 0 because
// the manager folds case.
const char* const m_astSdpTkn3640Parm[] = {
    "streamType", "profile-level-id", "config", "mode", "objectType", "constantSize",
    "constantDuration", "maxDisplacement", "de-interleaveBufferSize", "sizeLength", "indexLength",
    "indexDeltaLength", "CTSDeltaLength", "DTSDeltaLength", "randomAccessIndication",
    "streamStateIndication", "auxiliaryDataSizeLength",
};

// The first five entries have the same ids, 0 to 4, as the first five of m_astSdpTkn4629Parm.
// Position 5 differs: XMAX here, CUSTOM there.
const char* const m_astSdpTknH263Size[] = {
    "SQCIF", "QCIF", "CIF", "CIF4", "CIF16", "XMAX",
};

const char* const m_astSdpTknH263Anx[] = {
    "D", "E", "F", "G", "I", "J", "K", "L", "M", "N", "O", "P", "Q", "R", "S", "T",
};

const char* const m_astSdpTknH263Parm[] = {
    "PAR", "CPCF", "MaxBR", "BPP", "HRD", "Interlaced",
};

// CIF comes before QCIF here (0 and 1), the reverse of the other two groups that list both, where
// QCIF is 1 and CIF is 2.
const char* const m_astSdpTkn4587Parm[] = {
    "CIF", "QCIF", "D",
};

// Picture sizes, single letters and longer parameters share this one group, so the id alone tells
// which sort was read: 0 to 5 are sizes, 6 to 12 are letters and 13 upwards the rest.
const char* const m_astSdpTkn4629Parm[] = {
    "SQCIF", "QCIF", "CIF", "CIF4", "CIF16", "CUSTOM", "F", "I", "J", "T", "K", "N", "P", "PAR",
    "CPCF", "BPP", "HRD", "PROFILE", "LEVEL", "INTERLAC",
};

const char* const m_astSdpTkn3984Parm[] = {
    "profile-level-id", "max-mbps", "max-fs", "max-cpb", "max-dpb", "max-br", "redundant-pic-cap",
    "sprop-parameter-sets", "parameter-add", "packetization-mode", "sprop-interleaving-depth",
    "deint-buf-cap", "sprop-deint-buf-req", "sprop-init-buf-time", "sprop-max-don-diff",
    "max-rcmd-nalu-size", "level-asymmetry-allowed",
};

const char* const m_astSdpTkn3267Parm[] = {
    "octet-align", "mode-set", "mode-change-period", "mode-change-capability",
    "mode-change-neighbor", "crc", "robust-sorting", "interleaving", "channels", "max-red",
};

// Several names also stand in m_astSdpTkn3984Parm under other ids: max-br is 14 here and 5 there,
// sprop-max-don-diff 18 here and 14 there. The codec must be known before a parameter is looked
// up.
const char* const m_astSdpTkn7798Parm[] = {
    "profile-space", "profile-id", "tier-flag", "level-id", "interop-constraints",
    "profile-compatibility-indicator", "sprop-sub-layer-id", "recv-sub-layer-id",
    "max-recv-level-id", "tx-mode", "max-lsr", "max-lps", "max-cpb", "max-dpb", "max-br", "max-tr",
    "max-tc", "max-fps", "sprop-max-don-diff", "sprop-depack-buf-nalus", "sprop-depack-buf-bytes",
    "depack-buf-cap", "sprop-segmentation-id", "sprop-spatial-segmentation-idc", "dec-parallel-cap",
    "include-dph", "sprop-vps", "sprop-sps", "sprop-pps",
};

// A subset of the group above with its own numbering: tier-flag is 0 here and 2 there, max-br 4
// here and 14 there.
const char* const m_astSdpTkn7798CapParm[] = {
    "tier-flag", "level-id", "max-lsr", "max-lps", "max-br",
};

const char* const m_astSdpTknTbcpParm[] = {
    "queuing", "tb_priority", "timestamp", "tb_granted", "poc_sess_priority", "poc_lock",
};

// "stereo" (2) and "sprop-stereo" (7) are separate tokens, so the prefix has to be part of the
// text looked up.
const char* const m_astSdpTknOpusParm[] = {
    "maxaveragebitrate", "maxplaybackrate", "stereo", "cbr", "useinbandfec", "usedtx",
    "sprop-maxcapturerate", "sprop-stereo",
};

const char* const m_astSdpTknDirectType[] = {
    "none", "send", "recv", "sendrecv",
};

// Differs from m_astSdpTknDirectType only at id 0, "inactive" instead of "none"; send, recv and
// sendrecv are 1, 2 and 3 in both.
const char* const m_astSdpTknDirectXType[] = {
    "inactive", "send", "recv", "sendrecv",
};

// Numbers held as text: "20" gives id 0 and "30" id 1, so the id is not the value.
const char* const m_astSdpTknIlbcType[] = {
    "20", "30",
};

const char* const m_astSdpTknGrpSemanType[] = {
    "LS", "FID", "SRF",
};

// fmtp is id 2 here and 16 among the attribute names.
const char* const m_astSdpTknSsrcType[] = {
    "cname", "previous-ssrc", "fmtp", "label", "mslabel",
};

// "m" and "s" are 0 and 1 here but 2 and 3 in m_astSdpTknTimeUnit.
const char* const m_astSdpTknDelAttrType[] = {
    "m", "s", "ms",
};

const char* const m_astSdpTknPotCfgType[] = {
    "a", "t",
};

// One entry is a prefix of the other; only the length passed to the lookup separates them.
const char* const m_astSdpTknMsrpUriType[] = {
    "msrp", "msrps",
};

const char* const m_astSdpTknTransType[] = {
    "tcp",
};

const char* const m_astSdpTknType[] = {
    "text", "image", "audio", "video", "application", "message", "multipart",
};

// Media formats overlap with m_astSdpTknEncoding under other ids: H264 is 23 here and 19 there.
// The wildcard "*" is an ordinary token with id 0.
const char* const m_astSdpTknSubType[] = {
    "*", "plain", "richtext", "cpim", "html", "octet-stream", "msword", "xml", "xml-dtd", "pdf",
    "zip", "x-gzip", "x-rar-compressed", "x-tar", "bmp", "gif", "jpeg", "png", "tiff", "H261",
    "H263", "H263-1998", "H263-2000", "H264", "mpeg", "mixed", "imdn+xml",
    "vnd.gsma.rcs-ft-http+xml", "im-iscomposing+xml", "conference-info+xml", "3gpp", "mp4", "aac",
    "amr", "rcspushlocation+xml", "vnd.gsma.rcspushlocation+xml",
};

const char* const m_astSdpTknRtcpFbId[] = {
    "ack", "nack", "trr-int", "ccm",
};

// Second word of a feedback value. In "nack pli", nack is id 1 of the group above and pli is id 2
// of this one.
const char* const m_astSdpTknRtcpFbParm[] = {
    "app", "rpsi", "pli", "sli", "fir", "tmmbr", "tstr", "vbcm",
};

// "SHA-256" and "sha-256" both give id 2, since lookups ignore case.
const char* const m_astSdpTknFgrprntHashType[] = {
    "sha-1", "sha-224", "sha-256", "sha-384", "sha-512", "md5", "md2",
};

const char* const m_astSdpTknCryptoSuiteType[] = {
    "AES_CM_128_HMAC_SHA1_80", "AES_CM_128_HMAC_SHA1_32", "F8_128_HMAC_SHA1_80",
};

// The colon that follows the method in an SDP key parameter is not part of the token.
const char* const m_astSdpTknCryptoKeyMethod[] = {
    "inline",
};

// Names only. In "FEC_ORDER=FEC_SRTP" the left side is id 4 of this group and the right side id 0
// of the next.
const char* const m_astSdpTknCryptoSessType[] = {
    "KDR", "UNENCRYPTED_SRTP", "UNENCRYPTED_SRTCP", "UNAUTHENTICATED_SRTP", "FEC_ORDER", "FEC_KEY",
    "WSH",
};

const char* const m_astSdpTknCryptoSrtpFecType[] = {
    "FEC_SRTP", "SRTP_FEC",
};

const char* const m_astSdpTknAV1Parm[] = {
    "profile", "level-idx", "tier",
};

} // namespace

// Yields the group's name, its array and its length. The argument must be an array, not a pointer,
// or the sizeof division no longer gives the number of entries.
#define SDP_GROUP(t) {#t, t, sizeof(t) / sizeof(t[0])}

// Row order fixes the token type: the network types are 0 and the AV1 parameters 43. A new group
// belongs at the end, with SDP_TKN_GROUPS raised; too many rows do not compile, and missing ones
// would be zeroed and add no tokens.
extern "C" const SDP_TKN_GROUP m_astSdpTknGroups[SDP_TKN_GROUPS] = {
    SDP_GROUP(m_astSdpTknNetType),
    SDP_GROUP(m_astSdpTknAddrType),
    SDP_GROUP(m_astSdpTknBwType),
    SDP_GROUP(m_astSdpTknKeyType),
    SDP_GROUP(m_astSdpTknMediaType),
    SDP_GROUP(m_astSdpTknProtoType),
    SDP_GROUP(m_astSdpTknTimeUnit),
    SDP_GROUP(m_astSdpTknAttrType),
    SDP_GROUP(m_astSdpTknAttrOrientType),
    SDP_GROUP(m_astSdpTknAttrRecPrefType),
    SDP_GROUP(m_astSdpTknAttrConfType),
    SDP_GROUP(m_astSdpTknAttrMcntType),
    SDP_GROUP(m_astSdpTknEncoding),
    SDP_GROUP(m_astSdpTkn3640Parm),
    SDP_GROUP(m_astSdpTknH263Size),
    SDP_GROUP(m_astSdpTknH263Anx),
    SDP_GROUP(m_astSdpTknH263Parm),
    SDP_GROUP(m_astSdpTkn4587Parm),
    SDP_GROUP(m_astSdpTkn4629Parm),
    SDP_GROUP(m_astSdpTkn3984Parm),
    SDP_GROUP(m_astSdpTkn3267Parm),
    SDP_GROUP(m_astSdpTkn7798Parm),
    SDP_GROUP(m_astSdpTkn7798CapParm),
    SDP_GROUP(m_astSdpTknTbcpParm),
    SDP_GROUP(m_astSdpTknOpusParm),
    SDP_GROUP(m_astSdpTknDirectType),
    SDP_GROUP(m_astSdpTknDirectXType),
    SDP_GROUP(m_astSdpTknIlbcType),
    SDP_GROUP(m_astSdpTknGrpSemanType),
    SDP_GROUP(m_astSdpTknSsrcType),
    SDP_GROUP(m_astSdpTknDelAttrType),
    SDP_GROUP(m_astSdpTknPotCfgType),
    SDP_GROUP(m_astSdpTknMsrpUriType),
    SDP_GROUP(m_astSdpTknTransType),
    SDP_GROUP(m_astSdpTknType),
    SDP_GROUP(m_astSdpTknSubType),
    SDP_GROUP(m_astSdpTknRtcpFbId),
    SDP_GROUP(m_astSdpTknRtcpFbParm),
    SDP_GROUP(m_astSdpTknFgrprntHashType),
    SDP_GROUP(m_astSdpTknCryptoSuiteType),
    SDP_GROUP(m_astSdpTknCryptoKeyMethod),
    SDP_GROUP(m_astSdpTknCryptoSessType),
    SDP_GROUP(m_astSdpTknCryptoSrtpFecType),
    SDP_GROUP(m_astSdpTknAV1Parm),
};
