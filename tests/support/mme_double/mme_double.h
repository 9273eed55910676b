// The media engine double of the stream manager's tests, benchmarks and
// tools: a table of entry points (client/media/mme_api.h) that records every
// call as one line "Name(arg,...)", answers with programmable results and
// last errors, hands out channel ids (voice from 1, video from 100) and
// counts the open ones, keeps the send callbacks so that synthetic RTP can
// go out through them, and keeps the quality-event callbacks and codes of
// each channel so that events can be raised to them.
//
// Arguments in the log: integers in decimal, texts in quotes ("null" for a
// null text), other pointers "p" or "null", function pointers "fn" or
// "null", cookie words "w", codecs as {field=value,...}; SRTP keys are never
// written, only their length ("key[30]").
//
// Threads: every entry may be called from any thread; the recorded state has
// one lock, never held while a callback runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "client/media/mme_api.h"

namespace wexo::test {

class MmeDouble {
public:
    static MmeDouble &instance();

    // Installs the double's table in the stream manager / puts the landed one back.
    void install();
    void uninstall();
    // Forgets the calls, results, channels and callbacks; ids start again.
    void reset();

    std::vector<std::string> take();
    std::vector<std::string> calls();
    // Off: calls are counted, not written (benchmarks).
    void setLogging(bool on);
    bool logging() const { return logging_.load(); }
    int count(const std::string &name);

    // Every later call of name answers result / only the nth call from now (1 = the next).
    void setResult(const std::string &name, int result);
    void setResultOnce(const std::string &name, int result, int nth = 1);
    // What Mme_GetLastError copies out next (then cleared).
    void setLastError(const std::string &code, const std::string &message);
    // The text a statistics or quality-data getter answers (null when unset).
    void setText(const std::string &name, const char *text);
    // Mvd_CdcIsSupported / Mvd_CdcIsSupported2 answers for a codec (and impl).
    void setSupported(const std::string &codec, bool encoder, bool decoder);
    // The codec name Mvd_GetCdc gives back for a requested name ("" refuses it).
    void setVideoCodecName(const std::string &requested, const std::string &given);

    int openVoiceChannels();
    int openVideoChannels();
    bool voiceOpen(uint32_t channel);
    bool videoOpen(uint32_t channel);
    // The bytes of the last SRTP key handed to a set call.
    std::vector<uint8_t> lastSrtpKey();

    // An RTP packet (12-byte header, payload of zeros) through the channel's send callback.
    int sendRtp(bool video, uint32_t channel, uint16_t seq, uint32_t timestamp, uint32_t ssrc, int payloadBytes);
    // Raises an event to every callback of the channel whose cookie subscribed
    // the code; returns the number of callbacks called.
    int raiseEvent(bool video, uint32_t channel, int code);
    // Calls the playout filter installed on a voice channel with its cookie; false without one.
    bool playout(uint32_t channel, int16_t *samples, int bytes, int rate, int channels);
    // Subscribed codes of a cookie on a channel.
    std::set<int> codes(bool video, uint32_t channel, void *cookie);
    bool hasCallback(bool video, uint32_t channel, void *cookie);

    // Used by the table's entries.
    int record(const char *name, const std::string &args);
    struct Channel {
        void *send = nullptr;
        void *user = nullptr;
        bool merged = false;
        void *playout = nullptr;
        unsigned long playoutCookie = 0;
        struct Sub {
            void *callback = nullptr;
            std::set<int> codes;
        };
        std::map<void *, Sub> subs;
    };
    std::mutex mu;
    std::map<uint32_t, Channel> voice;
    std::map<uint32_t, Channel> video;
    uint32_t nextVoice = 1;
    uint32_t nextVideo = 100;
    std::map<std::string, std::string> texts;
    std::map<std::string, std::pair<bool, bool>> supported;
    std::map<std::string, std::string> videoNames;
    std::string lastCode, lastMessage;
    std::vector<uint8_t> srtpKey;

private:
    MmeDouble();
    tvmc::MmeApi table_;
    std::vector<std::string> calls_;
    // Looked up by the entries' names without making strings (benchmarks).
    std::map<std::string, int, std::less<>> counts_;
    std::map<std::string, int, std::less<>> results_;
    std::map<std::string, std::map<int, int>, std::less<>> once_;  // name -> (call number -> result)
    std::atomic<bool> logging_{true};
};

} // namespace wexo::test
