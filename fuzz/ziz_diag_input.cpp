// The diagnostics module's outside input: a "Diagnosis" push's parameters (first byte 0: pairs of
// NUL-separated texts), a peer's transport-test packet (first byte 1: the words at any length, run
// through the update, the probe-length rule and a probe of the resulting length) and the media
// session's statistics text (first byte 2).
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "Common/Common.h"
#include "fuzz/support/ziz_fuzz.h"
#include "ziz/ziz_diag.h"
#include "ziz/ziz_diag_impl.h"
#include "ziz/ziz_env.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    wexo::fuzz::zizQuietSetUp();
    if (!Ziz_EnvLocateNew())
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 14)
        return 0;
    const std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    switch (data[0] % 3) {
    case 0: {
        auto *m = new Common::StrStrMap;
        std::vector<std::string> texts;
        size_t at = 0;
        while (at <= rest.size()) {
            size_t end = rest.find('\0', at);
            if (end == std::string::npos)
                end = rest.size();
            texts.push_back(rest.substr(at, end - at));
            at = end + 1;
        }
        // An upload request would pack and post the log folder: the other methods are what is parsed here.
        for (size_t i = 0; i + 1 < texts.size(); i += 2)
            (*m)[Common::String(texts[i].c_str())] =
                Common::String(texts[i + 1] == "UploadLogs" ? "Upload" : texts[i + 1].c_str());
        Ziz_DiagProcMsg(m); // takes the map over
        break;
    }
    case 1: {
        ST_ZIZ_DIAG_TEST_STS s{};
        uint32_t words[8] = {0};
        memcpy(words, rest.data(), rest.size() < sizeof words ? rest.size() : sizeof words);
        const uint32_t now = words[2] ^ 0x5A5A5A5Au;
        Ziz_DiagTptTestUpdate(&s, now, words);
        s.iSendKbps = words[5];
        s.iMeasuredKbps = words[6] & 1;
        s.iProbeLen = words[7];
        s.iBytesSent = words[4];
        const uint32_t len = Ziz_DiagTptProbeLen(&s);
        if (len != 0 && (len <= ZIZ_DIAG_PROBE_MIN || len > ZIZ_DIAG_PROBE_MAX))
            abort();
        if (len) {
            std::vector<uint8_t> probe(len);
            Ziz_DiagTptFillProbe(&s, now, probe.data(), len);
        }
        Ziz_DiagTptAdapt(&s, now + words[3]);
        break;
    }
    default: {
        ST_ZIZ_DIAG_TEST_STS s{};
        Ziz_DiagTptParseSts(&s, rest.c_str());
        break;
    }
    }
    return 0;
}
