/*
 * Declares the stdio-backed file object, which owns one stream at a time and remembers how it was
 * opened.
 */
#pragma once

#include "system_wrappers/interface/file_wrapper.h"

#include <cstdio>

namespace ruvedor {

class FileWrapperImpl : public FileWrapper {
public:
    FileWrapperImpl();
    ~FileWrapperImpl() override;

    int Read(void* buf, int len) override;
    int Rewind() override;
    bool Open() const override;
    int OpenFile(const char* fileNameUTF8, bool readOnly, bool loop = false, bool text = false,
                 bool append = false) override;
    int CloseFile() override;
    int SetMaxFileSize(size_t bytes) override;
    int Flush() override;
    int FileName(char* fileNameUTF8, size_t size) const override;
    int WriteText(const char* format, ...) override
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    bool Write(const void* buf, int len) override;
    bool Append() const override;

private:
    // Null exactly when open_ is false.
    FILE* id_;
    bool open_;
    bool looping_;
    bool readOnly_;
    // 0 means no limit.
    size_t maxSizeInBytes_;
    // Bytes stored by Write since the last open or rewind.
    size_t sizeInBytes_;
    char fileNameUTF8_[kMaxFileNameSize];
    bool text_;
    // True only if the file really was opened at its end; asking for append on a missing file
    // leaves it false.
    bool append_;
};

} // namespace ruvedor
