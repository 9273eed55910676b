// The archive writer: ustar archives of files and trees through libarchive,
// written to an OS-layer file.
#include "ziz/msf/msf_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <string.h>

#include <string>

#include "ziz/msf/msf_log.h"
#include "zos/zos_file.h"
#include "zos/zos_mem.h"

namespace {

// Write callback libarchive calls for each finished block; client is the ZFILE handed to
// archive_write_open in Msf_ArchiveNew. A short write is turned into -1, so a full disk makes the
// libarchive call fail instead of leaving a silent gap.
la_ssize_t arcWrite(struct archive *, void *client, const void *data, size_t len)
{
    // Zfile_Write reads the wanted length from n and stores the written length there, so len is
    // kept apart for the comparison.
    size_t n = len;
    if (Zfile_Write(static_cast<ZFILE>(client), data, &n) != 0 || n != len)
        return -1;
    return la_ssize_t(len);
}

// A member name that an extractor would place outside its folder.
bool arcUnsafeName(const std::string &name)
{
    if (name.empty() || name[0] == '/')
        return true;
    // Whole components are compared, so "a/../b" is refused while "a..b" passes. When no further
    // '/' is found, end becomes the size and start moves beyond it, which ends the loop.
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// Writes one member header from the stat data; path serves the log only. After a true result the
// writer expects the member's data, which arcFile supplies and a directory does not have.
bool arcHeader(ST_MSF_ARCHIVE *a, const char *name, bool dir, const ST_ZFILE_INFO &info, const char *path)
{
    struct archive_entry *e = archive_entry_new();
    if (!e)
        return false;
    archive_entry_set_pathname(e, name);
    archive_entry_set_mode(e, dir ? (AE_IFDIR | 0755) : (AE_IFREG | 0755));
    // The header goes out before the data, so the size from the earlier stat is binding:
    // libarchive cuts data beyond it and fills a shortfall with zeros.
    archive_entry_set_size(e, dir ? 0 : int64_t(info.ullSize));
    archive_entry_set_mtime(e, info.llModTime, 0);
    const int r = archive_write_header(a->pstWriter, e);
    // Freed before the result is looked at, so the failure path releases the entry too.
    archive_entry_free(e);
    // ARCHIVE_WARN still means the header was written, so the member goes on.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        if (!dir) {
            const char *err = archive_error_string(a->pstWriter);
            MSF_LOGE("Msf_ArchiveAddPath WriteHeader Path:%s <%d:%s>.", path, archive_errno(a->pstWriter),
                     err ? err : "");
        }
        return false;
    }
    return true;
}

bool arcFile(ST_MSF_ARCHIVE *a, const char *name, const char *path, const ST_ZFILE_INFO &info)
{
    if (!arcHeader(a, name, false, info, path))
        return false;
    ZFILE f = nullptr;
    if (Zfile_Open(path, ZFILE_FLAG_READ | ZFILE_FLAG_BINARY, &f) != 0) {
        MSF_LOGE("AddPath open file %s.", path);
        return false; // the entry is padded to its size when the next one starts
    }
    // Copies through the handle's one buffer, which is why a handle cannot serve two threads. n is
    // set again in each round because Zfile_Read replaces it with the count read. With full reads
    // a file of 40000 bytes takes 16384, 16384 and 7232, and a last read of 0 ends the loop.
    for (;;) {
        size_t n = MSF_ARCHIVE_BUF_SIZE;
        if (Zfile_Read(f, a->pucBuf, &n) != 0 || n == 0)
            break;
        if (archive_write_data(a->pstWriter, a->pucBuf, n) < 0)
            break;
    }
    Zfile_Close(f);
    return true;
}

} // namespace

extern "C" {

// Sets up the writer completely before the output file is opened, so a filter or format that
// cannot be set leaves an existing file at pcPath untruncated. Each failure exit releases what was
// acquired up to there.
ST_MSF_ARCHIVE *Msf_ArchiveNew(const char *pcPath, uint32_t iCompress)
{
    if (!pcPath || !*pcPath) {
        MSF_LOGE("New no file name.");
        return nullptr;
    }
    struct archive *w = archive_write_new();
    if (!w) {
        MSF_LOGE("New archive.");
        return nullptr;
    }
    const char *how = "no compress";
    int r = ARCHIVE_OK;
    if (iCompress == MSF_ARCHIVE_BZIP2) {
        how = "compress bzip";
        r = archive_write_add_filter_bzip2(w);
    } else if (iCompress == MSF_ARCHIVE_GZIP) {
        how = "compress gzip";
        r = archive_write_add_filter_gzip(w);
    } else {
        r = archive_write_add_filter_none(w);
    }
    if (r == ARCHIVE_OK)
        r = archive_write_set_format_ustar(w);
    // A compressed stream ends where it ends: zeros padded behind it are garbage to bzip2.
    if (r == ARCHIVE_OK && (iCompress == MSF_ARCHIVE_GZIP || iCompress == MSF_ARCHIVE_BZIP2))
        r = archive_write_set_bytes_in_last_block(w, 1);
    // The steps above are chained on ARCHIVE_OK alone. ARCHIVE_WARN, which libarchive gives when a
    // filter would need an external program, therefore counts as failure too.
    if (r != ARCHIVE_OK) {
        MSF_LOGE("New archive.");
        archive_write_free(w);
        return nullptr;
    }
    ZFILE f = nullptr;
    if (Zfile_Open(pcPath, ZFILE_FLAG_WRITE | ZFILE_FLAG_TRUNC | ZFILE_FLAG_BINARY, &f) != 0) {
        MSF_LOGE("open file %s failed.", pcPath);
        archive_write_free(w);
        return nullptr;
    }
    // No close callback is passed, so libarchive never closes f; closing it stays with the failure
    // exits here and with Msf_ArchiveEnd.
    if (archive_write_open(w, f, nullptr, arcWrite, nullptr) != ARCHIVE_OK) {
        const char *err = archive_error_string(w);
        MSF_LOGE("New open FILE %s failed for <%s>.", pcPath, err ? err : "");
        archive_write_free(w);
        Zfile_Close(f);
        return nullptr;
    }
    auto *a = static_cast<ST_MSF_ARCHIVE *>(Zos_MallocClrd(sizeof(ST_MSF_ARCHIVE)));
    uint8_t *buf = static_cast<uint8_t *>(Zos_Malloc(MSF_ARCHIVE_BUF_SIZE));
    if (!a || !buf) {
        MSF_LOGE("New allocate buffer.");
        Zos_Free(a);
        Zos_Free(buf);
        // The writer goes before the file: freeing an open writer may still flush through
        // arcWrite, which needs f open.
        archive_write_free(w);
        Zfile_Close(f);
        return nullptr;
    }
    a->pstWriter = w;
    a->zFile = f;
    a->pucBuf = buf;
    MSF_LOGD("New 0x%p %s %s.", static_cast<void *>(a), pcPath, how);
    return a;
}

// Tries the path as a regular file first and treats anything else as a tree. The path without its
// trailing slashes is the base for the offset, the stat and the walk alike.
uint32_t Msf_ArchiveAddPath(ST_MSF_ARCHIVE *pstArchive, const char *pcPath, int32_t iOffset)
{
    if (!pstArchive || !pcPath) {
        MSF_LOGE("AddPath invalid path.");
        return 1;
    }
    std::string path = pcPath;
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    // A path of slashes only, such as "/", ends up empty here and is refused.
    if (path.empty()) {
        MSF_LOGE("AddPath invalid path.");
        return 1;
    }
    size_t start = 0;
    // For "/data/logs/a.txt" the last '/' is at 10, so -1 gives start 11 and the name "a.txt"; an
    // offset of 6 gives "logs/a.txt".
    if (iOffset == -1) {
        const size_t slash = path.rfind('/');
        start = slash == std::string::npos ? 0 : slash + 1;
    } else if (iOffset < 0 || size_t(iOffset) >= path.size()) {
        MSF_LOGE("AddPath invalid offset %d.", iOffset);
        return 1;
    } else {
        start = size_t(iOffset);
    }
    const std::string name = path.substr(start);
    // Checked before anything is read or written. For a tree this covers the name of its top
    // folder, with which the names of its items begin.
    if (arcUnsafeName(name)) {
        MSF_LOGE("AddPath unsafe name %s.", name.c_str());
        return 1;
    }
    ST_ZFILE_INFO info;
    if (Zfile_Stat(path.c_str(), &info) == 0 && info.ucType == ZFILE_TYPE_REG) {
        if (!arcFile(pstArchive, name.c_str(), path.c_str(), info))
            return 1;
        MSF_LOGI("AddPath 0x%p file %s.", static_cast<void *>(pstArchive), path.c_str());
        return 0;
    }
    // A tree: its walk names every item from the offset, which must follow a '/'.
    ST_ZDIRX *walk = start > 0 && path[start - 1] == '/' ? Zfile_DirXOpen(path.c_str(), uint32_t(start)) : nullptr;
    if (!walk) {
        MSF_LOGE("AddPath 0x%p dir %s.", static_cast<void *>(pstArchive), path.c_str());
        return 1;
    }
    while (Zfile_DirXNext(walk) == 0) {
        const ST_ZFILE_INFO *item = Zfile_DirXInfo(walk);
        // rel becomes the member name in the archive, acc is the path that opens the item on disk;
        // the two must not be swapped.
        const char *rel = Zfile_DirXRelPath(walk);
        const char *acc = Zfile_DirXAccPath(walk);
        if (!item || !rel || !acc)
            continue;
        if (item->ucType == ZFILE_TYPE_DIR)
            arcHeader(pstArchive, rel, true, *item, acc);
        else if (item->ucType == ZFILE_TYPE_REG)
            arcFile(pstArchive, rel, acc, *item);
    }
    Zfile_DirXClose(walk);
    MSF_LOGI("AddPath 0x%p %s.", static_cast<void *>(pstArchive), path.c_str());
    return 0;
}

// The handle is gone after this call even when it returns 1, so it must not be used or ended
// again. A failure is only noted in r, and the remaining releases still run.
uint32_t Msf_ArchiveEnd(ST_MSF_ARCHIVE *pstArchive)
{
    if (!pstArchive)
        return 1;
    uint32_t r = 0;
    // Closing writes the end of the archive and the compressor's last bytes through arcWrite, so
    // it has to come before Zfile_Close.
    if (archive_write_close(pstArchive->pstWriter) != ARCHIVE_OK)
        r = 1;
    archive_write_free(pstArchive->pstWriter);
    if (Zfile_Close(static_cast<ZFILE>(pstArchive->zFile)) != 0)
        r = 1;
    Zos_Free(pstArchive->pucBuf);
    MSF_LOGI("End 0x%p.", static_cast<void *>(pstArchive));
    Zos_Free(pstArchive);
    return r;
}

} // extern "C"
