// The ITU-T G.107 E-model (narrow-band): transmission rating R from the
// connection's parameters, and R mapped to an estimated MOS. Header-only so
// the call-quality tool and its tests share it.
#pragma once

#include <cmath>
#include <string>

namespace wexo::tools {

// G.107's parameters with its default values (Table 3 of the
// Recommendation); delays in ms, loss in percent.
struct EModelParams {
    double SLR = 8, RLR = 2, STMR = 15, LSTR = 18;
    double Ds = 3, Dr = 3, TELR = 65, WEPL = 110;
    double T = 0, Tr = 0, Ta = 0;   // echo-path delay, round trip, absolute delay
    double qdu = 1, Ie = 0, Bpl = 1, Ppl = 0, BurstR = 1;
    double Nc = -70, Nfor = -64, Ps = 35, Pr = 35, A = 0;
};

// Equipment impairment Ie and packet-loss robustness Bpl of a codec.
struct CodecImpairment {
    const char* name;
    double Ie;
    double Bpl;
    const char* source;
};

// Values used for the MOS. The narrow-band model rates every codec, so a
// wide-band codec counts as at least as good as G.711; codecs that the
// planning tables do not list take G.711-with-concealment values and say so.
//
// | codec  | Ie | Bpl  | source                                             |
// |--------|----|------|----------------------------------------------------|
// | PCMU   |  0 | 25.1 | G.113 Appendix I, G.711 with G.711 App. I PLC      |
// | PCMA   |  0 | 25.1 | G.113 Appendix I, G.711 with G.711 App. I PLC      |
// | L16    |  0 | 25.1 | assumed: uncompressed, concealed like G.711        |
// | G729   | 11 | 19.0 | G.113 Appendix I, G.729A + VAD                     |
// | AMR    |  5 | 10.0 | G.113 Appendix I, GSM-EFR / AMR 12.2 kbit/s        |
// | G722   |  0 | 25.1 | assumed: wide-band, not in the narrow-band table   |
// | AMR-WB |  0 | 25.1 | assumed: wide-band, not in the narrow-band table   |
// | OPUS   |  0 | 25.1 | assumed: not in the table                          |
inline const CodecImpairment* codecImpairment(const std::string& codec)
{
    static const CodecImpairment kTable[] = {
        {"PCMU", 0, 25.1, "G.113 Appendix I"},
        {"PCMA", 0, 25.1, "G.113 Appendix I"},
        {"L16", 0, 25.1, "assumed"},
        {"G729", 11, 19.0, "G.113 Appendix I"},
        {"AMR", 5, 10.0, "G.113 Appendix I"},
        {"G722", 0, 25.1, "assumed"},
        {"AMR-WB", 0, 25.1, "assumed"},
        {"OPUS", 0, 25.1, "assumed"},
    };
    for (const auto& c : kTable)
        if (codec == c.name)
            return &c;
    return nullptr;
}

// The impairments that make up R, for printing beside it.
struct EModelResult {
    double Ro = 0, Is = 0, Id = 0, IeEff = 0, R = 0;
};

inline EModelResult eModel(const EModelParams& p)
{
    using std::exp;
    using std::log10;
    using std::pow;
    using std::sqrt;
    auto p10 = [](double x) { return pow(10.0, x / 10.0); };
    EModelResult r;
    // Basic signal-to-noise ratio.
    const double OLR = p.SLR + p.RLR;
    const double Nfo = p.Nfor + p.RLR;
    const double Pre = p.Pr + 10 * log10(1 + p10(10 - p.LSTR));
    const double Nor = p.RLR - 121 + Pre + 0.008 * (Pre - 35) * (Pre - 35);
    const double Nos = p.Ps - p.SLR - p.Ds - 100 + 0.004 * pow(p.Ps - OLR - p.Ds - 14, 2);
    const double No = 10 * log10(p10(p.Nc) + p10(Nos) + p10(Nor) + p10(Nfo));
    r.Ro = 15 - 1.5 * (p.SLR + No);
    // Simultaneous impairments: loudness, sidetone, quantising.
    const double Xolr = OLR + 0.2 * (64 + No - p.RLR);
    const double Iolr = 20 * (pow(1 + pow(Xolr / 8, 8), 1.0 / 8) - Xolr / 8);
    const double STMRo = -10 * log10(p10(-p.STMR) + exp(-p.T / 4) * p10(-p.TELR));
    const double Ist = 12 * pow(1 + pow((STMRo - 13) / 6, 8), 1.0 / 8) -
                       28 * pow(1 + pow((STMRo + 1) / 19.4, 35), 1.0 / 35) -
                       13 * pow(1 + pow((STMRo - 3) / 33, 13), 1.0 / 13) + 29;
    const double Q = 37 - 15 * log10(p.qdu);
    const double G = 1.07 + 0.258 * Q + 0.0602 * Q * Q;
    const double Y = (r.Ro - 100) / 15 + 46 / 8.4 - G / 9;
    const double Z = 46 / 30.0 - G / 40;
    const double Iq = 15 * log10(1 + pow(10, Y) + pow(10, Z));
    r.Is = Iolr + Ist + Iq;
    // Delay impairments: talker echo, listener echo, absolute delay.
    double TERV = p.TELR - 40 * log10((1 + p.T / 10) / (1 + p.T / 150)) + 6 * exp(-0.3 * p.T * p.T);
    if (p.STMR < 9)
        TERV += Ist / 2;
    const double Re = 80 + 2.5 * (TERV - 14);
    const double Roe = -1.5 * (No - p.RLR);
    const double Idte =
        ((Roe - Re) / 2 + sqrt((Roe - Re) * (Roe - Re) / 4 + 100) - 1) * (1 - exp(-p.T));
    const double Rle = 10.5 * (p.WEPL + 7) * pow(p.Tr + 1, -0.25);
    const double Idle = (r.Ro - Rle) / 2 + sqrt((r.Ro - Rle) * (r.Ro - Rle) / 4 + 169);
    double Idd = 0;
    if (p.Ta > 100) {
        const double X = log10(p.Ta / 100) / log10(2.0);
        Idd = 25 * (pow(1 + pow(X, 6), 1.0 / 6) - 3 * pow(1 + pow(X / 3, 6), 1.0 / 6) + 2);
    }
    r.Id = Idte + Idle + Idd;
    // Equipment impairment under random or bursty packet loss.
    r.IeEff = p.Ie + (95 - p.Ie) * p.Ppl / (p.Ppl / p.BurstR + p.Bpl);
    r.R = r.Ro - r.Is - r.Id - r.IeEff + p.A;
    return r;
}

// G.107 Annex B: the estimated conversational MOS of a rating R.
inline double mosFromR(double R)
{
    if (R <= 0)
        return 1.0;
    if (R >= 100)
        return 4.5;
    return 1 + 0.035 * R + R * (R - 60) * (100 - R) * 7e-6;
}

}  // namespace wexo::tools
