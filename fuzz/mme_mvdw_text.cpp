// The video stream layer's text inputs: the address check and the encoding
// name lookup on arbitrary texts, and the statistics writers on every row of
// the three templates, whose layout must survive any value.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "mme/mvdw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string v(reinterpret_cast<const char *>(data), size);
    const char *text = v.c_str(); // stops at the first zero byte, as a C caller's text would
    (void)Mvdw_CheckIpString(text);
    uint32_t code = 0xFFFFFFFFu;
    if (Mvdw_GetEncodingByName(text, &code) == 0 && code > 9)
        abort();
    const struct {
        const char *tmpl;
        unsigned rows;
    } texts[] = {{g_pcMvdwStatTemplate, MVDW_STAT_ROWS},
                 {g_pcMvdwSentTemplate, MVDW_SENT_ROWS},
                 {g_pcMvdwRecvTemplate, MVDW_RECV_ROWS}};
    for (const auto &t : texts) {
        std::string buf(t.tmpl);
        unsigned row = size ? 1 + data[0] % t.rows : 1;
        Mvdw_StatPutValueStr(buf.data(), row, text);
        Mvdw_StatPutValueInt(buf.data(), row, static_cast<int>(size * 2654435761u));
        Mvdw_StatPutValueStr(buf.data(), t.rows, text);
        if (buf.size() != t.rows * MVDW_STAT_ROW)
            abort();
        for (unsigned r = 0; r < t.rows; r++)
            if (buf[r * MVDW_STAT_ROW + 34] != '\r' || buf[r * MVDW_STAT_ROW + 35] != '\n' ||
                memcmp(buf.data() + r * MVDW_STAT_ROW, t.tmpl + r * MVDW_STAT_ROW, 2) != 0)
                abort();
    }
    return 0;
}
