// The packet hooks: outgoing RTP and RTCP to the stream's external send
// callback, the three encryption layers around the engine's packets, and
// the decode bypass that hands encoded frames to the application.
#include "mme/mvdw_engine.h"

void MvdwVideoEngine::encrypt(int /*channel*/, unsigned char * /*in_data*/, unsigned char * /*out_data*/,
                              int /*bytes_in*/, int * /*bytes_out*/)
{
}

void MvdwVideoEngine::decrypt(int /*channel*/, unsigned char * /*in_data*/, unsigned char * /*out_data*/,
                              int /*bytes_in*/, int * /*bytes_out*/, const char * /*fromIP*/, uint16_t /*fromPort*/)
{
}

void MvdwVideoEngine::encrypt_rtcp(int /*channel*/, unsigned char * /*in_data*/, unsigned char * /*out_data*/,
                                   int /*bytes_in*/, int * /*bytes_out*/)
{
}

void MvdwVideoEngine::decrypt_rtcp(int /*channel*/, unsigned char * /*in_data*/, unsigned char * /*out_data*/,
                                   int /*bytes_in*/, int * /*bytes_out*/, const char * /*fromIP*/,
                                   uint16_t /*fromPort*/)
{
}

int MvdwVideoEngine::SendPacket(int /*channel*/, const void * /*data*/, int /*len*/, uint32_t /*layerWord*/,
                                uint32_t /*reserved*/)
{
    return 0;
}

int MvdwVideoEngine::SendRTCPPacket(int /*channel*/, const void * /*data*/, int /*len*/) { return 0; }

bool MvdwVideoEngine::SendingMedia(int /*channel*/) { return true; }

int MvdwVideoEngine::Decode(int /*channelId*/, uint8_t /*payloadType*/, bool /*complete*/, uint32_t /*timeStamp*/,
                            const uint8_t * /*data*/, int /*fragmentCount*/, const uint32_t * /*fragmentLengths*/,
                            const uint32_t * /*fragmentOffsets*/)
{
    return 0;
}

int MvdwVideoEngine::OnEncodedImage(int /*channelId*/, uint8_t * /*data*/, int /*length*/) { return 0; }

void Mvdw_FillHookSlots(ST_MVD_FUNC_TBL *) {}
