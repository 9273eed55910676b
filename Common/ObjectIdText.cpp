/*
 * Converts object ids between their text form and an ObjectId. A cursor walks the text:
 * getObjectIdWord cuts one word at a time and reports the separator that ended it, and
 * decodeObjectId uses that separator to choose what comes next. Bracketed stretches are passed
 * over whole, so separators inside them do not split a word. The encoders write the same form
 * back.
 */
#include "Common/EndpointText.h"
#include "Common/CharClass.h"

namespace Common {

namespace {

char closerOf(char c)
{
    switch (c) {
    case '<': return '>';
    case '[': return ']';
    case '{': return '}';
    default: return 0;
    }
}

} // namespace

// Expects the cursor just past an opening bracket and leaves it past the matching closer, or at
// the end of the text if there is none. Nested brackets recurse with their own closer, so in
// <a[>]b> the first > does not end the outer pair.
void getBracketWord(const char*& cursor, char closer)
{
    while (*cursor) {
        char c = *cursor++;
        if (c == closer)
            return;
        if (c == '\\') {
            // The escaped character is skipped unread, so an escaped closer does not close; the
            // check keeps the cursor from passing the terminator.
            if (*cursor)
                ++cursor;
        } else if (char inner = closerOf(c)) {
            getBracketWord(cursor, inner);
        }
    }
}

String getObjectIdWord(const char*& cursor, char& separator)
{
    while (isBlank(*cursor))
        ++cursor;
    const char* start = cursor;
    separator = 0;
    while (*cursor) {
        char c = *cursor;
        if (c == '/' || c == ':' || c == '@') {
            separator = c;
            break;
        }
        ++cursor;
        if (char closer = closerOf(c))
            getBracketWord(cursor, closer);
    }
    const char* end = cursor;
    while (end > start && isBlank(end[-1]))
        --end;
    // The cursor steps over a separator but stays on the terminator, so a further call at the end
    // yields an empty word with separator 0.
    if (separator)
        ++cursor;
    return String(start, int(end - start));
}

// For cat/name@ad$cl the loop stores cat as a category, takes name because @ ended it, then splits
// ad$cl at the dollar. On false, oid may already be partly filled.
bool decodeObjectId(const String& text, ObjectId& oid)
{
    oid.categories.clear();
    oid.adapterId.clear();
    oid.cloudId.clear();
    oid.endpoints.clear();

    const char* p = text.c_str();
    char sep = 0;
    for (;;) {
        String word = getObjectIdWord(p, sep);
        if (word.empty())
            return false;
        if (sep != '/') {
            oid.name = word;
            break;
        }
        oid.categories.push_back(word);
    }
    if (sep == 0)
        return true;
    if (sep == '@') {
        oid.adapterId = getObjectIdWord(p, sep);
        // Nothing may follow the adapter part, so another separator here rejects the text.
        if (sep != 0)
            return false;
        int dollar = oid.adapterId.find('$', 0);
        if (dollar >= 0) {
            oid.cloudId = oid.adapterId.substr(dollar + 1, -1);
            oid.adapterId = oid.adapterId.substr(0, dollar);
        }
        return true;
    }
    return decodeEndpointVec(String(p), oid.endpoints);
}

String encodeServerId(const ServerId& sid)
{
    String out;
    for (const String& cat : sid.categories) {
        out += cat;
        out += "/";
    }
    out += sid.name;
    return out;
}

String encodeObjectId(const ObjectId& oid, const String& mapKey)
{
    String out = encodeServerId(oid);
    // One suffix is written at most, with the adapter id before endpoints and endpoints before a
    // lone cloud id.
    if (!oid.adapterId.empty()) {
        out += "@";
        out += oid.adapterId;
        if (!oid.cloudId.empty()) {
            out += "$";
            out += oid.cloudId;
        }
    } else if (!oid.endpoints.empty()) {
        out += ":";
        out += encodeEndpointVec(oid.endpoints, mapKey);
    } else if (!oid.cloudId.empty()) {
        // The empty adapter part before the dollar lets decodeObjectId read this back as a cloud
        // id alone.
        out += "@$";
        out += oid.cloudId;
    }
    return out;
}

} // namespace Common
