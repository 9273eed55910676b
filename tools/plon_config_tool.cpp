// wexo-plon-config: the media transport's settings file on a folder, read and
// written as the media client does.
//   wexo-plon-config --dir DIR write|read|get KEY
// write: reads DIR/plon_config.ini when it is there and of the right version,
// then writes the table (the defaults with the file's values) back; read:
// reads it as a media client does (a missing file stays missing, one of
// another version is written anew) and prints every key=value in force; get:
// the same read, then the key's value. Warnings and errors of the reader go
// to standard error.
#include <stdio.h>

#include <string>

#include "utils/plon/plon_config.h"
#include "zos/zos_log.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: wexo-plon-config --dir DIR write|read|get KEY\n");
    return 2;
}

void warnings(void *, uint32_t level, const char *, const char *msg)
{
    if (level & (ZOS_LOG_LEVEL_FATAL | ZOS_LOG_LEVEL_ERROR | ZOS_LOG_LEVEL_WARN))
        fprintf(stderr, "wexo-plon-config: %s\n", msg);
}

} // namespace

int main(int argc, char **argv)
{
    std::string dir, cmd, key;
    bool haveDir = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--dir" && i + 1 < argc && !haveDir) {
            dir = argv[++i];
            haveDir = true;
        } else if (cmd.empty() && (a == "write" || a == "read" || a == "get")) {
            cmd = a;
        } else if (cmd == "get" && key.empty() && !a.empty()) {
            key = a;
        } else {
            if (a.size() > 1 && a[0] == '-')
                fprintf(stderr, "wexo-plon-config: unknown argument %s\n", a.c_str());
            return usage();
        }
    }
    if (!haveDir || dir.empty() || cmd.empty() || (cmd == "get" && key.empty()))
        return usage();
    Zos_LogSetTestHook(warnings, nullptr);
    const std::string path = dir + "/" + plon::PLONConfig::kFileName;
    plon::PLONConfig config;
    if (cmd == "write") {
        if (config.GetConfigFromFile(path.c_str(), true) != 0 || config.SaveConfigToFile(path.c_str()) != 0)
            return 1;
        printf("%s written\n", path.c_str());
        return 0;
    }
    if (config.GetConfigFromFile(path.c_str(), false) == -1)
        fprintf(stderr, "wexo-plon-config: %s cannot be read: the defaults hold\n", path.c_str());
    if (cmd == "read") {
        for (const auto &[k, v] : config.Values())
            printf("%s=%s\n", k.c_str(), v.c_str());
        return 0;
    }
    for (const auto &[k, v] : config.Values())
        if (k == key) {
            printf("%s\n", v.c_str());
            return 0;
        }
    fprintf(stderr, "wexo-plon-config: unknown key %s\n", key.c_str());
    return 1;
}
