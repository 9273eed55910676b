// The media client's double for the room client's tests: installed as the
// rooms' table of entry points, it records every call as a line of text and
// answers queries from a script.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/plon_tvm.h"
#include "client/plon_tvm_media.h"

namespace wexo::test {

class TvmDouble {
public:
    // Installs this double as the table; the destructor puts the defaults back.
    TvmDouble();
    ~TvmDouble();
    TvmDouble(const TvmDouble &) = delete;
    TvmDouble &operator=(const TvmDouble &) = delete;

    // Every call so far, e.g. "create me", "config TvmP2PMode:0", "sender r1 a 2 1 0".
    std::vector<std::string> calls();
    // The calls whose line starts with prefix, the prefix cut off.
    std::vector<std::string> calls(const std::string &prefix);
    void clear();
    // The answer of query(key); a key without answer fails.
    void answer(const std::string &key, const std::string &value);
    // Whether create hands out a client (true) or fails.
    void setCreates(bool creates);
    int live();   // clients created and not destroyed

    // Per-actor values the visitors report (empty: none) and the JSON statistics.
    void setVolumes(const std::map<std::string, int32_t> &v);
    void setNetwork(const std::map<std::string, int32_t> &v);
    void setStats(const std::string &json);
    // The last client's callbacks as the media client would call them.
    int32_t sendPacket(const char *peer, const void *data, int32_t length);
    int32_t sendRtp(bool media, const void *data, int32_t length);
    void dtmf(const char *actorId, int32_t event, int32_t end, int32_t inband);
    int heartTicks() { return hearts_.load(); }
    // Result of subscribeVideo, recvRtp, onReceived and dtmfSend.
    std::atomic<int32_t> result{0};

    // The media table (client/plon_tvm_media.h), recorded as lines such as
    // "startRecord f 1 1" or "mediaAddProcess 2 [7,8] [5:2,1,9 3:2,0,0]".
    // A call answers its scripted result (setResult by the line's first word),
    // else 0; mediaAddProcess and mediaAddOutput hand out ids 101, 102, ...
    // and 201, 202, ...; startTest models the device tests (-30108 while a
    // test of the type runs, -30009 a speaker test without a file, -30002 an
    // unknown type).
    void setResult(const std::string &call, int32_t result);
    void unsetResult(const std::string &call);
    bool scripted(const std::string &call, int32_t &result);
    // Texts of the statistics getters: "actor <id>", "network <id>", "config".
    void setText(const std::string &key, const std::string &text);
    std::string text(const std::string &key);
    std::atomic<int32_t> nextProcess{101}, nextOutput{201};
    // Processes and outputs handed out and not deleted.
    std::set<std::string> livePipeline();
    void pipelineAdd(const std::string &id);   // "p101", "o201"
    void pipelineRemove(const std::string &id);
    std::mutex testsMu;
    bool testRuns[4] = {false, false, false, false};
    static const plon::TvmMediaApi &mediaTable();

    static TvmDouble *current();
    void record(const std::string &line);
    bool creates();
    bool lookup(const std::string &key, std::string &value);

private:
    std::mutex mu_;
    std::vector<std::string> calls_;
    std::map<std::string, std::string> answers_;
    bool creates_ = true;
    std::map<std::string, int32_t> volumes_, network_, results_;
    std::map<std::string, std::string> texts_;
    std::set<std::string> pipeline_;
    std::string stats_;

public:
    std::atomic<int> hearts_{0};
    // The last client's (rooms on many threads make clients).
    std::atomic<void *> room_{nullptr};
    std::atomic<plon::TvmSendFn> send_{nullptr};
    std::atomic<plon::TvmRtpFn> rtp_{nullptr};
    std::atomic<plon::TvmDtmfFn> dtmf_{nullptr};
    std::map<std::string, int32_t> volumes();
    std::map<std::string, int32_t> network();
    std::string stats();
    std::atomic<int> live_{0};
};

} // namespace wexo::test
