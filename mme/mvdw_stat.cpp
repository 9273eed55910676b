// The video statistics texts: the full, sent and received templates (rows of
// 34 characters and CR LF, "N/A" values at column 18) and the writers that
// overwrite one row's value in place.
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "mme/mme_strm.h"
#include "mme/mvdw.h"

namespace {

struct MvdwStatRow {
    const char *pcLabel; // with its leading blanks
    bool bHeader;
};

constexpr MvdwStatRow kMvdwStatRows[MVDW_STAT_ROWS] = {
    {"Sent Statistics:", true}, {"  Packets:", false}, {"  Lost:", false}, {"  Lost Ratio:", false},
    {"  Jitter:", false}, {"  FPS/Key-F/SLI-F:", false}, {"  Resolution:", false}, {"  Bitrate(Total):", false},
    {"    Cdc/Set:", false}, {"    FEC:", false}, {"    NACK:", false}, {"    redNum:", false}, {"    QP:", false},
    {"  Codec:", false}, {"  SpMos:", false}, {"  PSNR:", false}, {"  EncodeTime:", false},
    {"Received Statistics:", true}, {"  Packets:", false}, {"  Lost:", false}, {"  Lost Ratio:", false},
    {"  Jitter:", false}, {"  Framerate:", false}, {"  Resolution:", false}, {"  Bitrate:", false},
    {"  Codec:", false}, {"  PvMos:", false}, {"  DecodeTime:", false},
    {"General Statistics:", true}, {"  Capture Res:", false}, {"  Capture Fr:", false}, {"  Render Fr:", false},
    {"  RTT:", false}, {"  Netw Status:", false}, {"  CPU Load:", false},
    {"Configuration:", true}, {"  Capture:", false}, {"  Local IP:", false}, {"  Local Port:", false},
    {"  Remote IP:", false}, {"  Remote Port:", false}, {"  RTCP Mux:", false}, {"  SRTP:", false},
    {"  Codec:", false}, {"  Payload:", false}, {"  Bitrate:", false}, {"  Framerate:", false},
    {"  Resolution:", false}, {"  Auto Fallback:", false}, {"  FEC:", false}, {"  FIR:", false},
    {"  Key Interval:", false}, {"    Repeat:", false}, {"  NACK:", false}, {"  RTX:", false}, {"  TMMBR:", false},
    {"  RPSI:", false}, {"  Small NALU:", false}, {"  ARS:", false}, {"    BR Min:", false},
    {"    BR Max:", false}, {"    FR Min:", false}, {"    FR Max:", false}, {"  Res. Ctrl:", false},
    {"  Res. Mode:", false}, {"  Fr Ctrl:", false}, {"  CPU Load Ctrl:", false}, {"    Target:", false},
    {"  Bw Efficient:", false}, {"  Error Conceal:", false}, {"  Enhance color:", false},
    {"  Boost bright:", false}, {"  Boost contrast:", false}, {"  RTP Ext:", false}, {"  Render Name:", false},
};
constexpr MvdwStatRow kMvdwSentRows[MVDW_SENT_ROWS] = {
    {"  Packets:", false}, {"  Capture Res:", false}, {"  Capture Fr:", false},
    {"  FPS/IDR:", false}, {"  Resolution:", false}, {"  Bitrate/Setrate:", false},
    {"    QP:", false}, {"  EncodeTime:", false}, {"  Codec:", false},
};
constexpr MvdwStatRow kMvdwRecvRows[MVDW_RECV_ROWS] = {
    {"  Packets:", false}, {"  Bitrate:", false}, {"  FPS/FIR:", false}, {"  Resolution:", false},
    {"  Render FR:", false}, {"  DecodeTime:", false}, {"  Codec:", false}, {"  PvMos:", false},
};

template <size_t N> constexpr std::array<char, N * MVDW_STAT_ROW + 1> mvdwBuildText(const MvdwStatRow (&rows)[N])
{
    std::array<char, N * MVDW_STAT_ROW + 1> t{};
    for (size_t r = 0; r < N; r++) {
        char *row = t.data() + r * MVDW_STAT_ROW;
        for (size_t c = 0; c < 34; c++)
            row[c] = ' ';
        size_t c = 0;
        for (const char *p = rows[r].pcLabel; *p && c < 34; p++)
            row[c++] = *p;
        if (!rows[r].bHeader) {
            row[18] = 'N';
            row[19] = '/';
            row[20] = 'A';
        }
        row[34] = '\r';
        row[35] = '\n';
    }
    return t;
}

constexpr auto kMvdwStatText = mvdwBuildText(kMvdwStatRows);
constexpr auto kMvdwSentText = mvdwBuildText(kMvdwSentRows);
constexpr auto kMvdwRecvText = mvdwBuildText(kMvdwRecvRows);

} // namespace

extern "C" {

const char *const g_pcMvdwStatTemplate = kMvdwStatText.data();
const char *const g_pcMvdwSentTemplate = kMvdwSentText.data();
const char *const g_pcMvdwRecvTemplate = kMvdwRecvText.data();

void Mvdw_StatPutValueStr(char *pcText, unsigned int iRow, const char *pcValue)
{
    if (!pcText || iRow < 1)
        return;
    char *row = pcText + static_cast<size_t>(iRow - 1) * MVDW_STAT_ROW;
    size_t a = static_cast<size_t>(MmeStatValueCol(row));
    size_t room = 34 - a;
    // Columns 18 to 33 as one fixed-size store; the few before it apart.
    static const char kBlanks[17] = "                ";
    std::memcpy(row + 18, kBlanks, 16);
    if (a < 18)
        std::memset(row + a, ' ', 18 - a);
    const char *v = pcValue ? pcValue : "null";
    // Values are short: a bounded walk beats the library calls here.
    size_t n = 0;
    while (n <= room && v[n])
        n++;
    char *dst = n <= 16 && n <= room ? row + 18 : row + a;
    if (n > room)
        n = room;
    for (size_t i = 0; i < n; i++)
        dst[i] = v[i];
}

void Mvdw_StatPutValueInt(char *pcText, unsigned int iRow, int iValue)
{
    // As "%d", without the formatter: the refill writes several a second.
    char v[16];
    *std::to_chars(v, v + sizeof(v) - 1, iValue).ptr = '\0';
    Mvdw_StatPutValueStr(pcText, iRow, v);
}

void Mvdw_StatPutValueBool(char *pcText, unsigned int iRow, int bValue)
{
    Mvdw_StatPutValueStr(pcText, iRow, bValue ? "on" : "off");
}

} // extern "C"
