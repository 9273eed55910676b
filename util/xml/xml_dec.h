/* Helpers shared by the decoder's productions (document and document type
 * declaration). Internal to the XML decoder. */
#ifndef WEXO_UTIL_XML_DEC_H
#define WEXO_UTIL_XML_DEC_H

#include "util/xml/xml.h"

namespace wexo::xml {

/* Cbuf pieces are 4-byte aligned; records holding pointers want 8. The
 * distance back to the piece sits in the 4 bytes before the record. */
void* cbufAllocAligned(struct tagZOS_CBUF* cbuf, uint32_t size);
void cbufFreeAligned(struct tagZOS_CBUF* cbuf, void* p);

inline XML_SCAN* scan(XML_DECODER* d)
{
    return &d->stScan;
}

/* Records a failure and answers 1. */
uint32_t fail(XML_DECODER* d, const char* desc);

/* Zeroed list item (link and record) from the message or scratch memory;
 * returns the record, null when memory is exhausted. */
void* allocItem(XML_DECODER* d, uint32_t recordSize);
/* Zeroed piece that is no list item (a nested group). */
void* allocPiece(XML_DECODER* d, uint32_t size);
void append(XML_LST* lst, void* record);
/* Scratch mode: the item goes back to the scratch memory. */
void release(XML_DECODER* d, void* record);
void releaseList(XML_DECODER* d, XML_LST* lst);

/* Takes the scanned run into a string (copied in copy mode). */
uint32_t takeStr(XML_DECODER* d, ST_ZOS_USTR* out);
/* Drops the scanned run after consuming it. */
void consumeScanned(XML_DECODER* d);

bool startsWith(XML_DECODER* d, const char* lit, uint32_t len);
#define XML_STARTS(d, lit) ::wexo::xml::startsWith((d), (lit), sizeof(lit) - 1)
uint32_t lit(XML_DECODER* d, const char* text, uint32_t len);
#define XML_LIT(d, text) ::wexo::xml::lit((d), (text), sizeof(text) - 1)
uint32_t chr(XML_DECODER* d, char c);
/* One or more white-space characters (S); optional ones (S?). */
uint32_t ws(XML_DECODER* d);
void optWs(XML_DECODER* d);

struct Saved {
    XML_SCAN scan;
};
Saved save(XML_DECODER* d);
void restore(XML_DECODER* d, const Saved& s);

uint32_t enter(XML_DECODER* d);
void leave(XML_DECODER* d);

uint32_t qname(XML_DECODER* d, XML_QNAME* q);
uint32_t name(XML_DECODER* d, ST_ZOS_USTR* out);
uint32_t quoteOpen(XML_DECODER* d, uint8_t* q);
uint32_t quoteClose(XML_DECODER* d, uint8_t q);
uint32_t reference(XML_DECODER* d, XML_REF* ref);
uint32_t attValue(XML_DECODER* d, uint8_t* quote, XML_LST* items, uint8_t** raw, uint32_t* rawLen);
uint32_t comment(XML_DECODER* d, XML_TEXT* t);
uint32_t pi(XML_DECODER* d, XML_PI* p);

} // namespace wexo::xml

extern "C" uint32_t Xml_DecodeDoctypeDecl(XML_DECODER* pstDecoder, XML_DOCTYPE* pstDoctype);

#endif
