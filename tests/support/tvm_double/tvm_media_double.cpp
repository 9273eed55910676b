// The media table of the media client's double: every call a recorded line,
// its result scripted by name (tests/support/tvm_double/tvm_double.h).
#include <algorithm>
#include <cstring>
#include <string>

#include "mme/mvd.h"
#include "tests/support/tvm_double/tvm_double.h"

namespace wexo::test {

namespace {

// A null text becomes "(null)", so a recorded line tells a missing argument from an empty one;
// building a std::string straight from null would be undefined.
std::string str(const char *t) { return t ? t : "(null)"; }
std::string num(int64_t v) { return std::to_string(v); }
std::string flag(bool b) { return b ? "1" : "0"; }

// Records the line; the scripted result of its first word, else fallback.
int32_t call(const std::string &line, int32_t fallback = 0)
{
    // With no double installed nothing is recorded and the caller gets its fallback, so the
    // table's entries can still be called.
    TvmDouble *d = TvmDouble::current();
    if (!d)
        return fallback;
    d->record(line);
    int32_t r = fallback;
    // The whole line is looked up before its first word, so a result scripted for
    // "mediaStartProcess 101" wins over one for "mediaStartProcess". A line without a space is its
    // own first word.
    if (!d->scripted(line, r))
        d->scripted(line.substr(0, line.find(' ')), r);
    return r;
}

// As the media client copies a text: cut after 8191 characters, terminated.
int32_t fill(const std::string &line, const std::string &key, char *buffer)
{
    // Terminated before anything else, so the caller reads an empty text when no double is
    // installed. The buffer must not be null.
    buffer[0] = 0;
    if (TvmDouble *d = TvmDouble::current()) {
        const std::string t = d->text(key);
        // A text of 10000 characters is cut to 8191 and the terminator lands at index 8191, so a
        // caller's buffer needs 8192 bytes for the longest case.
        const size_t n = std::min<size_t>(t.size(), 8191);
        std::memcpy(buffer, t.data(), n);
        buffer[n] = 0;
    }
    return call(line);
}

// Two ids 7 and 8 give "[7,8]". A null list gives "[]" whatever n says, so the count in the line
// and the list can differ.
std::string ids(int32_t n, const int32_t *v)
{
    std::string out = "[";
    for (int32_t i = 0; v && i < n; ++i)
        out += (i ? "," : "") + num(v[i]);
    return out + "]";
}

// One entry per module, its type and then its first three parameters: type 5 with 2, 1, 9 gives
// "5:2,1,9". A null array gives "[]", but an entry of the array must not be null.
std::string modules(int32_t n, const media_module_ctx_t *const *m)
{
    std::string out = "[";
    for (int32_t i = 0; m && i < n; ++i)
        out += (i ? " " : "") + num(m[i]->iType) + ":" + num(m[i]->aiParam[0]) + "," + num(m[i]->aiParam[1]) + "," +
               num(m[i]->aiParam[2]);
    return out + "]";
}

// Works out the modelled result first and hands it to call as the fallback, so a scripted result
// replaces what is returned while testRuns keeps what the model decided. Type 3 is accepted but
// not marked as running, so it can be started again and again.
int32_t startTest(int32_t type, const char *file)
{
    TvmDouble *d = TvmDouble::current();
    int32_t r = 0;
    if (type < 1 || type > 3) {
        r = -30002;
    } else if (d && type != 3) {
        // The check and the mark happen under one hold of testsMu, so of two starts of the same
        // type at once just one gets through.
        std::lock_guard<std::mutex> l(d->testsMu);
        // The running test is looked at before the file: a second speaker test without a file
        // answers -30108, not -30009.
        if (d->testRuns[type])
            r = -30108;
        else if (type == 2 && (!file || !*file))
            r = -30009;
        else
            d->testRuns[type] = true;
    }
    return call("startTest " + num(type) + " " + str(file), r);
}

int32_t removed(const std::string &id, int32_t result)
{
    // The entry goes only on result 0, so a scripted failure of a delete leaves the id in
    // livePipeline. The delete itself is already recorded here, since the argument was evaluated
    // before the call.
    if (TvmDouble *d = TvmDouble::current(); d && result == 0)
        d->pipelineRemove(id);
    return result;
}

// The output record shows its type and target.
int32_t addOutput(plon::tvm_t, int32_t n, const int32_t *processIds, const media_outstream_ctx_t *out)
{
    TvmDouble *d = TvmDouble::current();
    // The next id serves as the fallback of the call. Getting it back means the call was not
    // scripted to answer something else, and only then is the id used up: 201 is returned, "o201"
    // becomes live and the counter moves to 202. A scripted error leaves both alone.
    const int32_t next = d ? d->nextOutput.load() : 0;
    const int32_t r = call("mediaAddOutput " + num(n) + " " + ids(n, processIds) + " " + num(out->iType) + " " +
                               std::string(out->acUrl),
                           next);
    if (d && r == next) {
        ++d->nextOutput;
        d->pipelineAdd("o" + num(r));
    }
    return r;
}

// The entries are matched to the table's members by position, so a new one has to go exactly where
// its member stands. They capture nothing and find the double through current() at each call,
// which lets one constant table serve each double in turn.
const plon::TvmMediaApi kMedia = {
    [](plon::tvm_t, const char *url) { return call("startDelivery " + str(url)); },
    [](plon::tvm_t) { return call("stopDelivery"); },
    [](plon::tvm_t, const char *f, bool a, bool v) { return call("startRecord " + str(f) + " " + flag(a) + " " + flag(v)); },
    [](plon::tvm_t) { return call("stopRecord"); },
    [](plon::tvm_t) { return call("startMediaOutput"); },
    [](plon::tvm_t) { return call("stopMediaOutput"); },
    [](plon::tvm_t, bool on, const tagPLON_AUDIO_PLAY_MARK *, uint32_t n) {
        return call("setAudioPlayMark " + flag(on) + " " + num(n));
    },
    [](plon::tvm_t, uint32_t *pos) {
        *pos = 4321;
        return call("getAudioPlayPosition");
    },
    [](const char *f, int32_t a, int32_t b) { return call("openFileAsCamera " + str(f) + " " + num(a) + " " + num(b)); },
    [](const char *f) { return call("closeFile " + str(f)); },
    [](int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5, int32_t a6, int32_t send) {
        return call("setNetworkLimits " + num(a1) + " " + num(a2) + " " + num(a3) + " " + num(a4) + " " + num(a5) +
                    " " + num(a6) + " " + num(send));
    },
    []() { return call("dspGetSpkLevel", 7); },
    []() { return call("dspGetMicLevel", 9); },
    startTest,
    [](plon::tvm_t, const char *a, char *b) { return fill("getStatistics " + str(a), "actor " + str(a), b); },
    [](plon::tvm_t, const char *a, char *b) { return fill("getNetworkStatistics " + str(a), "network " + str(a), b); },
    [](plon::tvm_t, char *b) { return fill("getConfigStatistics", "config", b); },
    [](plon::tvm_t) { return call("kelvraRegister", 3); },
    [](plon::tvm_t, int32_t id) { return call("kelvraDeregister " + num(id)); },
    [](plon::tvm_t, int32_t l, int32_t p, int32_t id, char *buffer, int32_t length) {
        // The quality data is the double's "kelvra" text, cut to the buffer.
        if (buffer && length > 0) {
            // With a length of 4 the text "abcdef" arrives as "abc" and a terminator. A null
            // buffer or a length of 0 or less is left untouched, yet the call is still recorded.
            const std::string t = TvmDouble::current() ? TvmDouble::current()->text("kelvra") : std::string();
            const size_t n = std::min<size_t>(t.size(), static_cast<size_t>(length) - 1);
            std::memcpy(buffer, t.data(), n);
            buffer[n] = 0;
        }
        return call("getKelvraData " + num(l) + " " + num(p) + " " + num(id) + " " + num(length));
    },
    [](plon::tvm_t, void *, plon::TvmKelvraFn, bool a, bool b) { return call("kelvraSetCallback " + flag(a) + " " + flag(b)); },
    [](plon::tvm_t, void *, int32_t n) { return call("kelvraSubscribeEvent " + num(n)); },
    [](plon::tvm_t, void *, int32_t n) { return call("kelvraUnsubscribeEvent " + num(n)); },
    [](plon::tvm_t, int32_t k, const char *url, bool y, bool m, bool a, bool v) {
        // The four flags form one run of digits in the order y, m, a, v: y and a alone give
        // "1010".
        return call("mediaAddStream " + num(k) + " " + str(url) + " " + flag(y) + flag(m) + flag(a) + flag(v));
    },
    [](plon::tvm_t, const char *id, bool self, bool y, bool m, bool a, bool v) {
        // Here self stands apart as its own word, before the run of four flags.
        return call("mediaAddActor " + str(id) + " " + flag(self) + " " + flag(y) + flag(m) + flag(a) + flag(v));
    },
    [](plon::tvm_t, int32_t id, media_instream_ctx_t *) { return call("mediaGetMediaInfo " + num(id)); },
    [](plon::tvm_t, int32_t id, const media_instream_ctx_t *) { return call("mediaSetMediaInfo " + num(id)); },
    [](plon::tvm_t, int32_t id, bool server) { return call("mediaStartStream " + num(id) + " " + flag(server)); },
    [](plon::tvm_t, bool server) { return call("mediaStartAllStream " + flag(server)); },
    [](plon::tvm_t, int32_t n, const int32_t *tracks, int32_t m, const media_module_ctx_t *const *mods) {
        TvmDouble *d = TvmDouble::current();
        // Process ids follow the same scheme as outputs, from their own counter: an unscripted
        // call returns 101, puts "p101" in the pipeline and leaves 102 for the next.
        const int32_t next = d ? d->nextProcess.load() : 0;
        const int32_t r = call("mediaAddProcess " + num(n) + " " + ids(n, tracks) + " " + modules(m, mods), next);
        if (d && r == next) {
            ++d->nextProcess;
            d->pipelineAdd("p" + num(r));
        }
        return r;
    },
    addOutput,
    [](plon::tvm_t, int32_t id) { return call("mediaDeleteStream " + num(id)); },
    [](plon::tvm_t, int32_t id) { return removed("p" + num(id), call("mediaDeleteProcess " + num(id))); },
    [](plon::tvm_t, int32_t id) { return call("mediaStartProcess " + num(id)); },
    [](plon::tvm_t, int32_t p, int32_t t) { return call("mediaProcessRegisterTrack " + num(p) + " " + num(t)); },
    [](plon::tvm_t, int32_t p, int32_t t) { return call("mediaProcessDeRegisterTrack " + num(p) + " " + num(t)); },
    [](plon::tvm_t, int32_t p, int32_t n, const merge_layout_item_t *) {
        // Just the number of layout items is recorded; their contents are not read.
        return call("mediaProcessSetLayout " + num(p) + " " + num(n));
    },
    [](plon::tvm_t, int32_t id) { return removed("o" + num(id), call("mediaDeleteOutput " + num(id))); },
    [](plon::tvm_t) { return call("mediaStop"); },
};

} // namespace

// The table has static lifetime, so the reference stays valid after the double that was installed
// is gone.
const plon::TvmMediaApi &TvmDouble::mediaTable() { return kMedia; }

} // namespace wexo::test
