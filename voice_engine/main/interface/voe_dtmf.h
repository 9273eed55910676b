// VoEDtmf: telephone events sent in band (tones written into the send audio)
// or out of band (RFC 4733 packets), local feedback tones through the output
// mixer, and detection of received events in band (in the decoded audio) or
// out of band (telephone-event packets).
//
// Calls come from application threads. Detection callbacks arrive on the
// receive thread (out of band) or the playout thread (in band) with the
// channel's callback lock held: an observer must not register or deregister
// detection from inside its callback.
#pragma once

#include <cstdint>

namespace ruvedor {

class VoiceEngine;

enum TelephoneEventDetectionMethods { kInBand = 0, kOutOfBand = 1, kInAndOutOfBand = 2 };

class VoETelephoneEventObserver {
public:
    virtual void OnReceivedTelephoneEventInband(int channel, int eventCode, bool endOfEvent) = 0;
    virtual void OnReceivedTelephoneEventOutOfBand(int channel, int eventCode, bool endOfEvent) = 0;

protected:
    virtual ~VoETelephoneEventObserver() {}
};

class VoEDtmf {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoEDtmf* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

    // Sends an event on a sending channel (23027 otherwise): codes 0-255 out
    // of band, 0-15 in band; 100 to 60000 ms; attenuation 0 to 36 dB (23005
    // otherwise). A full in-band queue (20 events) fails with 23036.
    virtual int SendTelephoneEvent(int channel, int eventCode, bool outOfBand = true, int lengthMs = 160,
                                   int attenuationDb = 10) = 0;
    // Payload type of out-of-band events (the codec database's, 108, until
    // set); 0-127.
    virtual int SetSendTelephoneEventPayloadType(int channel, unsigned char type) = 0;
    virtual int GetSendTelephoneEventPayloadType(int channel, unsigned char& type) = 0;
    // Whether the decoder plays received telephone events as tones.
    virtual int SetDtmfPlayoutStatus(int channel, bool enable) = 0;
    virtual int GetDtmfPlayoutStatus(int channel, bool& enabled) = 0;
    // Local tone for every digit sent (on by default); direct: played when
    // the event is requested, with the microphone muted meanwhile, instead
    // of when it goes out.
    virtual int SetDtmfFeedbackStatus(bool enable, bool directFeedback = false) = 0;
    virtual int GetDtmfFeedbackStatus(bool& enabled, bool& directFeedback) = 0;
    // Local tones only; the audio device must be playing out (23100).
    virtual int PlayDtmfTone(int eventCode, int lengthMs = 200, int attenuationDb = 10) = 0;
    virtual int StartPlayingDtmfTone(int eventCode, int attenuationDb = 10) = 0;
    virtual int StopPlayingDtmfTone() = 0;
    // Detection of received events; one observer per channel.
    virtual int RegisterTelephoneEventDetection(int channel, TelephoneEventDetectionMethods detectionMethod,
                                                VoETelephoneEventObserver& observer) = 0;
    virtual int DeRegisterTelephoneEventDetection(int channel) = 0;
    // `detectionMethod` is written only while detection is enabled.
    virtual int GetTelephoneEventDetectionStatus(int channel, bool& enabled,
                                                 TelephoneEventDetectionMethods& detectionMethod) = 0;

protected:
    VoEDtmf() {}
    virtual ~VoEDtmf() {}
};

} // namespace ruvedor
