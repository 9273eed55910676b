/* Document type declarations: recorded, never applied. */
#include <string.h>

#include "util/xml/xml_dec.h"

using namespace wexo::xml;

extern "C" {

uint32_t Xml_DecodeSysLit(XML_DECODER* d, XML_QSTR* q)
{
    if (quoteOpen(d, &q->ucQuote) != 0) {
        return 1;
    }
    d->pstAction->pfnIsSysStr(scan(d));
    if (takeStr(d, &q->stStr) != 0) {
        return fail(d, "SystemLiteral");
    }
    return quoteClose(d, q->ucQuote);
}

uint32_t Xml_DecodePubLit(XML_DECODER* d, XML_QSTR* q)
{
    if (quoteOpen(d, &q->ucQuote) != 0) {
        return 1;
    }
    d->pstAction->pfnIsPubStr(scan(d), q->ucQuote);
    if (takeStr(d, &q->stStr) != 0) {
        return fail(d, "PubidLiteral");
    }
    return quoteClose(d, q->ucQuote);
}

uint32_t Xml_DecodeExternalId(XML_DECODER* d, XML_EXT_ID* e)
{
    if (XML_LIT(d, "SYSTEM") == 0) {
        if (ws(d) != 0 || Xml_DecodeSysLit(d, &e->stSysLit) != 0) {
            return fail(d, "ExternalID SYSTEM");
        }
    } else if (XML_LIT(d, "PUBLIC") == 0) {
        e->bPublic = 1;
        if (ws(d) != 0 || Xml_DecodePubLit(d, &e->stPubLit) != 0 || ws(d) != 0 ||
            Xml_DecodeSysLit(d, &e->stSysLit) != 0) {
            return fail(d, "ExternalID PUBLIC");
        }
    } else {
        return fail(d, "ExternalID");
    }
    e->bPresent = 1;
    return 0;
}

uint32_t Xml_DecodePubId(XML_DECODER* d, XML_EXT_ID* e)
{
    if (XML_LIT(d, "PUBLIC") != 0 || ws(d) != 0 || Xml_DecodePubLit(d, &e->stPubLit) != 0) {
        return fail(d, "PublicID");
    }
    e->bPresent = 1;
    e->bPublic = 1;
    return 0;
}

uint32_t Xml_DecodeQNameLst(XML_DECODER* d, XML_LST* lst)
{
    for (;;) {
        const Saved sv = save(d);
        optWs(d);
        if (chr(d, '|') != 0) {
            restore(d, sv);
            return 0;
        }
        optWs(d);
        XML_QNAME* q = static_cast<XML_QNAME*>(allocItem(d, sizeof(XML_QNAME)));
        if (q == nullptr) {
            fail(d, "Mixed memory");
            return 2;
        }
        if (qname(d, q) != 0) {
            restore(d, sv);
            release(d, q);
            return 0;
        }
        append(lst, q);
    }
}

uint32_t Xml_DecodeMixed(XML_DECODER* d, XML_CONTENT_SPEC* spec)
{
    if (Xml_DecodeQNameLst(d, &spec->stMixed) == 2) {
        return 1;
    }
    optWs(d);
    if (chr(d, ')') != 0) {
        return fail(d, "Mixed )");
    }
    chr(d, '*');
    return 0;
}

uint32_t Xml_DecodeGroup(XML_DECODER* d, XML_GROUP* g, uint8_t* choice);

uint32_t Xml_DecodeCp(XML_DECODER* d, XML_CP* cp)
{
    if (XML_STARTS(d, "(")) {
        XML_GROUP* g = static_cast<XML_GROUP*>(allocPiece(d, sizeof(XML_GROUP)));
        if (g == nullptr) {
            return fail(d, "cp memory");
        }
        uint8_t choice = 0;
        if (enter(d) != 0 || Xml_DecodeGroup(d, g, &choice) != 0) {
            return fail(d, "cp group");
        }
        leave(d);
        cp->ucKind = choice ? XML_CP_CHOICE : XML_CP_SEQ;
        cp->pstGroup = g;
    } else {
        cp->ucKind = XML_CP_NAME;
        if (qname(d, &cp->stName) != 0) {
            return fail(d, "cp name");
        }
    }
    if (d->pstAction->pfnChkChildSymType(scan(d), &cp->ucSuffix) == 0) {
        cp->bSuffix = 1;
    }
    return 0;
}

/* Particles joined by sep until one does not follow. */
uint32_t particles(XML_DECODER* d, XML_GROUP* g, char sep)
{
    for (;;) {
        const Saved sv = save(d);
        optWs(d);
        if (chr(d, sep) != 0) {
            restore(d, sv);
            return 0;
        }
        optWs(d);
        XML_CP* cp = static_cast<XML_CP*>(allocItem(d, sizeof(XML_CP)));
        if (cp == nullptr) {
            fail(d, "cp memory");
            return 2;
        }
        if (Xml_DecodeCp(d, cp) != 0) {
            restore(d, sv);
            release(d, cp);
            return 0;
        }
        append(&g->stMore, cp);
    }
}

uint32_t Xml_DecodeChoice(XML_DECODER* d, XML_GROUP* g)
{
    return particles(d, g, '|') == 2 ? 1 : 0;
}

uint32_t Xml_DecodeSeq(XML_DECODER* d, XML_GROUP* g)
{
    return particles(d, g, ',') == 2 ? 1 : 0;
}

/* "(" S? cp, then "|" particles (a choice); when ")" does not follow, the
 * same group goes on with "," particles as a sequence. */
uint32_t Xml_DecodeGroup(XML_DECODER* d, XML_GROUP* g, uint8_t* choice)
{
    if (chr(d, '(') != 0) {
        return fail(d, "group (");
    }
    optWs(d);
    if (Xml_DecodeCp(d, &g->stFirst) != 0 || Xml_DecodeChoice(d, g) != 0) {
        return fail(d, "group");
    }
    Saved sv = save(d);
    optWs(d);
    if (chr(d, ')') == 0) {
        *choice = 1;
        return 0;
    }
    restore(d, sv);
    if (Xml_DecodeSeq(d, g) != 0) {
        return fail(d, "seq");
    }
    optWs(d);
    if (chr(d, ')') != 0) {
        return fail(d, "group )");
    }
    *choice = 0;
    return 0;
}

uint32_t Xml_DecodeContentSpec(XML_DECODER* d, XML_CONTENT_SPEC* spec)
{
    if (d->pstAction->pfnChkContentSpecType(scan(d), &spec->ucType) != 0) {
        return fail(d, "contentspec");
    }
    switch (spec->ucType) {
    case XML_CSPEC_EMPTY:
    case XML_CSPEC_ANY:
        return 0;
    case XML_CSPEC_MIXED:
        return Xml_DecodeMixed(d, spec);
    default:
        if (Xml_DecodeGroup(d, &spec->stGroup, &spec->bChoice) != 0) {
            return fail(d, "children");
        }
        if (d->pstAction->pfnChkChildSymType(scan(d), &spec->ucSuffix) == 0) {
            spec->bSuffix = 1;
        }
        return 0;
    }
}

uint32_t Xml_DecodeElemDecl(XML_DECODER* d, XML_ELEM_DECL* e)
{
    if (ws(d) != 0 || qname(d, &e->stName) != 0 || ws(d) != 0 || Xml_DecodeContentSpec(d, &e->stSpec) != 0) {
        return fail(d, "elementdecl");
    }
    optWs(d);
    return chr(d, '>') != 0 ? fail(d, "elementdecl >") : 0;
}

/* Names (or name tokens) between "(" and ")", separated by "|". */
uint32_t nameGroup(XML_DECODER* d, XML_ATT_DEF* def, bool tokens)
{
    if (chr(d, '(') != 0) {
        return fail(d, "( expected");
    }
    optWs(d);
    const auto one = [&](ST_ZOS_USTR* out) -> uint32_t {
        if (tokens) {
            return (d->pstAction->pfnIsNameChrStr(scan(d)) && takeStr(d, out) == 0) ? 0 : fail(d, "Nmtoken");
        }
        return name(d, out);
    };
    if (one(&def->stFirst) != 0) {
        return 1;
    }
    for (;;) {
        const Saved sv = save(d);
        optWs(d);
        if (chr(d, '|') != 0) {
            restore(d, sv);
            break;
        }
        optWs(d);
        ST_ZOS_USTR* s = static_cast<ST_ZOS_USTR*>(allocItem(d, sizeof(ST_ZOS_USTR)));
        if (s == nullptr) {
            return fail(d, "name memory");
        }
        if (one(s) != 0) {
            return 1;
        }
        append(&def->stMore, s);
    }
    optWs(d);
    return chr(d, ')') != 0 ? fail(d, ") expected") : 0;
}

uint32_t Xml_DecodeNameLst(XML_DECODER* d, XML_ATT_DEF* def)
{
    return nameGroup(d, def, false);
}

uint32_t Xml_DecodeNmtknLst(XML_DECODER* d, XML_ATT_DEF* def)
{
    return nameGroup(d, def, true);
}

uint32_t Xml_DecodeNotationType(XML_DECODER* d, XML_ATT_DEF* def)
{
    return (ws(d) != 0 || Xml_DecodeNameLst(d, def) != 0) ? fail(d, "NotationType") : 0;
}

uint32_t Xml_DecodeEnum(XML_DECODER* d, XML_ATT_DEF* def)
{
    return Xml_DecodeNmtknLst(d, def);
}

uint32_t Xml_DecodeAttType(XML_DECODER* d, XML_ATT_DEF* def)
{
    if (d->pstAction->pfnChkAttTypeType(scan(d), &def->ucType) != 0) {
        return fail(d, "AttType");
    }
    if (def->ucType == 8) {
        return Xml_DecodeNotationType(d, def);
    }
    if (def->ucType == 9) {
        return Xml_DecodeEnum(d, def);
    }
    return 0;
}

uint32_t Xml_DecodeFixed(XML_DECODER* d, XML_ATT_DEF* def)
{
    if (XML_LIT(d, "#FIXED") == 0) {
        def->bFixed = 1;
        if (ws(d) != 0) {
            return fail(d, "#FIXED S");
        }
    }
    return attValue(d, &def->ucQuote, &def->stValues, nullptr, nullptr);
}

uint32_t Xml_DecodeAttDef(XML_DECODER* d, XML_ATT_DEF* def)
{
    if (ws(d) != 0 || qname(d, &def->stName) != 0 || ws(d) != 0 || Xml_DecodeAttType(d, def) != 0 ||
        ws(d) != 0 || d->pstAction->pfnChkDftDeclType(scan(d), &def->ucDftKind) != 0) {
        return fail(d, "AttDef");
    }
    if (def->ucDftKind == 2 && Xml_DecodeFixed(d, def) != 0) {
        return fail(d, "DefaultDecl");
    }
    return 0;
}

uint32_t Xml_DecodeAttDefLst(XML_DECODER* d, XML_ATTLIST_DECL* a)
{
    for (;;) {
        const Saved sv = save(d);
        XML_ATT_DEF* def = static_cast<XML_ATT_DEF*>(allocItem(d, sizeof(XML_ATT_DEF)));
        if (def == nullptr) {
            fail(d, "AttDef memory");
            return 2;
        }
        if (Xml_DecodeAttDef(d, def) != 0) {
            restore(d, sv);
            release(d, def);
            return 0;
        }
        append(&a->stDefs, def);
    }
}

uint32_t Xml_DecodeAttDecl(XML_DECODER* d, XML_ATTLIST_DECL* a)
{
    if (ws(d) != 0 || qname(d, &a->stName) != 0) {
        return fail(d, "AttlistDecl");
    }
    const Saved sv = save(d);
    optWs(d);
    if (chr(d, '>') == 0) {
        return 0;
    }
    restore(d, sv);
    if (Xml_DecodeAttDefLst(d, a) == 2) {
        return 1;
    }
    optWs(d);
    return chr(d, '>') != 0 ? fail(d, "AttlistDecl >") : 0;
}

uint32_t Xml_DecodeEvItem(XML_DECODER* d, XML_EV_ITEM* it, uint8_t quote)
{
    if (chr(d, '&') == 0) {
        it->ucKind = XML_EV_REF;
        return reference(d, &it->u.stRef);
    }
    if (chr(d, '%') == 0) {
        it->ucKind = XML_EV_PEREF;
        if (name(d, &it->u.stPeName) != 0 || chr(d, ';') != 0) {
            return fail(d, "PEReference");
        }
        return 0;
    }
    it->ucKind = XML_EV_TEXT;
    if (!d->pstAction->pfnIsEvStr(scan(d), quote) || takeStr(d, &it->u.stText) != 0) {
        return 1;
    }
    return 0;
}

uint32_t Xml_DecodeEvItemLst(XML_DECODER* d, XML_ENT_DECL* e)
{
    for (;;) {
        const Saved sv = save(d);
        XML_EV_ITEM* it = static_cast<XML_EV_ITEM*>(allocItem(d, sizeof(XML_EV_ITEM)));
        if (it == nullptr) {
            fail(d, "EntityValue memory");
            return 2;
        }
        if (Xml_DecodeEvItem(d, it, e->ucQuote) != 0) {
            restore(d, sv);
            release(d, it);
            return 0;
        }
        append(&e->stValues, it);
    }
}

uint32_t Xml_DecodeEntVal(XML_DECODER* d, XML_ENT_DECL* e)
{
    if (quoteOpen(d, &e->ucQuote) != 0 || Xml_DecodeEvItemLst(d, e) != 0 || quoteClose(d, e->ucQuote) != 0) {
        return fail(d, "EntityValue");
    }
    e->bValue = 1;
    return 0;
}

uint32_t Xml_DecodeNDataDelc(XML_DECODER* d, XML_ENT_DECL* e)
{
    if (ws(d) != 0 || XML_LIT(d, "NDATA") != 0 || ws(d) != 0 || name(d, &e->stNotation) != 0) {
        return fail(d, "NDataDecl");
    }
    e->bNData = 1;
    return 0;
}

uint32_t Xml_DecodeEntDef(XML_DECODER* d, XML_ENT_DECL* e)
{
    if (XML_STARTS(d, "\"") || XML_STARTS(d, "'")) {
        return Xml_DecodeEntVal(d, e);
    }
    if (Xml_DecodeExternalId(d, &e->stExtId) != 0) {
        return fail(d, "EntityDef");
    }
    if (e->bGeneral) {
        const Saved sv = save(d);
        if (Xml_DecodeNDataDelc(d, e) != 0) {
            restore(d, sv);
            e->bNData = 0;
        }
    }
    return 0;
}

uint32_t Xml_DecodePeDecl(XML_DECODER* d, XML_ENT_DECL* e)
{
    e->bGeneral = 0;
    if (chr(d, '%') != 0 || ws(d) != 0 || name(d, &e->stName) != 0 || ws(d) != 0 || Xml_DecodeEntDef(d, e) != 0) {
        return fail(d, "PEDecl");
    }
    return 0;
}

uint32_t Xml_DecodeGeDecl(XML_DECODER* d, XML_ENT_DECL* e)
{
    e->bGeneral = 1;
    if (name(d, &e->stName) != 0 || ws(d) != 0 || Xml_DecodeEntDef(d, e) != 0) {
        return fail(d, "GEDecl");
    }
    return 0;
}

uint32_t Xml_DecodeEntDecl(XML_DECODER* d, XML_ENT_DECL* e)
{
    if (ws(d) != 0) {
        return fail(d, "EntityDecl");
    }
    const uint32_t r = XML_STARTS(d, "%") ? Xml_DecodePeDecl(d, e) : Xml_DecodeGeDecl(d, e);
    if (r != 0) {
        return 1;
    }
    optWs(d);
    return chr(d, '>') != 0 ? fail(d, "EntityDecl >") : 0;
}

uint32_t Xml_DecodeNotationDecl(XML_DECODER* d, XML_NOTATION_DECL* n)
{
    if (ws(d) != 0 || name(d, &n->stName) != 0 || ws(d) != 0) {
        return fail(d, "NotationDecl");
    }
    const Saved sv = save(d);
    if (Xml_DecodeExternalId(d, &n->stId) == 0) {
        n->bExternal = 1;
    } else {
        restore(d, sv);
        memset(&n->stId, 0, sizeof(n->stId));
        if (Xml_DecodePubId(d, &n->stId) != 0) {
            return fail(d, "NotationDecl id");
        }
    }
    optWs(d);
    return chr(d, '>') != 0 ? fail(d, "NotationDecl >") : 0;
}

uint32_t Xml_DecodeMarkupDecl(XML_DECODER* d, XML_MARKUP_DECL* m)
{
    if (d->pstAction->pfnChkMarkDeclType(scan(d), &m->ucType) != 0) {
        return fail(d, "markupdecl");
    }
    switch (m->ucType) {
    case XML_MDECL_ELEM:
        return Xml_DecodeElemDecl(d, &m->u.stElem);
    case XML_MDECL_ATTLIST:
        return Xml_DecodeAttDecl(d, &m->u.stAttList);
    case XML_MDECL_ENTITY:
        return Xml_DecodeEntDecl(d, &m->u.stEnt);
    case XML_MDECL_NOTATION:
        return Xml_DecodeNotationDecl(d, &m->u.stNotation);
    case XML_MDECL_PI:
        return pi(d, &m->u.stPi);
    default:
        return comment(d, &m->u.stComment);
    }
}

uint32_t Xml_DecodeDeclSep(XML_DECODER* d, XML_SUBSET_ITEM* it)
{
    if (chr(d, '%') != 0 || name(d, &it->u.stSep.stName) != 0 || chr(d, ';') != 0) {
        return fail(d, "DeclSep");
    }
    it->u.stSep.bPeRef = 1;
    return 0;
}

uint32_t Xml_DecodeIntSubsetLst(XML_DECODER* d, XML_LST* lst)
{
    for (;;) {
        optWs(d);
        XML_SUBSET_ITEM* it = static_cast<XML_SUBSET_ITEM*>(allocItem(d, sizeof(XML_SUBSET_ITEM)));
        if (it == nullptr) {
            fail(d, "intSubset memory");
            return 2;
        }
        const Saved sv = save(d);
        if (Xml_DecodeMarkupDecl(d, &it->u.stDecl) == 0) {
            it->bMarkup = 1;
        } else {
            restore(d, sv);
            memset(it, 0, sizeof(*it));
            if (Xml_DecodeDeclSep(d, it) != 0) {
                restore(d, sv);
                release(d, it);
                return 0;
            }
        }
        if (d->pstScratch != nullptr) {
            release(d, it);
        } else {
            append(lst, it);
        }
    }
}

uint32_t Xml_DecodeDoctypeDecl(XML_DECODER* d, XML_DOCTYPE* t)
{
    if (!XML_STARTS(d, "<!DOCTYPE")) {
        t->bPresent = 0;
        return 0;
    }
    XML_LIT(d, "<!DOCTYPE");
    t->bPresent = 1;
    if (ws(d) != 0 || qname(d, &t->stName) != 0) {
        return fail(d, "doctypedecl");
    }
    const Saved sv = save(d);
    if (ws(d) != 0 || Xml_DecodeExternalId(d, &t->stExtId) != 0) {
        restore(d, sv);
        memset(&t->stExtId, 0, sizeof(t->stExtId));
    }
    optWs(d);
    if (chr(d, '[') == 0) {
        if (Xml_DecodeIntSubsetLst(d, &t->stSubset) == 2 || chr(d, ']') != 0) {
            return fail(d, "intSubset ]");
        }
        optWs(d);
    }
    return chr(d, '>') != 0 ? fail(d, "doctypedecl >") : 0;
}

} // extern "C"
