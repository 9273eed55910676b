// Side files of pending log uploads from outside: the input split into up to twelve ".info" files
// beside one real archive, then the retry scan (uploads swapped out at their entry) and the limit
// of ten. Nothing outside the folder may change, and at most ten side files stay.
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fuzz/support/ziz_fuzz.h"
#include "ziz/ziz_acv.h"
#include "ziz/ziz_env.h"
#include "zos/zos_cbuf.h"

namespace {

std::string g_root, g_dir, g_sentinel;

int swallowUpload(ST_ZIZ_ACV_SESS *s)
{
    Ziz_AcvSessDelete(s, 0);
    return 0;
}

void writeAll(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    if (size)
        fwrite(data, 1, size, f);
    fclose(f);
}

int countInfos()
{
    int n = 0;
    if (DIR *d = opendir(g_dir.c_str())) {
        while (dirent *e = readdir(d))
            n += strstr(e->d_name, ".info") != nullptr;
        closedir(d);
    }
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    g_root = wexo::fuzz::zizFileSetUp("acv");
    g_dir = g_root + "/temp";
    g_sentinel = g_root + "/sentinel";
    // Side files may name "a.tgz" relative to the folder, as the seeds do.
    if (!Ziz_EnvLocateNew() || !std::filesystem::create_directory(g_dir) || chdir(g_dir.c_str()) != 0)
        abort();
    Ziz_AcvSetUploadHook(swallowUpload);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    for (const auto &e : std::filesystem::directory_iterator(g_dir))
        std::filesystem::remove_all(e.path());
    writeAll(g_sentinel, reinterpret_cast<const uint8_t *>("s"), 1);
    writeAll(g_dir + "/a.tgz", reinterpret_cast<const uint8_t *>("archive"), 7);
    const size_t files = 1 + data[0] % 12;
    const size_t body = size - 1, each = body / files;
    for (size_t i = 0; i < files; ++i) {
        const size_t len = i + 1 == files ? body - each * i : each;
        writeAll(g_dir + "/f" + std::to_string(i) + ".info", data + 1 + each * i, len);
    }
    Ziz_AcvCheckUploadIn(g_dir.c_str());
    ST_ZIZ_ACV_SESS *s = Ziz_AcvSessCreate();
    if (!s)
        abort();
    s->pcDir = static_cast<char *>(Zos_CbufAlloc(s->pstBuf, g_dir.size() + 1));
    memcpy(s->pcDir, g_dir.c_str(), g_dir.size() + 1);
    Ziz_AcvCheckAndDeleteOldFile(s);
    Ziz_AcvSessDelete(s, 0);
    if (Ziz_AcvSessCount() != 0 || countInfos() >= 10 || !std::filesystem::exists(g_sentinel))
        abort();
    return 0;
}
