// Text forms of endpoints ("tcp -h 10.0.0.1 -p 8000;"), their address maps, object ids
// ("Account/entry@AccountServer", "c:tcp -h a -p 80;") and server ids ("cat/name").
#pragma once

#include <map>
#include <vector>

#include "Common/Common.h"

namespace Common {

// Security level of an endpoint or connection, 0 to 3; the connection layer gives the meaning.
enum SecurityType : int {};

typedef std::map<String, String> EndpointOptions;

// ------------------------------------------------------------------ endpoints

// The next word: skips blanks, stops at a blank, ";" or the end. Empty at the end or at ";"
// (a ";" is left in place, so the words of one endpoint never run into the next).
String getEndpointWord(const char*& cursor);
bool decodeEndpoint(const String& text, Endpoint& ep);
// Every ";"-separated piece that decodes; true when there is at least one.
bool decodeEndpointVec(const String& text, std::vector<Endpoint>& eps);
// mapKey "__origianal__" writes the endpoint as configured; any other key the host and port
// published to the client whose address is mapKey (or the text after its first "#").
String encodeEndpoint(const Endpoint& ep, const String& mapKey);
String encodeEndpointVec(const std::vector<Endpoint>& eps, const String& mapKey);
// Appends the non-empty ","-separated pieces of hosts to out.
bool decodeEndpointHosts(const String& hosts, std::vector<String>& out);
// Address maps (-m, -mx, -m:PREFIX) or port maps (-pm, -pmx, -pm:PREFIX) of a configuration text.
bool decodeEndpointMaps(const String& text, EndpointOptions& maps);
bool decodePortMaps(const String& text, EndpointOptions& maps);
String endpointMapHost(const String& host, const EndpointOptions& options, const String& mapKey);
int endpointMapPort(int port, const EndpointOptions& options, const String& mapKey);
// TARGET of the entry SOURCE:TARGET whose SOURCE is port in "a:b,c:d", or -1.
int __getMapPort(const String& portMap, int port);
bool getEndpointSecurity(const Endpoint& ep, SecurityType& level, bool secure);
// The router family: "arc", "sarc", "varc", "svarc".
bool isArcFamily(const String& protocol);
String findValue(const EndpointOptions& options, const String& key);

// ------------------------------------------------------------------ object ids

// The next word up to "/", ":" or "@" (separator gets it, or 0 at the end); brackets
// <...>, [...] and {...} never separate.
String getObjectIdWord(const char*& cursor, char& separator);
// Moves the cursor past the closer, skipping nested brackets and backslash escapes.
void getBracketWord(const char*& cursor, char closer);
bool decodeObjectId(const String& text, ObjectId& oid);
String encodeObjectId(const ObjectId& oid, const String& mapKey);
String encodeServerId(const ServerId& sid);

} // namespace Common
