// Errors of remote calls: error-code families, result kinds, the error stack (root cause first)
// with its text renderings and wire form, the call error with its errors block, the exception
// that carries it and the factories the call machinery builds errors with.
// Thread rules: Error, CallError and the stack have no locks; a call error is built on one thread
// and then copied (copies share the stack, which is not appended to afterwards). setError is
// serialised on __errorsLock.
#pragma once

#include <map>
#include <vector>

#include "Common/Common.h"
#include "Common/ValueCodec.h"

namespace Common {

// Joins number and suffix into one string, so NotSupportCode is "400B01". The family argument is
// not used in the expansion: the enclosing namespace is what keeps equal names such as
// InvalidOidCode apart.
#define COMMON_ERROR_CODE(family, name, number, suffix) \
    inline const String name##Code = String(number) + suffix;

namespace BasicError {
// Within suffix B01 the families share one number range without overlap: 400 to 408, 490 and 491
// here, 410 to 419 for AgentError, 420 to 427 for ServerError and 430 to 436 for ProxyError. A new
// B01 code needs a number free in all four.
COMMON_ERROR_CODE(BasicError, NotSupport, 400, "B01")
COMMON_ERROR_CODE(BasicError, InnerError, 401, "B01")
COMMON_ERROR_CODE(BasicError, ObjectError, 402, "B01")
COMMON_ERROR_CODE(BasicError, CategoryError, 403, "B01")
COMMON_ERROR_CODE(BasicError, InvalidOid, 404, "B01")
COMMON_ERROR_CODE(BasicError, DomainBlocked, 405, "B01")
COMMON_ERROR_CODE(BasicError, ServerNotReady, 406, "B01")
COMMON_ERROR_CODE(BasicError, ParamsError, 407, "B01")
COMMON_ERROR_CODE(BasicError, VersionError, 408, "B01")
COMMON_ERROR_CODE(BasicError, InvalidEndpoint, 490, "B01")
COMMON_ERROR_CODE(BasicError, InvalidAppName, 491, "B01")
} // namespace BasicError

namespace AgentError {
// The Code ending keeps these strings apart from the factory functions of the same namespace:
// CanceledCode is a text, Canceled builds an error.
COMMON_ERROR_CODE(AgentError, AgentError, 410, "B01")
COMMON_ERROR_CODE(AgentError, Canceled, 411, "B01")
COMMON_ERROR_CODE(AgentError, ConnectionClosed, 412, "B01")
COMMON_ERROR_CODE(AgentError, NoConnection, 413, "B01")
COMMON_ERROR_CODE(AgentError, NoEndpoints, 414, "B01")
COMMON_ERROR_CODE(AgentError, DataTooBig, 415, "B01")
COMMON_ERROR_CODE(AgentError, Shutdown, 416, "B01")
COMMON_ERROR_CODE(AgentError, ProcessVer, 417, "B01")
COMMON_ERROR_CODE(AgentError, RequestTimeout, 418, "B01")
COMMON_ERROR_CODE(AgentError, VersionsError, 419, "B01")
} // namespace AgentError

namespace ServerError {
// InvalidOid is 423 here but 404 in BasicError, both with B01, so the two can be told apart by the
// code although the names match.
COMMON_ERROR_CODE(ServerError, ServerError, 420, "B01")
COMMON_ERROR_CODE(ServerError, CmdNotFound, 421, "B01")
COMMON_ERROR_CODE(ServerError, ExecuteError, 422, "B01")
COMMON_ERROR_CODE(ServerError, InvalidOid, 423, "B01")
COMMON_ERROR_CODE(ServerError, ObjectNotFound, 424, "B01")
COMMON_ERROR_CODE(ServerError, AdapterNotActivated, 425, "B01")
COMMON_ERROR_CODE(ServerError, ReplicaRefused, 426, "B01")
COMMON_ERROR_CODE(ServerError, InvalidAdapter, 427, "B01")
} // namespace ServerError

namespace ProxyError {
// ExecuteError is 436 in this family and 422 in ServerError.
COMMON_ERROR_CODE(ProxyError, ProxyError, 430, "B01")
COMMON_ERROR_CODE(ProxyError, Terminated, 431, "B01")
COMMON_ERROR_CODE(ProxyError, Timeout, 432, "B01")
COMMON_ERROR_CODE(ProxyError, NoOid, 433, "B01")
COMMON_ERROR_CODE(ProxyError, InvalidCmd, 434, "B01")
COMMON_ERROR_CODE(ProxyError, NoProxy, 435, "B01")
COMMON_ERROR_CODE(ProxyError, ExecuteError, 436, "B01")
} // namespace ProxyError

namespace DispatcherError {
// InvalidOid and VersionError reuse BasicError's numbers 404 and 408 under another suffix, so
// codes must be compared whole, not by number.
COMMON_ERROR_CODE(DispatcherError, ReplyText2DataFailed, 480, "B03")
COMMON_ERROR_CODE(DispatcherError, ReplyData2TextFailed, 481, "B03")
COMMON_ERROR_CODE(DispatcherError, RequestText2DataFailed, 482, "B03")
COMMON_ERROR_CODE(DispatcherError, RequestData2TextFailed, 483, "B03")
COMMON_ERROR_CODE(DispatcherError, NoCmd, 484, "B03")
COMMON_ERROR_CODE(DispatcherError, NoOid, 485, "B03")
COMMON_ERROR_CODE(DispatcherError, InvalidCmd, 486, "B03")
COMMON_ERROR_CODE(DispatcherError, ProxyNotFound, 487, "B03")
COMMON_ERROR_CODE(DispatcherError, PermissionDenied, 488, "B03")
COMMON_ERROR_CODE(DispatcherError, InvalidOid, 404, "B03")
COMMON_ERROR_CODE(DispatcherError, VersionError, 408, "B03")
} // namespace DispatcherError

namespace BalanceError {
// Numbers 401 to 404 and 406 keep BasicError's meaning, but 490 and 491 do not: "490B01" is
// InvalidEndpoint while "490B15" is HashTablesNotReady.
COMMON_ERROR_CODE(BalanceError, InvalidOid, 404, "B15")
COMMON_ERROR_CODE(BalanceError, InnerError, 401, "B15")
COMMON_ERROR_CODE(BalanceError, ServerNotReady, 406, "B15")
COMMON_ERROR_CODE(BalanceError, ObjectError, 402, "B15")
COMMON_ERROR_CODE(BalanceError, CategoryError, 403, "B15")
COMMON_ERROR_CODE(BalanceError, HashTablesNotReady, 490, "B15")
COMMON_ERROR_CODE(BalanceError, ClearData, 491, "B15")
} // namespace BalanceError

namespace RouterError {
// The family's own numbers run from 4000 to 4023, giving codes like "4000B21". Code that splits a
// code into number and suffix cannot assume three digits.
COMMON_ERROR_CODE(RouterError, InnerError, 401, "B21")
COMMON_ERROR_CODE(RouterError, InvalidEndpoint, 490, "B21")
COMMON_ERROR_CODE(RouterError, InvalidAppName, 491, "B21")
COMMON_ERROR_CODE(RouterError, InvalidDestination, 4000, "B21")
COMMON_ERROR_CODE(RouterError, DestinationUnreachable, 4001, "B21")
COMMON_ERROR_CODE(RouterError, InvalidRouterId, 4002, "B21")
COMMON_ERROR_CODE(RouterError, AgentClosed, 4003, "B21")
COMMON_ERROR_CODE(RouterError, PortInUse, 4004, "B21")
COMMON_ERROR_CODE(RouterError, NoFreePort, 4005, "B21")
COMMON_ERROR_CODE(RouterError, InvalidMagic, 4006, "B21")
COMMON_ERROR_CODE(RouterError, PortNotFound, 4007, "B21")
COMMON_ERROR_CODE(RouterError, HostUnreachable, 4008, "B21")
COMMON_ERROR_CODE(RouterError, InvalidClient, 4009, "B21")
COMMON_ERROR_CODE(RouterError, RemoteNotExist, 4010, "B21")
COMMON_ERROR_CODE(RouterError, DestinationNotSupportChannel, 4011, "B21")
COMMON_ERROR_CODE(RouterError, NoFreeChannel, 4012, "B21")
COMMON_ERROR_CODE(RouterError, ChannelTimeout, 4013, "B21")
COMMON_ERROR_CODE(RouterError, PermissionDenied, 4014, "B21")
COMMON_ERROR_CODE(RouterError, NoRouter, 4015, "B21")
COMMON_ERROR_CODE(RouterError, FromRouterUnreachable, 4016, "B21")
COMMON_ERROR_CODE(RouterError, NoAccessKey, 4017, "B21")
COMMON_ERROR_CODE(RouterError, NoAuthentication, 4018, "B21")
COMMON_ERROR_CODE(RouterError, InvalidAuthentication, 4019, "B21")
COMMON_ERROR_CODE(RouterError, InvalidAccessKey, 4020, "B21")
COMMON_ERROR_CODE(RouterError, AuthFailed, 4021, "B21")
COMMON_ERROR_CODE(RouterError, AlreadyStarted, 4022, "B21")
COMMON_ERROR_CODE(RouterError, CreateNetDriverFailed, 4023, "B21")
} // namespace RouterError

#undef COMMON_ERROR_CODE

// Class of a failed call result: the kind in the high half of a result code.
enum ExceptionCode {
    // The values are spelled out because they become part of result codes; renumbering an entry
    // would change what such a code says.
    NetworkException = 2,
    AdapterException = 3,
    LocateException = 4,
    TimeoutException = 5,
    CommonException = 6,
    DomainException = 7,
};

// Takes a plain int, so a caller can pass values outside the enumerators 2 to 7.
String ExceptionCodeString(int code);

// One stack entry.
class Error {
public:
    // Sets the number explicitly, as an int member would otherwise be left indeterminate.
    Error() : _code(0) {}
    // Suffix and number are kept apart here, while the Code constants hold them joined with the
    // number first: "B01" and 410 correspond to "410B01".
    Error(const String& suffix, int code, const String& reason, const String& location)
        : _suffix(suffix), _code(code), _reason(reason), _location(location) {}
    String _suffix;
    int _code;
    String _reason;
    String _location;
};

// An abstract, shared object, so it is held through a Handle and made by create. An append through
// one handle is seen by every CallError that holds the same stack.
class ErrorStack : virtual public Shared {
public:
    // An empty stack; with a stream, the stack read from it, or null when it does not read.
    static Handle<ErrorStack> create(const Handle<IputStream>& in);
    virtual bool write(const Handle<OputStream>& out) = 0;
    // Fills an existing stack and must take the fields in the order write puts them.
    virtual bool read(const Handle<IputStream>& in) = 0;
    // Call it from the innermost failure outwards, as the first entry is the root cause: with
    // NoConnection (413) appended before AgentError (410), the root is 413.
    virtual void append(const Error& e) = 0;
    virtual String errorCode() = 0;
    virtual String rootCauseCode() = 0;
    virtual String backTrace(bool compact) = 0;
    virtual String logInfo(int level) = 0;
    virtual String rootReason() = 0;
    virtual String rootLocation() = 0;
    // Number of entries.
    virtual int size() = 0;
    ~ErrorStack() override {}
};

class CallError {
public:
    // Leaves the error without a stack or context, so code that reaches into _stack directly must
    // check it first.
    CallError() {}
    // Takes over an existing stack and has no code or reason of its own to add.
    CallError(const Handle<ErrorStack>& stack, const StrStrMap* context);
    CallError(const String& suffix, int code, const String& reason, const String& location,
              const Handle<ErrorStack>& stack, const StrStrMap* context);
    CallError(const String& suffix, int code, const String& reason, const char* file, int line,
              const Handle<ErrorStack>& stack, const StrStrMap* context);

    String reason() const;
    String location() const;
    String errorCode() const;
    String rootCauseCode() const;
    String logInfo(int level) const;
    // Inserts the pairs whose keys are not there yet.
    void setContext(const StrStrMap& context);
    bool writeErrors(const Handle<OputStream>& out) const;
    // Counterpart of writeErrors; it is not const because it changes this object. Check the result
    // before relying on the contents.
    bool readErrors(const Handle<IputStream>& in);

    // These two belong to the single copy: assigning them does not alter the entries of the shared
    // stack.
    String _reason;
    String _location;
    Handle<ErrorStack> _stack;
    // Held by value, so setContext on one copy leaves the other copies as they were, unlike a
    // change to the stack.
    StrStrMap _context;

private:
    // Takes the location as one finished string, so the constructor given a file and a line has to
    // join them before it comes here.
    void build(const String& suffix, int code, const String& reason, const String& location,
               const Handle<ErrorStack>& stack, const StrStrMap* context);
};

class CallException : public Exception {
public:
    // Explicit, so a CallError does not turn into an exception unnoticed where an Exception is
    // expected.
    explicit CallException(const CallError& error);
    ~CallException() override;
    const char* what() const noexcept override;
    String reason() const override;
    String location() const override;
    // The reference is valid only while the exception lives; copy the error to keep it beyond the
    // catch block.
    const CallError& error() const { return _error; }

    CallError _error;
    // A member because what() returns a bare pointer: the characters must live as long as the
    // exception, which a local String would not.
    String _text;
};

// Builds an error context inline: StrStrMapInitializer().init("connection", text).
class StrStrMapInitializer {
public:
    // Stores one pair per call; arguments after the value are accepted and ignored. init("a",
    // 1).init("b", 2) gives two entries, init("a", 1, "b", 2) gives only "a".
    template <class T, class... Rest>
    StrStrMapInitializer& init(const char* key, const T& value, Rest&&...)
    {
        // Assignment replaces the value of a key already present, whereas CallError::setContext
        // keeps the earlier one.
        _map[String(key)] = text(value);
        return *this;
    }
    // Points into this object. A temporary initializer lives to the end of the full expression,
    // long enough for a call argument, but the pointer must not be stored.
    operator const StrStrMap*() const { return &_map; }
    const StrStrMap& map() const { return _map; }

private:
    static String text(const String& v) { return v; }
    static String text(int v) { return String(v); }
    // A null pointer becomes an empty string, so an absent text can be passed to init unchecked.
    static String text(const char* v) { return String(v ? v : ""); }
    StrStrMap _map;
};

// The calling thread's last error.
void setError(const Error& e);
// Returns false when the calling thread has none.
bool getError(Error& e);

// Map codec of the value codec: int32 count, then key and value strings.
void writeStrStrMap(const Handle<OputStream>& out, const StrStrMap& map);
// Reads in the order writeStrStrMap writes: a map with one pair is the count 1, its key, then its
// value. It returns nothing, so a caller cannot learn from the call's result that input was bad.
void readStrStrMap(const Handle<IputStream>& in, StrStrMap& map);

namespace AgentError {
// The one factory in this family with neither a stack nor an exception as its cause; the caller
// words the reason itself.
CallError AgentError(const char* file, int line, const String& reason, const StrStrMap* context);
// The factories take file and line from the caller, so the location can name the place that raised
// the error instead of the factory. The stack carries the earlier failure.
CallError Canceled(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
CallError ConnectionClosed(const char* file, int line, const Handle<ErrorStack>& stack,
                           const StrStrMap* context);
// For a closure known only as text, where no earlier stack exists; the argument's type selects
// between the two overloads.
CallError ConnectionClosed(const char* file, int line, const String& reason, const StrStrMap* context);
CallError NoConnection(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
CallError NoEndpoints(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
CallError DataTooBig(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
CallError Shutdown(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
// Takes the caught exception as the cause, since the failure arrives as a throw and not as a
// stack.
CallError ProcessVer(const char* file, int line, const Exception& e, const StrStrMap* context);
CallError RequestTimeout(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
CallError VersionsError(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
} // namespace AgentError

namespace ServerError {
CallError CmdNotFound(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
// Like ProcessVer, starts from a caught exception.
CallError ExecuteError(const char* file, int line, const Exception& e, const StrStrMap* context);
CallError InvalidOid(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
CallError ObjectNotFound(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
CallError AdapterNotActivated(const char* file, int line, const Handle<ErrorStack>& stack,
                              const StrStrMap* context);
CallError InvalidAdapter(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
} // namespace ServerError

namespace BasicError {
// Same signature as ServerError::InvalidOid, so only the namespace written at the call decides
// which family the error belongs to.
CallError InvalidOid(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
CallError DomainBlocked(const char* file, int line, const Handle<ErrorStack>& stack, const StrStrMap* context);
} // namespace BasicError

} // namespace Common
