// The codecs of a stream: the codec list, the send codec chosen by payload
// and turned into engine settings, the capacity-probe fallback and the
// encoder names.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mme/mme_util.h"
#include "mme/mvdw_engine.h"
#include "zos/zos_log.h"

namespace {

// A stream's codec list, astCdc, is edited here and one row of it is turned into the engine's
// VideoCodec record. SetCdc changes a row and registers it for receiving; SetSendPayload picks a
// row by payload and sets it for both directions. These two and the fallback first take the
// engine's own record from engineCodecByName and then let ParseMvdToRuvedorCodec write the row's
// settings over it. A negative iChnId marks a suspended stream, for which SetCdc and
// SetSendPayload store their values without calling the engine. Questions about supported codecs
// use the manager's list instead of a stream's.
void cdcLog(uint32_t iId, uint32_t iLevel, const char *pcFmt, const char *pcFunc, const char *pcText)
{
    MvdLogCollection(MVD_LOG_NAME, iId, iLevel, pcFmt, pcFunc, pcText);
}

// A null on either side is no match, so rows without a name are passed over. The compare is exact,
// case included.
bool cdcNamed(const ST_MVDW_CODEC &c, const char *pcName)
{
    return c.stCdc.pcName && pcName && std::strcmp(c.stCdc.pcName, pcName) == 0;
}

// A text handed to the engine: at most 31 characters and terminated.
void cdcCopy31(char (&acTo)[32], const char (&acFrom)[32])
{
    // All 32 bytes are cleared and at most 31 are copied, so the last one stays zero even when the
    // source has no terminator.
    std::memset(acTo, 0, sizeof(acTo));
    std::memcpy(acTo, acFrom, strnlen(acFrom, sizeof(acTo) - 1));
}

// The codec's own picture as the single layer, or the listed layers.
void cdcLayers(const ST_MVD_CODEC &c, ruvedor::VideoCodecH264 &h)
{
    // Both counts are written whatever their value, but the layers only for 1 to 4. With 0 or more
    // than 4 the layers keep what the engine's record held.
    h.temporalLayers = c.ucSvcParm;
    h.spatialLayers = c.ucLayerNum;
    if (c.ucLayerNum >= 2)
        h.h264Reserved = c.ucLayerNum;
    // A single layer takes size, rate and bitrate from the codec itself; from two layers on they
    // come from astLayer.
    if (c.ucLayerNum == 1) {
        h.layers[0] = {c.dwWidth, c.dwHeight, static_cast<float>(c.dwFrameRate), c.dwBitrate};
    } else if (c.ucLayerNum >= 2 && c.ucLayerNum <= 4) {
        for (int k = 0; k < c.ucLayerNum; k++)
            h.layers[k] = {c.astLayer[k].dwWidth, c.astLayer[k].dwHeight, c.astLayer[k].fFrameRate,
                           c.astLayer[k].dwBitrate};
    }
}

const ST_MVDW_CODEC *cdcAdapterEntry(const char *pcName)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m || !pcName)
        return nullptr;
    // The count is held to the array size as well, so a larger dwCdcNum cannot lead past astCdc.
    for (uint32_t k = 0; k < m->dwCdcNum && k < MVDW_CODEC_CNT; k++)
        if (cdcNamed(m->astCdc[k], pcName))
            return &m->astCdc[k];
    return nullptr;
}

} // namespace

// Searches the engine's codecs by the engine's own name, which can differ from the name used in
// the lists. *pstRec is written only on a match and then holds the engine's full record; with a
// null pstRec the call is a plain test.
bool MvdwVideoEngine::engineCodecByName(const char *pcName, ruvedor::VideoCodec *pstRec)
{
    if (!pcName)
        return false;
    const int n = m_vie->NumberOfCodecs();
    // The index is passed as an unsigned char, so the limit of 256 keeps it from wrapping round to
    // 0.
    for (int i = 0; i < n && i < 256; i++) {
        ruvedor::VideoCodec c{};
        if (m_vie->GetCodec(static_cast<unsigned char>(i), c) != 0)
            continue;
        // The compare is bounded by the field size because the engine's name may fill the field
        // without a terminator.
        if (strncmp(c.payloadName, pcName, sizeof(c.payloadName)) == 0) {
            if (pstRec)
                *pstRec = c;
            return true;
        }
    }
    return false;
}

// Changes the row of the named codec, and writes the values actually used back to *pstCdc, even if
// the name is then not found in the list. The row reaches the engine's receive side at once if a
// channel exists; SetSendPayload is what brings it to the send side.
int MvdwVideoEngine::SetCdc(uint32_t iStrmId, ST_MVD_CODEC *pstCdc)
{
    static const char *const f = "SetCdc";
    if (!pstCdc || !pstCdc->pcName) {
        cdcLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "pstCfg empty.");
        return MVD_ERR_PARM;
    }
    if (pstCdc->dwFrameRate == 0) {
        cdcLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "invalid framerate.");
        return MVD_ERR_PARM;
    }
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    ST_MVD_CODEC c = *pstCdc;
    // A bitrate of 0 asks for a default. A negative reference value keeps 150000; any other is
    // held to 80..250 and multiplied by 1000, so 60 gives 80000 and 300 gives 250000.
    if (c.dwBitrate == 0) {
        int ref = Mme_ProvGetValueInt("video.ars.br.ref");
        uint32_t br = 150000;
        if (ref >= 0) {
            ref = std::clamp(ref, 80, 250);
            MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "%s curTmmbr reference value is %f.",
                             "ArsGetRefTmmbr",
                             static_cast<double>(ref));
            br = static_cast<uint32_t>(ref) * 1000;
        }
        // With bArsEnable set, the default also has to lie within the stream's own limits: a
        // maximum of 120000 brings 150000 down to 120000. A bitrate given by the caller is not
        // touched here.
        if (s->bArsEnable) {
            if (br > s->dwArsMaxBr)
                br = s->dwArsMaxBr;
            else if (br < s->dwArsMinBr)
                br = s->dwArsMinBr;
        }
        c.dwBitrate = br;
    }
    MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_DEBUG, "%s input name:%s pl:%d br:%d fr:%d size:%dx%d", f,
                     c.pcName, static_cast<int>(c.dwPayload), static_cast<int>(c.dwBitrate),
                     static_cast<int>(c.dwFrameRate), static_cast<int>(c.dwWidth), static_cast<int>(c.dwHeight));
    // The limit of 4 matches cdcLayers, which fills at most four layers.
    if (std::strcmp(c.pcName, "H264-SVC") == 0 && (c.ucSvcParm > 4 || c.ucLayerNum > 4)) {
        cdcLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "SVC invalid config.");
        return MVD_ERR_PARM;
    }
    if (std::strcmp(c.pcName, "H263-1998") == 0) {
        // The sizes H.263 knows, picked by width.
        static const struct {
            // Rows are sorted by dwUpTo, the largest width that still picks the row. A dwMaxFr of
            // 0 means no cap on the frame rate.
            uint32_t dwUpTo, dwW, dwH, dwMaxFr;
        } kSizes[] = {{175, 128, 96, 0},  {351, 176, 144, 0},  {703, 352, 288, 0},
                      {1407, 704, 576, 15}, {UINT32_MAX, 1408, 1152, 3}};
        // The first row whose limit is not below the width wins, and the last row catches whatever
        // remains. A request of 800x600 at 30 passes the 703 row, stops at 1407 and becomes
        // 704x576 at 15. One of 640x480 becomes 352x288 and keeps its rate.
        for (const auto &z : kSizes) {
            if (c.dwWidth > z.dwUpTo)
                continue;
            if (z.dwW != c.dwWidth || z.dwH != c.dwHeight)
                MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "%s codec size %dX%d changeto %dX%d", f,
                                 static_cast<int>(c.dwWidth), static_cast<int>(c.dwHeight), static_cast<int>(z.dwW),
                                 static_cast<int>(z.dwH));
            c.dwWidth = z.dwW;
            c.dwHeight = z.dwH;
            if (z.dwMaxFr && c.dwFrameRate > z.dwMaxFr)
                c.dwFrameRate = z.dwMaxFr;
            break;
        }
        c.dwBitrate = std::min<uint32_t>(c.dwBitrate, 2000000);
    }
    *pstCdc = c;

    // The target is the row to change, the clash another row that already uses the requested
    // payload. The loop runs to the end because the clash may come after the target.
    ST_MVDW_CODEC *target = nullptr, *clash = nullptr;
    const int n = std::min<int>(s->ucCdcNum, MVDW_CODEC_CNT);
    for (int k = 0; k < n; k++) {
        ST_MVDW_CODEC &e = s->astCdc[k];
        if (cdcNamed(e, c.pcName)) {
            // SetFallbackCodec considers only rows that carry this mark.
            e.dwConfigured = 1;
            target = &e;
        } else if (e.stCdc.dwPayload == c.dwPayload) {
            clash = &e;
        }
    }
    if (!target) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s codec %s is not found", f, c.pcName);
        return MVD_ERR_PARM;
    }
    // The old payload must be read before the row is overwritten, since it is what the clashing
    // owner gets in exchange.
    const uint32_t oldPt = target->stCdc.dwPayload;
    const bool chn = s->iChnId >= 0;
    // Re-registers a receive codec under its new payload type.
    auto recvAgain = [&](const char *pcEngName, uint32_t dwPt) {
        // Registers the engine's default record with only the payload changed. Without a channel
        // nothing is sent, and the lists alone carry the swap.
        ruvedor::VideoCodec r{};
        if (chn && engineCodecByName(pcEngName, &r)) {
            r.payloadType = static_cast<uint8_t>(dwPt);
            m_vie->SetReceiveCodec(s->iChnId, r);
        }
    };
    // A payload already in use is swapped rather than refused, so two owners do not share a
    // number. If H264 has 96 and AV1 has 100, setting H264 to 100 moves AV1 to 96. The FEC and RED
    // payloads take part in the same way.
    if (c.dwPayload != oldPt) {
        if (clash) {
            clash->stCdc.dwPayload = oldPt;
            recvAgain(clash->pcEngineName, oldPt);
        } else if (c.dwPayload == s->ucFecPayload) {
            s->ucFecPayload = static_cast<uint8_t>(oldPt);
            recvAgain("ulpfec", oldPt);
        } else if (c.dwPayload == s->ucRedPayload) {
            s->ucRedPayload = static_cast<uint8_t>(oldPt);
            recvAgain("red", oldPt);
        }
    }
    // The list keeps its own name: the caller's text need not outlive the call.
    c.pcName = target->stCdc.pcName;
    target->stCdc = c;
    // On a suspended stream the stored row is the whole result; UpdateRecvCdc can register the
    // rows once there is a channel.
    if (!chn)
        return 0;
    ruvedor::VideoCodec r{};
    // A codec the engine does not know still returns 0: the row is kept, just not registered.
    if (!engineCodecByName(target->pcEngineName, &r))
        return 0;
    ParseMvdToRuvedorCodec(s, target, &r);
    m_vie->SetReceiveCodec(s->iChnId, r);
    return 0;
}

// Copies the named row. The pcName in the copy points at the list's own text, so it is not the
// caller's to free. A null pstCdc turns the call into a test for the codec.
int MvdwVideoEngine::GetCdc(uint32_t iStrmId, const char *pcName, ST_MVD_CODEC *pstCdc)
{
    ST_MVDW_STRM *s = strm(iStrmId, "GetCdc", "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    for (int k = 0; k < std::min<int>(s->ucCdcNum, MVDW_CODEC_CNT); k++)
        if (cdcNamed(s->astCdc[k], pcName)) {
            if (pstCdc)
                *pstCdc = s->astCdc[k].stCdc;
            return 0;
        }
    MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s codec %s not found.", "GetCdc",
                     pcName ? pcName : "null");
    return kErrNoCodec;
}

int MvdwVideoEngine::GetSendCdc(uint32_t iStrmId, ST_MVD_CODEC *pstCdc)
{
    ST_MVDW_STRM *s = strm(iStrmId, "GetSendCdc", "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    // Payload 0 means that none has been chosen, so it is not looked up, where it could match a
    // row with payload 0.
    ST_MVDW_CODEC *e = s->ucSendPayload ? Mvdw_GetCdcByPayload(s, s->ucSendPayload) : nullptr;
    if (!e) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s codec payload %d not found.", "GetSendCdc",
                         s->ucSendPayload);
        return kErrNoCodec;
    }
    if (pstCdc)
        *pstCdc = e->stCdc;
    return 0;
}

// *pdwCount is the room in pstCdcs on entry and the number of rows copied on return.
int MvdwVideoEngine::GetSuptCdc(ST_MVD_CODEC *pstCdcs, uint32_t *pdwCount)
{
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    if (!m) {
        cdcLog(0, ZOS_LOG_LEVEL_ERROR, "%s %s", "GetSuptCdc", "locate manager.");
        return MVD_ERR_NO_ENV;
    }
    if (!pdwCount)
        return MVD_ERR_PARM;
    // With room for 4 and a list of 6, four rows are copied and 4 is reported. A null array gives
    // a count of 0, not the size of the list.
    uint32_t n = pstCdcs ? std::min<uint32_t>({*pdwCount, m->dwCdcNum, MVDW_CODEC_CNT}) : 0;
    for (uint32_t k = 0; k < n; k++)
        pstCdcs[k] = m->astCdc[k].stCdc;
    *pdwCount = n;
    return 0;
}

// Resolves a name in two steps: the manager's list gives the engine's name for it, and that name
// gives the engine's record. A failure in either step returns kErrNoCodec.
int MvdwVideoEngine::engineCodecOfName(const char *pcName, ruvedor::VideoCodec *pstRec)
{
    if (!Mvdw_LocateMgr())
        return MVD_ERR_NO_ENV;
    const ST_MVDW_CODEC *e = cdcAdapterEntry(pcName);
    return e && engineCodecByName(e->pcEngineName, pstRec) ? 0 : kErrNoCodec;
}

// The return value tells whether the question could be put; the answers are in *pbEnc and *pbDec,
// and either pointer may be null. Only the codec type is taken from the engine's record.
int MvdwVideoEngine::CdcIsSupported(const char *pcName, const char *pcImpl, const char *pcSpeed, int *pbEnc,
                                    int *pbDec)
{
    ruvedor::VideoCodec r{};
    if (int x = engineCodecOfName(pcName, &r))
        return x;
    bool enc = false, dec = false;
    int ret = m_vie->IsCodecSupported(r.codecType, pcImpl, pcSpeed, enc, dec);
    if (ret != 0)
        return engineFail(0, "CdcIsSupported", "IsCodecSupported", ret);
    if (pbEnc)
        *pbEnc = enc;
    if (pbDec)
        *pbDec = dec;
    return 0;
}

// The same return value carries the frame rate on success and an error code otherwise, so callers
// must separate the two before using it as a speed.
int MvdwVideoEngine::GetEncodeSpeed(const char *pcName, const char *pcImpl, const char *pcSpeed)
{
    ruvedor::VideoCodec r{};
    if (int x = engineCodecOfName(pcName, &r))
        return x;
    int fps = 0;
    int ret = m_vie->GetEncodeSpeed(r.codecType, pcImpl, pcSpeed, &fps);
    if (ret != 0)
        return engineFail(0, "GetEncodeSpeed", "GetEncodeSpeed", ret);
    return fps;
}

int MvdwVideoEngine::SetExtCdc(uint32_t iStrmId, const char *pcName)
{
    ST_MVDW_STRM *s = strm(iStrmId, "SetExtCdc", "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    // The name is read when SetSendPayload registers the codec, so a change on a running stream
    // would not take effect; it is refused instead.
    if (s->iChnId >= 0 && s->bStarted) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s stream [%u] when running", "SetExtCdc",
                         iStrmId);
        return kErrRunning;
    }
    // The stream owns its copy, so the caller's text may go after the call. As the old copy is
    // freed first, pcName must not point into it. A null name leaves the stream without an
    // external codec.
    std::free(s->pcExtCdc);
    s->pcExtCdc = pcName ? strdup(pcName) : nullptr;
    return 0;
}

// Chooses the send codec by payload and sets the engine up for it, which requires a stopped
// stream. The order matters: old external codecs go, the fallback is set, then the chosen codec,
// and last the external codec. Failures of the tuning steps only warn, while a failure of a codec
// step ends the call with an error.
int MvdwVideoEngine::SetSendPayload(uint32_t iStrmId, uint8_t ucPayload)
{
    static const char *const f = "SetSendPayload";
    ST_MVDW_STRM *s = strm(iStrmId, f, "invalid stream id.");
    if (!s)
        return MVD_ERR_STRM_ID;
    // A stream with dwSendStrmId set is left as it is, and the call still reports success.
    if (s->dwSendStrmId != 0)
        return 0;
    // Without a channel the payload is only remembered, without checking that the list has a row
    // for it.
    if (s->iChnId < 0) {
        s->ucSendPayload = ucPayload;
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "%s when suspended.", f);
        return 0;
    }
    if (s->bStarted) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s when running.", f);
        return kErrRunning;
    }
    ST_MVDW_MGR *m = Mvdw_LocateMgr();
    // Send mode 5 needs the layout callback, so its absence is reported before anything in the
    // engine changes.
    if (s->ucSendMode == 5 && (!m || !m->pfnLayout)) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s locate pfnLayout.", f);
        return kErrNoLayout;
    }
    const int chn = s->iChnId;
    // An external codec left from an earlier call on this payload is removed first. It is
    // registered again further down only if the stream still names one.
    if (int r = m_vie->DeRegisterExternalSendCodec(chn, ucPayload))
        return engineFail(iStrmId, f, "DeRegisterExternalSendCodec", r);
    if (int r = m_vie->DeRegisterExternalReceiveCodec(chn, ucPayload))
        return engineFail(iStrmId, f, "DeRegisterExternalReceiveCodec", r);
    ST_MVDW_CODEC *e = Mvdw_GetCdcByPayload(s, ucPayload);
    if (!e) {
        cdcLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "can not find codec in local table.");
        return kErrNoPayload;
    }
    // The fallback is tried only for AV1 with the probe on, and the order of the conditions
    // matters because SetFallbackCodec changes the engine. If it fails, the probe is switched off
    // and AV1 is set without a fallback.
    if (cdcNamed(*e, "AV1") && s->ucCapacityProbe && SetFallbackCodec(s) != 0) {
        SetEncoderCapacityProbe(iStrmId, 0);
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN,
                         "Disable Encoder fallback due to SetFallbackCodec error.");
    }
    ruvedor::VideoCodec r{};
    if (!engineCodecByName(e->pcEngineName, &r)) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s Error %d", f, "GetCodecByName",
                         kErrNoEngCodec);
        return kErrNoEngCodec;
    }
    // The record must hold the engine's values before this call, since only part of its fields is
    // overwritten.
    ParseMvdToRuvedorCodec(s, e, &r);
    if (m_vie->PreferSpatialOverTemporal(chn, s->ucArsMode == 0) != 0)
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "%s set video quality mode %d failed.", f,
                         s->ucArsMode);
    int cpu = 0;
    // The CPU target is set only if the control could be enabled. A target of 0 counts as no
    // control, so it is switched off explicitly, which also clears a setting from an earlier call.
    if (s->bArsCpuCtrl && s->ucArsCpuTarget) {
        cpu = m_vie->EnableCpuControl(chn, true);
        if (cpu == 0)
            cpu = m_vie->SetCpuControlTarget(chn, s->ucArsCpuTarget, s->ucArsCpuTarget);
    } else {
        cpu = m_vie->EnableCpuControl(chn, false);
    }
    if (cpu != 0)
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "%s set cpu load control target failed.", f);
    // For type 8 the channel's own resizing is turned off; ParseMvdToRuvedorCodec hands bArsResize
    // to the codec in its flags instead.
    const int rs = e->dwType == 8 ? m_vie->EnableResolutionControl(chn, false)
                                  : m_vie->EnableResolutionControl(chn, s->bArsResize != 0, s->ucArsResizeMode);
    if (rs != 0)
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_WARN, "%s toggle frame resize failed.", f);
    if (int x = m_vie->SetSendCodec(chn, r, true))
        return engineFail(iStrmId, f, "set send codec.", x);
    if (int x = m_vie->SetReceiveCodec(chn, r))
        return engineFail(iStrmId, f, "set receive codec.", x);
    // Stored only after the engine has taken the codec in both directions; GetSendCdc finds its
    // row through this value.
    s->ucSendPayload = ucPayload;
    if (s->pcExtCdc && s->pcExtCdc[0]) {
        if (int x = m_vie->RegisterExternalSendCodec(chn, ucPayload, s->pcExtCdc))
            return engineFail(iStrmId, f, "set external send codec.", x);
        if (int x = m_vie->RegisterExternalReceiveCodec(chn, ucPayload, s->pcExtCdc, false, 0))
            return engineFail(iStrmId, f, "set external receive codec.", x);
    }
    // These come from the engine record rather than the row, as its values are already held to the
    // field sizes and, with bArsEnable set, to the stream's frame rate limit.
    s->dwSendWidth = r.width;
    s->dwSendHeight = r.height;
    s->dwSendFrameRate = r.maxFramerate;
    // The cast comes before the product because two 16-bit values would be multiplied as int,
    // which 65535 x 65535 overflows. As uint32_t the result, 4294836225, still fits.
    s->stAcc.dwRefPixels = static_cast<uint32_t>(r.width) * r.height;
    s->bCalcPsnr = e->stCdc.bCalcPsnr;
    s->pcSendCdc = e->stCdc.pcName;
    StatFillCdc(s, e);
    return 0;
}

// Registers the rows of the list for receiving under their payloads, using the engine's defaults
// rather than the row's size or bitrate. Rows the engine does not know are skipped and refusals
// are only logged, so the result is 0 whenever there is a channel.
int MvdwVideoEngine::UpdateRecvCdc(ST_MVDW_STRM *pstStrm)
{
    if (!pstStrm || pstStrm->iChnId < 0) {
        MvdLogCollection(MVD_LOG_NAME, pstStrm ? pstStrm->dwId : 0, ZOS_LOG_LEVEL_ERROR, "%s invalid channel id.",
                         "UpdateRecvCdc");
        return -1;
    }
    for (int k = 0; k < std::min<int>(pstStrm->ucCdcNum, MVDW_CODEC_CNT); k++) {
        const ST_MVDW_CODEC &e = pstStrm->astCdc[k];
        ruvedor::VideoCodec r{};
        if (!engineCodecByName(e.pcEngineName, &r))
            continue;
        r.payloadType = static_cast<uint8_t>(e.stCdc.dwPayload);
        int x = m_vie->SetReceiveCodec(pstStrm->iChnId, r);
        MvdLogCollection(MVD_LOG_NAME, pstStrm->dwId, ZOS_LOG_LEVEL_INFO, "%s set receive codec %d, %d, %s",
                         "UpdateRecvCdc", x, static_cast<int>(e.stCdc.dwPayload), e.pcEngineName);
    }
    return 0;
}

// Copies profile and level only if they are in the lists. An unlisted value logs a warning and
// leaves what the record already held, so the result is 0 in either case.
int MvdwVideoEngine::H264Opt2Codec(const ST_MVD_CODEC *pstCdc, ruvedor::VideoCodec *pstRec)
{
    static const uint8_t kProfiles[] = {66, 77, 88, 100};
    static const uint8_t kLevels[] = {9, 10, 12, 13, 20, 21, 22, 30, 31, 32, 40, 41, 42, 50, 51};
    auto has = [](const auto &list, uint8_t v) {
        return std::find(std::begin(list), std::end(list), v) != std::end(list);
    };
    if (has(kProfiles, pstCdc->ucProfile))
        pstRec->codecSpecific.H264.profile = pstCdc->ucProfile;
    else
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_WARN, "%s not support this H264 profile %d", "H264Opt2Codec",
                         pstCdc->ucProfile);
    if (has(kLevels, pstCdc->ucLevel))
        pstRec->codecSpecific.H264.level = pstCdc->ucLevel;
    else
        MvdLogCollection(MVD_LOG_NAME, 0, ZOS_LOG_LEVEL_WARN, "%s not support this H264 level %d", "H264Opt2Codec",
                         pstCdc->ucLevel);
    pstRec->codecSpecific.H264.sliceLimit = pstCdc->bSmallNalu;
    return 0;
}

// Writes a row's settings over an engine record that the caller has already filled through
// engineCodecByName. It works on a copy of the row, so limits applied here do not reach the
// stream's list. Common fields come first; the switch then adds what the codec type needs.
int MvdwVideoEngine::ParseMvdToRuvedorCodec(const ST_MVDW_STRM *s, const ST_MVDW_CODEC *e, ruvedor::VideoCodec *r)
{
    ST_MVD_CODEC c = e->stCdc;
    r->payloadType = static_cast<uint8_t>(c.dwPayload);
    // Held to what the record's fields can carry, so no value wraps to 0.
    r->width = static_cast<uint16_t>(std::min<uint32_t>(c.dwWidth, UINT16_MAX));
    r->height = static_cast<uint16_t>(std::min<uint32_t>(c.dwHeight, UINT16_MAX));
    // The engine's rate field is 8 bits wide: 300 is held at 255, where a plain cast would give
    // 44.
    c.dwFrameRate = std::min<uint32_t>(c.dwFrameRate, UINT8_MAX);
    r->qpMax = c.dwParm2 & 0xFFFF;
    r->qpMin = c.dwParm1 & 0xFFFF;
    r->localDecode = c.bCalcPsnr;
    cdcCopy31(r->encoderImpl, c.acCdcImpl);
    cdcCopy31(r->encoderPreset, c.acCdcSpeed);
    r->encoderPresetFlag = c.acCdcSpeed[0] != 0;
    // Rows count in bit/s, the engine in kbit/s. 150000 becomes 150, and the remainder is dropped.
    const uint32_t br = c.dwBitrate / 1000;
    r->startBitrateKbps = br;
    if (s->bArsEnable) {
        // The limits are stretched to include the start value. With a start of 500 and a stream
        // maximum of 400000, the result is max(500, 400) = 500, so the start does not lie outside
        // its own range.
        r->maxBitrateKbps = std::max(br, s->dwArsMaxBr / 1000);
        r->minBitrateKbps = std::min(br, s->dwArsMinBr / 1000);
        // A stream maximum of 0 means no limit of its own, and the codec's frame rate is used.
        const uint32_t fr = s->dwArsMaxFr ? std::min<uint32_t>(s->dwArsMaxFr, UINT8_MAX) : c.dwFrameRate;
        r->maxFramerate = static_cast<uint8_t>(fr);
    } else {
        // Without rate adaptation start, minimum and maximum are equal, which fixes the bitrate.
        r->maxBitrateKbps = r->minBitrateKbps = br;
        r->maxFramerate = static_cast<uint8_t>(c.dwFrameRate);
    }
    r->mode = s->ucSendMode >= 1 && s->ucSendMode <= 7 ? s->ucSendMode : 0;
    MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_INFO,
                     "%s used codec info: CodeName = %s, PayloadType = %d, mode=%d, Width = %d, Height = %d, "
                     "StartBr = %d, MaxBr = %d, MinBr = %d, MaxFr = %d.",
                     "ParseMvdToRuvedorCodec", c.pcName ? c.pcName : "", r->payloadType, static_cast<int>(r->mode),
                     r->width, r->height, static_cast<int>(r->startBitrateKbps), static_cast<int>(r->maxBitrateKbps),
                     static_cast<int>(r->minBitrateKbps), r->maxFramerate);
    ruvedor::VideoCodecH264 &h = r->codecSpecific.H264;
    // The stream's setting replaces the row's. This must come before the switch, as H264Opt2Codec
    // reads it from the copy.
    c.bSmallNalu = s->bSmallNalu;
    switch (e->dwType) {
    case 4:
        H264Opt2Codec(&c, r);
        // Concealment is only switched on here; when the stream does not ask for it, the engine's
        // own value stays. Types 6 and 9 below overwrite it in both directions.
        h.errorConcealment = s->bConcealError ? 1 : h.errorConcealment;
        h.rpsi = 0;
        if (!s->bConcealError && s->bRpsi)
            MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_INFO,
                             "H264-SVC must turn off RPSI, when talk with H264");
        h.svcEnabled = 1;
        break;
    case 5:
        h.dropFrame = s->bArsFrCtrl;
        // Error concealment and RPSI exclude each other here, and concealment wins when both are
        // set.
        if (s->bConcealError) {
            h.errorConcealment = 1;
            h.rpsi = 0;
        } else {
            h.rpsi = s->bRpsi;
        }
        H264Opt2Codec(&c, r);
        cdcLayers(c, h);
        h.constParameterSets = c.bCdcOpt;
        // This uses the mode after it was limited above: a stream mode of 9 became 0 there, so it
        // does not enable SVC.
        h.svcEnabled = r->mode >= 2;
        break;
    case 6:
    case 9:
        h.errorConcealment = s->bConcealError;
        cdcLayers(c, h);
        h.constParameterSets = c.bCdcOpt;
        break;
    case 7:
        r->codecSpecific.VP8.pictureLossIndicationOn = 1;
        r->codecSpecific.VP8.feedbackModeOn = s->bRpsi;
        // Resilience is raised but not lowered, so without concealment the engine's default
        // remains.
        if (s->bConcealError)
            r->codecSpecific.VP8.resilience = 1;
        break;
    case 8:
        r->codecSpecific.flags[0] = s->bArsResize;
        r->codecSpecific.flags[1] = s->bArsFrCtrl;
        break;
    default:
        break;
    }
    return 0;
}

// Sets a second send codec for SetSendPayload to fall back on. It must run before the chosen codec
// is set, because both go through SetSendCodec on the same channel. Any failure returns -1 and
// leaves ucFallbackPayload unchanged.
int MvdwVideoEngine::SetFallbackCodec(ST_MVDW_STRM *s)
{
    ST_MVDW_CODEC *fb = nullptr;
    const int n = std::min<int>(s->ucCdcNum, MVDW_CODEC_CNT);
    // A configured "H264-SVC" row is preferred. The second loop looks for "H264" only if none was
    // found, and rows that SetCdc has not marked are passed over in both.
    for (int k = 0; k < n; k++)
        if (s->astCdc[k].dwConfigured && cdcNamed(s->astCdc[k], "H264-SVC"))
            fb = &s->astCdc[k];
    for (int k = 0; k < n && !fb; k++)
        if (s->astCdc[k].dwConfigured && cdcNamed(s->astCdc[k], "H264"))
            fb = &s->astCdc[k];
    if (!fb) {
        MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_WARN, "SetFallbackCodec failed to find fallback codec");
        return -1;
    }
    ruvedor::VideoCodec r{};
    if (!engineCodecByName(fb->pcEngineName, &r)) {
        MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_WARN, "SetFallbackCodec failed due to GetCodecByName");
        return -1;
    }
    ParseMvdToRuvedorCodec(s, fb, &r);
    if (m_vie->SetSendCodec(s->iChnId, r, true) != 0) {
        MvdLogCollection(MVD_LOG_NAME, s->dwId, ZOS_LOG_LEVEL_WARN, "SetFallbackCodec failed due to SetSendCodec");
        return -1;
    }
    s->ucFallbackPayload = static_cast<uint8_t>(fb->stCdc.dwPayload);
    return 0;
}

int MvdwVideoEngine::SetEncoderCapacityProbe(uint32_t iStrmId, int iType)
{
    static const char *const f = "SetEncoderCapacityProbe";
    // Id 0 stands for the current stream here.
    ST_MVDW_STRM *s = iStrmId == 0 ? Mvdw_StrmGetCur() : Mvdw_StrmFromId(iStrmId);
    if (!s) {
        cdcLog(iStrmId, ZOS_LOG_LEVEL_ERROR, "%s %s", f, "invalid stream id.");
        return MVD_ERR_STRM_ID;
    }
    if (s->iChnId < 0) {
        MvdLogCollection(MVD_LOG_NAME, iStrmId, ZOS_LOG_LEVEL_INFO, "%s do nothing when suspended.", f);
        return kErrSuspended;
    }
    // Any type above 0 turns the probe on. The type is stored only after the engine has accepted
    // the change, so a failed call keeps the former state.
    if (int r = m_vie->SetEncoderCapacityProbe(s->iChnId, iType > 0))
        return engineFail(s->dwId, f, f, r);
    s->ucCapacityProbe = static_cast<uint8_t>(iType & 0xFF);
    if (s->pcStatText) {
        // The longest text is "255|0", as the stored type is one byte, so 16 characters are
        // enough. A type of 2 gives "2|0".
        char line[16];
        std::snprintf(line, sizeof(line), "%d|0", s->ucCapacityProbe);
        Mvdw_StatPutValueStr(s->pcStatText, 49, line);
    }
    return 0;
}

// Translates an encoder's implementation name into a statistics code and a codec name. Both
// outputs may be null, and the name is static text that must not be freed.
void MvdwVideoEngine::UpdateCodec(const char *pcImpl, uint8_t *pucCode, const char **ppcName)
{
    static const struct {
        const char *pcImpl;
        uint8_t ucCode;
        const char *pcName;
    } kNames[] = {{"H264Omx", 11, "H264-SVC"}, {"H264uv", 11, "H264-SVC"}, {"OpenH264", 10, "H264-SVC"},
                  {"X264", 1, "H264-SVC"},     {"ZezH264", 2, "H264"},      {"ZezH265", 4, "H265"},
                  {"Mjpg", 9, "JPEG"},         {"H263", 7, "H263"},         {"m4v", 7, "H263"},
                  {"qzH263", 7, "H263"},       {"libaom", 6, "AV1"},        {"WZAV1", 5, "AV1"},
                  {"VP8", 12, "VP8"},          {"VP9", 13, "VP9"}};
    // An unknown or null name keeps these two values, so the caller gets a usable codec name in
    // that case too.
    uint8_t code = 127;
    const char *name = "H264-SVC";
    const char *p = pcImpl ? pcImpl : "";
    // "SVC" and one separator go; a bare "SVC" keeps its name.
    if (std::strncmp(p, "SVC", 3) == 0 && std::strlen(p) >= 4)
        p += 4;
    // The rest of the name must match a row entirely. "SVC-X264" loses four characters, matches
    // "X264" and gives code 1 with "H264-SVC".
    for (const auto &k : kNames)
        if (std::strcmp(p, k.pcImpl) == 0) {
            code = k.ucCode;
            name = k.pcName;
            break;
        }
    if (pucCode)
        *pucCode = code;
    if (ppcName)
        *ppcName = name;
}

// Fills only the codec slots of the table and leaves the others as they are. UpdateRecvCdc,
// SetFallbackCodec and UpdateCodec get no slot here, so their signatures can change without
// touching the table.
void Mvdw_FillCdcSlots(ST_MVD_FUNC_TBL *pstTbl)
{
    pstTbl->pfnSetCdc = Mvdw_Forward<&MvdwVideoEngine::SetCdc>;
    pstTbl->pfnGetCdc = Mvdw_Forward<&MvdwVideoEngine::GetCdc>;
    pstTbl->pfnGetSendCdc = Mvdw_Forward<&MvdwVideoEngine::GetSendCdc>;
    pstTbl->pfnGetSuptCdc = Mvdw_Forward<&MvdwVideoEngine::GetSuptCdc>;
    pstTbl->pfnCdcIsSupported = Mvdw_Forward<&MvdwVideoEngine::CdcIsSupported>;
    pstTbl->pfnGetEncodeSpeed = Mvdw_Forward<&MvdwVideoEngine::GetEncodeSpeed>;
    pstTbl->pfnSetExtCdc = Mvdw_Forward<&MvdwVideoEngine::SetExtCdc>;
    pstTbl->pfnSetSendPayload = Mvdw_Forward<&MvdwVideoEngine::SetSendPayload>;
    pstTbl->pfnSetEncoderCapacityProbe = Mvdw_Forward<&MvdwVideoEngine::SetEncoderCapacityProbe>;
}
