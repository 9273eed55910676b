/* The component framework's archive writer: files and directory trees packed
 * into one POSIX ustar archive (libarchive), compressed with gzip (code 1),
 * bzip2 (code 2) or not at all (any other code). Regular files are members
 * of mode 0100755 with their size, directories of mode 040755; a member's
 * name is the given path from the chosen offset on ('/' separated, a
 * directory's ending in '/'). Symbolic links, devices, FIFOs and sockets
 * inside a tree are skipped and never followed. A name that would leave the
 * archive's folder (absolute, or with a ".." component) is refused.
 *
 * The file is complete only after Msf_ArchiveEnd.
 *
 * Threads: a handle is used by one thread at a time. */
#ifndef WEXO_ZIZ_MSF_MSF_ARCHIVE_H
#define WEXO_ZIZ_MSF_MSF_ARCHIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MSF_ARCHIVE_GZIP 1u
#define MSF_ARCHIVE_BZIP2 2u
#define MSF_ARCHIVE_BUF_SIZE 16384u

struct archive;

typedef struct tagMSF_ARCHIVE {
    struct archive *pstWriter;
    void *zFile; /* the OS layer's open output file */
    uint8_t *pucBuf;
} ST_MSF_ARCHIVE;

/* Creates or truncates the file; null on failure (logged). */
ST_MSF_ARCHIVE *Msf_ArchiveNew(const char *pcPath, uint32_t iCompress);
/* A file or a whole tree. iOffset -1: the name from the last component of
 * the path (trailing slashes dropped); else a character offset, at least 0
 * and below the length of the path without trailing slashes (a tree's name
 * must start right after a '/'). 0, or 1 when the path or the offset is
 * refused or the path cannot be read; a member that fails inside a tree is
 * logged and skipped. */
uint32_t Msf_ArchiveAddPath(ST_MSF_ARCHIVE *pstArchive, const char *pcPath, int32_t iOffset);
/* Writes the archive's end, closes the file and frees the handle; 1 when
 * finishing or closing failed (the file is then incomplete). */
uint32_t Msf_ArchiveEnd(ST_MSF_ARCHIVE *pstArchive);

#ifdef __cplusplus
}
#endif

#endif
