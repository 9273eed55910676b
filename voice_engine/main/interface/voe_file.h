// VoEFile: files played locally, as the microphone or both ways, encoded
// files sent, playout, microphone and calls recorded, rtpdumps played into
// a channel, file durations and conversions between WAV, raw 16 kHz PCM
// and compressed files.
//
// Channel -1 stands for the whole engine where an operation allows it: the
// microphone of every channel and the mixed playout. Every operation but
// the durations, positions and conversions fails with 23026 before Init;
// an unknown channel gives 23002. Results are 0 or -1 unless said.
#pragma once

#include <cstdint>

#include "modules/interface/common_types.h"
#include "modules/media_file/interface/media_file_defines.h"

namespace ruvedor {

class VoiceEngine;

// Told when a file begins and ends; channel -1 for the engine-wide files.
class VoEFileObserver {
public:
    virtual void PlayFileBegin(int channel, const char* fileName) = 0;
    virtual void PlayFileEnded(int channel, const char* fileName, int status) = 0;

protected:
    virtual ~VoEFileObserver() {}
};

class VoEFile {
public:
    // Null for a null engine; otherwise one more reference, given back with
    // Release.
    static VoEFile* GetInterface(VoiceEngine* voiceEngine);

    // The references still held; -1 (last error 23216) when released
    // more often than obtained.
    virtual int Release() = 0;

    virtual int RegisterObserver(int channel, VoEFileObserver* observer) = 0;

    // An rtpdump or pcap file played into the channel as received packets.
    virtual int StartPlayingRtpFile(int channel, const char* fileNameUTF8) = 0;
    virtual int StopPlayingRtpFile(int channel) = 0;
    virtual int PausePlayingRtpFile(int channel, bool pause) = 0;

    // Heard locally only.
    virtual int StartPlayingFileLocally(int channel, const char* fileNameUTF8, bool loop = false,
                                        FileFormats format = kFormatPcm16kHz, float volumeScaling = 1.0f,
                                        int startPointMs = 0, int stopPointMs = 0) = 0;
    virtual int StartPlayingFileLocally(int channel, InStream* stream, FileFormats format = kFormatPcm16kHz,
                                        float volumeScaling = 1.0f, int startPointMs = 0,
                                        int stopPointMs = 0) = 0;
    virtual int StopPlayingFileLocally(int channel) = 0;
    // Engine-wide, through the output mixer; starts the device playout.
    virtual int StartPlayingFileLocally(InStream* stream, FileFormats format, float volumeScaling, int startPointMs,
                                        int stopPointMs) = 0;
    virtual int StopPlayingFileLocally() = 0;
    // 1 while playing, 0 otherwise, -1 on error.
    virtual int IsPlayingFileLocally(int channel) = 0;
    virtual int ScaleLocalFilePlayout(int channel, float scale) = 0;
    virtual int SetLocalFilePlayoutSpeed(int channel, float speed) = 0;
    virtual int SetLocalFilePlayoutVolume(int channel, float volume) = 0;
    virtual int PausePlayingFileLocally(int channel, bool state) = 0;

    // In place of, or mixed with, the microphone.
    virtual int StartPlayingFileAsMicrophone(int channel, const char* fileNameUTF8, bool loop = false,
                                             bool mixWithMicrophone = false, FileFormats format = kFormatPcm16kHz,
                                             float volumeScaling = 1.0f, int startPointMs = 0,
                                             int stopPointMs = 0) = 0;
    virtual int StartPlayingFileAsMicrophone(int channel, InStream* stream, bool mixWithMicrophone = false,
                                             FileFormats format = kFormatPcm16kHz, float volumeScaling = 1.0f,
                                             int startPointMs = 0, int stopPointMs = 0) = 0;
    virtual int StopPlayingFileAsMicrophone(int channel) = 0;
    virtual int SuspendPlayingFileAsMicrophone(int channel, bool state) = 0;

    // An encoded file sent as the channel's RTP payload.
    virtual int StartSendingFile(int channel, const char* fileNameUTF8, bool loop = false,
                                 FileFormats format = kFormatCompressed) = 0;

    // One file heard both ways.
    virtual int StartPlayingFile(int channel, const char* fileNameUTF8, bool loop = false,
                                 bool mixWithMicrophone = false, FileFormats format = kFormatPcm16kHz,
                                 float volumeScaling = 1.0f) = 0;
    virtual int StopPlayingFile(int channel) = 0;
    virtual int PausePlayingFile(int channel, bool pause) = 0;
    virtual int SetPlayingFileSpeed(int channel, float speed) = 0;
    virtual int GetPlayingFilePosition(int channel, int& positionMs) = 0;
    virtual int StopSendingFile(int channel) = 0;
    // 1 while playing, 0 otherwise, -1 on error.
    virtual int IsPlayingFileAsMicrophone(int channel) = 0;
    virtual int ScaleFileAsMicrophonePlayout(int channel, float scale) = 0;
    virtual int SetFileAsMicrophonePlayoutSpeed(int channel, float speed) = 0;

    // Recording. A null codec records raw 16 kHz PCM; "L16", "PCMU" and
    // "PCMA" write WAV, other codecs a compressed file, names beginning
    // "rtmp://" publish to that URL. Only mono codecs are taken (23321).
    virtual int StartRecordingPlayout(int channel, const char* fileNameUTF8, CodecInst* compression = nullptr,
                                      int maxSizeBytes = -1) = 0;
    virtual int StopRecordingPlayout(int channel) = 0;
    virtual int PauseRecordingPlayout(int channel, bool pause) = 0;
    virtual int StartRecordingPlayout(int channel, OutStream* stream, CodecInst* compression = nullptr) = 0;
    virtual int StartRecordingMicrophone(const char* fileNameUTF8, CodecInst* compression = nullptr,
                                         int maxSizeBytes = -1) = 0;
    virtual int StartRecordingMicrophone(OutStream* stream, CodecInst* compression = nullptr) = 0;
    virtual int StopRecordingMicrophone() = 0;
    virtual int PauseRecordingMicrophone(bool pause) = 0;
    // Both sides of the call in one file.
    virtual int StartRecordingCall(int channel, const char* fileNameUTF8, CodecInst* compression = nullptr,
                                   int maxSizeBytes = -1) = 0;
    virtual int StartRecordingCall(int channel, OutStream* stream, CodecInst* compression = nullptr) = 0;
    virtual int StopRecordingCall(int channel) = 0;
    virtual int PauseRecordingCall(int channel, bool pause) = 0;

    virtual int GetFileDuration(const char* fileNameUTF8, int& durationMs,
                                FileFormats format = kFormatPcm16kHz) = 0;
    virtual int GetPlaybackPosition(int channel, int& positionMs) = 0;
    virtual int GetSndSendPlayPosition(int channel, int& positionMs) = 0;

    // Conversions; 0 when every frame was written (also for an empty input).
    virtual int ConvertPCMToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8) = 0;
    virtual int ConvertPCMToWAV(InStream* streamIn, OutStream* streamOut) = 0;
    virtual int ConvertWAVToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) = 0;
    virtual int ConvertWAVToPCM(InStream* streamIn, OutStream* streamOut) = 0;
    virtual int ConvertPCMToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                                       CodecInst* compression) = 0;
    virtual int ConvertPCMToCompressed(InStream* streamIn, OutStream* streamOut, CodecInst* compression) = 0;
    virtual int ConvertCompressedToPCM(const char* fileNameInUTF8, const char* fileNameOutUTF8) = 0;
    virtual int ConvertCompressedToPCM(InStream* streamIn, OutStream* streamOut) = 0;
    virtual int ConvertWAVToCompressed(const char* fileNameInUTF8, const char* fileNameOutUTF8,
                                       CodecInst* compression) = 0;
    virtual int ConvertCompressedToWAV(const char* fileNameInUTF8, const char* fileNameOutUTF8) = 0;

protected:
    VoEFile() {}
    virtual ~VoEFile() {}
};

} // namespace ruvedor
