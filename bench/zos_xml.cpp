// The XML decoder (tree and SAX) against libxml2 (tree and SAX2) on a provisioning-sized file.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <string>

#include "util/xml/xml.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace {

void quiet(void*, uint32_t, const char*, const char*) {}

// Built once and then shared, so the parsers read identical bytes. Each GENERAL block has 8
// elements (itself, Server, Port, Display, EXTENSION and three P), which makes 400 * 8 + 1 = 3201
// with the root. Attributes, an entity, a comment and a two-byte UTF-8 character are there to
// exercise more than plain tags.
const std::string& provisioning()
{
    static const std::string text = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\" standalone=\"yes\" ?>\r\n<TERMINAL>\r\n";
        for (int i = 0; i < 400; ++i) {
            const std::string n = std::to_string(i);
            s += "  <GENERAL id=\"" + n + "\" enabled=\"true\">\r\n"
                 "    <Server>sip" + n + ".example.com</Server>\r\n"
                 "    <Port proto=\"tls\">5061</Port>\r\n"
                 "    <Display>Caf\xC3\xA9 &amp; Bar " + n + "</Display>\r\n"
                 "    <!-- account " + n + " -->\r\n"
                 "    <EXTENSION><P k=\"a\">1</P><P k=\"b\">2</P><P k=\"c\">3</P></EXTENSION>\r\n"
                 "  </GENERAL>\r\n";
        }
        s += "</TERMINAL>\r\n";
        return s;
    }();
    return text;
}

void setUp()
{
    // The initialiser of a function-level static runs once, so every benchmark may call setUp and
    // the libraries are still started a single time. The log hook is set first and stays for the
    // rest of the process.
    static bool done = [] {
        Zos_LogSetTestHook(quiet, nullptr);
        Zos_MemInit();
        Zos_PMemInit();
        Xml_Init();
        return true;
    }();
    (void)done;
}

void BM_XmlTree(benchmark::State& st)
{
    setUp();
    std::string s = provisioning();
    ST_ZOS_SSTR in{s.data(), uint32_t(s.size())};
    for (auto _ : st) {
        // The tree is deleted inside the timed loop, so the figure covers building and freeing, as
        // in BM_Libxml2Tree.
        XML_MSG* msg = nullptr;
        Xml_MsgLoadDR(&in, 0, &msg);
        benchmark::DoNotOptimize(msg);
        Xml_MsgDelete(msg);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_XmlTree)->Unit(benchmark::kMicrosecond);

// Counts every element: the start action stays in force for the children.
uint32_t onStart(SAXX_ACT* act, const ST_ZOS_USTR*, XML_ATTR_LST*)
{
    // pUser leads back to the counter whose address BM_XmlSax hands to the parser.
    ++*static_cast<int64_t*>(act->stRootStep.pUser);
    return 0;
}

void BM_XmlSax(benchmark::State& st)
{
    setUp();
    std::string s = provisioning();
    ST_ZOS_SSTR in{s.data(), uint32_t(s.size())};
    int64_t elements = 0;
    for (auto _ : st) {
        // Reset each pass, so the reported counter is for one document and can be compared between
        // the two SAX benchmarks.
        elements = 0;
        benchmark::DoNotOptimize(SaxX_ParseDataX(&in, onStart, &elements, 0, 0, 0));
    }
    st.counters["elements"] = double(elements);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_XmlSax)->Unit(benchmark::kMicrosecond);

void libxml2Start(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                  const xmlChar**)
{
    ++*static_cast<int64_t*>(ctx);
}

// libxml2's SAX2 interface with a start-element callback doing the same counting.
void BM_Libxml2Sax(benchmark::State& st)
{
    const std::string& s = provisioning();
    xmlSAXHandler h{};
    // Without this mark libxml2 would not use startElementNs. The callbacks left null by h{} are
    // skipped, so text and comments are parsed but reported to nobody.
    h.initialized = XML_SAX2_MAGIC;
    h.startElementNs = libxml2Start;
    int64_t elements = 0;
    for (auto _ : st) {
        elements = 0;
        benchmark::DoNotOptimize(xmlSAXUserParseMemory(&h, &elements, s.data(), int(s.size())));
    }
    st.counters["elements"] = double(elements);
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_Libxml2Sax)->Unit(benchmark::kMicrosecond);

void BM_Libxml2Tree(benchmark::State& st)
{
    const std::string& s = provisioning();
    for (auto _ : st) {
        // "p.xml" only names the document, no file of that name is opened; XML_PARSE_NONET forbids
        // network access.
        xmlDocPtr doc = xmlReadMemory(s.data(), int(s.size()), "p.xml", nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    st.SetBytesProcessed(int64_t(st.iterations()) * int64_t(s.size()));
}
BENCHMARK(BM_Libxml2Tree)->Unit(benchmark::kMicrosecond);

} // namespace
