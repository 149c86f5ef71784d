// Base-64 text over OpenSSL's buffered I/O chains, and the crypto start-up.
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <string>

#include "kernel/services.h"
#include "kiv/sysmem.h"
#include "platform/systemservices.h"

// Turns bytes into base-64 text through an OpenSSL filter chained onto a memory buffer, and turns
// such text back into bytes after checking it strictly. Start-up seeds the C library's generator,
// then loads OpenSSL's strings and algorithms. The encoder reaches other code through the services
// table, once the install function has run.
long base64_encode_bio(const unsigned char *bytes, long count, char **text, long *length) {
    if (text) *text = nullptr;
    if (length) *length = 0;
    if (!text || count < 0 || (count > 0 && !bytes)) return -1;
    BIO *b64 = BIO_new(BIO_f_base64());
    BIO *mem = BIO_new(BIO_s_mem());
    if (!b64 || !mem) {
        BIO_free(b64);
        BIO_free(mem);
        return -1;
    }
    // Without this flag the filter would break the text into lines.
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    BIO *chain = BIO_push(b64, mem);
    // The filter holds back an incomplete group of three bytes until the flush, which must
    // therefore precede reading the length.
    if (count > 0) BIO_write(chain, bytes, int(count));
    (void)BIO_flush(chain);
    BUF_MEM *buf = nullptr;
    BIO_get_mem_ptr(chain, &buf);
    long n = buf ? long(buf->length) : 0;
    char *out = static_cast<char *>(sysmem_newptrclear(n + 1));
    if (out && n) std::memcpy(out, buf->data, size_t(n));
    // Frees the buffer behind buf too, so the copy has to come first.
    BIO_free_all(chain);
    if (!out) return -1;
    *text = out;
    // The length counts the closing zero: 3 bytes give 4 characters and a length of 5.
    if (length) *length = n + 1;
    return 0;
}

long crypto_startup(void) {
    kiv::crypto_seed_random();
    kiv::crypto_init_openssl();
    return 0;
}

namespace kiv {

// On failure *out keeps its old value; empty text succeeds with an empty result.
bool base64_decode(const char *text, long length, std::string *out) {
    if (!text || length < 0 || length % 4 != 0) return false;
    // Every character must be of the alphabet, with at most two "=" at the end.
    long pad = 0;
    for (long i = 0; i < length; ++i) {
        char c = text[i];
        bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (c == '=') {
            if (i < length - 2) return false;
            ++pad;
        } else if (!alpha || pad) {
            return false;
        }
    }
    std::string bytes(size_t(length / 4 * 3), '\0');
    int n = length ? EVP_DecodeBlock(reinterpret_cast<unsigned char *>(bytes.data()),
                                     reinterpret_cast<const unsigned char *>(text), int(length))
                   : 0;
    if (n < 0) return false;
    // The decoder counts padding as zero bytes: "TQ==" gives n = 3 and pad = 2, leaving one byte.
    bytes.resize(size_t(n) - size_t(pad));
    *out = std::move(bytes);
    return true;
}

void crypto_seed_random() { std::srand(unsigned(std::time(nullptr))); }

void crypto_init_openssl() {
    OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    OPENSSL_init_crypto(OPENSSL_INIT_ADD_ALL_CIPHERS | OPENSSL_INIT_ADD_ALL_DIGESTS, nullptr);
}

void platform_services_install() { services().platform.base64_encode_bio = ::base64_encode_bio; }

}  // namespace kiv
