// The video adapter's engine road: making and releasing the engine.
#include "mme/mvdw_vie.h"

#include "video_engine/include/ruvedor_factory.h"

// Makes the video engine through the factory, then asks the factory for each sub-interface by
// name, and later tears them down in reverse. A double that answers in Intercept replaces either
// step, leaving the pointers untouched. Destroy sets each pointer to null, so a second call finds
// no engine and returns.
bool MvdwVie::Create(const char *pcTag)
{
    int r = 0;
    if (Doubled() && Intercept("Create", Args(pcTag), &r))
        return r == 0;
    // The factory hands out and takes the engine's handle part.
    void *h = RuveDorCreate("VideoEngine", const_cast<char *>(pcTag));
    if (!h)
        return false;
    m_pEngine = static_cast<ruvedor::VideoEngine *>(static_cast<ruvedor::MediaEngineHandle *>(h));
    // The factory expects the handle part's address as a void pointer. It can differ from the
    // VideoEngine address, so the conversion must go through the base type.
    h = static_cast<ruvedor::MediaEngineHandle *>(m_pEngine);
    m_pBase = static_cast<ruvedor::ViEBase *>(RuveDorCreate("ViEBase", h));
    m_pCapture = static_cast<ruvedor::ViECapture *>(RuveDorCreate("ViECapture", h));
    m_pCodec = static_cast<ruvedor::ViECodec *>(RuveDorCreate("ViECodec", h));
    m_pExtCodec = static_cast<ruvedor::ViEExternalCodec *>(RuveDorCreate("ViEExternalCodec", h));
    m_pEncryption = static_cast<ruvedor::ViEEncryption *>(RuveDorCreate("ViEEncryption", h));
    m_pFile = static_cast<ruvedor::ViEFile *>(RuveDorCreate("ViEFile", h));
    m_pImage = static_cast<ruvedor::ViEImageProcess *>(RuveDorCreate("ViEImageProcess", h));
    m_pNetwork = static_cast<ruvedor::ViENetwork *>(RuveDorCreate("ViENetwork", h));
    m_pRender = static_cast<ruvedor::ViERender *>(RuveDorCreate("ViERender", h));
    m_pRtp = static_cast<ruvedor::ViERTP_RTCP *>(RuveDorCreate("ViERTP_RTCP", h));
    return true;
}

// Skips interfaces the factory did not deliver, and takes the pointer by reference so that the
// member itself becomes null.
template <class T> static void mvdwRelease(T *&p)
{
    if (p)
        p->Release();
    p = nullptr;
}

void MvdwVie::Destroy(bool bClearTrace)
{
    int r = 0;
    if (Doubled() && Intercept("Destroy", Args(bClearTrace), &r))
        return;
    if (!m_pEngine)
        return;
    mvdwRelease(m_pRtp);
    mvdwRelease(m_pRender);
    mvdwRelease(m_pNetwork);
    mvdwRelease(m_pImage);
    mvdwRelease(m_pFile);
    mvdwRelease(m_pEncryption);
    mvdwRelease(m_pExtCodec);
    mvdwRelease(m_pCodec);
    mvdwRelease(m_pCapture);
    // The trace callback is cleared through the base, which goes last.
    if (bClearTrace && m_pBase)
        m_pBase->SetTraceCallback(nullptr);
    mvdwRelease(m_pBase);
    // Done after the releases, since the sub-interfaces were made from this engine.
    RuveDorDelete("VideoEngine", static_cast<ruvedor::MediaEngineHandle *>(m_pEngine));
    m_pEngine = nullptr;
}
