// Engine files: a stdio file with loop, size-limit and append options that
// also serves as the engine's input and output stream.
#pragma once

#include <cstddef>

namespace ruvedor {

class InStream {
public:
    virtual int Read(void* buf, int len) = 0;
    virtual int Rewind() { return -1; }
    virtual ~InStream() {}

protected:
    InStream() {}
};

class OutStream {
public:
    virtual bool Write(const void* buf, int len) = 0;
    virtual int Rewind() { return -1; }
    virtual ~OutStream() {}

protected:
    OutStream() {}
};

class FileWrapper : public InStream, public OutStream {
public:
    enum { kMaxFileNameSize = 1024 };

    // A new, closed file.
    static FileWrapper* Create(const char* label = nullptr, const char* file = nullptr,
                               int line = 0);

    // Lets the file be read and written at any time (the platform's data
    // protection set to none); true when the file does not exist.
    static bool MakeFileProtectionNone(const char* path);

    int Read(void* buf, int len) override = 0;
    int Rewind() override = 0;
    ~FileWrapper() override {}

    virtual bool Open() const = 0;
    // 0 on success, -1 on failure (a file that was open stays open).
    virtual int OpenFile(const char* fileNameUTF8, bool readOnly, bool loop = false,
                         bool text = false, bool append = false) = 0;
    virtual int CloseFile() = 0;
    // 0 for no limit; writes that would pass the limit are refused.
    virtual int SetMaxFileSize(size_t bytes) = 0;
    virtual int Flush() = 0;
    virtual int FileName(char* fileNameUTF8, size_t size) const = 0;
    virtual int WriteText(const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        = 0;
    bool Write(const void* buf, int len) override = 0;
    // True when the file was opened for appending and positioned at its end.
    virtual bool Append() const = 0;
};

} // namespace ruvedor
