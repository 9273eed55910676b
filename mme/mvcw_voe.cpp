// The voice adapter's engine calls: the engine and its sub-interfaces.
#include "mme/mvcw_voe.h"

#include <cstring>

// Creates the voice engine, fetches its sub-interfaces, gives them back on destruction and looks
// codecs up in the engine's list. If creation fails, the constructor returns early and the
// interface pointers keep their null defaults. The destructor returns early on the same null
// engine. FindCodec reads the list through two virtual methods, so a double's own list is searched
// as well.
MvcwVoe::MvcwVoe()
{
    m_pEngine = ruvedor::VoiceEngine::Create();
    if (!m_pEngine)
        return;
    m_pBase = ruvedor::VoEBase::GetInterface(m_pEngine);
    m_pCodec = ruvedor::VoECodec::GetInterface(m_pEngine);
    m_pVolume = ruvedor::VoEVolumeControl::GetInterface(m_pEngine);
    m_pDtmf = ruvedor::VoEDtmf::GetInterface(m_pEngine);
    m_pRtp = ruvedor::VoERTP_RTCP::GetInterface(m_pEngine);
    m_pApm = ruvedor::VoEAudioProcessing::GetInterface(m_pEngine);
    m_pNet = ruvedor::VoENetwork::GetInterface(m_pEngine);
    m_pEnc = ruvedor::VoEEncryption::GetInterface(m_pEngine);
    m_pHw = ruvedor::VoEHardware::GetInterface(m_pEngine);
    m_pNetEq = ruvedor::VoENetEqStats::GetInterface(m_pEngine);
    m_pExt = ruvedor::VoEExternalMedia::GetInterface(m_pEngine);
    m_pFile = ruvedor::VoEFile::GetInterface(m_pEngine);
    // Copies the pointer fetched on the line before, so it has to follow that line; earlier it
    // would copy null.
    m_fileMs.f = m_pFile;
}

MvcwVoe::~MvcwVoe()
{
    if (!m_pEngine)
        return;
    // In the order they were obtained; then the engine.
    if (m_pBase)
        m_pBase->Release();
    if (m_pCodec)
        m_pCodec->Release();
    if (m_pVolume)
        m_pVolume->Release();
    if (m_pDtmf)
        m_pDtmf->Release();
    if (m_pRtp)
        m_pRtp->Release();
    if (m_pApm)
        m_pApm->Release();
    if (m_pNet)
        m_pNet->Release();
    if (m_pEnc)
        m_pEnc->Release();
    if (m_pHw)
        m_pHw->Release();
    if (m_pNetEq)
        m_pNetEq->Release();
    if (m_pExt)
        m_pExt->Release();
    if (m_pFile)
        m_pFile->Release();
    ruvedor::VoiceEngine::Delete(m_pEngine);
}

// Leaves ci as it was when nothing matches, since a candidate is read into a local first.
bool MvcwVoe::FindCodec(const char *pcName, int iRate, ruvedor::CodecInst &ci)
{
    if (!pcName)
        return false;
    int n = NumOfCodecs();
    for (int i = 0; i < n; i++) {
        ruvedor::CodecInst c{};
        // An index the list can't answer is skipped, not taken as the end.
        if (GetCodec(i, c) != 0)
            continue;
        // The name compare is case-sensitive. With iRate 16000 an entry of the right name at 8000
        // is passed over; with -1 that entry is the match.
        if (std::strcmp(c.plname, pcName) == 0 && (iRate == -1 || c.plfreq == iRate)) {
            ci = c;
            return true;
        }
    }
    return false;
}

// Gives a codec one fixed text form for the recorded arguments: name, payload type, clock rate,
// packet size, channels, rate.
std::string MvcwVoe::Cdc(const ruvedor::CodecInst &ci)
{
    return Args(ci.plname, ci.pltype, ci.plfreq, ci.pacsize, ci.channels, ci.rate);
}
