// Signed text: a dictionary's JSON text, preceded by an RSA tag over the MD5
// digest of that text, carried as compressed patcher text. The reader accepts
// the dictionary only when the tag recovers the whole 32-character digest of
// the JSON text it carries.
#include <juce_core/juce_core.h>
#include <openssl/evp.h>

#include <cstring>

#include "kiv/compression.h"
#include "kiv/dictionary.h"
#include "kiv/json.h"
#include "kiv/kiv.h"

namespace {

constexpr long k_digest_length = 32;

// The key text "exponent,modulus" (hexadecimal); false without a comma.
bool parse_key(const char *text, juce::BigInteger &exponent, juce::BigInteger &modulus) {
    const char *comma = text ? std::strchr(text, ',') : nullptr;
    if (!comma) return false;
    exponent.parseString(juce::String(text, size_t(comma - text)), 16);
    modulus.parseString(juce::String(comma + 1), 16);
    return true;
}

// The most bytes a tag made with this key can have: signing applies the key to
// the 32 digest characters, and a value v below 256^32 taken digit by digit in
// base m gives less than v * m, so 32 bytes more than the modulus holds. 0
// for a key text that makes no key.
uint64_t longest_tag(const char *key) {
    juce::BigInteger exponent, modulus;
    if (!parse_key(key, exponent, modulus) || modulus.isZero()) return 0;
    return uint64_t(k_digest_length) + uint64_t(modulus.getHighestBit() / 8 + 1);
}

// value^exponent mod modulus; a value not below the modulus is taken digit by
// digit in base modulus, each digit transformed on its own.
bool apply_key(const juce::BigInteger &exponent, const juce::BigInteger &modulus, juce::BigInteger &value) {
    if (exponent.isZero() || modulus.isZero() || value.isZero() || value.isNegative()) return false;
    juce::BigInteger result;
    while (!value.isZero()) {
        result *= modulus;
        juce::BigInteger remainder;
        value.divideBy(modulus, remainder);
        remainder.exponentModulo(exponent, modulus);
        result += remainder;
    }
    value.swapWith(result);
    return true;
}

// Equal over the whole length, in time that does not depend on where they differ.
bool same_digest(const char *a, const char *b) {
    unsigned char diff = 0;
    for (long i = 0; i < k_digest_length; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

}  // namespace

extern "C" {

kiv_err md5_hexdigest(const char *bytes, long count, char **text) {
    if (!text) return -1;
    *text = nullptr;
    if (count <= 0 || !bytes) return -1;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!EVP_Digest(bytes, size_t(count), digest, &n, EVP_md5(), nullptr) || n != 16) return -1;
    char *out = static_cast<char *>(sysmem_newptr(k_digest_length + 1));
    if (!out) return -1;
    static const char hex[] = "0123456789abcdef";
    for (unsigned i = 0; i < 16; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[k_digest_length] = 0;
    *text = out;
    return 0;
}

kiv_err rsa_applykey(const char *key, const char *bytes, long count, char **result, int32_t *length) {
    if (!result || !length) return -1;
    *result = nullptr;
    *length = 0;
    if (!key || !bytes || count <= 0) return -1;
    juce::BigInteger exponent, modulus;
    if (!parse_key(key, exponent, modulus)) return -1;
    juce::BigInteger value;
    value.loadFromMemoryBlock(juce::MemoryBlock(bytes, size_t(count)));
    if (!apply_key(exponent, modulus, value)) return -1;
    juce::MemoryBlock out = value.toMemoryBlock();
    char *block = static_cast<char *>(sysmem_newptrclear(out.getSize() + 1));
    if (!block) return -1;
    std::memcpy(block, out.getData(), out.getSize());
    *result = block;
    *length = int32_t(out.getSize());
    return 0;
}

kiv_err signedtext_fromdictionary(const char *key, dictionary *d, sysmem_handle *h) {
    if (!key || !d || !h) return -1;
    jsonwriter *w = jsonwriter_new();
    if (!w) return -1;
    sysmem_handle *json = nullptr;
    if (jsonwriter_writedictionary(w, d) != 0 || jsonwriter_getoutput(w, &json) != 0 || !json || !json->data) {
        object_free(w);
        return -1;
    }
    const long J = long(strnlen(json->data, size_t(json->length)));
    char *digest = nullptr, *tag = nullptr;
    int32_t n = 0;
    kiv_err err = -1;
    if (md5_hexdigest(json->data, J, &digest) == 0 && rsa_applykey(key, digest, k_digest_length, &tag, &n) == 0) {
        if (char *block = static_cast<char *>(sysmem_newptr(uint64_t(n) + uint64_t(J) + 8))) {
            const int64_t length = n;
            for (int i = 0; i < 8; ++i) block[i] = char((uint64_t(length) >> (8 * i)) & 0xff);
            std::memcpy(block + 8, tag, size_t(n));
            std::memcpy(block + 8 + n, json->data, size_t(J));
            err = compression_compressjson(block, long(n) + J + 8, h);
            sysmem_freeptr(block);
        }
    }
    sysmem_freeptr(tag);
    sysmem_freeptr(digest);
    object_free(w);
    return err;
}

kiv_err signedtext_todictionary(const char *key, const char *text, long length, dictionary **d) {
    if (!key || !text || !d) return -1;
    sysmem_handle *h = sysmem_newhandle(0);
    if (!h) return -1;
    kiv_err err = compression_decompressjson(text, length, h);
    char *expected = nullptr, *digest = nullptr;
    int32_t k = 0;
    auto finish = [&](kiv_err e) {
        sysmem_freeptr(expected);
        sysmem_freeptr(digest);
        sysmem_freehandle(h);
        return e;
    };
    if (err != 0) return finish(err);
    const auto *data = reinterpret_cast<const unsigned char *>(h->data);
    const int64_t size = h->length;
    if (size < 8) return finish(-1);
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n |= uint64_t(data[i]) << (8 * i);
    // The tag must lie inside the inflated data, with room for the text after it.
    if (n == 0 || n > uint64_t(size - 8)) return finish(-1);
    // A tag longer than any this key makes is refused before any arithmetic:
    // taking a long value apart digit by digit would take minutes.
    if (n > longest_tag(key)) return finish(-1);
    if (rsa_applykey(key, h->data + 8, long(n), &expected, &k) != 0) return finish(-1);
    const char *json = h->data + 8 + n;
    const long J = long(strnlen(json, size_t(size - 8 - int64_t(n))));
    if (J == 0 || md5_hexdigest(json, J, &digest) != 0) return finish(-1);
    // Only a whole digest counts: a shorter recovered value never matches.
    if (k != k_digest_length || !same_digest(digest, expected)) return finish(0);
    jsonreader *r = jsonreader_new();
    if (!r) return finish(-1);
    atom value;
    atom_setlong(&value, 0);
    err = jsonreader_parse(r, json, J, &value);
    object_free(r);
    if (err == 0 && atom_gettype(&value) == atomtype_obj) {
        void *o = atom_getobj(&value);
        if (o && object_classname(o) == gensym("dictionary"))
            *d = static_cast<dictionary *>(o);
        else if (o)
            object_free(o);
    }
    return finish(err);
}

}  // extern "C"
