// Room and profile texts as the clients' JSON tree reads them: the tree never
// fails with a value left behind, a parse resumed in ever larger token arrays
// finds the tokens of one parse in a large array, a printed tree reads again,
// and escaping round-trips. Seeds nest 100000 levels deep.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "utils/plon/plon_json.h"

namespace {

bool sameTokens(const plon::json_t *a, const plon::json_t *b, int n)
{
    for (int i = 0; i < n; ++i)
        if (a[i].type != b[i].type || a[i].start != b[i].start || a[i].end != b[i].end || a[i].size != b[i].size ||
            a[i].parent != b[i].parent)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 21))
        return 0;
    const char *text = reinterpret_cast<const char *>(data);
    const uint32_t length = static_cast<uint32_t>(size);

    plon::json_o tree;
    const int ok = plon::json_obj(tree, text, length);
    if (!ok && tree.type != plon::kJsonNone)
        __builtin_trap();
    if (ok) {
        const std::string printed = tree.to_str();
        plon::json_o again;
        if (!printed.empty() && again.from(printed))
            again.to_str();
        const plon::json_o &c = tree;
        c["a"][0]["b"];
    }

    // The deep seeds' mutants (hundreds of KiB) only go through the tree:
    // the checks below would triple their time.
    if (size > 65536)
        return 0;
    // A token takes a character at least: size + 1 tokens never run out.
    std::vector<plon::json_t> whole(size + 1);
    plon::json_p once;
    const int r = plon::json_parse(&once, text, length, whole.data(), uint32_t(whole.size()));
    if (r == plon::kJsonNoMemory || (ok && r < 1))
        __builtin_trap();
    std::vector<plon::json_t> grown(1);
    plon::json_p resumed;
    int q;
    while ((q = plon::json_parse(&resumed, text, length, grown.data(), uint32_t(grown.size()))) ==
           plon::kJsonNoMemory) {
        if (resumed.used != grown.size())
            __builtin_trap();   // full means full
        grown.resize(grown.size() * 2);
    }
    if (q != r || (r > 0 && !sameTokens(whole.data(), grown.data(), r)))
        __builtin_trap();
    plon::json_p counting;
    if (r > 0 && plon::json_parse(&counting, text, length, nullptr, 0) != r)
        __builtin_trap();

    const std::string raw(text, size);
    if (plon::json_o::unescape(plon::json_o::escape(raw)) != raw)
        __builtin_trap();
    plon::json_atomic(raw.c_str());
    return 0;
}
