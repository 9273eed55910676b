/* SAX actions: element callbacks with per-element scoping over the streaming
 * decoder; a step installed for an element governs its descendants. */
#include <string.h>

#include "util/xml/xml.h"
#include "util/xml/xml_dec.h"
#include "zos/zos_cbuf.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"

namespace {

SAXX_STEP* inEffect(SAXX_ACT* a)
{
    if (a->stSteps.pstLast != nullptr) {
        return static_cast<SAXX_STEP*>(XML_LST_LAST(&a->stSteps)->pData);
    }
    return &a->stRootStep;
}

ST_ZOS_USTR localName(const XML_ELEM* e)
{
    return ST_ZOS_USTR{reinterpret_cast<char*>(e->stName.pucLocal), e->stName.iLocalLen};
}

void removeStep(SAXX_ACT* a, SAXX_STEP* s)
{
    XML_LST_NODE* n = reinterpret_cast<XML_LST_NODE*>(s) - 1;
    Zos_DlistRemove(&a->stSteps, n);
    wexo::xml::cbufFreeAligned(a->pstStepMem, n);
}

} // namespace

extern "C" {

uint32_t SaxX_ActGetCurStep(SAXX_ACT* pstAct, SAXX_STEP** ppstStep)
{
    if (ppstStep != nullptr) {
        *ppstStep = nullptr;
    }
    if (pstAct == nullptr || ppstStep == nullptr) {
        return 1;
    }
    if (pstAct->pstCur == pstAct->pstRoot) {
        *ppstStep = &pstAct->stRootStep;
        return 0;
    }
    SAXX_STEP* cur = inEffect(pstAct);
    if (cur->pstElem == pstAct->pstCur) {
        *ppstStep = cur;
        return 0;
    }
    if (pstAct->pstStepMem == nullptr) {
        pstAct->pstStepMem = Zos_CbufCreate(1024);
    }
    XML_LST_NODE* n = pstAct->pstStepMem != nullptr
                          ? static_cast<XML_LST_NODE*>(wexo::xml::cbufAllocAligned(
                                pstAct->pstStepMem, sizeof(XML_LST_NODE) + sizeof(SAXX_STEP)))
                          : nullptr;
    if (n == nullptr) {
        cur->bIgnChildEnds = 0;
        cur->bIgnChildData = 0;
        return 1;
    }
    SAXX_STEP* s = reinterpret_cast<SAXX_STEP*>(n + 1);
    n->pData = s;
    s->pstElem = pstAct->pstCur;
    s->qwWord1 = cur->qwWord1;
    s->iWord3 = cur->iWord3;
    wexo::xml::append(&pstAct->stSteps, s);
    *ppstStep = s;
    return 0;
}

uint32_t SaxX_ActSetElemAction(SAXX_ACT* pstAct, PFN_SAXXSTART pfnStart, PFN_SAXXEND pfnEnd)
{
    SAXX_STEP* s = nullptr;
    if (SaxX_ActGetCurStep(pstAct, &s) != 0) {
        return 1;
    }
    s->pfnStart = pfnStart;
    s->pfnEnd = pfnEnd;
    return 0;
}

uint32_t SaxX_ActSetIgnChildsEnd(SAXX_ACT* pstAct, uint32_t bIgn)
{
    SAXX_STEP* s = nullptr;
    if (SaxX_ActGetCurStep(pstAct, &s) != 0) {
        return 1;
    }
    s->bIgnChildEnds = bIgn ? 1 : 0;
    return 0;
}

uint32_t SaxX_ActSetIgnChildsData(SAXX_ACT* pstAct, uint32_t bIgn)
{
    SAXX_STEP* s = nullptr;
    if (SaxX_ActGetCurStep(pstAct, &s) != 0) {
        return 1;
    }
    s->bIgnChildData = bIgn ? 1 : 0;
    return 0;
}

uint32_t SaxX_ActSetDataAction(SAXX_ACT* pstAct, PFN_SAXXDATA pfnData)
{
    SAXX_STEP* s = nullptr;
    if (SaxX_ActGetCurStep(pstAct, &s) != 0) {
        return 1;
    }
    s->pfnData = pfnData;
    return 0;
}

uint32_t SaxX_ActSetStop(SAXX_ACT* pstAct, uint32_t iResult)
{
    if (pstAct == nullptr) {
        return 1;
    }
    pstAct->bStop = 1;
    pstAct->iStopResult = iResult;
    return 0;
}

uint32_t SaxX_ActGetChildDeep(SAXX_ACT* pstAct)
{
    if (pstAct == nullptr || pstAct->pstCur == nullptr) {
        return 0;
    }
    uint32_t n = 0;
    for (XML_ELEM* e = pstAct->pstCur->pstParent; e != nullptr; e = e->pstParent) {
        n++;
    }
    return n;
}

uint32_t SaxX_ActNtfyElemStart(SAXX_ACT* pstAct, XML_ELEM* pstElem)
{
    if (pstAct == nullptr || pstElem == nullptr) {
        return 0;
    }
    if (pstAct->pstRoot == nullptr) {
        pstAct->pstRoot = pstElem;
    }
    if (pstAct->pstCur != nullptr) {
        pstElem->pstParent = pstAct->pstCur;
    }
    pstAct->pstCur = pstElem;
    if (pstAct->bStop) {
        return 0;
    }
    SAXX_STEP* s = inEffect(pstAct);
    if (s->pfnStart != nullptr) {
        if (s->pstElem == nullptr) {
            s->pstElem = pstElem;
        }
        const ST_ZOS_USTR name = localName(pstElem);
        s->pfnStart(pstAct, &name, &pstElem->stAttrs);
    }
    return 0;
}

uint32_t SaxX_ActNtfyElemEnd(SAXX_ACT* pstAct, XML_ELEM* pstElem)
{
    if (pstAct == nullptr || pstElem == nullptr) {
        return 0;
    }
    SAXX_STEP* s = inEffect(pstAct);
    if (!pstAct->bStop && s->pfnEnd != nullptr && (pstElem == s->pstElem || !s->bIgnChildEnds)) {
        const ST_ZOS_USTR name = localName(pstElem);
        s->pfnEnd(pstAct, &name);
    }
    if (s != &pstAct->stRootStep && s->pstElem == pstElem) {
        removeStep(pstAct, s);
    }
    pstAct->pstCur = pstElem->pstParent;
    return 0;
}

uint32_t SaxX_ActNtfyElemData(SAXX_ACT* pstAct, XML_ELEM* pstElem, const ST_ZOS_USTR* pstText)
{
    if (pstAct == nullptr || pstElem == nullptr || pstAct->bStop) {
        return 0;
    }
    SAXX_STEP* s = inEffect(pstAct);
    if (s->pfnData != nullptr && (pstElem == s->pstElem || !s->bIgnChildData)) {
        const ST_ZOS_USTR name = localName(pstElem);
        s->pfnData(pstAct, &name, pstText);
    }
    return 0;
}

uint32_t SaxX_ParseDataX(const ST_ZOS_SSTR* pstInput, PFN_SAXXSTART pfnStart, void* pUser, uint64_t qwWord1,
                         uint32_t iWord2, uint32_t iWord3)
{
    if (pstInput == nullptr || pstInput->pcData == nullptr || pstInput->iLen == 0 || pfnStart == nullptr) {
        return 1;
    }
    SAXX_ACT act;
    memset(&act, 0, sizeof(act));
    Zos_DlistCreate(&act.stSteps, ZOS_LIST_UNLIMITED);
    act.stRootStep.pfnStart = pfnStart;
    act.stRootStep.pUser = pUser;
    act.stRootStep.qwWord1 = qwWord1;
    act.stRootStep.iWord2 = iWord2;
    act.stRootStep.iWord3 = iWord3;
    XML_SAX sax{nullptr, &act};
    const uint32_t r = Xml_MsgLoadSax(pstInput, 1, 1, &sax);
    const uint32_t ret = r != 0 ? 1 : (act.bStop ? act.iStopResult : 0);
    if (act.pstStepMem != nullptr) {
        Zos_CbufDelete(act.pstStepMem);
    }
    memset(&act, 0, sizeof(act));
    return ret;
}

uint32_t SaxX_ParseUnreadableFile(const char* pcPath, const char* pcKey, PFN_SAXXSTART pfnStart, void* pUser,
                                  uint32_t iWord2)
{
    if (pcPath == nullptr || pfnStart == nullptr) {
        return 1;
    }
    uint8_t* data = nullptr;
    uint32_t size = 0;
    if (Zfile_UnreadableFileLoad(pcPath, pcKey, &data, &size) != 0 || data == nullptr) {
        return 1;
    }
    ST_ZOS_SSTR in{reinterpret_cast<char*>(data), size};
    const uint32_t r = SaxX_ParseDataX(&in, pfnStart, pUser, 0, iWord2, 0);
    Zos_Free(data);
    return r;
}

} // extern "C"
