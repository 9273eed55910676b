// Pass-phrase encryption of short texts: PBEWithMD5AndDES (PKCS #5 PBES1, MD5, DES-CBC,
// 1000 iterations), the random 8-byte salt carried in front of the ciphertext, all in Base64.
#pragma once

// Plain functions over OpenSSL. What they return is allocated with malloc; the caller frees it.

// Base64 text (standard alphabet, one line) of salt and ciphertext, also stored in *out; null on failure.
char* PBEWithMD5AndDES_encrypt(const unsigned char* plain, int len, const unsigned char* pass, int passLen,
                               char** out);
// The plain bytes, zero-terminated behind *outLen, also stored in *out; null on failure.
unsigned char* PBEWithMD5AndDES_decrypt(const char* text, const unsigned char* pass, int passLen,
                                        unsigned char** out, int* outLen);
// MD5 applied 1000 times to pass phrase and salt: DES key in out[0..7], IV in out[8..15].
unsigned char* get_derived_key(unsigned char out[16], const unsigned char* pass, int passLen,
                               const unsigned char salt[8]);
// One-line standard Base64, zero-terminated.
char* openssl_base64_encode(const unsigned char* data, int len);
// Decodes text into a new buffer (*out, *outLen); 0 on success, -1 on malformed text.
int openssl_base64_decode(const char* text, unsigned char** out, int* outLen);

#include "Common/Common.h"

namespace Common {

enum PbeType : int {
    PBEWithMD5AndDES = 0,
};

// Enciphers and deciphers texts under one pass phrase; failures answer false, never throw.
class Pbe : virtual public Shared {
public:
    // Type 0 gives a cipher holding the pass phrase; any other type an empty handle.
    static Handle<Pbe> create(PbeType type, const String& passPhrase);

    virtual bool encrypt(const String& plain, String& cipher) = 0;
    virtual bool decrypt(const String& cipher, String& plain) = 0;
    virtual ~Pbe() {}
};

// The store password: the one pass phrase of the "ENC(...)" values the client keeps (provisioning
// store, profile extension parameters, cloud client configuration) and the key of the client's log
// scrambling. A setting whose default is the built-in six-digit text; set it before the client
// starts, as every user reads it when it needs it. An empty one means values are stored plain and
// log lines are not scrambled. Any thread; never logged.
void setFixedPassword(const String& password);
String getFixedPassword();

class PbeI : public Pbe {
public:
    explicit PbeI(const String& passPhrase);
    ~PbeI() override;

    bool encrypt(const String& plain, String& cipher) override;
    bool decrypt(const String& cipher, String& plain) override;

private:
    String _passPhrase;
};

} // namespace Common
