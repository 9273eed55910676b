/*
 * Wraps the C-style cipher functions in a Pbe object that holds the pass phrase and works on
 * String values. Each call hands over raw buffers, copies the result into a String and frees the
 * malloc'ed buffer.
 */
#include "Common/Pbe.h"

#include <cstdlib>

#include <openssl/crypto.h>

namespace Common {

Handle<Pbe> Pbe::create(PbeType type, const String& passPhrase)
{
    // Any other type yields a null handle, which callers must check for.
    if (type != PBEWithMD5AndDES)
        return Handle<Pbe>();
    return new PbeI(passPhrase);
}

PbeI::PbeI(const String& passPhrase) : _passPhrase(passPhrase)
{
}

PbeI::~PbeI()
{
}

bool PbeI::encrypt(const String& plain, String& cipher)
{
    int passLen = 0, len = 0;
    const char* pass = _passPhrase.getData(passLen, 0);
    const char* data = plain.getData(len, 0);
    char* text = PBEWithMD5AndDES_encrypt(reinterpret_cast<const unsigned char*>(data), len,
                                          reinterpret_cast<const unsigned char*>(pass), passLen, nullptr);
    if (!text)
        return false;
    cipher = String(text, -1);
    std::free(text);
    return true;
}

bool PbeI::decrypt(const String& cipher, String& plain)
{
    int passLen = 0;
    const char* pass = _passPhrase.getData(passLen, 0);
    unsigned char* out = nullptr;
    int len = 0;
    if (!PBEWithMD5AndDES_decrypt(cipher.c_str(), reinterpret_cast<const unsigned char*>(pass), passLen, &out, &len))
        return false;
    // The explicit length keeps zero bytes inside the plain text; the buffer is then wiped before
    // it is freed.
    plain = String(reinterpret_cast<const char*>(out), len);
    OPENSSL_cleanse(out, (size_t)len);
    std::free(out);
    return true;
}

} // namespace Common
