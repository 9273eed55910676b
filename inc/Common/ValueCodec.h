// Value codecs of RPC arguments and results: the binary encoding (first byte 0) and the JSON
// encoding (first byte 2) behind one reader and one writer interface.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Common/Common.h"

// Declares two encodings of RPC values behind one reader base and one writer base; callers hold a
// Handle to the base and create() picks the class. Binary values carry no names, so they must be
// read back in the order written. JSON values are found by name and index, with textStart and
// textEnd moving a current node down and up a tree. The binary writer fills a window at its
// stream's tail, while the JSON writer collects JsonNode objects and makes text of them on saving.
// json_object is only forward-declared, so this header can use nothing but pointers to it.
struct json_object;

namespace Common {

// The values equal the first byte that marks each encoding, so renumbering one would change which
// stored or received data is recognised.
enum StreamType : int {
    StreamData = 0,
    StreamJson = 2,
};

// The forward declarations are enough for the typedefs below: naming Handle<IputStream> does not
// instantiate it, so the class may still be incomplete.
class IputStream;
class OputStream;
typedef Handle<IputStream> IputStreamPtr;
typedef Handle<OputStream> OputStreamPtr;

// Reader. The plain read members belong to the binary encoding, the text members to JSON;
// each encoding refuses the other half with "not support".
class IputStream : virtual public Shared {
public:
    // Opens an encoded stream by its first byte.
    static Handle<IputStream> create(const Stream& data);

    virtual StreamType type() = 0;
    virtual Stream save() = 0;
    virtual int remain() = 0;

    // The argument's type selects the overload and must match exactly, because a non-const
    // reference does not convert: an unsigned or long variable fails to compile here.
    virtual bool read(bool& value) = 0;
    virtual bool read(unsigned char& value) = 0;
    virtual bool read(short& value) = 0;
    virtual bool read(int& value) = 0;
    virtual bool read(long long& value) = 0;
    virtual bool read(float& value) = 0;
    virtual bool read(double& value) = 0;
    virtual bool read(String& value) = 0;
    virtual bool read(Stream& value) = 0;

    virtual void textList(std::set<String>& names) = 0;
    // The index picks one of several values under the same name and counts from 0, so the default
    // reads a name that holds a single value.
    virtual bool textStart(const String& name, int index = 0) = 0;
    virtual void textEnd() = 0;
    // Supplies the bound for the index arguments: with a count of 3, the indexes run from 0 to 2.
    virtual int textCount(const String& name) = 0;
    virtual bool textRead(const String& name, bool& value, int index = 0) = 0;
    virtual bool textRead(const String& name, unsigned char& value, int index = 0) = 0;
    virtual bool textRead(const String& name, short& value, int index = 0) = 0;
    virtual bool textRead(const String& name, int& value, int index = 0) = 0;
    virtual bool textRead(const String& name, long long& value, int index = 0) = 0;
    virtual bool textRead(const String& name, float& value, int index = 0) = 0;
    virtual bool textRead(const String& name, double& value, int index = 0) = 0;
    virtual bool textRead(const String& name, String& value, int index = 0) = 0;
    virtual bool textRead(const String& name, Stream& value, int index = 0) = 0;
    // Has its own name because textRead already has an overload for Stream&; the parameters alone
    // could not tell the two forms apart. textWriteData is its counterpart in the writer.
    virtual bool textReadData(const String& name, Stream& value, int index = 0) = 0;

    virtual ~IputStream() {}
};

// Writer, with the same split between the positional and the named members.
class OputStream : virtual public Shared {
public:
    static Handle<OputStream> create(StreamType type);
    // A binary writer that goes on behind the bytes of an existing binary stream.
    static Handle<OputStream> create(const Stream& data);

    virtual StreamType type() = 0;
    virtual Stream save() = 0;
    virtual String saveText() = 0;

    // Overload resolution decides what is written. A char promotes to int, so 'A' goes out as an
    // int and not as one byte; an unsigned or long argument is ambiguous and needs a cast to the
    // intended type.
    virtual void write(bool value) = 0;
    virtual void write(unsigned char value) = 0;
    virtual void write(short value) = 0;
    virtual void write(int value) = 0;
    virtual void write(long long value) = 0;
    virtual void write(float value) = 0;
    virtual void write(double value) = 0;
    virtual void write(const String& value) = 0;
    virtual void write(const Stream& value) = 0;
    // Catches string literals. Without it a literal would go to write(bool), since pointer to bool
    // is a standard conversion and is preferred over constructing a String. It is not pure, so
    // both writers inherit the one definition.
    virtual void write(const char* value);

    virtual void textArray(const String& name) = 0;
    virtual void textStart(const String& name) = 0;
    virtual void textEnd() = 0;
    virtual void textWrite(const String& name, bool value) = 0;
    virtual void textWrite(const String& name, unsigned char value) = 0;
    virtual void textWrite(const String& name, short value) = 0;
    virtual void textWrite(const String& name, int value) = 0;
    virtual void textWrite(const String& name, long long value) = 0;
    virtual void textWrite(const String& name, float value) = 0;
    virtual void textWrite(const String& name, double value) = 0;
    virtual void textWrite(const String& name, const String& value) = 0;
    virtual void textWrite(const String& name, const Stream& value) = 0;
    virtual void textWriteData(const String& name, const Stream& value) = 0;
    virtual void textWrite(const String& name, const char* value);

    virtual ~OputStream() {}
};

// ------------------------------------------------------------------ binary encoding

class IputStreamData : public IputStream {
public:
    explicit IputStreamData(const Stream& data);

    StreamType type() override { return StreamData; }
    Stream save() override;
    int remain() override;

    bool read(bool& value) override;
    bool read(unsigned char& value) override;
    bool read(short& value) override;
    bool read(int& value) override;
    bool read(long long& value) override;
    bool read(float& value) override;
    bool read(double& value) override;
    bool read(String& value) override;
    bool read(Stream& value) override;

    void textList(std::set<String>& names) override;
    // The overrides repeat no default for index. Defaults come from the static type, so a call
    // through IputStreamPtr may omit the index while one on an IputStreamData object must pass it.
    bool textStart(const String& name, int index) override;
    void textEnd() override;
    int textCount(const String& name) override;
    bool textRead(const String& name, bool& value, int index) override;
    bool textRead(const String& name, unsigned char& value, int index) override;
    bool textRead(const String& name, short& value, int index) override;
    bool textRead(const String& name, int& value, int index) override;
    bool textRead(const String& name, long long& value, int index) override;
    bool textRead(const String& name, float& value, int index) override;
    bool textRead(const String& name, double& value, int index) override;
    bool textRead(const String& name, String& value, int index) override;
    bool textRead(const String& name, Stream& value, int index) override;
    bool textReadData(const String& name, Stream& value, int index) override;

private:
    template <class T> bool readValue(T& value);
    // The reader's only field: there is no separate offset, so how far reading has got must show
    // in _data itself.
    Stream _data;
};

class OputStreamData : public OputStream {
public:
    OputStreamData();
    explicit OputStreamData(const Stream& data);

    StreamType type() override { return StreamData; }
    Stream save() override
    {
        // Must come before the copy, or the Stream returned would still include reserved bytes
        // that no value has filled.
        flush();
        return _data;
    }
    String saveText() override;

    using OputStream::write;
    // The using-declaration above keeps write(const char*) visible; these overloads would
    // otherwise hide it for calls on this class. The one before textArray does the same for
    // textWrite.
    void write(bool value) override;
    void write(unsigned char value) override;
    void write(short value) override;
    void write(int value) override;
    void write(long long value) override;
    void write(float value) override;
    void write(double value) override;
    void write(const String& value) override;
    void write(const Stream& value) override;

    using OputStream::textWrite;
    void textArray(const String& name) override;
    void textStart(const String& name) override;
    void textEnd() override;
    void textWrite(const String& name, bool value) override;
    void textWrite(const String& name, unsigned char value) override;
    void textWrite(const String& name, short value) override;
    void textWrite(const String& name, int value) override;
    void textWrite(const String& name, long long value) override;
    void textWrite(const String& name, float value) override;
    void textWrite(const String& name, double value) override;
    void textWrite(const String& name, const String& value) override;
    void textWrite(const String& name, const Stream& value) override;
    void textWriteData(const String& name, const Stream& value) override;

private:
    // Small values go into a window reserved at the stream's tail; the part not
    // written is given back before the stream is saved or written otherwise.
    unsigned char* room(int n);
    // Has to run before any other use of _data, because the window's unused part counts as stream
    // content until it is given back.
    void flush();
    template <class V> void putValue(V v);

    Stream _data;
    // The unused part of the window is _end - _cur bytes. Both start null, so the difference is 0
    // and there is nothing to give back before the first window.
    unsigned char* _cur = nullptr;
    unsigned char* _end = nullptr;
};

// ------------------------------------------------------------------ JSON encoding

// One node of the tree a JSON writer builds: a leaf with its JSON text, or members by name.
class JsonNode : virtual public Shared {
public:
    explicit JsonNode(const Handle<JsonNode>& parent);

    void addArray(const String& name);
    bool isArray(const String& name) const;
    void addSub(const String& name, const Handle<JsonNode>& child);
    void saveBody(String& out) const;
    void saveArray(String& out, const std::vector<Handle<JsonNode>>& nodes) const;
    // Breaks the parent links so the tree can be released.
    void clear();

    // A counted link upwards, while the parent's _members holds a counted link downwards. The two
    // keep each other alive, so dropping the outside handles frees nothing until clear() has run.
    Handle<JsonNode> _parent;
    String _value;
    // Kept apart from _members because a vector with one node cannot tell a single value from an
    // array of one element.
    std::set<String> _arrays;
    // The map iterates in String order, not in the order names were added; nodes under one name
    // keep their order in the vector.
    std::map<String, std::vector<Handle<JsonNode>>> _members;

private:
    void print(std::string& out, bool first) const;
    void printArray(std::string& out, const std::vector<Handle<JsonNode>>& nodes) const;
};

class OputStreamJson : public OputStream {
public:
    OputStreamJson();
    // Letting the two handles go would not release the tree, because of the parent links, so the
    // default destructor would not do.
    ~OputStreamJson() override;

    StreamType type() override { return StreamJson; }
    Stream save() override;
    String saveText() override;

    using OputStream::write;
    void write(bool value) override;
    void write(unsigned char value) override;
    void write(short value) override;
    void write(int value) override;
    void write(long long value) override;
    void write(float value) override;
    void write(double value) override;
    void write(const String& value) override;
    void write(const Stream& value) override;

    using OputStream::textWrite;
    void textArray(const String& name) override;
    void textStart(const String& name) override;
    void textEnd() override;
    void textWrite(const String& name, bool value) override;
    void textWrite(const String& name, unsigned char value) override;
    void textWrite(const String& name, short value) override;
    void textWrite(const String& name, int value) override;
    void textWrite(const String& name, long long value) override;
    void textWrite(const String& name, float value) override;
    void textWrite(const String& name, double value) override;
    void textWrite(const String& name, const String& value) override;
    void textWrite(const String& name, const Stream& value) override;
    void textWriteData(const String& name, const Stream& value) override;

    // The text quoted JSON needs between its double quotes (every byte of the string kept).
    static String jsonString(const String& text);

private:
    // A leaf holds finished JSON text, and jsonString yields only what stands between the quotes.
    // A number can go in as 5, but the string hi needs its outer quotes added.
    void addLeaf(const String& name, const String& text);
    Handle<JsonNode> _root;
    // The node that receives the next member. The way back up from it is its _parent link, so the
    // tree must not be cleared while writing goes on.
    Handle<JsonNode> _cur;
};

class IputStreamJson : public IputStream {
public:
    explicit IputStreamJson(const Stream& data);
    ~IputStreamJson() override;

    StreamType type() override { return StreamJson; }
    // The class keeps the parsed tree and not the Stream it was opened from, so there are no input
    // bytes here to hand back.
    Stream save() override;
    int remain() override;

    bool read(bool& value) override;
    bool read(unsigned char& value) override;
    bool read(short& value) override;
    bool read(int& value) override;
    bool read(long long& value) override;
    bool read(float& value) override;
    bool read(double& value) override;
    bool read(String& value) override;
    bool read(Stream& value) override;

    void textList(std::set<String>& names) override;
    bool textStart(const String& name, int index) override;
    void textEnd() override;
    int textCount(const String& name) override;
    bool textRead(const String& name, bool& value, int index) override;
    bool textRead(const String& name, unsigned char& value, int index) override;
    bool textRead(const String& name, short& value, int index) override;
    bool textRead(const String& name, int& value, int index) override;
    bool textRead(const String& name, long long& value, int index) override;
    bool textRead(const String& name, float& value, int index) override;
    bool textRead(const String& name, double& value, int index) override;
    bool textRead(const String& name, String& value, int index) override;
    bool textRead(const String& name, Stream& value, int index) override;
    bool textReadData(const String& name, Stream& value, int index) override;

private:
    // Both helpers are const: they find a node without moving _cur, so a failed search leaves the
    // reader's position as it was.
    json_object* lookup(const String& name) const;
    json_object* element(const String& name, int index) const;
    json_object* _root;
    // A plain pointer that holds no reference of its own. The json-c getters lend children without
    // raising their count, so _cur is valid only as long as the tree under _root.
    json_object* _cur;
    // json-c nodes offer no link to their parent, so the way back for textEnd has to be remembered
    // here, where the writer can use _parent.
    std::vector<json_object*> _stack;
};

} // namespace Common
