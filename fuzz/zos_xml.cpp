// The XML decoder on arbitrary bytes, as a tree (then an XPath query) and
// streamed to SAX actions.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "util/xml/xml.h"
#include "zos/zos_cfg.h"
#include "zos/zos_log.h"
#include "zos/zos_mem.h"

namespace {
void quiet(void*, uint32_t, const char*, const char*) {}
void quietPrint(const char*) {}

// Registers itself again only where the reported depth is 1, which bounds how far the handler
// follows nested elements; at other depths it just returns 0.
uint32_t onStart(SAXX_ACT* act, const ST_ZOS_USTR*, XML_ATTR_LST*)
{
    if (SaxX_ActGetChildDeep(act) == 1) {
        SaxX_ActSetElemAction(act, onStart, nullptr);
        SaxX_ActSetIgnChildsEnd(act, 1);
    }
    return 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Zos_LogSetTestHook(quiet, nullptr);
    // Sends the configuration layer's printing to an empty function, apart from the log hook
    // above.
    Zos_CfgSetPrintDisp(quietPrint);
    Zos_MemInit();
    Zos_PMemInit();
    Xml_Init();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > 1 << 20) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    // Points into text without owning it, so text must outlive both parses.
    ST_ZOS_SSTR in{text.data(), static_cast<uint32_t>(text.size())};
    XML_MSG* msg = nullptr;
    if (Xml_MsgLoadDR(&in, 0, &msg) == 0) {
        void* node = nullptr;
        // 13 is the length of the path literal; the two must change together.
        Xpath_EvalX(nullptr, msg, nullptr, "a/b[2]/text()", 13, nullptr, &node);
        Xml_MsgDelete(msg);
    }
    // Runs whether or not the tree load succeeded, so refused documents reach the streaming parser
    // too.
    SaxX_ParseDataX(&in, onStart, nullptr, 0, 0, 0);
    return 0;
}
