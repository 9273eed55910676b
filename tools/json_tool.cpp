// wexo-json: prints a text as the clients' JSON tree reads it (compact, names
// in byte order; a one-element array at the top reads as a bare list).
//   wexo-json [FILE | --text TEXT]      (no FILE, or "-": standard input)
// A text that does not read is refused with the reason and status 1.
#include <stdio.h>

#include <string>
#include <vector>

#include "utils/plon/plon_json.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: wexo-json [FILE | --text TEXT]\n");
    return 2;
}

bool readAll(FILE *f, std::string &out)
{
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return !ferror(f);
}

// Why the tree does not read the text.
const char *reason(const std::string &text)
{
    plon::json_p p;
    std::vector<plon::json_t> tokens(256);
    int r;
    while ((r = plon::json_parse(&p, text.data(), uint32_t(text.size()), tokens.data(), uint32_t(tokens.size()))) ==
           plon::kJsonNoMemory)
        tokens.resize(tokens.size() * 2);
    if (r == plon::kJsonInvalid)
        return "invalid text";
    if (r == plon::kJsonPartial)
        return "incomplete text";
    if (r == 0)
        return "no value";
    return "nested deeper than 512";
}

} // namespace

int main(int argc, char **argv)
{
    std::string text, file;
    bool haveText = false, haveFile = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--text" && i + 1 < argc && !haveText && !haveFile) {
            text = argv[++i];
            haveText = true;
        } else if ((a == "-" || a.empty() || a[0] != '-') && !haveText && !haveFile) {
            file = a;
            haveFile = true;
        } else {
            if (a.size() > 1 && a[0] == '-')
                fprintf(stderr, "wexo-json: unknown argument %s\n", a.c_str());
            return usage();
        }
    }
    if (!haveText) {
        FILE *f = !haveFile || file == "-" ? stdin : fopen(file.c_str(), "rb");
        if (!f) {
            fprintf(stderr, "wexo-json: cannot open %s\n", file.c_str());
            return 1;
        }
        const bool ok = readAll(f, text);
        if (f != stdin)
            fclose(f);
        if (!ok) {
            fprintf(stderr, "wexo-json: cannot read %s\n", haveFile ? file.c_str() : "standard input");
            return 1;
        }
    }
    if (text.size() > 0x7FFFFFFFu) {
        fprintf(stderr, "wexo-json: text over 2 GiB\n");
        return 1;
    }
    plon::json_o tree;
    if (!tree.from(text)) {
        fprintf(stderr, "wexo-json: not read: %s\n", reason(text));
        return 1;
    }
    const std::string out = tree.to_str();
    fwrite(out.data(), 1, out.size(), stdout);
    fputc('\n', stdout);
    return 0;
}
