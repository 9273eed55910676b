// The provisioning file of the store and "ZIZ" (64 extensions filled) written and loaded,
// against libxml2 doing the same work: xmlTextWriter writing the same tree into memory and
// saved through the same safe save; xmlReadMemory of the same file read from disk plus one
// XPath look-up per field of the tables (as many as the store's loader makes), each value
// copied out. Both legs in a folder on /dev/shm when it exists. Paired legs in alternating
// blocks on one CPU (the ratio in one run); target: at most 1.5 times libxml2 for each.
#include "bench/paired_legs.h"

#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlwriter.h>
#include <libxml/xpath.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "util/xml/xml.h"
#include "ziz/msp/msp.h"
#include "ziz/ziz.h"
#include "ziz/ziz_prof_db.h"
#include "zos/zos_cfg.h"
#include "zos/zos_file.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"
#include "zos/zos_sys.h"

namespace {

constexpr int kBlock = 20;
constexpr int kRounds = 61;

void quiet(void *, uint32_t, const char *, const char *) {}

struct Section {
    std::string comp;
    bool user;
    const ST_MSP_FIELD *tbl;
    const void *data;
};

std::string g_dir;

bool setUp()
{
    static bool ok = [] {
        Zos_LogSetTestHook(quiet, nullptr);
        Zos_CfgSetLogFileEnable(0);
        Zos_CfgSetLogDisp([](const char *) {});
        Zos_CfgSetPrintDisp([](const char *) {});
        Ziz_CliCfgSetLogLevel(0);
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/wexo-bench-msp-XXXXXX";
        if (!mkdtemp(tmpl.data()) || Zos_SysInit() != 0 || Xml_Init() != 0 || Ziz_ProfDbAttach() != 0)
            return false;
        g_dir = tmpl;
        atexit([] { std::filesystem::remove_all(g_dir); });
        Msp_Born(0);
        ST_ZIZ_PROF_DB *z = Ziz_ProfDbLocate();
        for (int i = 0; i < ZIZ_PROF_EXT_NUM; ++i) {
            Msp_FieldSetStr(&z->astExt[i].pcName, ("ExtensionKey" + std::to_string(i)).c_str());
            Msp_FieldSetStr(&z->astExt[i].pcValue, ("value & text " + std::to_string(i)).c_str());
        }
        Msp_FieldSetStr(&z->pcHttpProxy, "http://proxy.wexo.invalid:3128");
        Msp_SetAcvUrl("https://acv.wexo.invalid/upload");
        return true;
    }();
    return ok;
}

std::vector<Section> sections()
{
    return {{"MSP", true, m_astMspUserCfgTbl, Msp_EnvLocateProv()},
            {"MSP", false, m_astMspSysCfgTbl, Msp_EnvLocateProv()},
            {"ZIZ", true, m_astZizProfDbUsrTbl, Ziz_ProfDbLocate()},
            {"ZIZ", false, m_astZizProfDbSysTbl, Ziz_ProfDbLocate()}};
}

std::vector<std::string> splitPath(const std::string &p)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (true) {
        size_t end = p.find('/', at);
        out.push_back(p.substr(at, end - at));
        if (end == std::string::npos)
            return out;
        at = end + 1;
    }
}

std::string bare(const std::string &c) { return c.substr(0, c.find('[')); }

// The same tree through xmlTextWriter: elements shared while consecutive paths share them.
bool writeTheirs(xmlTextWriterPtr w, const ST_MSP_FIELD *tbl, const void *data)
{
    std::vector<std::string> open;
    for (const ST_MSP_FIELD *f = tbl; f->pcElemPath; ++f) {
        std::vector<std::string> path = splitPath(f->pcElemPath);
        size_t keep = 0;
        while (keep < open.size() && keep < path.size() && open[keep] == path[keep])
            ++keep;
        while (open.size() > keep) {
            xmlTextWriterEndElement(w);
            open.pop_back();
        }
        for (size_t d = keep; d < path.size(); ++d) {
            xmlTextWriterStartElement(w, BAD_CAST bare(path[d]).c_str());
            open.push_back(path[d]);
        }
        PFN_MSPWRITECONV conv = Msp_KindWriteConv(f->iKind);
        const char *text = conv(static_cast<const char *>(data) + f->iOffset);
        const std::string vp = f->pcValuePath;
        if (vp == "/text()") {
            xmlTextWriterWriteString(w, BAD_CAST text);
            xmlTextWriterEndElement(w);
            open.pop_back();
        } else {
            xmlTextWriterWriteElement(w, BAD_CAST vp.substr(0, vp.find('/')).c_str(), BAD_CAST text);
        }
    }
    while (!open.empty()) {
        xmlTextWriterEndElement(w);
        open.pop_back();
    }
    return true;
}

bool flushTheirs(const std::string &path)
{
    xmlBufferPtr buf = xmlBufferCreate();
    xmlTextWriterPtr w = xmlNewTextWriterMemory(buf, 0);
    xmlTextWriterSetIndent(w, 1);
    xmlTextWriterStartDocument(w, "1.0", "utf-8", "yes");
    xmlTextWriterStartElement(w, BAD_CAST "PROVISION");
    std::string comp;
    for (const Section &s : sections()) {
        if (s.user) {
            if (!comp.empty())
                xmlTextWriterEndElement(w);
            xmlTextWriterStartElement(w, BAD_CAST s.comp.c_str());
            comp = s.comp;
        }
        xmlTextWriterStartElement(w, BAD_CAST(s.user ? "UserConfig" : "SysConfig"));
        writeTheirs(w, s.tbl, s.data);
        xmlTextWriterEndElement(w);
    }
    xmlTextWriterEndDocument(w);
    xmlFreeTextWriter(w);
    ST_ZFILE_SS *ss = nullptr;
    bool ok = Zfile_OpenS(path.c_str(), &ss) == 0;
    uint32_t n = uint32_t(xmlBufferLength(buf));
    ok = ok && Zfile_WriteS(ss, xmlBufferContent(buf), &n) == 0;
    ok = Zfile_CloseS(ss) == 0 && ok;
    xmlBufferFree(buf);
    return ok;
}

// One XPath per table entry, as the store's loader looks each field up.
std::vector<std::string> xpaths()
{
    std::vector<std::string> out;
    for (const Section &s : sections())
        for (const ST_MSP_FIELD *f = s.tbl; f->pcElemPath; ++f) {
            std::string vp = f->pcValuePath;
            out.push_back("/PROVISION/" + s.comp + (s.user ? "/UserConfig/" : "/SysConfig/") + f->pcElemPath +
                          (vp[0] == '/' ? vp : "/" + vp));
        }
    return out;
}

bool loadTheirs(const std::string &path, const std::vector<std::string> &paths, size_t &sink)
{
    char *data = nullptr;
    size_t size = 0;
    if (Zfile_Load(path.c_str(), &data, &size) != 0)
        return false;
    xmlDocPtr doc = xmlReadMemory(data, int(size), "provision-v1.xml", nullptr, XML_PARSE_NONET);
    Zos_Free(data);
    if (!doc)
        return false;
    xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
    for (const std::string &p : paths) {
        xmlXPathObjectPtr r = xmlXPathEvalExpression(BAD_CAST p.c_str(), ctx);
        if (r && r->nodesetval && r->nodesetval->nodeNr > 0) {
            xmlChar *v = xmlNodeGetContent(r->nodesetval->nodeTab[0]);
            std::string copy(reinterpret_cast<const char *>(v));
            sink += copy.size();
            xmlFree(v);
        }
        xmlXPathFreeObject(r);
    }
    xmlXPathFreeContext(ctx);
    xmlFreeDoc(doc);
    return true;
}

void BM_MspXmlFlushPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    if (!setUp()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::string ours = g_dir + "/ours.xml", theirs = g_dir + "/theirs.xml";
    auto a = [&] {
        for (int i = 0; i < kBlock; ++i)
            if (Msp_XmlFlush(ours.c_str()) != 0)
                return false;
        return true;
    };
    auto b = [&] {
        for (int i = 0; i < kBlock; ++i)
            if (!flushTheirs(theirs))
                return false;
        return true;
    };
    wexo::bench::runPairedLegs(state, 4, kRounds, wexo::bench::steadySeconds, a, b, "write failed", "msp_us",
                               "libxml2_us", 1e6 / kBlock);
}
BENCHMARK(BM_MspXmlFlushPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_MspXmlLoadPaired(benchmark::State &state)
{
    wexo::bench::PinnedToOneCpu pin;
    if (!setUp()) {
        state.SkipWithError("set-up failed");
        return;
    }
    const std::string path = g_dir + "/load.xml";
    if (Msp_XmlFlush(path.c_str()) != 0) {
        state.SkipWithError("write failed");
        return;
    }
    const std::vector<std::string> paths = xpaths();
    size_t sink = 0;
    auto a = [&] {
        for (int i = 0; i < kBlock; ++i)
            if (Msp_XmlLoad(path.c_str()) != 0)
                return false;
        return true;
    };
    auto b = [&] {
        for (int i = 0; i < kBlock; ++i)
            if (!loadTheirs(path, paths, sink))
                return false;
        return true;
    };
    wexo::bench::runPairedLegs(state, 4, kRounds, wexo::bench::steadySeconds, a, b, "load failed", "msp_us",
                               "libxml2_us", 1e6 / kBlock);
    benchmark::DoNotOptimize(sink);
    state.counters["lookups"] = double(paths.size());
}
BENCHMARK(BM_MspXmlLoadPaired)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
