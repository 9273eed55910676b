/*
 * Wraps a C stdio stream as a file object with an optional size limit, looping and opening at the
 * end. OpenFile sets the stream, the flags and the stored name, which the reads, writes and Rewind
 * then go by. Some failures close the file on their own: a short read without looping, a failed
 * text write, or a write that stores nothing. The object takes no lock of its own.
 */
#include "system_wrappers/source/file_impl.h"

#include <cstdarg>
#include <cstring>

namespace ruvedor {

FileWrapper* FileWrapper::Create(const char*, const char*, int) { return new FileWrapperImpl(); }

bool FileWrapper::MakeFileProtectionNone(const char* path)
{
    // Linux has no per-file data protection classes: an existing file is
    // always readable and writable by its owner, locked screen or not.
    (void)path;
    return true;
}

FileWrapperImpl::FileWrapperImpl()
    : id_(nullptr),
      open_(false),
      looping_(false),
      readOnly_(false),
      maxSizeInBytes_(0),
      sizeInBytes_(0),
      text_(false),
      append_(false)
{
    fileNameUTF8_[0] = '\0';
}

FileWrapperImpl::~FileWrapperImpl()
{
    if (id_)
        std::fclose(id_);
}

int FileWrapperImpl::CloseFile()
{
    if (id_)
        std::fclose(id_);
    id_ = nullptr;
    fileNameUTF8_[0] = '\0';
    open_ = false;
    return 0;
}

int FileWrapperImpl::Rewind()
{
    // While open, a writable file can always be rewound, but a read-only one only if it was opened
    // for looping.
    if ((!looping_ && readOnly_) || !open_)
        return -1;
    sizeInBytes_ = 0;
    if (!append_)
        return std::fseek(id_, 0, SEEK_SET);
    // A file opened at its end starts over empty.
    char name[kMaxFileNameSize];
    std::memcpy(name, fileNameUTF8_, sizeof(name));
    // Without append a writable file is opened in a truncating mode. It also clears append_, so
    // later rewinds merely seek.
    return OpenFile(name, readOnly_, looping_, text_, false);
}

int FileWrapperImpl::SetMaxFileSize(size_t bytes)
{
    maxSizeInBytes_ = bytes;
    return 0;
}

int FileWrapperImpl::Flush()
{
    if (id_)
        return std::fflush(id_);
    return -1;
}

int FileWrapperImpl::FileName(char* fileNameUTF8, size_t size) const
{
    size_t length = strnlen(fileNameUTF8_, kMaxFileNameSize);
    // No name is stored before the first open or after CloseFile, and that is an error. A small
    // buffer is not: with size 5, "trace.txt" comes back as "trac" and the result is 0.
    if (length >= kMaxFileNameSize || length == 0 || !fileNameUTF8 || size == 0)
        return -1;
    if (length > size - 1)
        length = size - 1;
    std::memcpy(fileNameUTF8, fileNameUTF8_, length);
    fileNameUTF8[length] = '\0';
    return 0;
}

bool FileWrapperImpl::Open() const { return open_; }

bool FileWrapperImpl::Append() const { return append_; }

int FileWrapperImpl::OpenFile(const char* fileNameUTF8, bool readOnly, bool loop, bool text,
                              bool append)
{
    if (!fileNameUTF8)
        return -1;
    size_t length = strnlen(fileNameUTF8, kMaxFileNameSize);
    // A name of this length would leave no room for the terminating NUL.
    if (length >= kMaxFileNameSize)
        return -1;

    FILE* tmpId = nullptr;
    bool openedAtEnd = false;
    // The "r+" modes keep the contents but need an existing file. If there is none, the plain open
    // below creates it when writing, and openedAtEnd stays false.
    if (append) {
        const char* mode = readOnly ? (text ? "rt" : "rb") : (text ? "r+t" : "r+b");
        tmpId = std::fopen(fileNameUTF8, mode);
        if (tmpId && std::fseek(tmpId, 0, SEEK_END) != 0) {
            std::fclose(tmpId);
            tmpId = nullptr;
        }
        openedAtEnd = tmpId != nullptr;
    }
    if (!tmpId) {
        const char* mode = readOnly ? (text ? "rt" : "rb") : (text ? "wt" : "wb");
        tmpId = std::fopen(fileNameUTF8, mode);
    }
    // A failed open leaves the file that was open, and its flags, as they were.
    if (!tmpId)
        return -1;

    readOnly_ = readOnly;
    if (!readOnly)
        MakeFileProtectionNone(fileNameUTF8);
    // memmove allows for an argument that overlaps the stored name.
    std::memmove(fileNameUTF8_, fileNameUTF8, length);
    fileNameUTF8_[length] = '\0';
    if (id_)
        std::fclose(id_);
    id_ = tmpId;
    looping_ = loop;
    text_ = text;
    append_ = openedAtEnd;
    // Starts at 0 even when opened at the end: the limit covers what is written from now on, not
    // the length of the file.
    sizeInBytes_ = 0;
    open_ = true;
    return 0;
}

int FileWrapperImpl::Read(void* buf, int length)
{
    if (length < 0 || !id_)
        return -1;
    int bytesRead = static_cast<int>(std::fread(buf, 1, static_cast<size_t>(length), id_));
    // A short read means end of file or an error. With looping the stream stays open, and the
    // caller must call Rewind to read on.
    if (bytesRead != length && !looping_)
        CloseFile();
    return bytesRead;
}

int FileWrapperImpl::WriteText(const char* format, ...)
{
    if (!format || readOnly_ || !id_)
        return -1;
    va_list args;
    va_start(args, format);
    int num = std::vfprintf(id_, format, args);
    va_end(args);
    if (num < 0) {
        CloseFile();
        return -1;
    }
    return num;
}

bool FileWrapperImpl::Write(const void* buf, int length)
{
    if (!buf || length < 0 || readOnly_ || !id_)
        return false;
    // A block is refused whole, never split. With a limit of 1000 and 900 written, 100 more bytes
    // fit and 101 do not; the file then stays open.
    if (maxSizeInBytes_ > 0 && sizeInBytes_ + static_cast<size_t>(length) > maxSizeInBytes_) {
        Flush();
        return false;
    }
    size_t written = std::fwrite(buf, 1, static_cast<size_t>(length), id_);
    if (written == 0 && length > 0) {
        CloseFile();
        return false;
    }
    sizeInBytes_ += written;
    return true;
}

} // namespace ruvedor
